// The decisions of the server-to-client passes as pure functions: the facts
// a pass gathers about a row go in, the action it carries out comes out.
// One table per pass kind; each row names the facts that differ from an
// ordinary row (a recorded, synced item whose folders are all known).

#include "sync/common/StoCPlanner.h"

#include <QtTest>

#include <functional>

using namespace StoCPlanner;

namespace {

// Applies the named facts ("-x" clears x, "x" sets it) to a facts value.
template <typename Facts>
Facts factsFrom(const QStringList& flags, const QHash<QString, bool Facts::*>& fields, Facts f = Facts())
{
    // Flags are applied left to right onto a default-constructed value, so an empty list gives the
    // struct's own defaults. "-synced" is cut to "synced" and writes false; "synced" writes true.
    for (const QString& flag : flags) {
        const bool off = flag.startsWith(QLatin1Char('-'));
        const QString name = off ? flag.mid(1) : flag;
        // A misspelt fact has to stop the run: value() would return a null member pointer for it,
        // and writing through that is undefined. qFatal is used because QFAIL returns without a
        // value, which a function returning Facts can't do.
        if (!fields.contains(name))
            qFatal("unknown fact %s", qPrintable(name));
        // The table holds pointers to members, so one helper serves each facts struct; a name is
        // resolved to a field of f at run time.
        f.*fields.value(name) = !off;
    }
    return f;
}

// The words must match those in the step columns of knownSteps_data. A step without a case becomes
// "?", so it shows up as a mismatch in the comparison instead of disappearing from the list.
QString stepName(KnownStep s)
{
    switch (s) {
    case KnownStep::Move: return QStringLiteral("Move");
    case KnownStep::Rename: return QStringLiteral("Rename");
    case KnownStep::RefuseName: return QStringLiteral("RefuseName");
    case KnownStep::QueueDeletion: return QStringLiteral("QueueDeletion");
    case KnownStep::Content: return QStringLiteral("Content");
    default: return QStringLiteral("?");
    }
}

// A recorded item "a" in folder 5, in step with the service.
ItemState inStep()
{
    // Each value exists three times. The rows change the plain copy for what the service now says
    // and the c_ copy for a local change; name and pid in the s_ copy stay "a" and "5", the
    // baseline. The status fields keep the defaults of ItemState.
    ItemState s;
    s.name = s.c_name = s.s_name = QStringLiteral("a");
    s.pid = s.c_pid = s.s_pid = QStringLiteral("5");
    return s;
}

} // namespace

// QtTest runs each slot X once per row of X_data, on fresh local values, so rows don't influence
// each other. Expected actions travel as int columns, which needs no metatype for the enums; a
// failure therefore prints numbers, and the row name tells which case it was.
class TestStoCPlanner : public QObject
{
    Q_OBJECT

private slots:
    // ---- renames and moves of known items: the steps a row takes ------------

