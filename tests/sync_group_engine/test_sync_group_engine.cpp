// The parts of the group engine without threads or a service: the holds
// that decide a tick, the local path functions and what they refuse, the
// recovery of deleted folders and the records of local deletions, and the
// parked items that get their names back. Each test works on a group store
// in a temporary file and a group folder in a temporary directory.

#include "fixtures/GroupStoreFixture.h"
#include "fixtures/StoreQueries.h"
#include "core/SyncFile_Info.h"
#include "core/SyncFolder_Info.h"
#include "core/ZelCodes.h"
#include "store/SqlStore.h"
#include "sync/common/SyncSpace.h"
#include "sync/group/GroupCommandWord.h"
#include "sync/group/GroupCycleGate.h"
#include "sync/group/GroupFolderRecovery.h"
#include "sync/group/GroupLocalPaths.h"
#include "sync/group/GroupSettledReport.h"
#include "sync/group/GroupSyncStore.h"
#include "sync/group/GroupTempNames.h"
#include "sync/common/SyncReplyStatus.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

using GroupStoreFixture::writeFile;
using GroupStoreFixture::readFile;
using StoreQueries::firstRow;

// User and group together key the rows these tests write. One later test stores a row under kGroup
// + 1 to show that another group's rows are left out of the decision.
const QString kUser = QStringLiteral("1001");
const int kGroup = 321;

using Tick = GroupCycleGate::TickAction;

// Builds a record whose client and service sides agree on name and parent, so only the client
// status and serial can differ. folder("A", "A", "P", 2, 7) is a folder deleted locally, with
// serial 7, that the service side still holds with status 1. The parent id "0" stands for the
// group folder itself.
SyncFolder_Info folder(const QString& id, const QString& name, const QString& pid, int c_status = 1, int c_sn = 1)
{
    SyncFolder_Info f;
    f.folder_id = id;
    f.c_name = name;
    f.c_pid = pid;
    f.c_status = c_status;
    f.s_name = name;
    f.s_pid = pid;
    f.s_status = 1;
    f.c_sn = c_sn;
    return f;
}

// The file counterpart: both sides agree on name, parent, status and version, so a test sees only
// the differences it makes itself.
SyncFile_Info file(const QString& id, const QString& name, const QString& pid)
{
    SyncFile_Info f;
    f.file_id = id;
    f.c_name = name;
    f.c_pid = pid;
    f.c_status = 1;
    f.s_name = name;
    f.s_pid = pid;
    f.s_status = 1;
    f.c_version = f.s_version = 1;
    f.c_sn = 1;
    return f;
}

} // namespace

// QFETCH and addColumn carry their values in a QVariant, which needs these types registered. The
// macro specializes a Qt template, so it has to stand at global scope, outside the unnamed
// namespace above.
Q_DECLARE_METATYPE(QList<GroupCommand>)
Q_DECLARE_METATYPE(GroupCycleGate::TickAction)
Q_DECLARE_METATYPE(GroupSettleFacts)

class TestSyncGroupEngine : public QObject
{
    Q_OBJECT

private:
    // One directory serves the whole test object and is removed with it. Separation between tests
    // comes from the run folders that init() makes inside it.
    QTemporaryDir m_tmp;
    QString m_root;    // the group folder
    QString m_outside; // beside it
    SyncSpace m_space;
    // Null outside a test: init() fills it and cleanup() empties it. m_paths is built on it, so it
    // is declared after the store and destroyed before it.
    std::unique_ptr<GroupSyncStore> m_store;
    std::unique_ptr<GroupLocalPaths> m_paths;
    // Counts the calls of init(), which Qt Test makes for each data row too, so two rows of one
    // test share neither folder nor store name.
    int m_nRun = 0;

    GroupSyncStore& store() { return *m_store; }

    // Writes the folder's row and its path row, because the code under test looks at both; the
    // refusal tests take one of them away again. Paths go in with a leading colon, as ":/P/A",
    // while storedPath() is expected to give "/P/A". A failing QVERIFY leaves only this helper:
    // the test is marked failed but its body runs on.
    void record(const SyncFolder_Info& f, const QString& relPath)
    {
        QVERIFY(store().folders().Replace_TSyncFolders(f, kUser, kGroup));
        QVERIFY(store().folderMap().Replace_TSync_Folder_IdPath_Map(f.folder_id, relPath, kUser, kGroup));
    }
    // A missing row reads as c_status -1, which differs from the 1 (present) and 2 (deleted) used
    // here. The value is set again after a failed read, so it doesn't matter what the call left in
    // the record.
    SyncFolder_Info folderRow(const QString& id)
    {
        SyncFolder_Info f;
        f.c_status = -1;
        if (!store().folders().Select_TSyncFolders_Row(f, id, kUser, kGroup))
            f.c_status = -1;
        return f;
    }
    // Callers pick columns by position: 0 is the name, 1 the status, 2 the serial. The list is
    // empty when the row is gone, which is how a test checks that a file lost its record.
    QVariantList fileRow(const QString& id)
    {
        return firstRow(store().Runner(),
                        QStringLiteral("SELECT c_name, c_status, c_sn FROM TSyncFiles WHERE file_id = ? AND "
                                       "user_number = ? AND group_number = ?"),
                        {id, kUser, kGroup});
    }
    // The odd value for a missing row keeps it apart from real serials, -1 among them, which a
    // folder recorded from the service carries in a test below.
    int folderSn(const QString& id)
    {
        const QVariantList row = firstRow(store().Runner(), QStringLiteral("SELECT c_sn FROM TSyncFolders WHERE folder_id = ?"), {id});
        return row.isEmpty() ? -12345 : row.value(0).toInt();
    }
    // Returns a marker instead of an empty string, so a missing path row can't be mistaken for a
    // row that holds an empty path.
    QString storedPath(const QString& id)
    {
        QString path = QStringLiteral("<none>");
        if (!store().folderMap().Select_TSync_Folder_IdPath_Map_path_By_folder_id(path, id, kUser, kGroup))
            return QStringLiteral("<none>");
        return path;
    }
    // SQL can't bind a table name as a parameter, so it is put into the text; callers pass
    // literals. The count covers the whole table, whatever the user or group, and -1 means the
    // query gave no row.
    int count(const QString& table)
    {
        const QVariantList row = firstRow(store().Runner(), QStringLiteral("SELECT count(*) FROM %1").arg(table));
        return row.isEmpty() ? -1 : row.value(0).toInt();
    }

private slots:
    // Runs before each test function and each data row. The order matters: openSpace() fills
    // m_space and m_store, and only then can the root be copied and the path object be built from
    // both.
    void init()
    {
        QVERIFY(m_tmp.isValid());
        // The first run works below "run1", the second below "run2". The outside folder belongs to
        // the run as well, so a check that nothing was left there can't trip over files from an
        // earlier test.
        const QString base = m_tmp.path() + QStringLiteral("/run%1").arg(++m_nRun);
        m_outside = base + QStringLiteral("/outside");
        QVERIFY(QDir().mkpath(m_outside));
        QVERIFY(GroupStoreFixture::openSpace(base, QStringLiteral("张三的群盘_设计"), kUser, kGroup,
                                             QStringLiteral("group-engine-%1").arg(m_nRun), m_space, m_store));
        m_root = m_space.root;
        m_paths = std::make_unique<GroupLocalPaths>(*m_store, m_space);
    }

