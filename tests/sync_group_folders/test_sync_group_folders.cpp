// The group engine's server-to-client folder steps: the decisions where the
// group's rules differ from the shared planner (a rename whose name is
// taken, what becomes of the things inside a folder the service deleted),
// then the folder pass and the server folder deletes on a group store in a
// temporary file, a group folder in a temporary directory, and recycle and
// conflict folders beside it. Each case stages the service's folder items as
// the listing would and checks the disk and the records afterwards.

#include "fixtures/GroupStoreFixture.h"
#include "fixtures/StoreQueries.h"
#include "core/StoC_FolderListRow.h"
#include "core/SyncFile_Info.h"
#include "core/SyncFolder_Info.h"
#include "store/SqlStore.h"
#include "sync/common/SideFolderMove.h"
#include "sync/common/SyncSpace.h"
#include "sync/group/GroupFolderDeletes.h"
#include "sync/group/GroupFolderPass.h"
#include "sync/group/GroupFolderPlanner.h"
#include "sync/group/GroupFolderRecovery.h"
#include "sync/group/GroupLocalPaths.h"
#include "sync/group/GroupSyncStore.h"
#include "sync/group/GroupTempNames.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace GroupFolderPlanner;

namespace {

using GroupStoreFixture::writeFile;
using GroupStoreFixture::readFile;
using StoreQueries::firstRow;

// The user and group numbers go with each record a case writes. The label also becomes a folder
// name below the recycle folder's day folder, so non-ASCII text here runs through real disk paths
// as well as the store.
const QString kUser = QStringLiteral("1001");
const int kGroup = 321;
const QString kLabel = QStringLiteral("张三的群盘_设计");

// Every file below a folder, by its path relative to it, with its content.
QMap<QString, QByteArray> filesBelow(const QString& folder)
{
    // Hidden and system entries are listed too, so a leftover dot file would show up in a
    // comparison. The iterator is not told to follow links, so a linked folder is not walked. A
    // folder that does not exist gives an empty map.
    QMap<QString, QByteArray> out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Cutting off the folder's own length leaves the leading slash: below "/r", the file
        // "/r/D/a.txt" is keyed "/D/a.txt". The map sorts by that key, which fixes the order
        // values() returns.
        out.insert(path.mid(folder.size()), readFile(path));
    }
    return out;
}

// Builds a folder record whose client (c_) and service (s_) columns agree. A c_sn of -1 goes with
// nothing waiting to be sent; the cases look for a value above 0 where a local rename has to be
// reported.
SyncFolder_Info folder(const QString& id, const QString& name, const QString& pid)
{
    SyncFolder_Info f;
    f.folder_id = id;
    f.c_name = f.s_name = name;
    f.c_pid = f.s_pid = pid;
    f.c_status = f.s_status = 1;
    f.c_sn = -1;
    return f;
}

// Builds one listing row as the service would send it. In these cases status 1 is a folder that
// exists and 2 one that was deleted; level is its depth, with 1 directly below the root, and has
// to match the parent given.
StoC_FolderListRow listed(const QString& id, const QString& name, const QString& pid, int status = 1, int level = 1)
{
    StoC_FolderListRow r;
    r.type = QStringLiteral("folder");
    r.number = id;
    r.name = name;
    r.parent_number = pid;
    r.status = status;
    r.level = level;
    return r;
}

} // namespace

// QFETCH and addColumn carry these enums inside a QVariant, which needs the metatype declared
// first. The macro specialises a Qt template, so it has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(GroupFolderPlanner::RenameWay)
Q_DECLARE_METATYPE(GroupFolderPlanner::DeletedEntryAction)

class TestSyncGroupFolders : public QObject
{
    Q_OBJECT

private:
    // One temporary directory serves the whole run; init() gives each case and each data row its
    // own numbered folder in it, so nothing on disk carries over.
    QTemporaryDir m_tmp;
    QString m_root;
    QString m_outside;
    // Shared by the objects below. One case changes conflictDir after they are built and expects
    // the folder deletes to notice, so they have to go on reading this instance.
    SyncSpace m_space;
    std::unique_ptr<GroupSyncStore> m_store;
    std::unique_ptr<GroupLocalPaths> m_paths;
    std::unique_ptr<GroupFolderRecovery> m_recovery;
    std::unique_ptr<GroupTempNames> m_tempNames;
    std::unique_ptr<GroupFolderPass> m_pass;
    std::unique_ptr<GroupFolderDeletes> m_deletes;
    // Full source paths of the moves and renames the disk refused, in the order the pass reported
    // them.
    QStringList m_renameFailures;
    int m_nRun = 0;

    // Valid between init() and cleanup(); the pointer is null outside a case.
    GroupSyncStore& store() { return *m_store; }