    void knownSteps_data()
    {
        // A change is a list of words separated by spaces, either key=value or the bare word
        // "unsafe". The step columns are joined with commas in the order the steps are taken, so a
        // wrong order fails just as a wrong step does.
        QTest::addColumn<QString>("change"); // what the listing and the record say
        QTest::addColumn<QString>("folderSteps");
        QTest::addColumn<QString>("fileSteps");
        QTest::newRow("in step") << "" << "" << "Content";
        QTest::newRow("moved on the service") << "pid=6" << "Move" << "Move,Content";
        QTest::newRow("renamed on the service") << "name=b" << "Rename" << "Rename,Content";
        // The move comes before the rename, and a file ends with its content step whether or not
        // anything else happened.
        QTest::newRow("moved and renamed") << "pid=6 name=b" << "Move,Rename" << "Move,Rename,Content";
        // The local side changed too: its change is sent, the service's not applied.
        QTest::newRow("moved here as well") << "pid=6 c_pid=7" << "" << "Content";
        QTest::newRow("renamed here as well") << "name=b c_name=c" << "" << "Content";
        // Two words: the name differs from the record, and nameSafe is cleared. The refusal takes
        // the place of the rename, and a file still goes on to its content.
        QTest::newRow("renamed to an unusable name") << "name=.. unsafe" << "RefuseName" << "RefuseName,Content";
        // A folder's deletion is a step of its own. A file has none here: it goes straight to
        // Content, and the rows with status 2 in changedFiles_data cover what happens to it there.
        QTest::newRow("deleted on the service") << "status=2" << "QueueDeletion" << "Content";
        // Deletion outranks the other changes: neither the move to 6 nor the rename to b is
        // carried out first.
        QTest::newRow("deleted and renamed") << "status=2 name=b pid=6" << "QueueDeletion" << "Content";
        // Once c_status or s_status is 2 as well, the folder has nothing left to do and the walk
        // ends at once, with an empty list.
        QTest::newRow("deleted on both sides") << "status=2 c_status=2" << "" << "Content";
        QTest::newRow("deleted again") << "status=2 s_status=2" << "" << "Content";
    }
    void knownSteps()
    {
        QFETCH(QString, change);
        QFETCH(QString, folderSteps);
        QFETCH(QString, fileSteps);
        ItemState s = inStep();
        // Empty parts are skipped so that the "in step" row, whose change is "", runs the loop
        // zero times; otherwise an empty key would reach QFAIL.
        for (const QString& kv : change.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            // For "pid=6" the key is "pid" and the value "6". "unsafe" has no '=', so its value is
            // empty and isn't read.
            const QString key = kv.section(QLatin1Char('='), 0, 0);
            const QString value = kv.section(QLatin1Char('='), 1);
            if (key == "pid") s.pid = value;
            else if (key == "c_pid") s.c_pid = value;
            else if (key == "name") s.name = value;
            else if (key == "c_name") s.c_name = value;
            else if (key == "status") s.status = value.toInt();
            else if (key == "c_status") s.c_status = value.toInt();
            else if (key == "s_status") s.s_status = value.toInt();
            else if (key == "unsafe") s.nameSafe = false;
            else QFAIL(qPrintable(key));
        }
        // Walks a planner the way its contract asks: hand in the step just taken, get the next,
        // until Done. For "pid=6 name=b" a folder goes Start, Move, Rename, Done and yields
        // "Move,Rename". The state isn't altered between calls, and a planner that never answers
        // Done would hang the test.
        auto run = [&s](const std::function<KnownStep(const ItemState&, KnownStep)>& next) {
            QStringList steps;
            for (KnownStep k = next(s, KnownStep::Start); k != KnownStep::Done; k = next(s, k))
                steps << stepName(k);
            return steps.join(QLatin1Char(','));
        };
        // QCOMPARE returns from the slot on failure, so the file planner isn't checked for a row
        // whose folder steps are already wrong.
        QCOMPARE(run(NextKnownFolderStep), folderSteps);
        QCOMPARE(run(NextKnownFileStep), fileSteps);
    }

    void moveOutOfTheSelectionBecomesADeletion()
    {
        // The move step found the new parent outside the selection and turned
        // the row into a deletion: a folder is queued, no rename follows.
        ItemState s = inStep();
        // Both parent and name differ, so a rename would normally follow the move, as in the
        // "moved and renamed" row.
        s.pid = QStringLiteral("6");
        s.name = QStringLiteral("b");
        QCOMPARE(NextKnownFolderStep(s, KnownStep::Start), KnownStep::Move);
        // Changed between the two calls on purpose: the planner has to judge the state as it is
        // now, not as it was when the walk started.
        s.status = 2;
        QCOMPARE(NextKnownFolderStep(s, KnownStep::Move), KnownStep::QueueDeletion);
        // A file gets no queued deletion. It skips the rename too and goes on to its content step.
        QCOMPARE(NextKnownFileStep(s, KnownStep::Move), KnownStep::Content);
    }