    // The path object goes before the store it was built on; the other way round it would outlive
    // that store for a moment.
    void cleanup()
    {
        m_paths.reset();
        m_store.reset();
    }

    // ---- order words and the cycle's gates ----

    void gateDecisions_data()
    {
        // The words are applied in order to a fresh gate, then two ticks are asked for. The
        // columns reSelect and rootReport describe the first tick only; the second must have both
        // off in each row.
        QTest::addColumn<QStringList>("words");
        QTest::addColumn<GroupCycleGate::TickAction>("first");
        QTest::addColumn<GroupCycleGate::TickAction>("second");
        QTest::addColumn<bool>("reSelect");
        QTest::addColumn<bool>("rootReport");

        const QString allow = QStringLiteral("SyncThread_CanCycle_True");
        QTest::newRow("not allowed yet") << QStringList{} << Tick::NotAllowed << Tick::NotAllowed << false << false;
        // The two token words are known commands and the third word is not, yet all three leave
        // the gate as it was. The outcome of a token refresh reaches the gate through
        // TokenAnswered() instead.
        QTest::newRow("unknown and token words change nothing")
            << QStringList{"Refresh_Token_False", "Refresh_Token_True", "SyncThread_Whatever"} << Tick::NotAllowed
            << Tick::NotAllowed << false << false;
        // The second tick finds the gate busy because nothing called EndCycle() in between.
        QTest::newRow("allowed: a cycle, then busy") << QStringList{allow} << Tick::StartCycle << Tick::Busy << false
                                                    << false;
        // The permission to cycle is looked at before the selection hold, so the tick neither
        // reports the hold nor passes on the re-selection.
        QTest::newRow("re-selection waits for cycles to be allowed")
            << QStringList{"Sync_Group_ReSelectSync"} << Tick::NotAllowed << Tick::NotAllowed << false << false;
        // The request to re-select goes out with the first held tick only, while the hold lasts
        // until the selection is settled. If the request were repeated, each tick under the hold
        // would ask for the selection again.
        QTest::newRow("re-selection once, then held")
            << QStringList{allow, "Sync_ReSelect_SyncDirFile"} << Tick::SelectionHeld << Tick::SelectionHeld << true
            << false;
        QTest::newRow("held for a selection without re-selection")
            << QStringList{allow, "SyncThread_Stop_SyncDirFile_NoEmit"} << Tick::SelectionHeld << Tick::SelectionHeld
            << false << false;
        // Settling the selection also drops a re-selection that no tick has picked up yet: the
        // first tick starts a cycle with reSelect off.
        QTest::newRow("selection settled again")
            << QStringList{allow, "Sync_Group_ReSelectSync", "SyncThread_CanCycle_SyncDirFiles"} << Tick::StartCycle
            << Tick::Busy << false << false;
        QTest::newRow("root moving: reported once")
            << QStringList{allow, "SyncThread_Stop_PersonalFolder"} << Tick::RootHeld << Tick::RootHeld << false << true;
        // The failure word lifts the hold and the report that goes with it, although no tick had
        // delivered that report.
        QTest::newRow("root move failed: cycles again")
            << QStringList{allow, "SyncThread_Stop_PersonalFolder", "SyncThread_CanCycle_PersonalFolder_Fail"}
            << Tick::StartCycle << Tick::Busy << false << false;
        // Cycles were never allowed here and two holds are set, yet the stop comes first. One tick
        // uses it up, so the second falls back to the next answer in line, NotAllowed.
        QTest::newRow("stop served before every hold")
            << QStringList{"Sync_Group_ReSelectSync", "SyncThread_Stop_PersonalFolder", "SyncThread_NewLog_Out"}
            << Tick::ServeStop << Tick::NotAllowed << false << false;
        // With both holds set the selection wins, and the root hold is not reported while it is
        // hidden behind it.
        QTest::newRow("selection hold before root hold")
            << QStringList{allow, "SyncThread_Stop_PersonalFolder", "SyncThread_Stop_SyncDirFile_NoEmit"}
            << Tick::SelectionHeld << Tick::SelectionHeld << false << false;
    }

    void gateDecisions()
    {
        QFETCH(QStringList, words);
        QFETCH(GroupCycleGate::TickAction, first);
        QFETCH(GroupCycleGate::TickAction, second);
        QFETCH(bool, reSelect);
        QFETCH(bool, rootReport);
        GroupCycleGate gate;
        for (const QString& w : words)
            gate.Apply(GroupCommandFromWord(w));
        // OnTick() changes the gate: it uses up the stop and the one-time flags and marks a
        // started cycle busy. Each tick is therefore taken once and kept in a variable, not asked
        // for again in each comparison.
        const GroupCycleGate::Tick t1 = gate.OnTick();
        QCOMPARE(t1.action, first);
        QCOMPARE(t1.reSelect, reSelect);
        QCOMPARE(t1.reportRootHold, rootReport);
        const GroupCycleGate::Tick t2 = gate.OnTick();
        QCOMPARE(t2.action, second);
        QVERIFY(!t2.reSelect);
        QVERIFY(!t2.reportRootHold);
    }

    // Pins the mapping between words and commands in both directions. A word added to the engine
    // belongs in this list, together with its command.
    void wordsAreNamedOnce()
    {
        const QStringList words{"SyncThread_NewLog_Out",
                                "Sync_Group_SetUp",
                                "SyncThread_NewLog_In",
                                "SyncThread_CanCycle_True",
                                "SyncThread_CanCycle_SyncDirFiles",
                                "Sync_ReSelect_SyncDirFile",
                                "Sync_Group_ReSelectSync",
                                "SyncThread_Stop_SyncDirFile_NoEmit",
                                "SyncThread_CanCycle_PersonalFolder_Success",
                                "SyncThread_CanCycle_PersonalFolder_Fail",
                                "SyncThread_Stop_PersonalFolder",
                                "Refresh_Token_True",
                                "Refresh_Token_False"};
        QSet<int> seen;
        for (const QString& w : words) {
            // The way back is compared by command and not by word: of the two re-selection words
            // GroupCommandWord() can return only one, but that one must still read as the same
            // command.
            const GroupCommand c = GroupCommandFromWord(w);
            QVERIFY2(c != GroupCommand::Other, qPrintable(w));
            seen.insert(int(c));
            // Every command's word means that command again.
            QCOMPARE(GroupCommandFromWord(GroupCommandWord(c)), c);
        }
        // Thirteen words give twelve distinct commands. A lower number would mean that two further
        // words had fallen together.
        QCOMPARE(seen.size(), words.size() - 1); // the two re-selection words are one command
        // Words match exactly, case included: "sync_group_setup" differs from a known word only in
        // its capitals and is still Other, as is an empty word.
        QCOMPARE(GroupCommandFromWord(QStringLiteral("sync_group_setup")), GroupCommand::Other);
        QCOMPARE(GroupCommandFromWord(QString()), GroupCommand::Other);
    }