    // A folder on record, synced, with its stored path.
    void record(const SyncFolder_Info& f, const QString& rel, int visible = 2)
    {
        // A QVERIFY that fails in a helper marks the test as failed but returns from the helper
        // alone, so the calling case runs on.
        QVERIFY(store().folders().Replace_TSyncFolders(f, kUser, kGroup));
        // The path is written with a leading colon and read back without it: ":/C" goes in here
        // and storedPath() is expected to give "/C".
        QVERIFY(store().folderMap().Replace_TSync_Folder_IdPath_Map(f.folder_id, ":" + rel, kUser, kGroup));
        // The same visible value is stored for both state kinds, 1 and 2. Passing 0 makes the
        // folder one the user has not selected; the cases then leave it off the disk.
        QVERIFY(store().states().Replace_TPersonalSyncFolderState(f.folder_id, 1, visible, kUser, kGroup));
        QVERIFY(store().states().Replace_TPersonalSyncFolderState(f.folder_id, 2, visible, kUser, kGroup));
    }
    // A synced folder on record and on disk.
    void recordOnDisk(const QString& id, const QString& name, const QString& pid, const QString& rel)
    {
        record(folder(id, name, pid), rel);
        // mkpath also makes missing parents on disk, but gives them no record. A case that needs
        // the parent known has to record it as well.
        QVERIFY(QDir().mkpath(m_root + rel));
    }
    // A file on record in step with what is on disk.
    void recordFile(const QString& id, const QString& name, const QString& pid, const QString& rel,
                    const QByteArray& bytes)
    {
        // The file is written before the record is filled in, because the recorded time is read
        // back from the disk. Size and time then match what is there, and the file counts as
        // unedited until a case writes it again.
        QVERIFY(writeFile(m_root + rel, bytes));
        SyncFile_Info f;
        f.file_id = id;
        f.c_name = f.s_name = name;
        f.c_pid = f.s_pid = pid;
        f.c_status = f.s_status = 1;
        f.c_version = f.s_version = 1;
        f.s_file_size = bytes.size();
        f.c_sn = -1;
        // Whole seconds, so a second write within the same second can leave the time equal. Cases
        // that edit a file therefore change its length too.
        f.c_last_modify_time = int(QFileInfo(m_root + rel).lastModified().toSecsSinceEpoch());
        QVERIFY(store().files().Replace_TSyncFiles(f, kUser, kGroup));
    }
    // Only queues the row; nothing happens on disk or in the folder records until a pass runs.
    void stage(const StoC_FolderListRow& r) { QVERIFY(store().staging().Replace_TSyncfolder_tempStoC(r)); }
    // Runs the steps in the order they depend on each other: the folder pass queues the folders to
    // remove, the deletes work through that queue, and the temporary names come last, when the
    // wanted names may have become free.
    void passes()
    {
        m_pass->Sync_StepOne_1_1();
        m_pass->Sync_StepOne_1_2();
        m_deletes->Sync_StepOne_3();
        m_tempNames->Sync_StepOne_4();
    }
    QVariantList folderCols(const QString& id)
    {
        // Columns come back as c_name, s_name, c_pid, s_pid, c_sn, so mid(0, 2) is the name pair
        // and mid(2, 2) the parent pair. A folder without a record gives an empty list, which
        // cases use to show that the record is gone.
        return firstRow(store().Runner(),
                        QStringLiteral("SELECT c_name, s_name, c_pid, s_pid, c_sn FROM TSyncFolders WHERE "
                                       "folder_id = ? AND user_number = ? AND group_number = ?"),
                        { id, kUser, kGroup });
    }
    QString storedPath(const QString& id)
    {
        // The marker keeps a folder with no stored path apart from one whose stored path is empty.
        QString path;
        if (!store().folderMap().Select_TSync_Folder_IdPath_Map_path_By_folder_id(path, id, kUser, kGroup))
            return QStringLiteral("<none>");
        return path;
    }
    int count(const QString& table)
    {
        // Counts the whole table without filtering by user or group, which works because each case
        // has its own store. A table name cannot be bound as a parameter, so it is put into the
        // text; callers pass literals. -1 keeps a failed query from passing as an empty table.
        const QVariantList row = firstRow(store().Runner(), QStringLiteral("SELECT count(*) FROM %1").arg(table));
        return row.isEmpty() ? -1 : row.value(0).toInt();
    }
    QStringList namesIn(const QString& rel)
    {
        // Hidden entries are included and the list is sorted by name, so a comparison with a fixed
        // list also catches a stray temporary folder.
        return QDir(m_root + rel).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }

private slots:
    // ---- the group's decisions ----

    void renameName_data()
    {
        // holder is the id of the folder whose record carries the wanted name, empty when there is
        // none; the folder being renamed is always "F".
        QTest::addColumn<QString>("holder");
        QTest::addColumn<bool>("diskTaken");
        QTest::addColumn<bool>("selfAtName");
        QTest::addColumn<bool>("leaving");
        QTest::addColumn<RenameWay>("way");
        QTest::newRow("free") << "" << false << false << false << RenameWay::Direct;
        QTest::newRow("recorded other folder") << "B" << true << false << false << RenameWay::OccupantAside;
        // A record is enough to make the name taken, even with nothing on disk. Otherwise two
        // records would end up with the same name under one parent.
        QTest::newRow("recorded other, not on disk") << "B" << false << false << false << RenameWay::OccupantAside;
        QTest::newRow("unrecorded thing on disk") << "" << true << false << false << RenameWay::OccupantAside;
        // The name is taken on disk, but by the folder being renamed, so there is nobody to move
        // out of the way.
        QTest::newRow("the folder itself") << "F" << true << true << false << RenameWay::Direct;
        // Differs from the first occupied row in the last fact alone. A holder that is about to
        // leave the name by its own row is parked for the moment, not renamed for good, which is
        // what lets two folders swap names.
        QTest::newRow("recorded other, leaving too") << "B" << true << false << true << RenameWay::OccupantParked;
    }

    // The row's values are copied into the facts the planner reads; the decision needs neither a
    // disk nor a store.
    void renameName()
    {
        QFETCH(QString, holder);
        QFETCH(bool, diskTaken);
        QFETCH(bool, selfAtName);
        QFETCH(bool, leaving);
        QFETCH(RenameWay, way);
        RenameNameFacts f;
        f.recordHolder = holder;
        f.self = QStringLiteral("F");
        f.diskTaken = diskTaken;
        f.selfAtName = selfAtName;
        f.holderLeaving = leaving;
        QCOMPARE(PlanRenameName(f), way);
    }

    void deletedEntry_data()
    {
        QTest::addColumn<bool>("isLink");
        QTest::addColumn<bool>("isFolder");
        QTest::addColumn<bool>("recorded");
        QTest::addColumn<bool>("edited");
        QTest::addColumn<DeletedEntryAction>("action");
        // Recycle is for a file that is on record and unchanged. An edited or unrecorded file goes
        // to the conflict folder, since its content may exist nowhere else.
        QTest::newRow("recorded, in step") << false << false << true << false << DeletedEntryAction::Recycle;
        QTest::newRow("recorded, edited") << false << false << true << true << DeletedEntryAction::Conflict;
        QTest::newRow("unrecorded") << false << false << false << false << DeletedEntryAction::Conflict;
        QTest::newRow("folder") << false << true << true << false << DeletedEntryAction::Descend;
        // Being a link outweighs being a folder. Descending would walk into the link's target,
        // which may lie outside the group folder.
        QTest::newRow("link to a folder") << true << true << false << false << DeletedEntryAction::Conflict;
        // Being on record does not make a link an ordinary file; it is set aside like an
        // unrecorded entry.
        QTest::newRow("link recorded as a file") << true << false << true << false << DeletedEntryAction::Conflict;
    }

