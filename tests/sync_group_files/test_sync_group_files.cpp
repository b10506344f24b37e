// The group engine's server-to-client file passes and the re-selection of a
// group's folders, each over a group store in a temporary file and a group
// folder in a temporary directory. The group's downloads are a stand-in
// that records what the passes ask for.

#include "fixtures/GroupStoreFixture.h"
#include "fixtures/StoreQueries.h"
#include "core/CloudFileInfo.h"
#include "core/StoC_FileListRow.h"
#include "core/SyncFile_Info.h"
#include "core/SyncFolder_Info.h"
#include "store/SqlStore.h"
#include "sync/common/ConflictFolder.h"
#include "sync/common/SyncSpace.h"
#include "sync/group/GroupFilePass.h"
#include "sync/group/GroupFileRules.h"
#include "sync/group/GroupFolderRecovery.h"
#include "sync/group/GroupLocalPaths.h"
#include "sync/group/GroupReSelect.h"
#include "sync/group/GroupSyncStore.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

using GroupStoreFixture::writeFile;
using GroupStoreFixture::readFile;
using StoreQueries::firstRow;

// Every helper and every query in these tests uses this one user and group, so a row written by a
// helper is found again by the checks without passing the pair around.
const QString kUser = QStringLiteral("1001");
const int kGroup = 321;

// Builds a folder entry as the group's folder listing gives it. parentPath is the path of the
// parent, not of the folder itself: a top-level folder gets "/", and a folder inside P gets "/P".
CloudFileInfo treeFolder(const QString& id, const QString& name, const QString& pid, const QString& parentPath)
{
    CloudFileInfo f;
    f.m_strType = QStringLiteral("folder");
    f.m_strNumber = id;
    f.m_strName = name;
    f.m_strParentNumber = pid;
    f.m_strParentPathNumber = parentPath;
    return f;
}

} // namespace

// QTest::addColumn and QFETCH carry their values in a QVariant, so both list types used as columns
// by planFolderTree have to be known to the metatype system. The macro has to stand outside any
// namespace and before the first use of the type.
Q_DECLARE_METATYPE(QList<CloudFileInfo>)
Q_DECLARE_METATYPE(QList<GroupFolderState>)

class TestSyncGroupFiles : public QObject
{
    Q_OBJECT

private:
    // Lives as long as the test object, so all runs share it. Each run works in its own subfolder,
    // and the whole directory is removed when the object is destroyed.
    QTemporaryDir m_tmp;
    QString m_base;
    QString m_root;
    // Only a path. init does not create the folder, so a test decides whether it exists, is
    // missing or is blocked by a plain file.
    QString m_conflict;
    SyncSpace m_space;
    // This object and the three below it are built in this order in init, each from references to
    // the earlier ones. cleanup releases them in the opposite order.
    std::unique_ptr<GroupSyncStore> m_store;
    std::unique_ptr<GroupLocalPaths> m_paths;
    std::unique_ptr<GroupFolderRecovery> m_recovery;
    std::unique_ptr<GroupFilePass> m_pass;
    // What the pass asked for, filled by the lambdas of recordingRequests. Nothing is downloaded,
    // so a test judges a request by these lists and by the staged row alone.
    QList<StoC_NewFileRow> m_newAsked;
    QList<StoC_FileJoinRow> m_changedAsked;
    // The rows the pass reports through its last constructor argument. The tests count them and
    // look at the file name they carry.
    QList<listItemMes> m_rows;
    // Counted up once per init, which QtTest calls for each data row too. It gives each run a
    // directory and a store name that no earlier run has used.
    int m_nRun = 0;

    GroupSyncStore& store() { return *m_store; }