    // One gate is carried through three stages, each relying on the state the one before leaves. A
    // missing EndCycle() would make the following ticks answer Busy.
    void startStopAndReload()
    {
        GroupCycleGate gate;
        QVERIFY(gate.TakeStart());
        QVERIFY(!gate.TakeStart()); // a second start word does nothing
        gate.Apply(GroupCommand::AllowCycles);
        GroupCycleGate::Tick t = gate.OnTick();
        QCOMPARE(t.action, Tick::StartCycle);
        QVERIFY(t.reloadIdentity); // the first cycle after a start
        gate.EndCycle();
        // This tick starts a cycle too, which is why another EndCycle() follows. The reload mark
        // was used up by the first cycle.
        QVERIFY(!gate.OnTick().reloadIdentity);
        gate.EndCycle();

        // After a root move the next cycle reloads; one that is still busy
        // keeps its space and the reload waits.
        gate.Apply(GroupCommand::RootMoving);
        QCOMPARE(gate.OnTick().action, Tick::RootHeld);
        gate.Apply(GroupCommand::RootMoved);
        // The mark set by the finished move stays until a tick starts a cycle and hands it over.
        // The next line is that tick, so the one after it is Busy.
        QVERIFY(gate.ReloadPending());
        QVERIFY(gate.OnTick().reloadIdentity);
        QCOMPARE(gate.OnTick().action, Tick::Busy);
        gate.EndCycle();

        // A start word before the served stop does not cancel it, and the
        // start after it starts the engine again.
        gate.RequestStop();
        // The stop request alone already opens the gate for a new start, so this succeeds while
        // the stop is still waiting. Serving the stop opens it once more, and only the repeated
        // call at the end is turned down.
        QVERIFY(gate.TakeStart());
        QCOMPARE(gate.OnTick().action, Tick::ServeStop);
        QVERIFY(gate.TakeStart());
        QVERIFY(!gate.TakeStart());
    }

    void tokenAnswers()
    {
        // Refused: the asked mark and the busy cycle are released.
        GroupCycleGate gate;
        gate.Apply(GroupCommand::AllowCycles);
        QCOMPARE(gate.OnTick().action, Tick::StartCycle);
        gate.NoteTokenRefreshAsked();
        // A refusal ends the wait for good, so the cycle must not stay busy: no later call would
        // release it and each following tick would answer Busy.
        gate.TokenAnswered(false);
        QVERIFY(!gate.TokenRefreshAsked());
        QVERIFY(!gate.CycleBusy());

        // Refreshed: busy is released only when the cycle waits on the token.
        QCOMPARE(gate.OnTick().action, Tick::StartCycle);
        gate.NoteTokenRefreshAsked();
        // The cycle has not said that it is waiting, so it may still be at work. Releasing it here
        // would let the next tick start a second cycle beside it.
        gate.TokenAnswered(true);
        QVERIFY(!gate.TokenRefreshAsked());
        QVERIFY(gate.CycleBusy());
        // Now the cycle itself has stopped for the token, so the answer releases it and clears the
        // waiting mark; the next tick can start afresh.
        gate.NoteWaitingOnToken();
        gate.TokenAnswered(true);
        QVERIFY(!gate.CycleBusy());
        QVERIFY(!gate.WaitingOnToken());
    }

    // ---- reply status ----

    void replyStatus_data()
    {
        // The column ok is the return value and result the code written beside it. "untouched" in
        // the error column means the text passed in must be left alone.
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("error");
        QTest::newRow("200") << 200 << true << int(Reply_Success) << QString("untouched");
        // A conflict counts as a usable reply, so the return value alone doesn't tell it from a
        // plain success; callers have to look at the result code too.
        QTest::newRow("5010 conflict") << 5010 << true << int(Reply_Conflict) << QString("untouched");
        QTest::newRow("401") << 401 << false << int(Reply_TokenExpired) << QString("status_code: 401,errorStr: m");
        // 4011 and 4018 are treated like 401, an expired token, while 410 has a result of its own
        // and 500 falls into the general failure.
        QTest::newRow("4011") << 4011 << false << int(Reply_TokenExpired) << QString("status_code: 4011,errorStr: m");
        QTest::newRow("4018") << 4018 << false << int(Reply_TokenExpired) << QString("status_code: 4018,errorStr: m");
        QTest::newRow("410") << 410 << false << int(Reply_Status410) << QString("status_code: 410,errorStr: m");
        QTest::newRow("500") << 500 << false << int(Reply_OtherFailure) << QString("status_code: 500,errorStr: m");
    }

    void replyStatus()
    {
        QFETCH(int, status);
        QFETCH(bool, ok);
        QFETCH(int, result);
        QFETCH(QString, error);
        // Both start values are ones no row's result produces by itself, so a code left unset
        // shows up, and so does an error text written on success.
        int got = -1;
        QString text = QStringLiteral("untouched");
        QCOMPARE(CheckSyncReplyStatus(status, got, QJsonObject{{"message", "m"}}, text), ok);
        QCOMPARE(got, result);
        QCOMPARE(text, error);
    }

    // ---- paths ----

    void pathConversions_data()
    {
        // The same input is used in two ways: alone for GetParentPath(), and appended to the group
        // folder for ToRelativePath().
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("parent");   // GetParentPath of the input
        QTest::addColumn<QString>("relative"); // ToRelativePath of root + input
        QTest::newRow("nested") << "/a/b/c" << "/a/b" << "/a/b/c";
        // A trailing slash is dropped before the last name is cut off, so "/a/b/" gives "/a" and
        // not "/a/b". The relative path keeps the slash as it came.
        QTest::newRow("trailing slash") << "/a/b/" << "/a" << "/a/b/";
        QTest::newRow("doubled") << "//a//b/" << "/a" << "//a//b/";
        QTest::newRow("top") << "/a" << "/" << "/a";
        // The root is its own parent. A loop that climbs with GetParentPath() must therefore stop
        // at "/" and not wait for an empty string.
        QTest::newRow("root") << "/" << "/" << "/";
        // GetParentPath() works on the text alone and gives "/a/.." without resolving it.
        // ToRelativePath() refuses a path with a "." or ".." part, even where it would end up
        // inside the folder again, as "/a/../b" does.
        QTest::newRow("dot-dot") << "/a/../b" << "/a/.." << "";
        QTest::newRow("dot") << "/./x" << "/." << "";
    }

    void pathConversions()
    {
        QFETCH(QString, input);
        QFETCH(QString, parent);
        QFETCH(QString, relative);
        QCOMPARE(GroupLocalPaths::GetParentPath(input), parent);
        QCOMPARE(GroupLocalPaths::ToRelativePath(m_root + input, m_root), relative);
    }