    void deletedEntry()
    {
        QFETCH(bool, isLink);
        QFETCH(bool, isFolder);
        QFETCH(bool, recorded);
        QFETCH(bool, edited);
        QFETCH(DeletedEntryAction, action);
        DeletedEntryFacts f;
        f.isLink = isLink;
        f.isFolder = isFolder;
        f.recorded = recorded;
        f.edited = edited;
        QCOMPARE(PlanDeletedEntry(f), action);
    }

    void localFileEdited_data()
    {
        QTest::addColumn<int>("c_edit");
        QTest::addColumn<qint64>("recordedSize");
        QTest::addColumn<qint64>("recordedTime");
        QTest::addColumn<qint64>("diskSize");
        QTest::addColumn<qint64>("diskTime");
        QTest::addColumn<bool>("edited");
        QTest::newRow("as recorded") << 2 << qint64(5) << qint64(100) << qint64(5) << qint64(100) << false;
        // Size and time match, yet c_edit 1 says an edit is already waiting to be sent, and that
        // alone is enough.
        QTest::newRow("edit waiting") << 1 << qint64(5) << qint64(100) << qint64(5) << qint64(100) << true;
        QTest::newRow("other size") << 2 << qint64(5) << qint64(100) << qint64(6) << qint64(100) << true;
        QTest::newRow("other time") << 2 << qint64(5) << qint64(100) << qint64(5) << qint64(101) << true;
        // A recorded time of 0 means there is no local time to compare, so the disk time of 999 is
        // ignored and the equal size of 5 decides.
        QTest::newRow("downloaded, no local time") << 2 << qint64(5) << qint64(0) << qint64(5) << qint64(999) << false;
        // With no recorded time the size still counts: 5 on record against 7 on disk is an edit.
        QTest::newRow("downloaded, other size") << 2 << qint64(5) << qint64(0) << qint64(7) << qint64(999) << true;
    }

    void localFileEdited()
    {
        QFETCH(int, c_edit);
        QFETCH(qint64, recordedSize);
        QFETCH(qint64, recordedTime);
        QFETCH(qint64, diskSize);
        QFETCH(qint64, diskTime);
        QFETCH(bool, edited);
        RecordedFileFacts f;
        f.c_edit = c_edit;
        f.recordedSize = recordedSize;
        f.recordedTime = recordedTime;
        f.diskSize = diskSize;
        f.diskTime = diskTime;
        QCOMPARE(LocalFileEdited(f), edited);
    }

    void emptiedFolder()
    {
        // The folder and its record go only when both facts hold. If either fails, both stay, so a
        // later cycle still has something to retry.
        QCOMPARE(PlanEmptiedFolder(true, true), EmptiedFolderAction::RemoveAndUnrecord);
        QCOMPARE(PlanEmptiedFolder(false, true), EmptiedFolderAction::KeepAndRetry);
        QCOMPARE(PlanEmptiedFolder(true, false), EmptiedFolderAction::KeepAndRetry);
    }

    // ---- the passes on a store and a folder ----

    void init()
    {
        QVERIFY(m_tmp.isValid());
        // Qt calls init() before each test function and again for each data row, so the counter
        // gives every run a new folder and, below, its own store name.
        const QString base = m_tmp.path() + QStringLiteral("/run%1").arg(++m_nRun);
        m_outside = base + QStringLiteral("/outside");
        QVERIFY(QDir().mkpath(m_outside));
        // Fills m_space and m_store, so everything that reads them has to come after this call.
        QVERIFY(GroupStoreFixture::openSpace(base, kLabel, kUser, kGroup,
                                             QStringLiteral("group-folders-%1").arg(m_nRun), m_space, m_store));
        m_root = m_space.root;
        // Both side folders lie beside the group folder, not in it. Inside, they would show up in
        // namesIn("") and could be caught in a delete of the folder holding them.
        m_space.recycleDir = base + QStringLiteral("/recycle");
        m_space.conflictDir = base + QStringLiteral("/conflict");
        // Built in order of dependence: the path helper first, then the recovery and temporary
        // names that use it, then the pass that uses all three.
        m_paths = std::make_unique<GroupLocalPaths>(*m_store, m_space);
        m_recovery = std::make_unique<GroupFolderRecovery>(*m_store, m_space, *m_paths);
        m_tempNames = std::make_unique<GroupTempNames>(*m_store, m_space, *m_paths);
        m_pass = std::make_unique<GroupFolderPass>(*m_store, m_space, *m_paths, *m_recovery, *m_tempNames);
        m_renameFailures.clear();
        m_pass->SetRenameFailed([this](const QString& from, const QString&) { m_renameFailures << from; });
        m_deletes = std::make_unique<GroupFolderDeletes>(*m_store, m_space, *m_paths);
        // A fixed time makes the recycle day folder predictable; cases work out its name from the
        // same 4 March 2026, 10:20.
        m_deletes->SetClock([] { return QDateTime(QDate(2026, 3, 4), QTime(10, 20)); });
    }

    void cleanup()
    {
        // Released in the reverse order of init(), so nothing outlives the store or the path
        // helper it was built on. A fresh set is made for the next case.
        m_deletes.reset();
        m_pass.reset();
        m_tempNames.reset();
        m_recovery.reset();
        m_paths.reset();
        m_store.reset();
    }