    // The lambdas keep a pointer to this object, so the requests must not outlive it. The other
    // members, underWay and downList, stay unset; a test that needs them fills them in on the
    // returned copy.
    GroupDownloadRequests recordingRequests()
    {
        GroupDownloadRequests r;
        r.newFile = [this](const StoC_NewFileRow& row) { m_newAsked.append(row); };
        r.changedFile = [this](const StoC_FileJoinRow& row) { m_changedAsked.append(row); };
        return r;
    }
    // Puts a folder on record in three places: the folder row, the id-to-path map and the
    // selection states. relPath starts with a slash and counts from the group folder. A failing
    // QVERIFY in here leaves only this helper, so the calling test runs on although it is already
    // marked as failed.
    void folder(const QString& id, const QString& name, const QString& pid, const QString& relPath,
                int selected = 1, int c_status = 1)
    {
        SyncFolder_Info f;
        f.folder_id = id;
        // Both sides get the same name, and below it the same parent, so a listing row that
        // differs from them is the only source of a rename or move.
        f.c_name = f.s_name = name;
        f.c_pid = f.s_pid = pid;
        f.c_status = c_status;
        f.s_status = 1;
        f.c_sn = -1;
        QVERIFY(store().folders().Replace_TSyncFolders(f, kUser, kGroup));
        // The path is handed over with a colon in front, while reSelectOnDisk reads the path of a
        // folder back without one.
        QVERIFY(store().folderMap().Replace_TSync_Folder_IdPath_Map(id, QStringLiteral(":") + relPath, kUser, kGroup));
        // The same flag is stored under 1 and under 2, so the folder is selected or deselected
        // alike whichever of the two a query asks for.
        QVERIFY(store().states().Replace_TPersonalSyncFolderState(id, 1, selected, kUser, kGroup));
        QVERIFY(store().states().Replace_TPersonalSyncFolderState(id, 2, selected, kUser, kGroup));
        // A deselected folder, or one with another c_status, is on record only. newFiles depends
        // on this: the folder it marks with c_status 2 is not on disk until the pass makes it.
        if (c_status == 1 && selected)
            QVERIFY(QDir().mkpath(m_root + relPath));
    }
    // A synced file on disk and on record (version 1, in step).
    void syncedFile(const QString& id, const QString& name, const QString& pid, const QString& relFolder,
                    const QByteArray& bytes = "synced")
    {
        // relFolder starts with a slash, or is empty for a file directly in the group folder: an
        // empty relFolder and "root.txt" give the root path followed by "/root.txt".
        const QString path = m_root + relFolder + QLatin1Char('/') + name;
        QVERIFY(writeFile(path, bytes));
        SyncFile_Info f;
        f.file_id = id;
        f.c_name = f.s_name = name;
        f.c_pid = f.s_pid = pid;
        f.c_status = f.s_status = 1;
        f.c_version = f.s_version = 1;
        // The recorded size is that of the bytes just written. Together with the time below, this
        // keeps the file from looking edited until a test rewrites it.
        f.s_file_size = bytes.size();
        f.c_sn = -1;
        // Read back from the disk, so it has to come after the write. The record holds whole
        // seconds only, which is why conflictTable shifts the time by a full hour when it wants a
        // difference.
        f.c_last_modify_time = int(QFileInfo(path).lastModified().toSecsSinceEpoch());
        QVERIFY(store().files().Replace_TSyncFiles(f, kUser, kGroup));
    }
    // Adds one row of the service's file listing to the staging table, which the passes work
    // through. The size is a fixed 10 and unrelated to the bytes on disk, so no test may draw on
    // it. Sync_StepOne_2_1 is run for files already on record and Sync_StepOne_2_2 for new ones.
    void stage(const QString& id, const QString& name, const QString& pid, int status, int version)
    {
        StoC_FileListRow row;
        row.type = QStringLiteral("file");
        row.number = id;
        row.name = name;
        row.parent_number = pid;
        row.status = status;
        row.version = version;
        row.level = 1;
        row.file_size = 10;
        QVERIFY(store().staging().Replace_TSyncfile_tempStoC(row));
    }
    // Looks a row up by file id alone, without user or group. An empty result reads as 0 and
    // therefore as not staged.
    bool staged(const QString& id)
    {
        return firstRow(store().Runner(), QStringLiteral("SELECT count(*) FROM TSyncfile_tempStoC WHERE f_id = ?"), {id})
                   .value(0)
                   .toInt()
               > 0;
    }
    // c_name, c_pid, s_name, s_pid, c_sn, c_edit_down, c_status,
    // c_last_modify_time; empty when no row.
    QVariantList fileRow(const QString& id)
    {
        // The checks address these columns by position, from 0 for c_name to 7 for
        // c_last_modify_time. A column put in anywhere but at the end would shift the indexes used
        // in the tests.
        return firstRow(store().Runner(),
                        QStringLiteral("SELECT c_name, c_pid, s_name, s_pid, c_sn, c_edit_down, c_status, "
                                       "c_last_modify_time FROM TSyncFiles WHERE file_id = ? AND user_number = ? AND "
                                       "group_number = ?"),
                        {id, kUser, kGroup});
    }
    // Gives -1 when the query returns no row at all, so a query that yields nothing cannot pass
    // for a count of zero.
    int count(const QString& sql)
    {
        const QVariantList row = firstRow(store().Runner(), sql);
        return row.isEmpty() ? -1 : row.value(0).toInt();
    }

private slots:
    // QtTest calls this before each test function and before each data row, so every case starts
    // from a fresh store and a group folder that holds nothing but A.
    void init()
    {
        QVERIFY(m_tmp.isValid());
        m_base = m_tmp.path() + QStringLiteral("/run%1").arg(++m_nRun);
        m_conflict = m_base + QStringLiteral("/张三的Zel云盘_冲突");
        // Fills m_space and creates m_store. The root is read from m_space afterwards, and the
        // objects below are built on both, so this has to come first.
        QVERIFY(GroupStoreFixture::openSpace(m_base, QStringLiteral("张三的群盘_设计"), kUser, kGroup,
                                             QStringLiteral("group-files-%1").arg(m_nRun), m_space, m_store));
        m_root = m_space.root;
        m_paths = std::make_unique<GroupLocalPaths>(*m_store, m_space);
        m_recovery = std::make_unique<GroupFolderRecovery>(*m_store, m_space, *m_paths);
        // The test object is the same for all cases, so requests and rows recorded by the case
        // before would otherwise be counted again.
        m_newAsked.clear();
        m_changedAsked.clear();
        m_rows.clear();
        // The conflict folder is handed over as a function, so the pass can ask for the path when
        // it needs it. The last argument collects the rows it reports.
        m_pass = std::make_unique<GroupFilePass>(
            *m_store, m_space, *m_paths, *m_recovery, recordingRequests(), [this] { return m_conflict; },
            [this](const listItemMes& row) { m_rows.append(row); });
        // Selects the group folder's own files, under id "0" and the number 3. reSelectOnDisk
        // later takes this selection back with its { "0", 3, 0 } entry.
        QVERIFY(store().states().Replace_TPersonalSyncFolderState(QStringLiteral("0"), 3, 1, kUser, kGroup));
        // The parent most tests use: selected, on record and present on disk.
        folder(QStringLiteral("A"), QStringLiteral("A"), QStringLiteral("0"), QStringLiteral("/A"));
    }

    // Runs after each case, also after one that failed. The order is the reverse of init because
    // the pass was built with references to the recovery, the paths and the store, and these must
    // not go before it.
    void cleanup()
    {
        m_pass.reset();
        m_recovery.reset();
        m_paths.reset();
        m_store.reset();
    }

    // ---- decisions ----

    void newFileRules_data()
    {
        // The first row is the plain case, and each further row changes exactly one fact of it. A
        // different step can therefore be traced to that one fact; the rows say nothing about
        // which fact wins when two of them meet.
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("stateKnown");
        QTest::addColumn<bool>("synced");
        QTest::addColumn<bool>("pathKnown");
        QTest::addColumn<bool>("deletedHere");
        QTest::addColumn<bool>("taken");
        // The step travels as an int, since the enum is not declared as a metatype. The same
        // conversion is made on the result before the comparison.
        QTest::addColumn<int>("step");
        using S = GroupFileRules::NewFileStep;
        QTest::newRow("free name") << 1 << true << true << true << false << false << int(S::Download);
        QTest::newRow("taken name") << 1 << true << true << true << false << true << int(S::DownloadParked);
        // With no selection state on record the file is treated as wanted and downloaded, while a
        // known state that says no, as in the next row, drops the staged row.
        QTest::newRow("state unknown: goes on") << 1 << false << true << true << false << false << int(S::Download);
        QTest::newRow("not selected: row goes") << 1 << true << false << true << false << false << int(S::DropRow);
        QTest::newRow("deleted again") << 2 << true << true << true << false << false << int(S::DropRow);
        // Keeping the row leaves the decision to a later pass, when the folder's path may be on
        // record. Dropping it here would lose the file from the listing.
        QTest::newRow("folder path unknown: waits") << 1 << true << true << false << false << false << int(S::KeepRow);
        QTest::newRow("folder deleted here") << 1 << true << true << true << true << false << int(S::RestoreParent);
    }

    // Tests the decision alone: the facts are set by hand and neither store nor disk is asked.
    // newFiles runs the same decisions through the pass.
    void newFileRules()
    {
        QFETCH(int, status);
        QFETCH(bool, stateKnown);
        QFETCH(bool, synced);
        QFETCH(bool, pathKnown);
        QFETCH(bool, deletedHere);
        QFETCH(bool, taken);
        QFETCH(int, step);
        StoCPlanner::NewFileFacts f;
        f.status = status;
        f.stateKnown = stateKnown;
        f.synced = synced;
        f.folderPathKnown = pathKnown;
        f.folderDeletedHere = deletedHere;
        f.nameTaken = taken;
        QCOMPARE(int(GroupFileRules::PlanNewFile(f)), step);
    }