    void pathsOutsideTheRootConvertToNothing()
    {
        // The root itself converts to "/", not to the empty string, because empty is the answer
        // for a refused path.
        QCOMPARE(GroupLocalPaths::ToRelativePath(m_root, m_root), QStringLiteral("/"));
        QCOMPARE(GroupLocalPaths::ToRelativePath(m_outside + "/a", m_root), QString());
        // The root's text elsewhere in the path means nothing.
        QCOMPARE(GroupLocalPaths::ToRelativePath(m_root + "x/a", m_root), QString());
        // The root has to match from the first character and end at a separator: "/e" in front of
        // it fails here, and "x" straight after it failed above.
        QCOMPARE(GroupLocalPaths::ToRelativePath("/e" + m_root + "/a", m_root), QString());
        // An empty root is refused outright. Taken as a plain prefix it would match whatever path
        // is given.
        QCOMPARE(GroupLocalPaths::ToRelativePath(m_root + "/a", QString()), QString());
        // A file directly in the root has the parent key ":/", the root's
        // folder id.
        record(folder("F", "A", "0"), ":/A");
        QString id;
        // The folder's id "F" differs from its name "A", so the right answer can only come from
        // the stored path: the parent of "/A/x.txt" is "/A", recorded for "F".
        QVERIFY(m_paths->Select_ParentFolderId_By_LocalPath(id, m_root + "/A/x.txt", kUser, kGroup, m_root));
        QCOMPARE(id, QStringLiteral("F"));
        // The tail "/A/x.txt" is the same as before, but the path lies beside the group folder, so
        // it must not find "F".
        QVERIFY(!m_paths->Select_ParentFolderId_By_LocalPath(id, m_outside + "/A/x.txt", kUser, kGroup, m_root));
    }

    void resolvedPaths_data()
    {
        // Parent ids refer to the folders recorded at the start of the test function; "0" is the
        // group folder and "nope" has no record.
        QTest::addColumn<QString>("parentId");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected"); // below the root; "" refused
        QTest::newRow("in the root") << "0" << "a.txt" << "/a.txt";
        QTest::newRow("in a folder") << "A" << "b" << "/A/b";
        // An unknown parent is not refused here but taken as the root. Callers for whom that would
        // be wrong must check the parent first; the parked items do so in a test further down.
        QTest::newRow("unknown parent: the root itself") << "nope" << "c" << "/c";
        QTest::newRow("dot-dot") << "0" << ".." << "";
        QTest::newRow("dot") << "A" << "." << "";
        QTest::newRow("empty") << "A" << "" << "";
        QTest::newRow("two names") << "0" << "a/b" << "";
        QTest::newRow("absolute") << "0" << "/etc" << "";
        // A backslash is an ordinary character in names on Unix but a separator on Windows, so it
        // is refused like the slash.
        QTest::newRow("backslash") << "0" << "a\\b" << "";
        QTest::newRow("control character") << "0" << "a\nb" << "";
        QTest::newRow("stored path climbing out") << "H" << "x" << "";
        // As text the path stays inside the root; only following the link shows that it leaves. A
        // check on the text alone would let this row through.
        QTest::newRow("through a link out of the folder") << "L" << "x" << "";
        // Here the last folder, "deeper", is a real directory and the link sits one level above
        // it, so looking only at the last part of the path would not be enough.
        QTest::newRow("below a link out of the folder") << "LD" << "x" << "";
    }

    void resolvedPaths()
    {
        QFETCH(QString, parentId);
        QFETCH(QString, name);
        QFETCH(QString, expected);
        record(folder("A", "A", "0"), ":/A");
        record(folder("H", "..", "0"), ":/../outside");
        record(folder("L", "link", "0"), ":/link");
        record(folder("LD", "deeper", "L"), ":/link/deeper");
        QVERIFY(QFile::link(m_outside, m_root + "/link"));
        QVERIFY(QDir().mkpath(m_outside + "/deeper"));

        // A path that is accepted doesn't have to exist: "/a.txt" and "/A/b" are never created
        // here.
        const QString path = m_paths->LocalItemPath(parentId, name);
        QCOMPARE(path, expected.isEmpty() ? QString() : m_root + expected);
        if (expected.isEmpty()) {
            // Refused names are taken, never renamed, never drawn.
            QVERIFY(m_paths->LocalDirExists(parentId, name));
            // Reporting a refused name as taken makes a caller that searches for a free name go on
            // to another one instead of using it.
            QVERIFY(m_paths->LocalFileExists(parentId, name));
            QVERIFY(!m_paths->Rename_Local_Folder(parentId, name, "renamed"));
        }
        // Nothing was made or moved outside.
        QVERIFY(QDir(m_outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot) == QStringList{"deeper"});
    }

    // The system calls beneath a rename may replace the target: POSIX rename() overwrites a file
    // and even an empty folder. Both cases are set up here, "g.txt" and the empty "taken", and
    // must be turned down beforehand.
    void renamesNeverReplace()
    {
        record(folder("A", "A", "0"), ":/A");
        QVERIFY(QDir().mkpath(m_root + "/A/old"));
        QVERIFY(writeFile(m_root + "/A/old/in.txt", "in"));
        QVERIFY(QDir().mkpath(m_root + "/A/taken"));
        QVERIFY(writeFile(m_root + "/A/f.txt", "f"));
        QVERIFY(writeFile(m_root + "/A/g.txt", "g"));

        // The two checks differ: LocalDirExists() says yes to whatever holds the name,
        // LocalFileExists() only to a file, so it answers no for the folder "old".
        QVERIFY(m_paths->LocalDirExists("A", "f.txt")); // a file counts too
        QVERIFY(!m_paths->LocalFileExists("A", "old"));
        QVERIFY(!m_paths->Rename_Local_Folder("A", "old", "taken"));  // an empty folder holds the name
        QVERIFY(!m_paths->Rename_Local_Folder("A", "old", "f.txt"));  // so does a file
        QVERIFY(!m_paths->Rename_Local_Folder("A", "f.txt", "new"));  // not a folder
        QVERIFY(!m_paths->Rename_Local_Folder("A", "old", "../out")); // not a name
        QVERIFY(!m_paths->Rename_Local_File("A", "f.txt", "g.txt"));
        // readFile() gives "<missing>" for a file that isn't there. This and the next two lines
        // show that the refused renames moved nothing halfway.
        QCOMPARE(readFile(m_root + "/A/in.txt"), QByteArray("<missing>"));
        QCOMPARE(readFile(m_root + "/A/old/in.txt"), QByteArray("in"));
        QCOMPARE(readFile(m_root + "/A/g.txt"), QByteArray("g"));

        QVERIFY(m_paths->Rename_Local_Folder("A", "old", "new"));
        QCOMPARE(readFile(m_root + "/A/new/in.txt"), QByteArray("in"));
        QVERIFY(m_paths->Rename_Local_File("A", "f.txt", "h.txt"));
        QCOMPARE(readFile(m_root + "/A/h.txt"), QByteArray("f"));
    }