    void moves_data()
    {
        // Folder and file have separate expectations because the same facts can lead to different
        // actions.
        QTest::addColumn<QStringList>("facts");
        QTest::addColumn<int>("folder");
        QTest::addColumn<int>("file");
        QTest::newRow("both synced") << QStringList() << int(MoveAction::MoveOnDisk) << int(MoveAction::MoveOnDisk);
        QTest::newRow("new parent's path unknown")
            << QStringList{ "-newParentPathKnown" } << int(MoveAction::Keep) << int(MoveAction::Keep);
        // With neither record nor path the folder is kept while the file is skipped. The next row
        // shows that a known path makes the folder skip as well.
        QTest::newRow("new parent not on record")
            << QStringList{ "-newParentRecorded", "-newParentPathKnown" } << int(MoveAction::Keep)
            << int(MoveAction::Skip);
        QTest::newRow("missing parent, path known")
            << QStringList{ "-newParentRecorded" } << int(MoveAction::Skip) << int(MoveAction::Skip);
        QTest::newRow("new parent deleted here")
            << QStringList{ "newParentDeletedHere" } << int(MoveAction::RestoreParent)
            << int(MoveAction::RestoreParent);
        QTest::newRow("out of the selection")
            << QStringList{ "-newParentSynced" } << int(MoveAction::OutOfSelection) << int(MoveAction::OutOfSelection);
        // A folder entering the selection is created here, whereas a file is skipped by the move.
        QTest::newRow("into the selection")
            << QStringList{ "-itemSynced" } << int(MoveAction::CreateHere) << int(MoveAction::Skip);
        QTest::newRow("outside the selection throughout")
            << QStringList{ "-itemSynced", "-newParentSynced" } << int(MoveAction::MapOnly) << int(MoveAction::Skip);
        // Unknown selection: a folder waits, a file is moved all the same.
        QTest::newRow("selection unknown")
            << QStringList{ "-itemStateKnown", "-newParentSynced" } << int(MoveAction::Keep)
            << int(MoveAction::MoveOnDisk);
        QTest::newRow("old place unknown")
            << QStringList{ "-oldPathKnown" } << int(MoveAction::Keep) << int(MoveAction::Keep);
    }
    void moves()
    {
        QFETCH(QStringList, facts);
        QFETCH(int, folder);
        QFETCH(int, file);
        // Only the bool facts can be named in a row. newParentStatus is not a bool, so it is set
        // by hand further down.
        const QHash<QString, bool MoveFacts::*> fields{
            { "newParentPathKnown", &MoveFacts::newParentPathKnown },
            { "newParentRecorded", &MoveFacts::newParentRecorded },
            { "newParentDeletedHere", &MoveFacts::newParentDeletedHere },
            { "itemStateKnown", &MoveFacts::itemStateKnown },
            { "itemSynced", &MoveFacts::itemSynced },
            { "newParentStateKnown", &MoveFacts::newParentStateKnown },
            { "newParentSynced", &MoveFacts::newParentSynced },
            { "oldPathKnown", &MoveFacts::oldPathKnown },
        };
        const MoveFacts f = factsFrom(facts, fields);
        QCOMPARE(int(PlanFolderMove(f)), folder);
        QCOMPARE(int(PlanFileMove(f)), file);

        // A new parent that is not present here (status 0) is never moved into.
        MoveFacts notPresent = f;
        // Starts from the row's own facts, so status 0 is the sole difference from the case just
        // checked.
        notPresent.newParentStatus = 0;
        // Only an answer of MoveOnDisk has to turn into Skip; rows with another answer say nothing
        // about status 0. In "selection unknown" the folder is kept and the file moved, so only
        // the file is checked again.
        if (folder == int(MoveAction::MoveOnDisk))
            QCOMPARE(PlanFolderMove(notPresent), MoveAction::Skip);
        if (file == int(MoveAction::MoveOnDisk))
            QCOMPARE(PlanFileMove(notPresent), MoveAction::Skip);
    }