    void contentRules_data()
    {
        // The service's side is given by versionDiffers and status, this side by c_status, edited
        // and present. As the rows show, status 2 stands for deleted, on either side.
        QTest::addColumn<bool>("versionDiffers");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("c_status");
        QTest::addColumn<bool>("edited");
        QTest::addColumn<bool>("present");
        QTest::addColumn<bool>("pathKnown");
        QTest::addColumn<int>("step");
        using S = GroupFileRules::ContentStep;
        // The local file is edited here, but the service has nothing newer, so the listing row is
        // done with and the edit is left where it is.
        QTest::newRow("same version") << false << 1 << 1 << true << true << true << int(S::DropRow);
        QTest::newRow("changed, in step") << true << 1 << 1 << false << true << true << int(S::Download);
        QTest::newRow("changed, edited") << true << 1 << 1 << true << true << true << int(S::ConflictThenDownload);
        // The record says edited, but there is no file left to keep, so no conflict copy is due
        // and the new version is simply fetched.
        QTest::newRow("changed, edited copy gone") << true << 1 << 1 << true << false << true << int(S::Download);
        // The service's change wins over the local deletion: the record is set back to present
        // first, then the new version is fetched.
        QTest::newRow("changed, deleted here") << true << 1 << 2 << false << false << true
                                               << int(S::UndeleteThenDownload);
        QTest::newRow("changed, folder path unknown") << true << 1 << 1 << false << true << false << int(S::KeepRow);
        // A deletion does not depend on the version. This row has the same version and the next
        // one a different one, and both are acted on; it is the edit that decides between removing
        // the file and keeping a copy.
        QTest::newRow("deleted, in step") << false << 2 << 1 << false << true << true << int(S::Remove);
        QTest::newRow("deleted, edited") << true << 2 << 1 << true << true << true << int(S::ConflictThenUnrecord);
        // With nothing on disk the edited flag no longer matters, and only the record is left to
        // take away.
        QTest::newRow("deleted, not on disk") << false << 2 << 1 << true << false << true << int(S::Unrecord);
        QTest::newRow("deleted on both sides") << false << 2 << 2 << false << false << true << int(S::DropRow);
    }

    // Fills the facts by hand as newFileRules does. Whether the file is on disk is a fact of its
    // own beside the nested file facts, because an edit is worth a conflict copy only if the file
    // is there.
    void contentRules()
    {
        QFETCH(bool, versionDiffers);
        QFETCH(int, status);
        QFETCH(int, c_status);
        QFETCH(bool, edited);
        QFETCH(bool, present);
        QFETCH(bool, pathKnown);
        QFETCH(int, step);
        GroupFileRules::ContentFacts f;
        f.file.versionDiffers = versionDiffers;
        f.file.status = status;
        f.file.c_status = c_status;
        f.file.localEdited = edited;
        f.file.folderPathKnown = pathKnown;
        f.localPresent = present;
        QCOMPARE(int(GroupFileRules::PlanContent(f)), step);
    }

    // ---- the conflict folder ----

    // A known file the service changed, deleted or moved out of the
    // selection, with or without a local edit waiting, and a conflict
    // folder that exists, is missing (made then) or cannot be made.
    void conflictTable_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("how");     // changed, deleted, movedOut
        // Only 1 makes the test change the record. With 2 the record stays exactly as syncedFile
        // wrote it.
        QTest::addColumn<int>("c_edit");
        QTest::addColumn<bool>("unseenEdit"); // size and time differ from the record
        QTest::addColumn<QString>("conflictFolder"); // ok, missing, refusing
        QTest::addColumn<bool>("nameTaken");  // in the conflict folder
        // An empty name also decides which c_edit_down value the record must show at the end: 10
        // without a copy, 11 with one.
        QTest::addColumn<QString>("copyName"); // "" no copy
        QTest::addColumn<bool>("requested");
        QTest::addColumn<bool>("localKept");
        // A row that stays staged is one the pass has not finished with: either its download is
        // still to be recorded, or the edit could not be put aside and the file has to be looked
        // at again.
        QTest::addColumn<bool>("rowStaged");
        QTest::addColumn<bool>("recordKept");