    void freeTemporaryNames()
    {
        record(folder("A", "A", "0"), ":/A");
        // The form is the prefix, "temp_" and three numbers of three digits. In
        // "abctemp_123045678" they are 123, 45 and 678; the middle one is padded with zeros, while
        // the outer two start at 100. The upper limit for each is checked below.
        const QRegularExpression dirForm(QStringLiteral("^abctemp_([1-9]\\d\\d)(\\d{3})([1-9]\\d\\d)$"));
        // The names are random, so a single draw could pass by luck; fifty make a wrong range or a
        // missing zero likely to show.
        for (int i = 0; i < 50; ++i) {
            QString name;
            QVERIFY(m_paths->FreeTempDirName("A", QStringLiteral("abc"), name));
            const QRegularExpressionMatch m = dirForm.match(name);
            QVERIFY2(m.hasMatch(), qPrintable(name));
            QVERIFY(m.captured(1).toInt() <= 998 && m.captured(2).toInt() <= 998 && m.captured(3).toInt() <= 998);
            QVERIFY(!QFileInfo::exists(m_root + "/A/" + name));
        }
        QString name;
        QVERIFY(m_paths->FreeTempFileName("A", QStringLiteral("report.pdf"), name));
        // The temporary part goes in front of the extension, so "report.pdf" keeps its ".pdf". A
        // name without an extension, like "README" below, gets it at the end.
        QVERIFY2(QRegularExpression("^report_temp\\d{9}\\.pdf$").match(name).hasMatch(), qPrintable(name));
        QVERIFY(m_paths->FreeTempFileName("A", QStringLiteral("README"), name));
        QVERIFY2(QRegularExpression("^README_temp\\d{9}$").match(name).hasMatch(), qPrintable(name));
        QString suffix;
        // Only the suffix is returned, and the caller appends it to the name: "Docs" with
        // "temp_123456" gives "Docstemp_123456", the form the parked items below have.
        QVERIFY(m_paths->FreeParkingSuffix("A", QStringLiteral("Docs"), suffix));
        QVERIFY2(QRegularExpression("^temp_[1-9]\\d{5}$").match(suffix).hasMatch(), qPrintable(suffix));

        // In a folder that resolves to nothing, or for a prefix that is no
        // name, nothing can be drawn (and nothing loops).
        record(folder("H", "..", "0"), ":/../outside");
        QVERIFY(!m_paths->FreeTempDirName("H", QStringLiteral("abc"), name));
        QVERIFY(!m_paths->FreeTempDirName("A", QStringLiteral("a/b"), name));
        QVERIFY(!m_paths->FreeTempFileName("A", QStringLiteral("../x.txt"), name));
        // Without a group folder nothing can be drawn.
        SyncSpace none = m_space;
        // Only the copy loses its root, and the store is the same, so the refusals below come from
        // the missing group folder and not from missing records.
        none.root.clear();
        GroupLocalPaths lost(store(), none);
        QVERIFY(!lost.FreeTempDirName("A", QStringLiteral("abc"), name));
        QVERIFY(!lost.FreeTempFileName("A", QStringLiteral("a.txt"), name));
    }

    void folderContents()
    {
        QVERIFY(QDir().mkpath(m_root + "/T/empty/deeper"));
        QVERIFY(writeFile(m_root + "/T/zero", ""));
        QVERIFY(writeFile(m_root + "/T/empty/deeper/zero2", ""));
        // Zero has several meanings: only empty files at whatever depth, or, as the last call
        // shows, no such folder. A caller that needs to tell them apart must check for the folder
        // itself.
        QCOMPARE(GroupLocalPaths::FirstNonEmptyFileSize(m_root + "/T"), qint64(0));
        // writeFile() makes the missing folder on the way, so "x.lnk" is a directory here. The
        // five bytes in it are not counted: the search passes over a folder with that ending.
        QVERIFY(writeFile(m_root + "/T/x.lnk/big", "12345"));
        QCOMPARE(GroupLocalPaths::FirstNonEmptyFileSize(m_root + "/T"), qint64(0));
        // A link to a folder with content is not followed.
        QVERIFY(writeFile(m_outside + "/far", "123"));
        QVERIFY(QFile::link(m_outside, m_root + "/T/link"));
        QCOMPARE(GroupLocalPaths::FirstNonEmptyFileSize(m_root + "/T"), qint64(0));
        // This is the only non-empty file the search may count, so the result of 2 bytes doesn't
        // depend on the order in which folders are read. It also shows that the search goes down
        // several levels.
        QVERIFY(writeFile(m_root + "/T/empty/deeper/two", "ab"));
        QCOMPARE(GroupLocalPaths::FirstNonEmptyFileSize(m_root + "/T"), qint64(2));
        QCOMPARE(GroupLocalPaths::FirstNonEmptyFileSize(m_root + "/missing"), qint64(0));

        // Unlike the size search this looks at one level only: "zero" is listed although it is
        // empty, the files further down are not, nor is the link to a folder. The order isn't
        // relied on, hence the sort.
        QStringList files = GroupLocalPaths::ListFilesInFolder(m_root + "/T");
        files.sort();
        QCOMPARE(files, QStringList{m_root + "/T/zero"});
    }

    // ---- deleted folders brought back, deletions recorded ----

    void restoreDeletedChain()
    {
        GroupFolderRecovery recovery(store(), m_space, *m_paths);
        record(folder("P", "P", "0"), ":/P");
        // A, B and C are deleted in the records and absent on disk, while P is present in both. P
        // is where the climb from C can stop.
        record(folder("A", "A", "P", 2, 7), ":/P/A");
        record(folder("B", "B", "A", 2, 8), ":/P/A/B");
        record(folder("C", "C", "B", 2, 9), ":/P/A/B/C");
        QVERIFY(QDir().mkpath(m_root + "/P"));

        // Called for the deepest folder only. Its deleted parents have to come back with it, from
        // A downwards, since a row for C alone would hang below folders that are still marked
        // deleted.
        QVERIFY(recovery.RestoreDeletedFolderChain("C"));
        QVERIFY(QFileInfo(m_root + "/P/A/B/C").isDir());
        for (const char* id : {"A", "B", "C"})
            QCOMPARE(folderRow(id).c_status, 1);
        // A fresh serial is what marks a local change for the upload pass elsewhere in these
        // tests, so the restored folder must keep the 8 it had.
        QCOMPARE(folderSn("B"), 8); // the serials stay
        QCOMPARE(storedPath("B"), QStringLiteral("/P/A/B"));
        QVERIFY(recovery.RestoreDeletedFolderChain("P")); // present: nothing to do
    }

    void restoreRefused_data()
    {
        QTest::addColumn<QString>("why");
        QTest::newRow("a deleted parent without a row") << "parent row";
        QTest::newRow("a deleted parent without a path") << "parent path";
        QTest::newRow("the folder cannot be made on disk") << "disk";
        QTest::newRow("a stored path out of the folder") << "hostile path";
    }