    void recycleMovesNeverReplaceOrReachOut()
    {
        const QDateTime now(QDate(2026, 3, 4), QTime(10, 20));
        // The recycle layout is day folder, then the space's label, then the path relative to the
        // root, so /A/x.txt keeps its folder A there.
        const QString day = m_space.recycleDir + "/" + SideFolderMove::RecycleDayFolderName(now) + "/" + kLabel;
        QVERIFY(writeFile(m_root + "/A/x.txt", "first"));
        QString placed;
        QVERIFY(SideFolderMove::ToRecycle(m_root + "/A/x.txt", m_root, m_space.recycleDir, kLabel, now, &placed));
        QCOMPARE(placed, day + "/A/x.txt");
        QVERIFY(writeFile(m_root + "/A/x.txt", "second")); // the same place taken: stamped beside it
        QVERIFY(SideFolderMove::ToRecycle(m_root + "/A/x.txt", m_root, m_space.recycleDir, kLabel, now, &placed));
        // The stamp goes after the whole name, extension included, and the copy recycled first
        // keeps the plain name and its content.
        QCOMPARE(placed, day + "/A/x.txt" + SideFolderMove::RecycleStamp(now));
        QCOMPARE(readFile(day + "/A/x.txt"), QByteArray("first"));
        // Refused: outside the space's folder (also through a link), the
        // folder itself, a folder holding the recycle folder, a label that is no name.
        const QString recycle = m_space.recycleDir;
        QVERIFY(writeFile(m_outside + "/o.txt", "o"));
        QVERIFY(QFile::link(m_outside, m_root + "/link"));
        QVERIFY(!SideFolderMove::ToRecycle(m_outside + "/o.txt", m_root, recycle, kLabel, now));
        // As text this path lies below the root; only resolving the link shows that the file is
        // outside. A check on the path's prefix would let it through.
        QVERIFY(!SideFolderMove::ToRecycle(m_root + "/link/o.txt", m_root, recycle, kLabel, now));
        QVERIFY(!SideFolderMove::ToRecycle(m_root, m_root, recycle, kLabel, now));
        QVERIFY(QDir().mkpath(m_root + "/B/side"));
        // Here the recycle folder lies within the folder to be moved, so the move would put B
        // inside itself.
        QVERIFY(!SideFolderMove::ToRecycle(m_root + "/B", m_root, m_root + "/B/side", kLabel, now));
        // The label becomes a path component, and ".." would lead back out of the day folder.
        QVERIFY(!SideFolderMove::ToRecycle(m_root + "/A", m_root, recycle, "..", now));
        QCOMPARE(readFile(m_outside + "/o.txt"), QByteArray("o"));
        QVERIFY(QFileInfo(m_root + "/B/side").isDir());
        // The refused moves must also leave their sources in place, not just return false.
        QVERIFY(QFileInfo(m_root + "/A").isDir());
    }

    void newFoldersParentsFirst()
    {
        // Staged child before parent: the level orders them.
        stage(listed("21", "Child", "20", 1, 2));
        // Level 1 has to be handled before level 2, although the child's row was staged first:
        // without its parent, Child would have no path to be made at.
        stage(listed("20", "Parent", "0", 1, 1));
        stage(listed("22", "Gone", "0", 2, 1)); // made and deleted before this client saw it
        m_pass->Sync_StepOne_1_1();
        QVERIFY(QFileInfo(m_root + "/Parent/Child").isDir());
        QVERIFY(!QFileInfo::exists(m_root + "/Gone"));
        QCOMPARE(storedPath("21"), QStringLiteral("/Parent/Child"));
        // Both name columns and both parent columns match the service, and c_sn stays -1, so the
        // new folder is not reported back as a local change.
        QCOMPARE(folderCols("21"), (QVariantList{ "Child", "Child", "20", "20", -1 }));
        bool synced = false;
        QVERIFY(store().states().Select_TPersonalSyncFolderState_IsSynced(synced, "21", 1, kUser, kGroup));
        QVERIFY(synced);
        // The row of the folder already deleted is used up as well, though it left nothing on
        // disk.
        QCOMPARE(count("TSyncfolder_tempStoC"), 0);
    }

    void newFolderUnderTakenName_data()
    {
        QTest::addColumn<bool>("occupantIsFile");
        QTest::addColumn<bool>("occupantRecorded");
        QTest::newRow("unrecorded folder") << false << false;
        QTest::newRow("plain file") << true << false;
        QTest::newRow("recorded folder") << false << true;
    }

    void newFolderUnderTakenName()
    {
        QFETCH(bool, occupantIsFile);
        QFETCH(bool, occupantRecorded);
        recordOnDisk("1", "A", "0", "/A");
        if (occupantRecorded)
            recordOnDisk("2", "Docs", "1", "/A/Docs");
        else if (occupantIsFile)
            QVERIFY(writeFile(m_root + "/A/Docs", "mine"));
        else
            QVERIFY(QDir().mkpath(m_root + "/A/Docs"));
        // For a file this writes /A/Docs itself once more; for a folder it puts a file inside.
        // Either way there is content that can be checked afterwards.
        QVERIFY(writeFile(m_root + "/A/Docs" + (occupantIsFile ? "" : "/inside.txt"), "mine"));
        stage(listed("30", "Docs", "1", 1, 2));
        m_pass->Sync_StepOne_1_1();

        const QVariantList cols = folderCols("30");
        QCOMPARE(cols.size(), 5);
        const QString made = cols.at(0).toString();
        // The newcomer gives way here: it is made as "Docstemp_" plus nine digits. In a rename the
        // occupant gives way instead, under a name with six digits.
        QVERIFY2(QRegularExpression("^Docstemp_\\d{9}$").match(made).hasMatch(), qPrintable(made));
        // The service's name stays on record beside the temporary client name, so the folder is
        // still known by what it should be called.
        QCOMPARE(cols.at(1).toString(), QStringLiteral("Docs"));
        QVERIFY(QFileInfo(m_root + "/A/" + made).isDir());
        QCOMPARE(storedPath("30"), "/A/" + made);
        // This row remembers that the name is temporary. Sync_StepOne_4 is not run here, so the
        // row must still be there.
        QCOMPARE(count("TSync_Temp_FolderName_StoC"), 1);
        // The occupant is untouched.
        QCOMPARE(readFile(m_root + "/A/Docs" + (occupantIsFile ? "" : "/inside.txt")), QByteArray("mine"));
    }