        const QString a = QStringLiteral("a.txt");
        const QString changed = QStringLiteral("changed");
        const QString deleted = QStringLiteral("deleted");
        const QString movedOut = QStringLiteral("movedOut");
        const QString ok = QStringLiteral("ok");
        const QString missing = QStringLiteral("missing");
        const QString refusing = QStringLiteral("refusing");
        // A file asked for keeps its row until its download is recorded.
        // name how c_edit unseen folder taken | copy requested localKept rowStaged recordKept
        QTest::newRow("in step, changed") << a << changed << 2 << false << ok << false << "" << true << true << true << true;
        QTest::newRow("in step, deleted") << a << deleted << 2 << false << ok << false << "" << false << false << false << false;
        // The conflict folder cannot be made here, yet the file goes. Without an edit there is
        // nothing to keep, so the folder is not needed.
        QTest::newRow("in step, moved out") << a << movedOut << 2 << false << refusing << false << "" << false << false << false << false;
        QTest::newRow("edited, changed") << a << changed << 1 << false << ok << false << a << true << false << true << true;
        // The name is taken in the conflict folder, so the copy gets a number before the
        // extension: a.txt becomes a(1).txt and the older copy stays as it was.
        QTest::newRow("edited, changed, taken") << a << changed << 1 << false << ok << true << "a(1).txt" << true << false << true << true;
        QTest::newRow("edited, changed, folder missing") << a << changed << 1 << false << missing << false << a << true << false << true << true;
        // The edit has nowhere to go, so nothing else may happen either: no download is asked for,
        // the local file stays, and both row and record remain for another attempt.
        QTest::newRow("edited, changed, folder refusing") << a << changed << 1 << false << refusing << false << "" << false << true << true << true;
        QTest::newRow("edited, deleted") << a << deleted << 1 << false << ok << false << a << false << false << false << false;
        QTest::newRow("edited, deleted, taken") << a << deleted << 1 << false << ok << true << "a(1).txt" << false << false << false << false;
        QTest::newRow("edited, deleted, folder missing") << a << deleted << 1 << false << missing << false << a << false << false << false << false;
        QTest::newRow("edited, deleted, folder refusing") << a << deleted << 1 << false << refusing << false << "" << false << true << true << true;
        // For this file, leaving the selection works like a deletion: the edited copy goes to the
        // conflict folder, and file, row and record are gone afterwards.
        QTest::newRow("edited, moved out") << a << movedOut << 1 << false << ok << true << "a(1).txt" << false << false << false << false;
        QTest::newRow("edited, moved out, folder refusing") << a << movedOut << 1 << false << refusing << false << "" << false << true << true << true;
        // The record still says not edited, but size and time on disk differ from it. The pass
        // must notice this by itself and keep the copy as if the edit had been recorded.
        QTest::newRow("edit not seen yet, changed") << a << changed << 2 << true << ok << false << a << true << false << true << true;
        QTest::newRow("edit not seen yet, deleted, refusing") << a << deleted << 2 << true << refusing << false << "" << false << true << true << true;
        // The number goes in front of the last dot. In ".profile" that is the first character, so
        // the part before it is empty and the result is "(1).profile".
        QTest::newRow("name that is only an extension") << ".profile" << changed << 1 << false << ok << true << "(1).profile" << true << false << true << true;
        QTest::newRow("name without extension") << "notes" << deleted << 1 << false << ok << true << "notes(1)" << false << false << false << false;
    }

    // One run per table row: put the file on record, edit it if asked, prepare the conflict
    // folder, stage what the service reports, run the pass, and compare disk, requests and store.
    // The steps before the pass must keep this order, because the record has to describe the file
    // as it was before the edit.
    void conflictTable()
    {
        QFETCH(QString, name);
        QFETCH(QString, how);
        QFETCH(int, c_edit);
        QFETCH(bool, unseenEdit);
        QFETCH(QString, conflictFolder);
        QFETCH(bool, nameTaken);
        QFETCH(QString, copyName);
        QFETCH(bool, requested);
        QFETCH(bool, localKept);
        QFETCH(bool, rowStaged);
        QFETCH(bool, recordKept);

        const QString id = QStringLiteral("F1");
        const QString local = m_root + QStringLiteral("/A/") + name;
        syncedFile(id, name, QStringLiteral("A"), QStringLiteral("/A"), "synced");
        if (c_edit == 1)
            QVERIFY(store().files().Update_TSyncFiles_c_edit_c_sn(1, 5, id, kUser, kGroup));
        const QByteArray mine = "my local edit, longer than before";
        // Both kinds of edit change the file in the same way. They differ only in whether the
        // record was told of it by the update above.
        if (c_edit == 1 || unseenEdit) {
            QVERIFY(writeFile(local, mine));
            // A time other than recorded as well.
            QFile f(local);
            // ReadWrite keeps the content, whereas WriteOnly would empty the file. The file has to
            // be open for its time to be set.
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-3600), QFileDevice::FileModificationTime));
        }
        // Taken after the edit, so these are the bytes that must turn up again, either in the
        // untouched local file or in the conflict copy.
        const QByteArray onDisk = readFile(local);
        // For "missing" neither branch applies and the path stays free, so the pass has to create
        // the folder. For "refusing" a plain file takes the path, and no folder can be made there.
        if (conflictFolder == QLatin1String("ok"))
            QVERIFY(QDir().mkpath(m_conflict));
        else if (conflictFolder == QLatin1String("refusing"))
            QVERIFY(writeFile(m_conflict, "a plain file where the folder should be"));
        if (nameTaken)
            QVERIFY(writeFile(m_conflict + QLatin1Char('/') + name, "older conflict copy"));

        // The three cases differ from the record in one point each: "changed" brings version 2
        // against the recorded 1, "deleted" brings status 2 with the same version, and "movedOut"
        // keeps both but names another parent.
        if (how == QLatin1String("changed")) {
            stage(id, name, QStringLiteral("A"), 1, 2);
        } else if (how == QLatin1String("deleted")) {
            stage(id, name, QStringLiteral("A"), 2, 1);
        } else {
            // U is deselected, so it is on record without a directory. The last check of this test
            // relies on that: the file must not appear below /U.
            folder(QStringLiteral("U"), QStringLiteral("U"), QStringLiteral("0"), QStringLiteral("/U"), 0);
            stage(id, name, QStringLiteral("U"), 1, 1);
        }
        m_pass->Sync_StepOne_2_1();

        QCOMPARE(m_changedAsked.size(), requested ? 1 : 0);
        if (requested)
            QCOMPARE(m_changedAsked.first().f_id, id);
        QCOMPARE(QFileInfo::exists(local), localKept);
        if (localKept)
            QCOMPARE(readFile(local), onDisk); // never overwritten or touched
        // The copy must hold the edited bytes, not the synced ones. This is the proof that the
        // edit survived.
        if (!copyName.isEmpty())
            QCOMPARE(readFile(m_conflict + QLatin1Char('/') + copyName), onDisk);
        if (nameTaken)
            QCOMPARE(readFile(m_conflict + QLatin1Char('/') + name), QByteArray("older conflict copy"));
        // The blocking file must not be removed or replaced to make room for the folder.
        if (conflictFolder == QLatin1String("refusing"))
            QVERIFY(QFileInfo(m_conflict).isFile());
        QCOMPARE(staged(id), rowStaged);
        const QVariantList row = fileRow(id);
        QCOMPARE(!row.isEmpty(), recordKept);
        if (recordKept) {
            // The move into the conflict folder is marked as the engine's own.
            QCOMPARE(row.value(5).toInt(), copyName.isEmpty() ? 10 : 11);
            // In the rows that keep the record, the file still belongs to A; an interrupted move
            // out of the selection must not have changed the parent on record.
            QCOMPARE(row.value(1).toString(), QStringLiteral("A"));
            // A copy about to be replaced is not taken for an edit later on
            // because the download gave it a new time.
            if (requested)
                QVERIFY(row.value(7).toLongLong() <= 0);
            else
                QVERIFY(row.value(7).toLongLong() > 0);
        }
        // Nothing left the conflict or the group folder for anywhere else.
        QVERIFY(!QFileInfo::exists(m_root + QStringLiteral("/U/") + name));
    }

    // A file the service deleted that lies here under the temporary name it
    // is parked under: removed (or, edited, kept in the conflict folder)
    // under that name, and its parked record goes with it.
    void deletedWhileParked_data()
    {
        QTest::addColumn<int>("c_edit");
        QTest::addColumn<bool>("copyKept");
        QTest::newRow("in step") << 2 << false;
        QTest::newRow("edited") << 1 << true;
    }

    // The file is written and recorded as p.txt and only then renamed on disk. The file record
    // therefore still says p.txt, and only the temporary-name table links the id to the name the
    // file really has.
    void deletedWhileParked()
    {
        QFETCH(int, c_edit);
        QFETCH(bool, copyKept);
        const QString parked = QStringLiteral("p.txttemp_123456");
        syncedFile(QStringLiteral("F1"), QStringLiteral("p.txt"), QStringLiteral("A"), QStringLiteral("/A"), "parked");
        QVERIFY(QFile::rename(m_root + QStringLiteral("/A/p.txt"), m_root + QStringLiteral("/A/") + parked));
        QVERIFY(store().staging().Replace_TSync_Temp_FileName_StoC(QStringLiteral("F1"), QStringLiteral("A"),
                                                                   QStringLiteral(":/A"), kUser, kGroup,
                                                                   QStringLiteral("p.txt"), parked));
        // The edit is given by the flag alone; the bytes on disk are not changed. The flag must be
        // enough for the copy to be kept.
        if (c_edit == 1)
            QVERIFY(store().files().Update_TSyncFiles_c_edit_c_sn(1, 5, QStringLiteral("F1"), kUser, kGroup));
        stage(QStringLiteral("F1"), QStringLiteral("p.txt"), QStringLiteral("A"), 2, 1);
        m_pass->Sync_StepOne_2_1();
        QVERIFY(!QFileInfo::exists(m_root + QStringLiteral("/A/") + parked));
        // The copy gets the recorded name p.txt, not the parked one. For the file in step nothing
        // may arrive in the conflict folder, and readFile is expected to answer "<missing>".
        QCOMPARE(readFile(m_conflict + QStringLiteral("/p.txt")), copyKept ? QByteArray("parked") : QByteArray("<missing>"));
        QString temp;
        // Either outcome shows that the parked name is gone: the lookup finds nothing, or it finds
        // an empty name.
        QVERIFY(!store().staging().Select_TSync_Temp_FileName_StoC_temp_name_By_file_id(temp, QStringLiteral("F1"), kUser,
                                                                                         kGroup)
                || temp.isEmpty());
        QVERIFY(fileRow(QStringLiteral("F1")).isEmpty());
        QVERIFY(!staged(QStringLiteral("F1")));
        // One deletion gives one reported row, and it carries the name the file had on disk rather
        // than the one on record.
        QCOMPARE(m_rows.size(), 1);
        QCOMPARE(m_rows.first().m_strFileName, parked);
    }

    // A name that reaches the conflict folder stays one name inside it.
    void conflictFolderNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("plain");
        QTest::newRow("plain") << "a.txt" << "a.txt";
        // Each separator, slash or backslash, becomes an underscore and the dots stay: "../a/b\c"
        // turns into ".._a_b_c", which is a plain name and no longer a path.
        QTest::newRow("separators") << "../a/b\\c" << ".._a_b_c";
        // A name that is nothing but ".." has no separator to replace but would still lead to the
        // parent folder, so it is replaced as a whole.
        QTest::newRow("dot-dot") << ".." << "_";
        QTest::newRow("control character") << QStringLiteral("a\nb") << "a_b";
    }

    void conflictFolderNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, plain);
        QCOMPARE(ConflictFolder::PlainName(name), plain);
    }

    // ---- known files: moves and renames ----

    void knownFileMovesAndRenames()
    {
        // Three cases share one pass: F1 moves to a name that F2 holds, F3 is renamed to the name
        // of F4, and F5 is moved and renamed at once. F2 and F4 are not staged and must come out
        // unchanged. All staged versions equal the recorded one, so no content is due.
        folder(QStringLiteral("B"), QStringLiteral("B"), QStringLiteral("0"), QStringLiteral("/B"));
        syncedFile(QStringLiteral("F1"), QStringLiteral("x.txt"), QStringLiteral("A"), QStringLiteral("/A"), "one");
        syncedFile(QStringLiteral("F2"), QStringLiteral("x.txt"), QStringLiteral("B"), QStringLiteral("/B"), "held");
        syncedFile(QStringLiteral("F3"), QStringLiteral("y.txt"), QStringLiteral("A"), QStringLiteral("/A"), "three");
        syncedFile(QStringLiteral("F4"), QStringLiteral("z.txt"), QStringLiteral("A"), QStringLiteral("/A"), "four");
        syncedFile(QStringLiteral("F5"), QStringLiteral("m.txt"), QStringLiteral("A"), QStringLiteral("/A"), "five");
        // Moved into B, where a recorded file holds the name.
        stage(QStringLiteral("F1"), QStringLiteral("x.txt"), QStringLiteral("B"), 1, 1);
        // Renamed to a name a recorded file of the folder has.
        stage(QStringLiteral("F3"), QStringLiteral("z.txt"), QStringLiteral("A"), 1, 1);
        // Moved and renamed in one listing: moved first, then renamed there.
        stage(QStringLiteral("F5"), QStringLiteral("n.txt"), QStringLiteral("B"), 1, 1);
        // Taken before the pass, so that the rename it makes can be recognised further down by a
        // serial above this one.
        const int snBefore = store().serials().Sn(kUser, kGroup).c_snAlready;

        m_pass->Sync_StepOne_2_1();

        // Parked beside the holder, recorded for the temporary-name pass.
        const QStringList inB = QDir(m_root + QStringLiteral("/B")).entryList(QDir::Files);
        // A moved file is parked with the marker after its full name, as in x.txttemp_123456. The
        // renamed file below has its marker before the extension instead.
        const QStringList parked = inB.filter(QRegularExpression(QStringLiteral("^x\\.txttemp_\\d{6}$")));
        // Must stand before the next line, which takes the first entry of the list: if nothing was
        // parked, the test ends here.
        QCOMPARE(parked.size(), 1);
        QCOMPARE(readFile(m_root + QStringLiteral("/B/") + parked.first()), QByteArray("one"));
        QCOMPARE(readFile(m_root + QStringLiteral("/B/x.txt")), QByteArray("held"));
        QString temp;
        // The parked name has to be on record, because the directory entry alone does not tell
        // which file id it belongs to.
        QVERIFY(store().staging().Select_TSync_Temp_FileName_StoC_temp_name_By_file_id(temp, QStringLiteral("F1"),
                                                                                        kUser, kGroup));
        QCOMPARE(temp, parked.first());
        // Both the local and the service's parent now say B. The move itself is complete, and only
        // the name is still open.
        QCOMPARE(fileRow(QStringLiteral("F1")).value(1).toString(), QStringLiteral("B"));
        QCOMPARE(fileRow(QStringLiteral("F1")).value(3).toString(), QStringLiteral("B"));

        // Renamed aside under a free temporary name, sent as a local rename.
        const QVariantList f3 = fileRow(QStringLiteral("F3"));
        // The local name on record is z_temp, nine digits and .txt. On a mismatch the message
        // shows the name found, which changes from run to run.
        QVERIFY2(QRegularExpression(QStringLiteral("^z_temp\\d{9}\\.txt$")).match(f3.value(0).toString()).hasMatch(),
                 qPrintable(f3.value(0).toString()));
        // The two names differ on purpose: the service's name is recorded as z.txt, while the file
        // here carries the temporary one until the rename has been sent.
        QCOMPARE(f3.value(2).toString(), QStringLiteral("z.txt"));
        QVERIFY(f3.value(4).toInt() > snBefore);
        QCOMPARE(readFile(m_root + QStringLiteral("/A/") + f3.value(0).toString()), QByteArray("three"));
        QCOMPARE(readFile(m_root + QStringLiteral("/A/z.txt")), QByteArray("four"));

        // No file holds n.txt in B, so F5 ends under its new name without any temporary one.
        QCOMPARE(readFile(m_root + QStringLiteral("/B/n.txt")), QByteArray("five"));
        QVERIFY(!QFileInfo::exists(m_root + QStringLiteral("/A/m.txt")));
        const QVariantList f5 = fileRow(QStringLiteral("F5"));
        QCOMPARE(f5.value(0).toString(), QStringLiteral("n.txt"));
        QCOMPARE(f5.value(1).toString(), QStringLiteral("B"));

        // These rows are finished because the whole change was made here, unlike the rows of
        // requested downloads, which stay.
        QVERIFY(!staged(QStringLiteral("F1")) && !staged(QStringLiteral("F3")) && !staged(QStringLiteral("F5")));
        QVERIFY(m_changedAsked.isEmpty());
        // F1 gives one move, F3 one rename, and F5 one of each.
        QCOMPARE(m_rows.size(), 4); // two moves, two renames
    }

    // A move whose file cannot be placed (something unrecorded blocks the
    // way as a folder of the same name would not) keeps records and row.
    void failedMoveKeepsRecordsAndRow()
    {
        // The folder helper makes /B as a real directory, so it has to be taken away again before
        // a plain file can stand in its place.
        folder(QStringLiteral("B"), QStringLiteral("B"), QStringLiteral("0"), QStringLiteral("/B"));
        syncedFile(QStringLiteral("F1"), QStringLiteral("x.txt"), QStringLiteral("A"), QStringLiteral("/A"), "one");
        // The target folder on record is a plain file on disk.
        QVERIFY(QDir(m_root + QStringLiteral("/B")).removeRecursively());
        QVERIFY(writeFile(m_root + QStringLiteral("/B"), "not a folder"));
        stage(QStringLiteral("F1"), QStringLiteral("x.txt"), QStringLiteral("B"), 1, 1);
        m_pass->Sync_StepOne_2_1();
        // The three checks belong together: the file, its parent on record and the staged row must
        // all still be as before, so that the same move can be tried again.
        QCOMPARE(readFile(m_root + QStringLiteral("/A/x.txt")), QByteArray("one"));
        QCOMPARE(fileRow(QStringLiteral("F1")).value(1).toString(), QStringLiteral("A"));
        QVERIFY(staged(QStringLiteral("F1")));
    }

    // ---- new files ----

    void newFiles_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<bool>("requested");
        // Empty where no request is expected; it is matched only if there is one.
        QTest::addColumn<QString>("localName"); // pattern of the name it lands under
        QTest::addColumn<bool>("rowStaged");
        // A file asked for keeps its row until its download is recorded.
        QTest::newRow("free name") << "free" << true << "^n\\.txt$" << true;
        // The name is free according to the records but not on disk. The download must land beside
        // the local file, under n_temp, nine digits and .txt, because that file has never been
        // uploaded.
        QTest::newRow("name of an unrecorded local file") << "localFile" << true << "^n_temp\\d{9}\\.txt$" << true;
        QTest::newRow("name of a recorded file") << "recorded" << true << "^n_temp\\d{9}\\.txt$" << true;
        QTest::newRow("folder not selected") << "unselected" << false << "" << false;
        QTest::newRow("folder deleted here: made again") << "deletedHere" << true << "^n\\.txt$" << true;
        // The file is already being fetched, so it must not be asked for a second time. The row
        // stays, as it does for any download that is not yet recorded.
        QTest::newRow("download already under way") << "underWay" << false << "" << true;
        QTest::newRow("folder path unknown") << "noPath" << false << "" << true;
        QTest::newRow("deleted again on the service") << "gone" << false << "" << false;
        // Nobody can be asked, so the row has to wait. Dropping it would lose the file.
        QTest::newRow("no downloads to ask") << "noDownloads" << false << "" << true;
    }

    // Each setup changes one thing around the same staged file N1, whose id is not on record. The
    // checks after the pass look at the request, the staged row and, where the setup touched the
    // disk, at what became of it.
    void newFiles()
    {
        QFETCH(QString, setup);
        QFETCH(bool, requested);
        QFETCH(QString, localName);
        QFETCH(bool, rowStaged);
        QString pid = QStringLiteral("A");
        int status = 1;
        if (setup == QLatin1String("localFile")) {
            QVERIFY(writeFile(m_root + QStringLiteral("/A/n.txt"), "mine, not uploaded"));
        } else if (setup == QLatin1String("recorded")) {
            syncedFile(QStringLiteral("F9"), QStringLiteral("n.txt"), QStringLiteral("A"), QStringLiteral("/A"));
        } else if (setup == QLatin1String("unselected")) {
            folder(QStringLiteral("U"), QStringLiteral("U"), QStringLiteral("0"), QStringLiteral("/U"), 0);
            pid = QStringLiteral("U");
        } else if (setup == QLatin1String("deletedHere")) {
            // The c_status of 2 marks the folder as deleted here, so the helper writes the records
            // but no directory. The pass has to make /A/D before the file can be asked for.
            folder(QStringLiteral("D"), QStringLiteral("D"), QStringLiteral("A"), QStringLiteral("/A/D"), 1, 2);
            pid = QStringLiteral("D");
        } else if (setup == QLatin1String("noPath")) {
            // No folder record, path or selection state exists for this id.
            pid = QStringLiteral("nowhere");
        } else if (setup == QLatin1String("gone")) {
            status = 2;
        } else if (setup == QLatin1String("noDownloads")) {
            // Default-constructed requests hold no functions at all, which differs from recording
            // requests that are merely not called.
            m_pass->SetRequests(GroupDownloadRequests{});
        } else if (setup == QLatin1String("underWay")) {
            GroupDownloadRequests requests = recordingRequests();
            // Built on the recording requests, so a request made in spite of the running download
            // would show up in m_newAsked.
            requests.underWay = [](const QString& fileId) { return fileId == QLatin1String("N1"); };
            m_pass->SetRequests(requests);
        }
        stage(QStringLiteral("N1"), QStringLiteral("n.txt"), pid, status, 3);
        m_pass->Sync_StepOne_2_2();

        QCOMPARE(m_newAsked.size(), requested ? 1 : 0);
        if (requested) {
            const StoC_NewFileRow& r = m_newAsked.first();
            QCOMPARE(r.f_id, QStringLiteral("N1"));
            QCOMPARE(r.version, 3);
            // The request carries both names, and the flag says which one the file will have on
            // disk.
            const QString landsAs = r.use_temp_name ? r.temp_name : r.name;
            QVERIFY2(QRegularExpression(localName).match(landsAs).hasMatch(), qPrintable(landsAs));
        }
        QCOMPARE(staged(QStringLiteral("N1")), rowStaged);
        if (setup == QLatin1String("deletedHere")) {
            // The folder must be back on disk and its record set to present again; one without the
            // other would leave the two in disagreement.
            QVERIFY(QFileInfo(m_root + QStringLiteral("/A/D")).isDir());
            SyncFolder_Info d;
            QVERIFY(store().folders().Select_TSyncFolders_Row(d, QStringLiteral("D"), kUser, kGroup));
            QCOMPARE(d.c_status, 1);
        }
        if (setup == QLatin1String("localFile"))
            QCOMPARE(readFile(m_root + QStringLiteral("/A/n.txt")), QByteArray("mine, not uploaded"));
        // Asking for a file must not put it on record, since nothing has arrived yet.
        QCOMPARE(count(QStringLiteral("SELECT count(*) FROM TSyncFiles WHERE file_id = 'N1'")), 0);
    }

    // ---- re-selection ----

    void planFolderTree_data()
    {
        QTest::addColumn<QList<CloudFileInfo>>("folders");
        QTest::addColumn<QList<GroupFolderState>>("states");
        QTest::addColumn<QStringList>("plan");

        const CloudFileInfo p = treeFolder("P", "P", "0", "/");
        const CloudFileInfo pc = treeFolder("PC", "C", "P", "/P");
        const CloudFileInfo pcd = treeFolder("PCD", "D", "PC", "/P/C");
        const CloudFileInfo u = treeFolder("U", "U", "0", "/");
        const CloudFileInfo us = treeFolder("US", "S", "U", "/U");
        // The middle value is 1 for all entries. The last one decides: 0 clears the folder, and 1
        // or 2 creates it.
        auto st = [](const QString& id, int visible) { return GroupFolderState{ id, 1, visible }; };
        // The folders are listed deepest first, and the plan must still be P, PC, PCD, because a
        // directory needs its parent.
        QTest::newRow("nested: parents first, whatever the listed order")
            << QList<CloudFileInfo>{ pcd, pc, p } << QList<GroupFolderState>{ st("P", 2), st("PC", 1), st("PCD", 2) }
            << QStringList{ "create P", "create PC", "create PCD" };
        // US is selected but lies in U, which is not. Only "clear U" is planned; creating US would
        // bring the deselected folder back.
        QTest::newRow("selected child of an unselected parent is left")
            << QList<CloudFileInfo>{ us, u } << QList<GroupFolderState>{ st("U", 0), st("US", 2) }
            << QStringList{ "clear U" };
        // Without a state U counts neither as selected nor as deselected, so it is not cleared,
        // and US below it is not created either.
        QTest::newRow("selected child of a parent without a state is left")
            << QList<CloudFileInfo>{ u, us } << QList<GroupFolderState>{ st("US", 2) } << QStringList{};
        // U and PC are deselected and P is selected. U lies at the top and PC one level down,
        // which gives "clear U", "clear PC" and then "create P".
        QTest::newRow("clears before creations, shallow first")
            << QList<CloudFileInfo>{ p, pc, u } << QList<GroupFolderState>{ st("P", 2), st("PC", 0), st("U", 0) }
            << QStringList{ "clear U", "clear PC", "create P" };
        // X names Y as its parent and Y names X, so following the parents never reaches the top.
        // The planner must come to an end and plan nothing.
        QTest::newRow("a loop in the tree makes nothing")
            << QList<CloudFileInfo>{ treeFolder("X", "X", "Y", "/Y"), treeFolder("Y", "Y", "X", "/X") }
            << QList<GroupFolderState>{ st("X", 2), st("Y", 2) } << QStringList{};
    }

    // Writes each step as a word and a folder id, so the comparison covers the order of the steps
    // as well as their content.
    void planFolderTree()
    {
        QFETCH(QList<CloudFileInfo>, folders);
        QFETCH(QList<GroupFolderState>, states);
        QFETCH(QStringList, plan);
        QStringList got;
        for (const GroupReSelect::TreeStep& s : GroupReSelect::PlanFolderTree(folders, states))
            got << (s.action == GroupReSelect::TreeAction::Create ? QStringLiteral("create ") : QStringLiteral("clear "))
                       + s.folder.m_strNumber;
        QCOMPARE(got, plan);
    }

    void reSelectOnDisk()
    {
        // On disk: U (deselected now) with synced and unsynced content; the
        // group folder's own files with the root's files deselected.
        folder(QStringLiteral("U"), QStringLiteral("U"), QStringLiteral("0"), QStringLiteral("/U"));
        // Lies inside U and holds only a synced file. It must vanish as a whole, while U stays
        // because of what else is in it.
        folder(QStringLiteral("UU"), QStringLiteral("deep"), QStringLiteral("U"), QStringLiteral("/U/deep"));
        folder(QStringLiteral("V"), QStringLiteral("V"), QStringLiteral("0"), QStringLiteral("/V"));
        syncedFile(QStringLiteral("S1"), QStringLiteral("synced.txt"), QStringLiteral("U"), QStringLiteral("/U"));
        syncedFile(QStringLiteral("S2"), QStringLiteral("deep.txt"), QStringLiteral("UU"), QStringLiteral("/U/deep"));
        QVERIFY(writeFile(m_root + QStringLiteral("/U/mine.txt"), "never uploaded"));
        syncedFile(QStringLiteral("S3"), QStringLiteral("edited.txt"), QStringLiteral("U"), QStringLiteral("/U"));
        // Only the flag marks this file as edited, since its bytes are still the synced ones. The
        // flag alone must keep it from being deleted.
        QVERIFY(store().files().Update_TSyncFiles_c_edit_c_sn(1, 7, QStringLiteral("S3"), kUser, kGroup));
        syncedFile(QStringLiteral("S4"), QStringLiteral("v.txt"), QStringLiteral("V"), QStringLiteral("/V"));
        // The empty folder path puts the file directly into the group folder, under parent "0".
        syncedFile(QStringLiteral("R1"), QStringLiteral("root.txt"), QStringLiteral("0"), QString());
        QVERIFY(writeFile(m_root + QStringLiteral("/root-mine.txt"), "not uploaded"));
        // Any number other than 0 would do here; the check further down needs to see it reset.
        QVERIFY(store().serials().Update_SyncGroupsSN_s_sn(kUser, kGroup, 42));

        GroupReSelection choice;
        // A, P, PC and US are selected; U, UU, V and the group folder's own files are not. US is
        // the special case, because it is selected below the deselected U.
        choice.states = { { "0", 3, 0 }, { "A", 1, 2 }, { "U", 1, 0 }, { "UU", 1, 0 }, { "V", 1, 0 },
                          { "P", 1, 2 }, { "PC", 1, 2 }, { "US", 1, 2 } };
        choice.folders = { treeFolder("PC", "C", "P", "/P"), treeFolder("US", "S", "U", "/U"),
                           treeFolder("P", "P", "0", "/"), treeFolder("A", "A", "0", "/"),
                           treeFolder("U", "U", "0", "/"), treeFolder("UU", "deep", "U", "/U"),
                           treeFolder("V", "V", "0", "/") };
        CloudFileInfo d1;
        d1.m_strType = QStringLiteral("file");
        d1.m_strNumber = QStringLiteral("D1");
        d1.m_strName = QStringLiteral("d1");
        d1.m_strFileExt = QStringLiteral("txt");
        d1.m_strParentNumber = QStringLiteral("P");
        d1.m_strParentPathNumber = QStringLiteral("/P");
        // The second download copies the first and changes only its id and place. Both are called
        // d1 but lie in different folders, so they count as two files.
        CloudFileInfo d2 = d1;
        d2.m_strNumber = QStringLiteral("D2");
        d2.m_strParentNumber = QStringLiteral("PC");
        d2.m_strParentPathNumber = QStringLiteral("/P/C");
        choice.downloads = { d1, d2 };

        int armed = 0;
        int ended = 0;
        QList<CloudFileInfo> listed;
        GroupReSelect::Callbacks cb;
        // Hands the choice over and answers true to say there was one. The lambdas refer to local
        // variables, which are declared before the object that uses them and so outlive it.
        cb.takeChoice = [&choice](GroupReSelection& out) {
            out = choice;
            return true;
        };
        cb.armEnd = [&armed] { ++armed; };
        cb.ended = [&ended] { ++ended; };
        GroupReSelect part(*m_store, m_space, *m_paths, cb);
        GroupDownloadRequests requests;
        // Takes the whole list in one call, and its true reports the request as accepted. No
        // download ever finishes in this test, so the run has to be ended by hand below.
        requests.downList = [&listed](const QList<CloudFileInfo>& files) {
            listed = files;
            return true;
        };
        part.SetRequests(requests);

        // The work on disk and in the store is done when this returns; the checks follow without
        // an event loop in between.
        QVERIFY(part.BeginReSelect());
        QVERIFY(part.Running());
        QVERIFY(!part.BeginReSelect()); // a second word while one runs is dropped

        // New folders, parents first; nothing below a deselected folder.
        QVERIFY(QFileInfo(m_root + QStringLiteral("/P/C")).isDir());
        QString path;
        QVERIFY(store().folderMap().Select_TSync_Folder_IdPath_Map_path_By_folder_id(path, QStringLiteral("PC"), kUser,
                                                                                     kGroup));
        // The new folder was made from its parent path "/P" and its name "C", and that path is now
        // on record as well.
        QCOMPARE(path, QStringLiteral("/P/C"));
        QVERIFY(!QFileInfo::exists(m_root + QStringLiteral("/U/S")));
        // Deselected: synced files go, unsynced ones stay with their folder.
        QVERIFY(!QFileInfo::exists(m_root + QStringLiteral("/U/synced.txt")));
        // Its only content was synced, so the directory goes too. U keeps mine.txt and edited.txt
        // and therefore stays.
        QVERIFY(!QFileInfo::exists(m_root + QStringLiteral("/U/deep")));
        QCOMPARE(readFile(m_root + QStringLiteral("/U/mine.txt")), QByteArray("never uploaded"));
        QVERIFY(QFileInfo::exists(m_root + QStringLiteral("/U/edited.txt")));
        QVERIFY(!QFileInfo::exists(m_root + QStringLiteral("/V")));
        QVERIFY(QFileInfo(m_root + QStringLiteral("/A")).isDir());
        // The group folder's own files: the synced one goes, the other stays.
        QVERIFY(!QFileInfo::exists(m_root + QStringLiteral("/root.txt")));
        QCOMPARE(readFile(m_root + QStringLiteral("/root-mine.txt")), QByteArray("not uploaded"));
        QVERIFY(part.FailedDeletions().isEmpty());

        // The choice stored, the server version forgotten, downloads queued and asked.
        bool synced = true;
        // The variable starts as true, so the check below holds only if the lookup really wrote
        // the stored false into it.
        QVERIFY(store().states().Select_TPersonalSyncFolderState_IsSynced(synced, QStringLiteral("U"), 1, kUser, kGroup));
        QVERIFY(!synced);
        QVERIFY(store().serials().Load_SyncGroupsSN(kUser, kGroup));
        QCOMPARE(store().serials().Sn(kUser, kGroup).s_sn, 0);
        // Both downloads are also kept in the store's queue, besides being handed over in the call
        // to downList.
        QCOMPARE(store().queue().Load_TDownFiles(kUser, kGroup).size(), 2);
        QCOMPARE(listed.size(), 2);
        QCOMPARE(armed, 0); // the downloads end it
        QCOMPARE(ended, 0);
        // Stands for the downloads reporting that they are done. Only now is the run over and the
        // ended callback due.
        part.EndReSelect();
        QVERIFY(!part.Running());
        QCOMPARE(ended, 1);
    }

    // A deselected folder whose clearing failed is tried again once per
    // later tick, not in a loop; selected again meanwhile, it is left alone.
    void failedClearingRetriedOnLaterTicks_data()
    {
        QTest::addColumn<bool>("selectedAgain");
        QTest::newRow("still deselected") << false;
        QTest::newRow("selected again meanwhile") << true;
    }

    void failedClearingRetriedOnLaterTicks()
    {
        QFETCH(bool, selectedAgain);
        folder(QStringLiteral("U"), QStringLiteral("U"), QStringLiteral("0"), QStringLiteral("/U"));
        syncedFile(QStringLiteral("S1"), QStringLiteral("s.txt"), QStringLiteral("U"), QStringLiteral("/U"));
        // Lets the first deletion fail and all later ones through: the first call sees 1, answers
        // false and leaves 0, and from then on the count is never above 0.
        int refusals = 1;
        int attempts = 0;
        GroupReSelect::Callbacks cb;
        cb.takeChoice = [](GroupReSelection& out) {
            out.states = { { "U", 1, 0 } };
            out.folders = { treeFolder("U", "U", "0", "/") };
            return true;
        };
        cb.armEnd = [] {};
        // Stands in front of the real deletion, so the test can count each attempt and make one
        // fail while the file is still there.
        cb.removeFile = [&](const QString& path) {
            ++attempts;
            return refusals-- > 0 ? false : QFile::remove(path);
        };
        GroupReSelect part(*m_store, m_space, *m_paths, cb);
        QVERIFY(part.BeginReSelect());
        // Exactly one attempt: the failure is noted for later and not repeated within the same
        // run.
        QCOMPARE(attempts, 1);
        QCOMPARE(part.FailedDeletions().size(), 1);
        QVERIFY(QFileInfo::exists(m_root + QStringLiteral("/U/s.txt")));
        if (selectedAgain)
            QVERIFY(store().states().Replace_TPersonalSyncFolderState(QStringLiteral("U"), 1, 2, kUser, kGroup));

        part.RetryFailedDeletions(); // the next tick
        // Still deselected, the file is tried a second time and goes, which makes 2. Selected
        // again, it must not be tried at all, so the count stays at 1.
        QCOMPARE(attempts, selectedAgain ? 1 : 2);
        QCOMPARE(QFileInfo::exists(m_root + QStringLiteral("/U")), selectedAgain);
        // The entry leaves the list in both cases, either because the folder was cleared or
        // because clearing it is no longer wanted. The further call below therefore has nothing to
        // do, and the count stays the same.
        QVERIFY(part.FailedDeletions().isEmpty());
        part.RetryFailedDeletions();
        QCOMPARE(attempts, selectedAgain ? 1 : 2);
    }

    void reSelectWithoutDownloadsOrChoice()
    {
        int armed = 0;
        int ended = 0;
        bool haveChoice = false;
        GroupReSelect::Callbacks cb;
        // Fills in the choice even when it answers false. Since A is deselected in it, using the
        // data without looking at the answer would remove the folder and show up in the checks.
        cb.takeChoice = [&haveChoice](GroupReSelection& out) {
            out.states = { { "A", 1, 0 } };
            out.folders = { treeFolder("A", "A", "0", "/") };
            return haveChoice;
        };
        cb.armEnd = [&armed] { ++armed; };
        cb.ended = [&ended] { ++ended; };
        GroupReSelect part(*m_store, m_space, *m_paths, cb);

        // No choice waiting: nothing changes on disk.
        QVERIFY(part.BeginReSelect());
        // The call above succeeds, but no run is left open, so neither callback is due.
        QVERIFY(!part.Running());
        QCOMPARE(ended, 0);
        QCOMPARE(armed, 0);
        QVERIFY(QFileInfo(m_root + QStringLiteral("/A")).isDir());

        // Everything deselected, nothing to fetch: released a moment later.
        haveChoice = true;
        QVERIFY(part.BeginReSelect());
        QVERIFY(!QFileInfo::exists(m_root + QStringLiteral("/A")));
        // No download will arrive to end this run, so the end is armed instead. Until EndReSelect
        // is called the run still counts as active.
        QCOMPARE(armed, 1);
        QVERIFY(part.Running());
        part.EndReSelect();
        QCOMPARE(ended, 1);
    }
};

// Supplies main with a QCoreApplication, so no display is needed. The include after it is required
// because the class with Q_OBJECT is declared in a source file and its generated code has to be
// compiled along with it.
QTEST_GUILESS_MAIN(TestSyncGroupFiles)
#include "test_sync_group_files.moc"