    // Each row breaks one thing in the same two-folder chain of A and C. The checks at the end are
    // shared, so no case may leave C restored or a folder on disk.
    void restoreRefused()
    {
        QFETCH(QString, why);
        GroupFolderRecovery recovery(store(), m_space, *m_paths);
        record(folder("A", "A", "0", 2, 7), ":/A");
        // From the group folder, "/A/.." leads back to it, the next ".." to the folder around it,
        // and "outside/C" to a place beside the group folder. That is the path the last check of
        // this test looks at.
        record(folder("C", "C", "A", 2, 9), why == "hostile path" ? ":/A/../../outside/C" : ":/A/C");
        if (why == "parent row")
            QVERIFY(store().folders().Delete_TSyncFolders_By_folder_id("A", kUser, kGroup));
        if (why == "parent path")
            QVERIFY(store().folderMap().Delete_TSync_Folder_IdPath_Map_By_folder_id("A", kUser, kGroup));
        // A file with the name "A" keeps the directory "A" from being made, so the restoring fails
        // on disk while the records are in order.
        if (why == "disk")
            QVERIFY(writeFile(m_root + "/A", "a file holds the folder's name"));

        QVERIFY(!recovery.RestoreDeletedFolderChain("C"));
        // If the status became 1 before the folder existed, the records would claim a folder the
        // disk doesn't have.
        QCOMPARE(folderRow("C").c_status, 2); // records follow the disk only
        QVERIFY(!QFileInfo(m_root + "/A/C").exists());
        QVERIFY(!QFileInfo(m_outside + "/C").exists());
    }

    void deletionRecords()
    {
        GroupFolderRecovery recovery(store(), m_space, *m_paths);
        // A tree that never reached the service loses every row.
        record(folder("client_temp_DirId_1", "N", "0"), ":/N");
        // The ids starting with "client_temp_" are what sets this tree apart: the same call that
        // only marks the synced tree below removes these rows, two levels deep and with the file
        // inside.
        record(folder("client_temp_DirId_2", "M", "client_temp_DirId_1"), ":/N/M");
        QVERIFY(store().files().Replace_TSyncFiles(file("client_temp_FileId_3", "n.txt", "client_temp_DirId_2"), kUser,
                                                   kGroup));
        recovery.DeleteDirRecursive("client_temp_DirId_1", 2, kUser, kGroup);
        QCOMPARE(folderRow("client_temp_DirId_1").c_status, -1);
        QCOMPARE(folderRow("client_temp_DirId_2").c_status, -1);
        QVERIFY(fileRow("client_temp_FileId_3").isEmpty());
        QCOMPARE(storedPath("client_temp_DirId_2"), QStringLiteral("<none>"));

        // A synced tree is marked deleted with fresh serials; an unselected
        // subfolder loses its row.
        record(folder("S", "S", "0"), ":/S");
        record(folder("S1", "S1", "S"), ":/S/S1");
        record(folder("S2", "S2", "S"), ":/S/S2");
        QVERIFY(store().files().Replace_TSyncFiles(file("f", "f.txt", "S"), kUser, kGroup));
        QVERIFY(store().states().Replace_TPersonalSyncFolderState("S", 1, 1, kUser, kGroup));
        QVERIFY(store().states().Replace_TPersonalSyncFolderState("S", 2, 1, kUser, kGroup));
        QVERIFY(store().states().Replace_TPersonalSyncFolderState("S1", 1, 1, kUser, kGroup));
        // S1 and S2 differ only in the third argument, 1 against 0. The 0 makes S2 the unselected
        // one, whose row is removed, while S1 is marked deleted.
        QVERIFY(store().states().Replace_TPersonalSyncFolderState("S2", 1, 0, kUser, kGroup));
        // Read before the deletion, so a serial above it must have been handed out by the call
        // itself.
        const int before = store().serials().Sn(kUser, kGroup).c_snAlready;
        recovery.DeleteDirRecursive("S", 2, kUser, kGroup);
        QCOMPARE(folderRow("S").c_status, 2);
        QCOMPARE(folderRow("S1").c_status, 2);
        QCOMPARE(folderRow("S2").c_status, -1);
        QCOMPARE(fileRow("f").value(1).toInt(), 2);
        // A set drops duplicates, so three entries prove that the two folders and the file each
        // got a serial of their own.
        QSet<int> serials{folderSn("S"), folderSn("S1"), fileRow("f").value(2).toInt()};
        QCOMPARE(serials.size(), 3);
        for (int sn : serials)
            QVERIFY(sn > before);
        QCOMPARE(storedPath("S1"), QStringLiteral("/S/S1")); // the path stays for the upload pass
        // The deleted folder also loses its selection, which was set to 1 above.
        QCOMPARE(store().states().Select_TPersonalSyncFolderState_visible("S", 1, kUser, kGroup), 0u);
    }

    // ---- parked items ----

    void parkedFolderNamedBack()
    {
        GroupTempNames names(store(), m_space, *m_paths);
        record(folder("X", "Docs", "0"), ":/Docstemp_123456");
        record(folder("Y", "in", "X"), ":/Docstemp_123456/in");
        QVERIFY(writeFile(m_root + "/Docstemp_123456/in/x.txt", "x"));
        // The staging row links the parked item to its real name: the id, the parent's id, then
        // near the end the wanted name and the parked name under which the folder now lies on
        // disk.
        QVERIFY(store().staging().Replace_TSync_Temp_FolderName_StoC("X", "0", "", kUser, kGroup, "Docs",
                                                                     "Docstemp_123456"));
        names.Sync_StepOne_4();
        QCOMPARE(readFile(m_root + "/Docs/in/x.txt"), QByteArray("x"));
        QCOMPARE(storedPath("X"), QStringLiteral("/Docs"));
        // The paths below the folder must move with it. Left alone, Y would still point into
        // "/Docstemp_123456", which no longer exists after the rename.
        QCOMPARE(storedPath("Y"), QStringLiteral("/Docs/in"));
        // The row goes only when the name is back; a row left behind would make the next cycle
        // take up a finished item again.
        QCOMPARE(count("TSync_Temp_FolderName_StoC"), 0);
    }