    void renames_data()
    {
        QTest::addColumn<QStringList>("facts");
        QTest::addColumn<int>("folder");
        QTest::addColumn<int>("file");
        QTest::newRow("synced") << QStringList() << int(RenameAction::Rename) << int(RenameAction::Rename);
        QTest::newRow("not synced") << QStringList{ "-synced" } << int(RenameAction::MapOnly) << int(RenameAction::Skip);
        // synced counts only when stateKnown is set: cleared together with it, the item is
        // renamed, while "-synced" alone gives MapOnly or Skip.
        QTest::newRow("selection unknown counts as synced")
            << QStringList{ "-stateKnown", "-synced" } << int(RenameAction::Rename) << int(RenameAction::Rename);
        QTest::newRow("folder's path unknown")
            << QStringList{ "-parentPathKnown" } << int(RenameAction::Keep) << int(RenameAction::Keep);
        // An unknown path of its own holds back a folder but not a file.
        QTest::newRow("own path unknown")
            << QStringList{ "-itemPathKnown" } << int(RenameAction::Keep) << int(RenameAction::Rename);
    }
    void renames()
    {
        QFETCH(QStringList, facts);
        QFETCH(int, folder);
        QFETCH(int, file);
        const QHash<QString, bool RenameFacts::*> fields{
            { "stateKnown", &RenameFacts::stateKnown },
            { "synced", &RenameFacts::synced },
            { "parentPathKnown", &RenameFacts::parentPathKnown },
            { "itemPathKnown", &RenameFacts::itemPathKnown },
        };
        const RenameFacts f = factsFrom(facts, fields);
        QCOMPARE(int(PlanFolderRename(f)), folder);
        QCOMPARE(int(PlanFileRename(f)), file);
    }

    // The name a placed item takes: every case where something else holds
    // the name parks it, whoever holds it.
    void names_data()
    {
        // holder is the id of the record that has the name, empty for none. The item being placed
        // is 42 in each row.
        QTest::addColumn<QString>("holder");
        QTest::addColumn<bool>("diskTaken");
        QTest::addColumn<bool>("itemOnDisk");
        QTest::addColumn<bool>("parked");
        // A swap a <-> b: 42 (a) renamed to b while 43 still holds b is
        // parked; 43 then takes a, which 42 left free.
        QTest::newRow("held by another record (swap, first)") << "43" << true << true << true;
        QTest::newRow("free (swap, second)") << "" << false << true << false;
        // Record and disk count separately: here a record alone parks the item, in the next row a
        // name taken on disk alone does.
        QTest::newRow("record without its file") << "43" << false << true << true;
        QTest::newRow("unrecorded local item") << "" << true << true << true;
        // The item's own record doesn't count as a holder, so 42 keeps its name. A name taken on
        // disk still parks it, as the next row shows.
        QTest::newRow("its own record") << "42" << false << true << false;
        QTest::newRow("its own record, name on disk") << "42" << true << true << true;
        // Without an item on disk nothing gets parked, even though both the record and the disk
        // hold the name.
        QTest::newRow("nothing to place") << "43" << true << false << false;
    }
    void names()
    {
        QFETCH(QString, holder);
        QFETCH(bool, diskTaken);
        QFETCH(bool, itemOnDisk);
        QFETCH(bool, parked);
        NameFacts f;
        f.recordHolder = holder;
        f.self = QStringLiteral("42");
        f.diskTaken = diskTaken;
        f.itemOnDisk = itemOnDisk;
        // Only parked or not is compared, so the two sides are bools and any other choice counts
        // as not parked.
        QCOMPARE(ChooseName(f) == NameChoice::Parked, parked);
    }

    // ---- folders ------------------------------------------------------------------