    void newFolderParentNotSelectedOrUnknown()
    {
        recordOnDisk("1", "A", "0", "/A");
        record(folder("5", "Off", "0"), "/Off", 0); // not selected: not on disk
        stage(listed("50", "Under", "5", 1, 2));
        stage(listed("51", "Lost", "999", 1, 2)); // parent unknown: waits
        // A parent on record whose choice is not stored yet: waits too.
        QVERIFY(store().folders().Replace_TSyncFolders(folder("6", "NoState", "0"), kUser, kGroup));
        // Written without record(), which would also store the states this case needs to be
        // missing.
        QVERIFY(store().folderMap().Replace_TSync_Folder_IdPath_Map("6", ":/NoState", kUser, kGroup));
        // The parent does exist on disk, so the missing choice is the only thing holding the child
        // back.
        QVERIFY(QDir().mkpath(m_root + "/NoState"));
        stage(listed("52", "Child", "6", 1, 2));
        m_pass->Sync_StepOne_1_1();
        QVERIFY(!QFileInfo::exists(m_root + "/Off"));
        // Below an unselected parent the folder gets a stored path and a state, but no folder
        // record and nothing on disk. That is enough to place it should the parent be selected
        // later.
        QCOMPARE(storedPath("50"), QStringLiteral("/Off/Under"));
        QCOMPARE(folderCols("50"), QVariantList());
        QCOMPARE(store().states().Select_TPersonalSyncFolderState_visible("50", 1, kUser, kGroup), 1u);
        // Rows 51 and 52 stay for a later cycle; row 50 is dealt with and gone.
        QCOMPARE(count("TSyncfolder_tempStoC"), 2); // the waiting ones
        QVERIFY(!QFileInfo::exists(m_root + "/NoState/Child"));
    }

    void newFolderInLocallyDeletedParent()
    {
        // The user deleted A (not sent yet); the member made a folder in it:
        // A comes back first. A parent that cannot come back keeps the row.
        SyncFolder_Info a = folder("1", "A", "0");
        // Client status 2 with service status 1: deleted here while the service still has it.
        // record() makes nothing on disk, which matches that.
        a.c_status = 2;
        record(a, "/A");
        SyncFolder_Info lost = folder("3", "L", "2");
        lost.c_status = 2;
        record(lost, "/X/L"); // its parent 2 has no record
        stage(listed("10", "In", "1", 1, 2));
        stage(listed("11", "In", "3", 1, 3));
        m_pass->Sync_StepOne_1_1();
        QVERIFY(QFileInfo(m_root + "/A/In").isDir());
        // Looks A up by client status 1, so finding it shows that the local deletion was withdrawn
        // on record too, not just that the folder was made again.
        QCOMPARE(store().folders().Select_TSyncFolders_folder_id_By_c_name_c_pid_c_status("0", "A", 1),
                 QStringLiteral("1"));
        // Folder 3 would lie at /X/L. Since its own parent is unknown, not even part of that path
        // may be made, and row 11 stays queued.
        QVERIFY(!QFileInfo::exists(m_root + "/X"));
        QCOMPARE(count("TSyncfolder_tempStoC"), 1);
    }

    void moveAcrossTheSelection()
    {
        recordOnDisk("1", "A", "0", "/A");
        record(folder("5", "Off", "0"), "/Off", 0);
        // Out of the selection: removed here (into the recycle folder).
        recordOnDisk("20", "Out", "1", "/A/Out");
        recordFile("o", "o.txt", "20", "/A/Out/o.txt", "o");
        // The new parent is a folder the user has not selected, so for this client the move
        // amounts to a removal.
        stage(listed("20", "Out", "5", 1, 2));
        // Into the selection from outside it: made here, its stored
        // subfolders follow.
        record(folder("30", "In", "5"), "/Off/In", 0);
        // Below has no row of its own in the listing. Its stored path has to change because its
        // parent moved.
        record(folder("31", "Below", "30"), "/Off/In/Below", 0);
        stage(listed("30", "In", "1", 1, 2));
        passes();
        QVERIFY(!QFileInfo::exists(m_root + "/A/Out"));
        // The fixed clock was given to the deletes alone, so finding the file under this day shows
        // that they did the removal.
        const QString day = m_space.recycleDir + "/" + SideFolderMove::RecycleDayFolderName(
                                                           QDateTime(QDate(2026, 3, 4), QTime(10, 20)))
                            + "/" + kLabel;
        QCOMPARE(readFile(day + "/A/Out/o.txt"), QByteArray("o"));
        QVERIFY(QFileInfo(m_root + "/A/In").isDir());
        QCOMPARE(storedPath("30"), QStringLiteral("/A/In"));
        // The part of the path that belonged to the moved folder is replaced: /Off/In/Below
        // becomes /A/In/Below.
        QCOMPARE(storedPath("31"), QStringLiteral("/A/In/Below"));
        // The folder was recorded with 0, not selected; moving under a selected parent has to
        // change that.
        QCOMPARE(store().states().Select_TPersonalSyncFolderState_visible("30", 1, kUser, kGroup), 3u);
        QCOMPARE(folderCols("30").mid(0, 4), (QVariantList{ "In", "In", "1", "1" }));
        QCOMPARE(count("TSyncfolder_tempStoC"), 0);
    }