    // Two recorded folders claim "Docs": H holds it on disk and X is parked. H has to step aside
    // first, because a rename doesn't replace, and only then can X take the name.
    void parkedFolderTakesNameFromRecordedHolder()
    {
        GroupTempNames names(store(), m_space, *m_paths);
        record(folder("H", "Docs", "0", 1, -1), ":/Docs"); // recorded from the service
        record(folder("HH", "sub", "H"), ":/Docs/sub");
        QVERIFY(writeFile(m_root + "/Docs/sub/mine.txt", "mine"));
        record(folder("X", "Docs", "0"), ":/Docstemp_123456");
        QVERIFY(writeFile(m_root + "/Docstemp_123456/theirs.txt", "theirs"));
        QVERIFY(store().staging().Replace_TSync_Temp_FolderName_StoC("X", "0", "", kUser, kGroup, "Docs",
                                                                     "Docstemp_123456"));
        const int before = folderSn("H");
        names.Sync_StepOne_4();

        QCOMPARE(readFile(m_root + "/Docs/theirs.txt"), QByteArray("theirs"));
        const SyncFolder_Info holder = folderRow("H");
        QVERIFY2(QRegularExpression("^Docstemp_\\d{6}$").match(holder.c_name).hasMatch(), qPrintable(holder.c_name));
        // H was recorded with serial -1, so a serial above that shows the step aside counts as a
        // change made on this side. The next line shows it is the last serial handed out.
        QVERIFY(folderSn("H") > before); // a local rename for the upload pass
        QCOMPARE(folderSn("H"), store().serials().Sn(kUser, kGroup).c_snAlready);
        QCOMPARE(readFile(m_root + "/" + holder.c_name + "/sub/mine.txt"), QByteArray("mine"));
        // Record, disk and path map must all carry the same new name for H, and the subfolder's
        // path has to follow. The name is drawn at random, so the checks take it from the record.
        QCOMPARE(storedPath("H"), "/" + holder.c_name);
        QCOMPARE(storedPath("HH"), "/" + holder.c_name + "/sub");
        QCOMPARE(storedPath("X"), QStringLiteral("/Docs"));
        QCOMPARE(count("TSync_Temp_FolderName_StoC"), 0);
    }

    void parkedFileAndTheUsersFile()
    {
        GroupTempNames names(store(), m_space, *m_paths);
        // The user's own file, never recorded, holds the name: it is
        // renamed aside, not overwritten.
        QVERIFY(writeFile(m_root + "/r.txt", "mine"));
        // Nothing is recorded for "r.txt", so only a look at the disk can show that the name is
        // held; the records alone would call it free.
        QVERIFY(writeFile(m_root + "/r.txttemp_111111", "theirs"));
        SyncFile_Info parked = file("F", "r.txttemp_111111", "0");
        QVERIFY(store().files().Replace_TSyncFiles(parked, kUser, kGroup));
        QVERIFY(store().staging().Replace_TSync_Temp_FileName_StoC("F", "0", "", kUser, kGroup, "r.txt",
                                                                   "r.txttemp_111111"));
        names.Sync_StepOne_4();
        QCOMPARE(readFile(m_root + "/r.txt"), QByteArray("theirs"));
        QCOMPARE(fileRow("F").value(0).toString(), QStringLiteral("r.txt"));
        // The parked name matches this pattern too. Exactly one match therefore means that the
        // parked file has left it and the user's file has received one: a parked file left in
        // place would make two, an overwritten file none.
        const QStringList aside = QDir(m_root).entryList({"r.txttemp_*"}, QDir::Files);
        QCOMPARE(aside.size(), 1);
        QCOMPARE(readFile(m_root + "/" + aside.first()), QByteArray("mine"));
        QCOMPARE(count("TSync_Temp_FileName_StoC"), 0);
    }

    // Three rows in one pass, so a row that is kept or dropped must not stop the ones after it.
    void parkedRowsKeptOrDropped()
    {
        GroupTempNames names(store(), m_space, *m_paths);
        // A folder without a known path: kept for the next cycle, nothing moved.
        QVERIFY(writeFile(m_root + "/q.txttemp_222222", "q"));
        // The parked file lies in the group folder itself, exactly where LocalItemPath() would
        // look for an unknown parent. Without a check of the parent first, it would be renamed to
        // "q.txt" in the wrong folder.
        QVERIFY(store().staging().Replace_TSync_Temp_FileName_StoC("Q", "unknown", "", kUser, kGroup, "q.txt",
                                                                   "q.txttemp_222222"));
        // Names that are no names: dropped, nothing touched outside.
        QVERIFY(writeFile(m_outside + "/victim", "v"));
        // The parked name is that of an existing file, so the row can only fail on its wanted
        // name, which would climb out to the "victim" file.
        QVERIFY(store().staging().Replace_TSync_Temp_FileName_StoC("E", "0", "", kUser, kGroup, "../outside/victim",
                                                                   "q.txttemp_222222"));
        // The parked item is gone meanwhile: dropped.
        QVERIFY(store().staging().Replace_TSync_Temp_FileName_StoC("G", "0", "", kUser, kGroup, "g.txt",
                                                                   "g.txttemp_333333"));
        names.Sync_StepOne_4();
        QCOMPARE(readFile(m_root + "/q.txttemp_222222"), QByteArray("q"));
        QCOMPARE(readFile(m_outside + "/victim"), QByteArray("v"));
        QStringList left;
        QVERIFY(store().Runner().QueryTextColumn(QStringLiteral("SELECT file_id FROM TSync_Temp_FileName_StoC"), left));
        // Only the row that may still succeed later remains. The other two could not be completed
        // in a later cycle and would be tried without end.
        QCOMPARE(left, QStringList{"Q"});
    }

    // ---- whether the group is in step ----

    void settledDecisions_data()
    {
        QTest::addColumn<GroupSettleFacts>("facts");
        QTest::addColumn<QString>("reason"); // empty: in step
        QTest::addColumn<bool>("downloadsOnly");
        GroupSettleFacts done;
        // Default facts describe a cycle that ended early, as the second row shows, so this flag
        // must be set before the facts can count as in step.
        done.lastCycleWentThrough = true;
        // The base facts are captured as a copy and copied again for each row, so a change made
        // for one row can't leak into the next.
        auto with = [done](const std::function<void(GroupSettleFacts&)>& change) {
            GroupSettleFacts f = done;
            change(f);
            return f;
        };
        QTest::newRow("cycle went through, nothing left") << done << QString() << false;
        QTest::newRow("cycle ended early") << GroupSettleFacts() << "the last cycle ended early" << false;
        // When several facts hold, the first reason in a fixed order is given. An early end comes
        // before the downloads, and then the group isn't waiting on downloads only.
        QTest::newRow("early end and downloads") << with([](GroupSettleFacts& f) {
            f.lastCycleWentThrough = false;
            f.downloadsUnderWay = true;
        }) << "the last cycle ended early" << false;
        QTest::newRow("waiting for a token")
            << with([](GroupSettleFacts& f) { f.waitingOnToken = true; }) << "waiting for a new token" << false;
        QTest::newRow("download under way")
            << with([](GroupSettleFacts& f) { f.downloadsUnderWay = true; }) << "downloads under way" << true;
        // With nothing running, no download is going to finish and bring a new look, so a queue by
        // itself doesn't count as waiting on downloads only.
        QTest::newRow("download queued, none under way")
            << with([](GroupSettleFacts& f) { f.queuedDownloads = true; }) << "downloads queued" << false;
        QTest::newRow("queued downloads under way") << with([](GroupSettleFacts& f) {
            f.queuedDownloads = true;
            f.downloadsUnderWay = true;
        }) << "downloads under way" << true;
        // The reason names only the first obstacle, here the queue, although a staged change is
        // waiting as well. The text must not be read as the full list.
        QTest::newRow("downloads and a staged change") << with([](GroupSettleFacts& f) {
            f.queuedDownloads = true;
            f.changesStaged = true;
        }) << "downloads queued" << false;
        // This row and the two after it follow a local change on its way: reported but not
        // recorded, recorded but not staged, staged but not sent. At each of them the group is out
        // of step.
        QTest::newRow("watcher report not recorded")
            << with([](GroupSettleFacts& f) { f.changesInIntake = true; }) << "local changes not recorded yet" << false;
        QTest::newRow("change not staged") << with([](GroupSettleFacts& f) { f.changesNotStaged = true; })
                                           << "local changes taken in since the last staging" << false;
        QTest::newRow("change staged, not sent")
            << with([](GroupSettleFacts& f) { f.changesStaged = true; }) << "local changes not sent yet" << false;
    }