    void newFolders_data()
    {
        // Rows that clear several facts pin down the order of the checks: the expected action
        // belongs to the check that must come first.
        QTest::addColumn<QStringList>("facts");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("action");
        using A = NewFolderAction;
        QTest::newRow("in a synced folder") << QStringList() << 1 << int(A::Create);
        // Status 2 is looked at before the name, so a folder that is already deleted again is
        // dropped, not refused.
        QTest::newRow("deleted again") << QStringList{ "-nameSafe" } << 2 << int(A::DropRow);
        QTest::newRow("unusable name") << QStringList{ "-nameSafe", "-parentPathKnown" } << 1 << int(A::RefuseName);
        QTest::newRow("missing parent") << QStringList{ "-parentPathKnown" } << 1 << int(A::WaitForParent);
        QTest::newRow("already has states") << QStringList{ "folderStateKnown" } << 1 << int(A::AlreadyKnown);
        QTest::newRow("parent without states") << QStringList{ "-parentStateKnown" } << 1 << int(A::ParentStateMissing);
        // An unselected parent wins over one deleted here: the folder is only recorded and the
        // parent is not restored.
        QTest::newRow("parent not synced") << QStringList{ "-parentSynced", "parentDeletedHere" } << 1
                                           << int(A::RecordUnselected);
        QTest::newRow("parent not on record") << QStringList{ "-parentRecorded" } << 1 << int(A::ParentNotOnRecord);
        QTest::newRow("parent deleted here") << QStringList{ "parentDeletedHere" } << 1 << int(A::RestoreParent);
    }
    void newFolders()
    {
        QFETCH(QStringList, facts);
        QFETCH(int, status);
        QFETCH(int, action);
        const QHash<QString, bool NewFolderFacts::*> fields{
            { "nameSafe", &NewFolderFacts::nameSafe },
            { "parentPathKnown", &NewFolderFacts::parentPathKnown },
            { "folderStateKnown", &NewFolderFacts::folderStateKnown },
            { "parentStateKnown", &NewFolderFacts::parentStateKnown },
            { "parentSynced", &NewFolderFacts::parentSynced },
            { "parentRecorded", &NewFolderFacts::parentRecorded },
            { "parentDeletedHere", &NewFolderFacts::parentDeletedHere },
        };
        NewFolderFacts f = factsFrom(facts, fields);
        f.status = status;
        QCOMPARE(int(PlanNewFolder(f)), action);
    }

    void deletedFolders_data()
    {
        QTest::addColumn<QStringList>("facts");
        QTest::addColumn<int>("action");
        using A = DeletedFolderAction;
        QTest::newRow("on disk") << QStringList() << int(A::Recycle);
        QTest::newRow("gone already") << QStringList{ "-onDisk" } << int(A::Unrecord);
        QTest::newRow("not synced") << QStringList{ "-synced" } << int(A::DropQueueRow);
        // An unknown selection counts as synced, so the folder is recycled; "-synced" alone only
        // drops the queue row.
        QTest::newRow("selection unknown") << QStringList{ "-stateKnown", "-synced" } << int(A::Recycle);
        QTest::newRow("no path, or the root") << QStringList{ "-pathKnown" } << int(A::DropQueueRow);
    }
    void deletedFolders()
    {
        QFETCH(QStringList, facts);
        QFETCH(int, action);
        const QHash<QString, bool DeletedFolderFacts::*> fields{
            { "stateKnown", &DeletedFolderFacts::stateKnown },
            { "synced", &DeletedFolderFacts::synced },
            { "pathKnown", &DeletedFolderFacts::pathKnown },
            { "onDisk", &DeletedFolderFacts::onDisk },
        };
        QCOMPARE(int(PlanDeletedFolder(factsFrom(facts, fields))), action);
    }

    // ---- files ----------------------------------------------------------------------