    void renameBlockedByOccupant()
    {
        recordOnDisk("10", "A", "0", "/A");
        QVERIFY(writeFile(m_root + "/A/a.txt", "a"));
        recordOnDisk("11", "B", "0", "/B");
        recordOnDisk("12", "Inner", "11", "/B/Inner");
        QVERIFY(writeFile(m_root + "/B/b.txt", "b"));
        stage(listed("10", "B", "0", 1, 1)); // the service renamed A to B
        // Taken before the pass, to compare contents at the end once the paths have changed.
        const QMap<QString, QByteArray> before = filesBelow(m_root);
        m_pass->Sync_StepOne_1_2();

        QCOMPARE(readFile(m_root + "/B/a.txt"), QByteArray("a")); // the renamed folder took the name
        const QVariantList occupant = folderCols("11");
        const QString aside = occupant.value(0).toString();
        QVERIFY2(QRegularExpression("^Btemp_\\d{6}$").match(aside).hasMatch(), qPrintable(aside));
        QCOMPARE(occupant.value(1).toString(), QStringLiteral("B")); // its service name is unchanged
        // Unlike a parked folder, this occupant keeps its new name, so the service has to be told;
        // c_sn above 0 marks that.
        QVERIFY(occupant.value(4).toInt() > 0);                       // a local rename to send
        QCOMPARE(readFile(m_root + "/" + aside + "/b.txt"), QByteArray("b"));
        QCOMPARE(storedPath("11"), "/" + aside);
        // Moving the occupant aside also rewrites the stored paths below it, or Inner would still
        // point into the folder that now has the name B.
        QCOMPARE(storedPath("12"), "/" + aside + "/Inner");
        QCOMPARE(folderCols("10").mid(0, 2), (QVariantList{ "B", "B" }));
        QCOMPARE(storedPath("10"), QStringLiteral("/B"));
        QCOMPARE(count("TSyncfolder_tempStoC"), 0);
        // Nothing lost: the same contents, one folder renamed.
        QCOMPARE(filesBelow(m_root).values(), before.values());
    }

    void renameOfFoldersNotOnDisk()
    {
        // Neither the renamed folder nor the recorded holder of its new name
        // is on disk (the user removed them, not yet reported): the records
        // follow the service, the holder's record goes aside.
        record(folder("10", "A", "0"), "/A");
        record(folder("11", "B", "0"), "/B");
        stage(listed("10", "B", "0", 1, 1));
        m_pass->Sync_StepOne_1_2();
        QCOMPARE(folderCols("10").mid(0, 2), (QVariantList{ "B", "B" }));
        QCOMPARE(storedPath("10"), QStringLiteral("/B"));
        const QString aside = folderCols("11").value(0).toString();
        QVERIFY2(QRegularExpression("^Btemp_\\d{6}$").match(aside).hasMatch(), qPrintable(aside));
        QCOMPARE(storedPath("11"), "/" + aside);
        // Changing the records must not bring back folders the user removed.
        QVERIFY(namesIn("").isEmpty());
        QCOMPARE(count("TSyncfolder_tempStoC"), 0);
    }

    void renameWhereDiskAndRecordHoldTheNameApart()
    {
        // An unrecorded folder stands at the name, and a record of another
        // folder also carries it (its folder stands elsewhere): both go aside.
        recordOnDisk("10", "A", "0", "/A");
        // The record's name and its stored path disagree on purpose, so looking at the disk alone
        // or at the records alone would find just one of the two holders.
        record(folder("11", "B", "0"), "/Elsewhere");
        QVERIFY(writeFile(m_root + "/B/u.txt", "unrecorded"));
        stage(listed("10", "B", "0", 1, 1));
        m_pass->Sync_StepOne_1_2();
        QCOMPARE(folderCols("10").mid(0, 2), (QVariantList{ "B", "B" }));
        QVERIFY(QFileInfo(m_root + "/B").isDir());
        // /B exists again but is now the former A, so the unrecorded file must no longer be in it.
        QVERIFY(!QFileInfo::exists(m_root + "/B/u.txt"));
        // Folder 10 is the one returned for this name, parent and status, so the record of folder
        // 11 did give the name up.
        QCOMPARE(store().folders().Select_TSyncFolders_folder_id_By_c_name_c_pid_c_status("0", "B", 1),
                 QStringLiteral("10"));
        const QStringList names = namesIn("");
        QCOMPARE(names.size(), 2);
        // The list is sorted, and the case counts on the name given to the folder put aside coming
        // after plain "B", which makes it entry 1.
        QCOMPARE(readFile(m_root + "/" + names.at(1) + "/u.txt"), QByteArray("unrecorded"));
    }

    void swappedNamesEndSwapped_data()
    {
        QTest::addColumn<bool>("takerFirst");
        // The result must not depend on which of the two rows was staged first.
        QTest::newRow("the folder taking the name first") << true;
        QTest::newRow("the folder leaving the name first") << false;
    }

    void swappedNamesEndSwapped()
    {
        QFETCH(bool, takerFirst);
        recordOnDisk("70", "P", "0", "/P");
        recordOnDisk("71", "Q", "0", "/Q");
        QVERIFY(writeFile(m_root + "/P/p.txt", "p"));
        QVERIFY(writeFile(m_root + "/Q/q.txt", "q"));
        if (takerFirst) {
            // When 70 wants Q, 71 still holds it, but 71 has a row of its own taking it to P. It
            // is therefore parked, 70 becomes Q, and P is free for 71.
            stage(listed("70", "Q", "0", 1, 1));
            stage(listed("71", "P", "0", 1, 1));
        } else {
            stage(listed("71", "P", "0", 1, 1));
            stage(listed("70", "Q", "0", 1, 1));
        }
        m_pass->Sync_StepOne_1_2();
        // Finishes any rename that had to pass through a temporary name; the checks below allow no
        // such name on disk and no row for one.
        m_tempNames->Sync_StepOne_4();
        QCOMPARE(namesIn(""), (QStringList{ "P", "Q" }));
        QCOMPARE(readFile(m_root + "/Q/p.txt"), QByteArray("p"));
        QCOMPARE(readFile(m_root + "/P/q.txt"), QByteArray("q"));
        // c_sn is still -1: being parked was a step on the way, not a local rename, and reporting
        // it would undo the swap on the service.
        QCOMPARE(folderCols("70"), (QVariantList{ "Q", "Q", "0", "0", -1 })); // nothing to send back
        QCOMPARE(folderCols("71"), (QVariantList{ "P", "P", "0", "0", -1 }));
        QCOMPARE(storedPath("70"), QStringLiteral("/Q"));
        QCOMPARE(storedPath("71"), QStringLiteral("/P"));
        QCOMPARE(count("TSync_Temp_FolderName_StoC"), 0);
        QCOMPARE(count("TSyncfolder_tempStoC"), 0);
    }