    void settledDecisions()
    {
        QFETCH(GroupSettleFacts, facts);
        QFETCH(QString, reason);
        QFETCH(bool, downloadsOnly);
        // A null pointer means in step, which the next line turns into the empty string of the
        // data table.
        const char* why = GroupSettledReport::UnsettledReason(facts);
        QCOMPARE(why ? QString::fromLatin1(why) : QString(), reason);
        QCOMPARE(GroupSettledReport::WaitsOnDownloadsOnly(facts), downloadsOnly);
    }

    // The report on a group store: what the store holds keeps the group out
    // of step, the window hears changes only, and a new session is told again.
    void settledReportReadsTheStore()
    {
        QList<bool> sent;
        GroupSettleFacts engine;
        // The report asks for the engine's facts through the first callback each time, so changing
        // engine below is enough to change what it sees. Both lambdas hold references, which is
        // why sent and engine are declared before the report.
        GroupSettledReport report(store(), m_space, [&engine] { return engine; },
                                  [&sent](bool settled) { sent << settled; });
        // Binds the user and then the group, so each statement passed in needs exactly two
        // placeholders in that order. As in record(), a failure leaves only the lambda.
        auto exec = [this](const QString& sql) {
            QVERIFY2(store().Runner().ExecSql(sql, {kUser, kGroup}), qPrintable(sql));
        };

        // The return value says whether only running downloads are in the way, so false here
        // doesn't mean out of step; the state itself goes to the callback. The first report is
        // sent because nothing was sent before it.
        QVERIFY(!report.NoteCycleEnded(true));
        QCOMPARE(sent, QList<bool>{true});
        QVERIFY(!report.Report());
        QCOMPARE(sent, QList<bool>{true}); // no change, nothing sent

        // A queued download: out of step (looked at again once one runs).
        exec(QStringLiteral("INSERT INTO TDownFiles (user_number, group_number, downTask_number) VALUES (?, ?, 1)"));
        // The queue is read from the store, not from the engine's facts, which still say that no
        // download runs. So the group is out of step, but the answer is false.
        QVERIFY(!report.NoteCycleEnded(true));
        engine.downloadsUnderWay = true;
        // Now a download runs and the answer turns true. The group was already out of step, so
        // nothing new is sent and the list keeps its two entries.
        QVERIFY(report.Report());
        engine.downloadsUnderWay = false;
        QCOMPARE(sent, (QList<bool>{true, false}));
        exec(QStringLiteral("DELETE FROM TDownFiles WHERE user_number = ? AND group_number = ?"));
        QVERIFY(!report.Report());
        QCOMPARE(sent, (QList<bool>{true, false, true}));

        // A staged local deletion not sent yet; another group's rows do not count.
        QVERIFY(store().Runner().ExecSql(
            QStringLiteral("INSERT INTO TSync_folder_del_tempforclient_CtoS (user_number, folder_id, group_number, "
                           "level) VALUES (?, '9', ?, 1)"),
            {kUser, kGroup + 1}));
        QVERIFY(!report.NoteCycleEnded(true));
        // The row of the other group changes nothing: the group stays in step and no fourth
        // message is sent.
        QCOMPARE(sent.size(), 3);
        exec(QStringLiteral("INSERT INTO TSync_folder_del_tempforclient_CtoS (user_number, folder_id, group_number, "
                            "level) VALUES (?, '8', ?, 1)"));
        QVERIFY(!report.NoteCycleEnded(true));
        QCOMPARE(sent.last(), false);
        exec(QStringLiteral("DELETE FROM TSync_folder_del_tempforclient_CtoS WHERE user_number = ? AND group_number = ?"));
        report.NoteCycleEnded(true);
        QCOMPARE(sent.last(), true);

        // A change number handed out since the last staging.
        QVERIFY(store().serials().NextClientSnOf(kUser, kGroup) > 0);
        // Handing out a number is enough; no staged row is needed. The last number given out is
        // now ahead of the one reached by the last staging, which shows that a change hasn't been
        // staged yet.
        report.NoteCycleEnded(true);
        QCOMPARE(sent.last(), false);
        const SyncSn_Info sn = store().serials().Sn(kUser, kGroup);
        // Raises the staged number to the last one handed out, as if a staging had caught up, and
        // the group is in step again.
        store().serials().SetSn_c_snNow(kUser, kGroup, sn.c_snAlready);
        report.NoteCycleEnded(true);
        QCOMPARE(sent.last(), true);

        // A local change taken in, and the engine's own facts.
        const int before = sent.size();
        // Takes effect at once, without waiting for the end of a cycle, so the window doesn't go
        // on showing a state that a local change has already undone.
        report.NoteOutOfStep("a local change taken in");
        QCOMPARE(sent.mid(before), QList<bool>{false});
        engine.downloadsUnderWay = true;
        // True because the running download is the only thing left, the change noted above being
        // settled by this cycle. The state is still out of step, so no message is added.
        QVERIFY(report.NoteCycleEnded(true));
        QCOMPARE(sent.size(), before + 1);
        // The default facts say that the last cycle ended early, yet the group comes out in step:
        // the report goes by the argument of NoteCycleEnded() here, not by that field.
        engine = GroupSettleFacts();
        report.NoteCycleEnded(true);
        QCOMPARE(sent.mid(before), (QList<bool>{false, true}));

        // A new session: out of step until a cycle goes through, and told again.
        report.ForgetSession();
        // Nothing in the store or the facts has changed since the last message. The false comes
        // from the forgotten cycle alone, and it takes a cycle that goes through to lift it.
        report.Report();
        QCOMPARE(sent.mid(before), (QList<bool>{false, true, false}));
        report.NoteCycleEnded(true);
        QCOMPARE(sent.mid(before), (QList<bool>{false, true, false, true}));
    }
};

// Runs with a QCoreApplication only, so no display is needed. The include after it brings in the
// moc output, which a Q_OBJECT class defined in a .cpp file needs in order to link.
QTEST_GUILESS_MAIN(TestSyncGroupEngine)
#include "test_sync_group_engine.moc"