    void changedFiles_data()
    {
        QTest::addColumn<QStringList>("facts");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("c_status");
        QTest::addColumn<int>("action");
        using A = FileAction;
        QTest::newRow("newer") << QStringList{ "versionDiffers" } << 1 << 1 << int(A::Download);
        QTest::newRow("newer, edited here")
            << QStringList{ "versionDiffers", "localEdited" } << 1 << 1 << int(A::ConflictDownload);
        // Same facts as the row above. Only c_status 2 turns the conflict into an undelete.
        QTest::newRow("newer, deleted here, edited")
            << QStringList{ "versionDiffers", "localEdited" } << 1 << 2 << int(A::UndeleteDownload);
        // When it can't be told whether the file was edited here, the newer version is not
        // downloaded.
        QTest::newRow("newer, edit unreadable")
            << QStringList{ "versionDiffers", "-editKnown" } << 1 << 1 << int(A::NotSelected);
        QTest::newRow("newer, folder path missing")
            << QStringList{ "versionDiffers", "-folderPathKnown" } << 1 << 1 << int(A::WaitForFolder);
        // The folder's path matters only when there is something to do: with an equal version the
        // row is dropped instead of waiting.
        QTest::newRow("same version, folder path missing")
            << QStringList{ "-folderPathKnown" } << 1 << 1 << int(A::DropRow);
        QTest::newRow("not selected, folder path missing")
            << QStringList{ "versionDiffers", "-folderSelected", "-folderPathKnown" } << 1 << 1 << int(A::NotSelected);
        QTest::newRow("server delete, local edit pending")
            << QStringList{ "localEdited" } << 2 << 1 << int(A::ConflictRemove);
        QTest::newRow("server delete, folder path missing")
            << QStringList{ "-folderPathKnown" } << 2 << 1 << int(A::WaitForFolder);
        // Being unselected stops a download but not a deletion; compare the "not selected" row
        // above, which has status 1.
        QTest::newRow("server delete, not selected") << QStringList{ "-folderSelected" } << 2 << 1 << int(A::Recycle);
    }
    void changedFiles()
    {
        QFETCH(QStringList, facts);
        QFETCH(int, status);
        QFETCH(int, c_status);
        QFETCH(int, action);
        const QHash<QString, bool FileFacts::*> fields{
            { "versionDiffers", &FileFacts::versionDiffers },
            { "folderSelected", &FileFacts::folderSelected },
            { "editKnown", &FileFacts::editKnown },
            { "localEdited", &FileFacts::localEdited },
            { "folderPathKnown", &FileFacts::folderPathKnown },
        };
        FileFacts f = factsFrom(facts, fields);
        f.status = status;
        f.c_status = c_status;
        QCOMPARE(int(DecideFile(f)), action);
    }

    void deletedFiles_data()
    {
        QTest::addColumn<bool>("atName");
        QTest::addColumn<bool>("atParkedName");
        QTest::addColumn<bool>("edited");
        QTest::addColumn<int>("action");
        using A = DeletedFileAction;
        QTest::newRow("at its name") << true << false << false << int(A::Recycle);
        QTest::newRow("at its name, local edit pending") << true << false << true << int(A::Conflict);
        QTest::newRow("parked, local edit pending") << false << true << true << int(A::Conflict);
        QTest::newRow("parked") << false << true << false << int(A::Recycle);
        // With no file at either name there is nothing to protect, so the pending edit has no
        // effect.
        QTest::newRow("gone here") << false << false << true << int(A::Unrecord);
    }
    void deletedFiles()
    {
        QFETCH(bool, atName);
        QFETCH(bool, atParkedName);
        QFETCH(bool, edited);
        QFETCH(int, action);
        // The braces fill the struct by position, so the order at name, at parked name, edited
        // must match its declaration. Three bools in the wrong order would still compile.
        QCOMPARE(int(PlanDeletedFile({ atName, atParkedName, edited })), action);
    }