    void refusedMoveOrRenameKeepsRecordsAndRow()
    {
        // A folder cannot be moved into its own subfolder: the disk refuses,
        // the records stay as they were and the row is tried again.
        recordOnDisk("1", "C", "0", "/C");
        recordOnDisk("2", "Sub", "1", "/C/Sub");
        QVERIFY(writeFile(m_root + "/C/c.txt", "c"));
        // Gives C the id of its own subfolder as parent.
        stage(listed("1", "C", "2", 1, 2));
        m_pass->Sync_StepOne_1_2();
        QCOMPARE(readFile(m_root + "/C/c.txt"), QByteArray("c"));
        QCOMPARE(storedPath("1"), QStringLiteral("/C"));
        QCOMPARE(storedPath("2"), QStringLiteral("/C/Sub"));
        // The records may change only after the disk has. Had they been written first, the stored
        // paths would now point to a place that does not exist.
        QCOMPARE(folderCols("1").mid(2, 2), (QVariantList{ "0", "0" }));
        QCOMPARE(count("TSyncfolder_tempStoC"), 1);
        // The callback gets the full path of the folder that stayed where it was.
        QCOMPARE(m_renameFailures, QStringList{ m_root + "/C" });

        // A rename the disk refuses (a name longer than a file name may be).
        recordOnDisk("5", "R", "0", "/R");
        // 300 characters is above the 255 that common file systems allow for one name.
        const QString tooLong(300, QLatin1Char('n'));
        stage(listed("5", tooLong, "0", 1, 1));
        m_pass->Sync_StepOne_1_2();
        QVERIFY(QFileInfo(m_root + "/R").isDir());
        QCOMPARE(folderCols("5").mid(0, 2), (QVariantList{ "R", "R" }));
        QCOMPARE(storedPath("5"), QStringLiteral("/R"));
        QCOMPARE(count("TSyncfolder_tempStoC"), 2);
        // One failure came from the first pass. The second pass tries the kept move again and adds
        // the rename: 1 + 2 = 3.
        QCOMPARE(m_renameFailures.size(), 3); // the rename, and the move again
        QVERIFY(m_renameFailures.contains(m_root + "/R"));
    }

    void moveAndRenameInOneRow()
    {
        recordOnDisk("1", "A", "0", "/A");
        recordOnDisk("2", "B", "0", "/B");
        recordOnDisk("3", "M", "1", "/A/M");
        recordOnDisk("4", "Deep", "3", "/A/M/Deep");
        QVERIFY(writeFile(m_root + "/A/M/Deep/d.txt", "d"));
        stage(listed("3", "M", "2", 1, 2));       // moved to B
        m_pass->Sync_StepOne_1_2();
        QCOMPARE(readFile(m_root + "/B/M/Deep/d.txt"), QByteArray("d"));
        // Deep has no row in the listing, yet its path follows its parent: /A/M/Deep, then
        // /B/M/Deep, and after the next row /A/N/Deep.
        QCOMPARE(storedPath("3"), QStringLiteral("/B/M"));
        QCOMPARE(storedPath("4"), QStringLiteral("/B/M/Deep"));
        QCOMPARE(folderCols("3").mid(2, 2), (QVariantList{ "2", "2" }));

        // Parent and name change in a single row, so the folder has to arrive at its final path
        // with both applied.
        stage(listed("3", "N", "1", 1, 2)); // back to A and renamed N
        m_pass->Sync_StepOne_1_2();
        QCOMPARE(readFile(m_root + "/A/N/Deep/d.txt"), QByteArray("d"));
        QCOMPARE(storedPath("4"), QStringLiteral("/A/N/Deep"));
        // The name pair and the parent pair are both updated, client and service alike, so nothing
        // is left that looks like a local change.
        QCOMPARE(folderCols("3").mid(0, 4), (QVariantList{ "N", "N", "1", "1" }));
        QVERIFY(m_renameFailures.isEmpty());
    }

    void deletedFolderKeepsWhatTheUserMayNeed()
    {
        recordOnDisk("40", "D", "0", "/D");
        recordFile("f1", "keep.txt", "40", "/D/keep.txt", "in step");
        recordFile("f2", "edited.txt", "40", "/D/edited.txt", "old");
        // The record was made for "old", 3 bytes; this is 11. The size gives the edit away even if
        // both writes fall in the same second.
        QVERIFY(writeFile(m_root + "/D/edited.txt", "edited here")); // not yet reported
        // No record is made for this file, so the copy on disk is the only one the client knows
        // of.
        QVERIFY(writeFile(m_root + "/D/new.txt", "never uploaded"));
        recordOnDisk("41", "Sub", "40", "/D/Sub");
        recordFile("f3", "s.txt", "41", "/D/Sub/s.txt", "sub");
        stage(listed("40", "D", "0", 2, 1));
        passes();

        QVERIFY(!QFileInfo::exists(m_root + "/D"));
        const QString day = m_space.recycleDir + "/" + SideFolderMove::RecycleDayFolderName(
                                                           QDateTime(QDate(2026, 3, 4), QTime(10, 20)))
                            + "/" + kLabel;
        // The recycle folder keeps the path below the root, including Sub, which is emptied by
        // descending into it.
        QCOMPARE(filesBelow(day), (QMap<QString, QByteArray>{ { "/D/keep.txt", "in step" }, { "/D/Sub/s.txt", "sub" } }));
        // The conflict folder keeps just the file name: /D/edited.txt arrives as /edited.txt.
        QCOMPARE(filesBelow(m_space.conflictDir),
                 (QMap<QString, QByteArray>{ { "/edited.txt", "edited here" }, { "/new.txt", "never uploaded" } }));
        QCOMPARE(folderCols("40"), QVariantList());
        QCOMPARE(folderCols("41"), QVariantList());
        QCOMPARE(storedPath("40"), QStringLiteral("<none>"));
        // The edited file's record goes too, although its content was kept; a record left behind
        // would point into a folder that no longer exists.
        QCOMPARE(count("TSyncFiles"), 0);
        QCOMPARE(count("TSync_folder_del_temp_StoC"), 0);
    }

    void deletedFolderStaysWhenItsFilesCannotGoAside()
    {
        // Cleared after the deletes object was built, so it has to look at the space's current
        // value when it runs.
        m_space.conflictDir.clear(); // nowhere to keep an unrecorded file
        recordOnDisk("40", "D", "0", "/D");
        recordFile("f1", "keep.txt", "40", "/D/keep.txt", "in step");
        QVERIFY(writeFile(m_root + "/D/new.txt", "never uploaded"));
        stage(listed("40", "D", "0", 2, 1));
        passes();
        QCOMPARE(readFile(m_root + "/D/new.txt"), QByteArray("never uploaded"));
        // The work done so far stands: the recorded file has already gone, and its record with it,
        // while the folder waits for the file that could not be moved.
        QVERIFY(!QFileInfo::exists(m_root + "/D/keep.txt")); // in the recycle folder
        // The folder's record has to stay as long as the folder does, or the retry would have
        // nothing to find it by.
        QCOMPARE(folderCols("40").value(0).toString(), QStringLiteral("D"));
        QCOMPARE(count("TSync_folder_del_temp_StoC"), 1); // tried again next cycle
        QCOMPARE(count("TSyncFiles"), 0);

        m_space.conflictDir = m_tmp.path() + QStringLiteral("/conflict-later");
        // No new listing is staged. The queue row left by the first run is enough to finish the
        // removal.
        m_deletes->Sync_StepOne_3();
        QVERIFY(!QFileInfo::exists(m_root + "/D"));
        QCOMPARE(count("TSync_folder_del_temp_StoC"), 0);
        QCOMPARE(readFile(m_space.conflictDir + "/new.txt"), QByteArray("never uploaded"));
    }

    void deletesDeepestFirst()
    {
        recordOnDisk("1", "P", "0", "/P");
        recordOnDisk("2", "C", "1", "/P/C");
        recordOnDisk("3", "G", "2", "/P/C/G");
        recordFile("g", "g.txt", "3", "/P/C/G/g.txt", "g");
        recordOnDisk("9", "Other", "0", "/Other");
        // Queued the shallowest first; a missing folder is only unrecorded.
        QVERIFY(store().staging().Replace_TSync_folder_del_temp_StoC("1", 1, kUser, kGroup));
        QVERIFY(store().staging().Replace_TSync_folder_del_temp_StoC("3", 3, kUser, kGroup));
        QVERIFY(store().staging().Replace_TSync_folder_del_temp_StoC("2", 2, kUser, kGroup));
        QVERIFY(QDir(m_root + "/P/C/G").exists());
        QStringList order;
        // Confirms that the stored levels give 3, 2, 1 when sorted deepest first. A parent can be
        // removed only once it is empty, so its subfolders have to go before it.
        QVERIFY(store().Runner().QueryTextColumn(
            QStringLiteral("SELECT folder_id FROM TSync_folder_del_temp_StoC ORDER BY level DESC, id ASC"), order));
        QCOMPARE(order, (QStringList{ "3", "2", "1" }));
        m_deletes->Sync_StepOne_3();
        QCOMPARE(namesIn(""), QStringList{ "Other" });
        QCOMPARE(count("TSync_folder_del_temp_StoC"), 0);
        // The one record left is that of Other, which was never queued.
        QCOMPARE(count("TSyncFolders"), 1);
        const QString day = m_space.recycleDir + "/" + SideFolderMove::RecycleDayFolderName(
                                                           QDateTime(QDate(2026, 3, 4), QTime(10, 20)))
                            + "/" + kLabel;
        QCOMPARE(readFile(day + "/P/C/G/g.txt"), QByteArray("g"));
    }

    void hostileNamesAndPathsTouchNothingOutside()
    {
        // Stands where a path that escapes would lead; its content and its folder are checked at
        // the end.
        QVERIFY(writeFile(m_outside + "/victim.txt", "outside"));
        recordOnDisk("1", "A", "0", "/A");
        // These names would climb up, add a path level, be empty or hold a line break. Hashing the
        // name gives each row its own id, so none replaces another in the staging table.
        for (const QString& name : { QStringLiteral(".."), QStringLiteral("a/b"), QStringLiteral("../outside"),
                                     QStringLiteral(""), QStringLiteral("x\ny") })
            stage(listed(QStringLiteral("n%1").arg(qHash(name)), name, "0", 1, 1));
        stage(listed("1", "../outside/A", "0", 1, 1)); // a rename out of the folder
        // A record whose stored path leads outside, deleted on the service.
        record(folder("66", "evil", "0"), "/../outside");
        stage(listed("66", "evil", "0", 2, 1));
        // ... and one already queued for removal.
        QVERIFY(store().staging().Replace_TSync_folder_del_temp_StoC("66", 1, kUser, kGroup));
        passes();
        // A queue row that leads outside is dropped, not kept, as it would be refused again in
        // each cycle.
        QCOMPARE(count("TSync_folder_del_temp_StoC"), 0);
        QCOMPARE(readFile(m_outside + "/victim.txt"), QByteArray("outside"));
        // Besides the content, the listing shows that nothing was added to the outside folder or
        // taken from it.
        QCOMPARE(QDir(m_outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{ "victim.txt" });
        QCOMPARE(namesIn(""), QStringList{ "A" });
        QCOMPARE(folderCols("1").mid(0, 2), (QVariantList{ "A", "A" }));
        // Unlike a row whose parent is still unknown, a bad name will not become usable by
        // waiting, so its row is used up.
        QCOMPARE(count("TSyncfolder_tempStoC"), 0); // refused, not retried
    }
};

// Runs the cases without a GUI application, so no display is needed. The moc file is included
// after it because the Q_OBJECT class is defined in this source file, not in a header.
QTEST_GUILESS_MAIN(TestSyncGroupFolders)
#include "test_sync_group_folders.moc"