    void newFiles_data()
    {
        QTest::addColumn<QStringList>("facts");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("action");
        using A = NewFileAction;
        QTest::newRow("free name") << QStringList() << 1 << int(A::Download);
        QTest::newRow("name taken by an unrecorded local item") << QStringList{ "nameTaken" } << 1
                                                                << int(A::AdoptOrPark);
        QTest::newRow("deleted again") << QStringList() << 2 << int(A::Skip);
        // A fetch under way is checked before the name, so this gives Skip and not RefuseName.
        QTest::newRow("fetched already") << QStringList{ "underWay", "-nameSafe" } << 1 << int(A::Skip);
        QTest::newRow("unusable name") << QStringList{ "-nameSafe", "-synced" } << 1 << int(A::RefuseName);
        // The selection is checked before the name on disk: an unselected file waits and the local
        // item is left out of it.
        QTest::newRow("not selected") << QStringList{ "-synced", "nameTaken" } << 1 << int(A::Wait);
        QTest::newRow("selection unknown") << QStringList{ "-stateKnown", "-synced" } << 1 << int(A::Download);
        // An unknown folder path outranks a folder deleted here; only with a known path, as in the
        // next row, is the parent restored.
        QTest::newRow("missing parent") << QStringList{ "-folderPathKnown", "folderDeletedHere" } << 1 << int(A::Wait);
        QTest::newRow("parent deleted here") << QStringList{ "folderDeletedHere", "nameTaken" } << 1
                                             << int(A::RestoreParent);
    }
    void newFiles()
    {
        QFETCH(QStringList, facts);
        QFETCH(int, status);
        QFETCH(int, action);
        const QHash<QString, bool NewFileFacts::*> fields{
            { "underWay", &NewFileFacts::underWay },
            { "nameSafe", &NewFileFacts::nameSafe },
            { "stateKnown", &NewFileFacts::stateKnown },
            { "synced", &NewFileFacts::synced },
            { "folderPathKnown", &NewFileFacts::folderPathKnown },
            { "folderDeletedHere", &NewFileFacts::folderDeletedHere },
            { "nameTaken", &NewFileFacts::nameTaken },
        };
        NewFileFacts f = factsFrom(facts, fields);
        f.status = status;
        QCOMPARE(int(PlanNewFile(f)), action);
    }

    // ---- parked names ------------------------------------------------------------------

    void parked_data()
    {
        QTest::addColumn<QStringList>("facts");
        QTest::addColumn<int>("action");
        using A = ParkedAction;
        QTest::newRow("name free") << QStringList() << int(A::Rename);
        QTest::newRow("name held") << QStringList{ "targetExists" } << int(A::AsideThenRename);
        // A parked item that is gone drops the row whoever holds the name, so no holder is moved
        // aside for nothing.
        QTest::newRow("parked item gone") << QStringList{ "-parkedExists", "targetExists" } << int(A::DropRow);
        QTest::newRow("unusable names") << QStringList{ "-namesSafe", "-parentPathKnown" } << int(A::DropRow);
        // The parent's path is asked for before the parked item, so the row is kept for later
        // although parkedExists is false.
        QTest::newRow("missing parent") << QStringList{ "-parentPathKnown", "-parkedExists" } << int(A::Keep);
    }
    void parked()
    {
        QFETCH(QStringList, facts);
        QFETCH(int, action);
        const QHash<QString, bool ParkedFacts::*> fields{
            { "namesSafe", &ParkedFacts::namesSafe },
            { "parentPathKnown", &ParkedFacts::parentPathKnown },
            { "parkedExists", &ParkedFacts::parkedExists },
            { "targetExists", &ParkedFacts::targetExists },
        };
        QCOMPARE(int(PlanParked(factsFrom(facts, fields))), action);
    }

    void holdersGoingAside_data()
    {
        QTest::addColumn<QString>("holder");
        QTest::addColumn<bool>("holderIsFile");
        QTest::addColumn<bool>("parkedIsFile");
        QTest::addColumn<bool>("aside");
        QTest::newRow("no holder") << "" << true << true << false;
        QTest::newRow("another file") << "43" << true << true << true;
        QTest::newRow("another folder") << "43" << false << true << true;
        // Same id and same kind mean the holder is the parked item, which must not be moved out of
        // its own way.
        QTest::newRow("the parked file itself") << "42" << true << true << false;
        QTest::newRow("the parked folder itself") << "42" << false << false << false;
        // Files and folders have separate ids: a folder 42 is not file 42.
        QTest::newRow("a folder of the parked file's id") << "42" << false << true << true;
    }
    void holdersGoingAside()
    {
        QFETCH(QString, holder);
        QFETCH(bool, holderIsFile);
        QFETCH(bool, parkedIsFile);
        QFETCH(bool, aside);
        QCOMPARE(HolderGoesAside(holder, holderIsFile, QStringLiteral("42"), parkedIsFile), aside);
    }
};

// Starts the tests without an application object, which is enough for planners called on plain
// values. The moc include below is needed because the Q_OBJECT class is declared in a .cpp file.
QTEST_APPLESS_MAIN(TestStoCPlanner)
#include "test_stoc_planner.moc"
