// The server-to-client passes of the personal engine built as parts and
// driven directly: the staging rows are filled as a listing would fill them,
// a pass runs, and the disk, the records, the id-path map and the parking
// rows are checked.
// Also the dated recycle folder and the pure rules behind the passes.

#include "core/GlobalData.h"
#include "core/ZelConfig.h"
#include "core/ZelSession.h"
#include "store/MyDatabase.h"
#include "store/SqlRunner.h"
#include "store/SqlStore.h"
#include "sync/personal/MySyncThread.h"
#include "ui/main/EngineComposition.h"
#include "sync/common/StoCPlanner.h"
#include "sync/common/StoCRules.h"

#include "fixtures/StoreQueries.h"
#include "fixtures/SyncStoreFixture.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

using SyncStoreFixture::readFile;
using SyncStoreFixture::writeFile;

// Both values go into the account, the store identity, the space of the passes and each record
// written by the helpers. They must agree everywhere, since count() filters on the pair and would
// report 0 for rows kept under another identity.
const QString kUser = QStringLiteral("u3003");
const int kGroup = 9;

// Every path below a folder, relative to it, sorted.
QStringList treeOf(const QString& root)
{
    // Hidden and system entries are listed too, and links are listed without being entered.
    // Sorting is needed because the iterator gives no fixed order, and two results are compared
    // whole to show that nothing was added, moved or removed. File contents are not part of it.
    QStringList out;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        out << it.next().mid(root.size());
    out.sort();
    return out;
}

// "changed:<id>" or "new:<id>:<temporary name>" per download request the
// engine holds.
QStringList downloadsOf(const MySyncThread& engine)
{
    // The id sits in a different row of the request depending on its type, so the type is tested
    // first; other request types are passed over. A new file without a temporary name gives
    // "new:50:", with the closing colon still there.
    QStringList out;
    for (const Sync_HttpInfo& info : engine.PendingRequests()) {
        if (info.m_nHttpType == HT_DownUrl_ChangedFile)
            out << QStringLiteral("changed:") + info.m_FileJoinRow.f_id;
        else if (info.m_nHttpType == HT_DownUrl_NewFile)
            out << QStringLiteral("new:") + info.m_NewFileRow.f_id + QLatin1Char(':') + info.m_NewFileRow.temp_name;
    }
    return out;
}

} // namespace

// Each test writes records with folder() and file(), adds listing rows with stageFolder() and
// stageFile(), then calls one pass or runAllPasses(). The helpers below read the outcome back
// through plain SQL and the file system, so a pass is judged by what it left behind and not by a
// return value.
class TestSyncStoC : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_tmp;
    std::shared_ptr<SqlStore> m_db;
    // Borrowed from m_db in initTestCase, so it is usable only while that store is alive.
    const SqlRunner* m_runner = nullptr;
    // Each engine receives the address of this session. It is declared before m_engine so that it
    // is destroyed after it.
    ZelSession m_session;
    // The engine carries the requests, the log signal and the list rows;
    // the passes are built over its store for the space the test sets, as
    // the first tick after a start would set it.
    std::unique_ptr<MySyncThread> m_engine;
    SyncSpace m_space;
    // The five parts are declared in the order they are built, each from the ones before it.
    // Teardown goes the other way, parked names first and recycle folder last, and all of them go
    // before the engine whose store and signals they were given.
    std::unique_ptr<RecycleFolder> m_recycleFolder;
    std::unique_ptr<StoCPlaces> m_places;
    std::unique_ptr<StoCFolderPass> m_folders;
    std::unique_ptr<StoCFilePass> m_files;
    std::unique_ptr<StoCParkedNames> m_parked;
    QString m_cloud;
    QString m_recycle;
    QString m_conflict;
    // The time the recycle folder sees. Moving it within a test changes both where items are put
    // and what dayFolder() returns.
    QDateTime m_now;

    // Dereferences m_engine, so newEngine() must have run first.
    PersonalSyncStore& store() { return m_engine->Store(); }

    // Builds a fresh engine and its passes from the current paths. The old passes are released
    // first because they were made from the old engine; the old engine itself goes only at the
    // assignment, after the new one has been constructed.
    void newEngine()
    {
        EngineContext context;
        context.store = m_db;
        context.session = &m_session;
        m_parked.reset();
        m_files.reset();
        m_folders.reset();
        m_places.reset();
        m_recycleFolder.reset();
        m_engine = std::make_unique<MySyncThread>(
            context, EngineComposition(MyDatabase::instance(), GlobalData::instance()).personalShared());
        // Starting from an empty space keeps a value set by an earlier test from reaching the next
        // one.
        m_space = SyncSpace();
        m_space.user = kUser;
        m_space.group = kGroup;
        m_space.root = m_cloud;
        m_space.recycleDir = m_recycle;
        m_space.conflictDir = m_conflict;
        m_recycleFolder = std::make_unique<RecycleFolder>(m_engine->Context(), m_space, *m_engine);
        // The lambda reads m_now at each call instead of copying it here, which lets a test step
        // to the next day without building a new engine.
        m_recycleFolder->SetTrashClock([this] { return m_now; });
        m_places = std::make_unique<StoCPlaces>(store(), m_space, *m_engine);
        m_folders = std::make_unique<StoCFolderPass>(store(), *m_places, *m_recycleFolder, m_engine->Parts().Paths(),
                                                   m_engine->Parts().Writes(), *m_engine);
        m_files = std::make_unique<StoCFilePass>(store(), *m_places, *m_folders, *m_recycleFolder,
                                                 m_engine->Parts().ListRows(), *m_engine);
        m_parked = std::make_unique<StoCParkedNames>(store(), *m_places, m_engine->Parts().Writes(), *m_engine);
        // Identity and root are given to the store as the last step, so they are in place before
        // any record is written or any pass runs. They repeat the user, group and root of m_space
        // and must stay equal to them.
        store().SetOwnIdentity(kUser, kGroup);
        store().SetSyncRoot(m_cloud);
    }
    QStringList downloads() const { return downloadsOf(*m_engine); }

    // A failed query and an empty result both give -12345. Without that, a misspelt table name
    // would look like a count of 0 and satisfy the many checks that expect no rows.
    int intOf(const QString& sql, const QVariantList& binds = {})
    {
        int value = -12345;
        int rows = 0;
        if (!m_runner->QuerySqlInt(sql, value, rows, binds) || rows == 0)
            return -12345;
        return value;
    }
    QString textOf(const QString& sql, const QVariantList& binds = {})
    {
        int rows = 0;
        const QString value = StoreQueries::textOf(*m_runner, sql, binds, &rows);
        return rows ? value : QStringLiteral("<none>");
    }
    // The extra condition is added behind the user and group tests, so its binds must follow those
    // two. Both parts are put in by one arg() call, which leaves a percent sign inside the
    // condition alone.
    int count(const QString& table, const QString& where = QString(), const QVariantList& binds = {})
    {
        return intOf(QStringLiteral("SELECT count(*) FROM %1 WHERE user_number = ? AND group_number = ?%2")
                         .arg(table, where.isEmpty() ? QString() : QStringLiteral(" AND ") + where),
                     QVariantList{ kUser, kGroup } + binds);
    }
    // Stored paths are relative to the cloud folder and start with a colon, as in ":/S/A". The
    // query goes by id alone, which is enough because init() empties the tables and the tests use
    // a single identity.
    QString mapPath(const QString& id)
    {
        return textOf(QStringLiteral("SELECT path FROM TSync_Folder_IdPath_Map WHERE folder_id = ?"), { id });
    }
    // A column name cannot be bound, so it is pasted into the text, while the id is bound. Pass
    // only literal column names here.
    QString folderCol(const QString& id, const QString& col)
    {
        return textOf(QStringLiteral("SELECT %1 FROM TSyncFolders WHERE folder_id = ?").arg(col), { id });
    }
    QString fileCol(const QString& id, const QString& col)
    {
        return textOf(QStringLiteral("SELECT %1 FROM TSyncFiles WHERE file_id = ?").arg(col), { id });
    }
    QString local(const QString& rel) const { return m_cloud + rel; }
    // Worked out from m_now at the moment of the call, so call it after any change of the clock.
    QString dayFolder() const { return m_recycle + QLatin1Char('/') + StoCRules::RecycleDayFolderName(m_now); }

    // A recorded, synced folder present on disk (unless told otherwise).
    void folder(const QString& id, const QString& name, const QString& pid, const QString& rel, int visible = 2,
                int c_status = 1, bool onDisk = true)
    {
        // The c_ and s_ sides are filled alike, so a record starts in step with the service and
        // the staged row is the only difference a pass can find.
        SyncFolder_Info f;
        f.folder_id = id;
        f.c_name = name;
        f.c_pid = pid;
        f.c_status = c_status;
        f.s_name = name;
        f.s_pid = pid;
        f.s_status = 1;
        f.c_sn = -1;
        // The level is the number of slashes in the relative path: "/S" gives 1 and "/S/A/sub"
        // gives 3.
        f.s_level = rel.count(QLatin1Char('/'));
        // A QVERIFY that fails in a helper records the failure but returns from the helper only.
        // The calling test goes on, so the first message reported is the one to read.
        QVERIFY(store().folders().Replace_TSyncFolders(f, kUser, kGroup));
        QVERIFY(store().folderMap().Replace_TSync_Folder_IdPath_Map(id, QLatin1Char(':') + rel, kUser, kGroup));
        // Two state rows, 1 and 2, are written with the same visibility. That is why the tests
        // expect a count of 2 when they ask for a folder's state. A visibility of 2 is used for
        // synced folders and 0 for those not synced.
        QVERIFY(store().states().Replace_TPersonalSyncFolderState(id, 1, visible, kUser, kGroup));
        QVERIFY(store().states().Replace_TPersonalSyncFolderState(id, 2, visible, kUser, kGroup));
        // With onDisk false the record, path and states exist but the directory does not. Tests
        // use this for folders that were deleted here, that are not synced, or whose place is to
        // be taken by a plain file.
        if (onDisk)
            QVERIFY(QDir().mkpath(local(rel)));
    }
    // A recorded file present on disk with the recorded size and time.
    void file(const QString& id, const QString& name, const QString& pid, const QString& rel,
              const QByteArray& data = "content", int c_edit = 2, int c_status = 1, int version = 1)
    {
        // The file is written before the record is filled, because the recorded time is read back
        // from the disk. With a c_status other than 1 nothing is written.
        const QString path = local(rel);
        if (c_status == 1)
            writeFile(path, data);
        SyncFile_Info f;
        f.file_id = id;
        f.c_name = name;
        f.c_pid = pid;
        f.c_status = c_status;
        f.c_version = version;
        f.s_name = name;
        f.s_pid = pid;
        f.s_status = 1;
        f.s_version = version;
        // Size and time describe the file just written. A test makes an edit that is not yet
        // recorded by writing a longer text afterwards: "content" is 7 bytes, "content edited
        // later" is 20, so the size differs even if both writes fall in the same second.
        f.c_file_size = data.size();
        f.s_file_size = data.size();
        f.c_sn = -1;
        f.c_last_modify_time = int(QFileInfo(path).lastModified().toSecsSinceEpoch());
        QVERIFY(store().files().Replace_TSyncFiles(f, kUser, kGroup));
        // A c_edit of 1 marks a local edit that is already on record. Any other value leaves the
        // record as it was stored above, so the default of 2 needs no extra write.
        if (c_edit == 1)
            QVERIFY(store().files().Update_TSyncFiles_c_edit_c_sn(1, 1, id, kUser, kGroup));
    }
    void stageFolder(const QString& id, const QString& name, const QString& pid, int status, int level)
    {
        // Each listed folder gets the same path, "/x", which fits none of the places the tests
        // expect. Those places follow from the parent number and the name. A status of 1 lists the
        // folder as present and 2 as deleted.
        StoC_FolderListRow r;
        r.type = QStringLiteral("folder");
        r.number = id;
        r.name = name;
        r.parent_number = pid;
        r.path = QStringLiteral("/x");
        r.status = status;
        r.level = level;
        QVERIFY(store().staging().Replace_TSyncfolder_tempStoC(r));
    }
    void stageFile(const QString& id, const QString& name, const QString& pid, int status, int version,
                   int level = 1, qint64 size = 7)
    {
        // A row counts as a new version by its version number: file() records 1 by default, so
        // staging 1 describes a pure rename, move or delete, and staging 2 a changed content. The
        // default size of 7 is the length of "content".
        StoC_FileListRow r;
        r.type = QStringLiteral("file");
        r.number = id;
        r.name = name;
        r.parent_number = pid;
        r.path = QStringLiteral("/x");
        r.status = status;
        r.level = level;
        r.version = version;
        r.file_size = size;
        r.hash = QStringLiteral("h");
        QVERIFY(store().staging().Replace_TSyncfile_tempStoC(r));
    }
    // The passes of one cycle in the driver's order.
    void runAllPasses()
    {
        // Folders are created and moved before the files that belong in them. Folder deletions
        // follow the file steps and work from a queue that the earlier steps filled. Parked names
        // come last, when the swaps and moves that may free a wanted name are done.
        m_folders->SyncStepOne_1_1();
        m_folders->SyncStepOne_1_2();
        m_files->SyncStepOne_2_1();
        m_files->SyncStepOne_2_2();
        m_folders->SyncStepOne_3();
        m_parked->SyncStepOne_4();
    }
    // Makes the recycle folder unusable: a plain file stands at its path.
    void blockRecycle() { writeFile(m_recycle, "not a folder"); }
    // QFile::remove does not remove a directory, so this also confirms that the blocking file was
    // still a plain file.
    void unblockRecycle() { QVERIFY(QFile::remove(m_recycle)); }

private slots:
    // The size probe of a folder about to be removed: own files first, then
    // sub-folders; ".lnk" folders and links are not entered.
    void firstNonEmptyFileSize_data()
    {
        // Each entry is "path=content", and the size is the length of the text behind the equals
        // sign. In "own file" the answer is 5 from "12345" and not 1 from the sub-folder, which
        // fixes the order of the search.
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("missing folder") << QStringList() << qint64(0);
        QTest::newRow("only empty files") << QStringList{ "a=", "s/b=", "s/t/c=" } << qint64(0);
        QTest::newRow("own file") << QStringList{ "a=12345", "s/b=1" } << qint64(5);
        QTest::newRow("deep file") << QStringList{ "a=", "s/t/c=123" } << qint64(3);
        QTest::newRow("shortcut folder skipped") << QStringList{ "x.lnk/c=123" } << qint64(0);
    }
    void firstNonEmptyFileSize()
    {
        QFETCH(QStringList, files);
        QFETCH(qint64, expected);
        QTemporaryDir dir;
        // The probed folder is one level below the temporary one and appears only when a file is
        // written into it. With an empty list it does not exist, which is the "missing folder"
        // case.
        const QString root = dir.path() + QStringLiteral("/gone");
        for (const QString& f : files) {
            const int eq = f.indexOf(QLatin1Char('='));
            writeFile(root + QLatin1Char('/') + f.left(eq), f.mid(eq + 1).toUtf8());
        }
        QCOMPARE(MySyncThread::FirstNonEmptyFileSize(root), expected);
        if (!files.isEmpty()) {
            QVERIFY(Is_Real_Dir(root));
            // This holds for two reasons: in the last data row x.lnk is an existing directory that
            // must not count as a real one, and in the other rows there is nothing at that path.
            QCOMPARE(Is_Real_Dir(root + QStringLiteral("/x.lnk")), false);
        }
    }

    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        SyncStoreFixture::openEngineStore(m_tmp.path(), m_db);
        QVERIFY(m_db);
        m_runner = &m_db->runner();
        // Everything a test may change lies under "home" or "outside", while the store was opened
        // on the temporary folder above them. init() can therefore delete both trees whole and
        // leave the open store in place.
        m_cloud = m_tmp.path() + QStringLiteral("/home/小王的Zel云盘");
        // The recycle and conflict folders stand beside the cloud folder, not in it, and their
        // names begin with its full name. A bare text prefix test would take them for a part of
        // it.
        m_recycle = m_cloud + QStringLiteral("_回收站");
        m_conflict = m_cloud + QStringLiteral("_冲突");
        AccountInfo account;
        account.m_strUserNum = kUser;
        account.m_nUserGroupId = kGroup;
        m_session.setAccount(account);
    }

    // Runs before each test and before each of its data rows, so every row starts with the folder
    // "S" alone. The tables and folders are cleared first, then the clock is set, then the engine
    // is built over the empty store.
    void init()
    {
        // One transaction around the deletes makes a single commit out of many and leaves no
        // half-emptied set of tables visible.
        QVERIFY(m_runner->ExecSql(QStringLiteral("BEGIN")));
        for (const QString& t : MyDatabase::TableNames()) {
            // The version table keeps its content; the other tables are emptied.
            if (t != QLatin1String("TZelVersion"))
                QVERIFY(m_runner->ExecSql(QStringLiteral("DELETE FROM %1").arg(t)));
        }
        QVERIFY(m_runner->ExecSql(QStringLiteral("COMMIT")));
        // This also clears the recycle and conflict folders and the folder with the shared prefix,
        // since they lie under "home". They are not made again here, so the recycle path is free
        // for blockRecycle().
        QDir(m_tmp.path() + QStringLiteral("/home")).removeRecursively();
        QDir(m_tmp.path() + QStringLiteral("/outside")).removeRecursively();
        QVERIFY(QDir().mkpath(m_cloud));
        QVERIFY(QDir().mkpath(m_tmp.path() + QStringLiteral("/outside")));
        // A fixed clock lets the recycle tests spell out the stamped folder names as literals.
        m_now = QDateTime(QDate(2026, 3, 5), QTime(10, 20));
        // A new engine per test starts without download requests, so downloads() shows only those
        // of the test itself.
        newEngine();
        // The synced folder "S" (id 5) directly in the root.
        folder(QStringLiteral("5"), QStringLiteral("S"), QStringLiteral("0"), QStringLiteral("/S"));
    }

    void cleanupTestCase()
    {
        // The order matters: the passes go before the engine, the engine before its store is
        // closed, and the database instance at the very end. Leaving this to the destructors would
        // let the engine outlive the closing of its store.
        m_parked.reset();
        m_files.reset();
        m_folders.reset();
        m_places.reset();
        m_recycleFolder.reset();
        m_engine.reset();
        m_db->close();
        MyDatabase::destroyInstance();
    }

    // ---- pure rules -----------------------------------------------------------------

    void names_data()
    {
        // Only a whole name of "." or ".." is refused, so "..a.." passes. A backslash is refused
        // on every platform, even where it is an ordinary character. The NUL case is put together
        // from pieces because a plain literal would end at that character.
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("safe");
        QTest::newRow("plain") << "a.txt" << true;
        QTest::newRow("percent quotes chinese") << "100% 'q' \"d\" 文件.txt" << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("dot") << "." << false;
        QTest::newRow("dotdot") << ".." << false;
        QTest::newRow("slash") << "a/b" << false;
        QTest::newRow("backslash") << "..\\b" << false;
        QTest::newRow("nul") << QString(QLatin1String("a")) + QChar(0) + QLatin1String("b") << false;
        QTest::newRow("dots inside are fine") << "..a.." << true;
    }
    void names()
    {
        QFETCH(QString, name);
        QFETCH(bool, safe);
        QCOMPARE(StoCRules::IsSafeName(name), safe);
    }

    void containment()
    {
        const QString base = m_cloud;
        QVERIFY(StoCRules::IsPathUnder(base + "/a/b", base));
        // The base counts as lying under itself. DeleteLocalToTrash still has to refuse the cloud
        // folder, so this rule alone does not decide what may be recycled.
        QVERIFY(StoCRules::IsPathUnder(base, base));
        QVERIFY(!StoCRules::IsPathUnder(base + "X/a", base));          // shared prefix, other folder
        // The first ".." only undoes "/a"; the second one climbs out of the base, which leaves
        // "home/x".
        QVERIFY(!StoCRules::IsPathUnder(base + "/a/../../x", base));    // leaves through ".."
        QVERIFY(!StoCRules::IsPathUnder(m_tmp.path() + "/outside", base));
        // A link inside the base that leads outside is outside.
        QVERIFY(QFile::link(m_tmp.path() + "/outside", base + "/link"));
        // Links are followed in the folders leading to an item but not for the item itself. The
        // path "/link/x" therefore lands in "outside", while "/link" names the link and stays
        // within the base.
        QVERIFY(!StoCRules::IsPathUnder(base + "/link/x", base));
        QVERIFY(StoCRules::IsPathUnder(base + "/link", base)); // the link itself is inside
    }

    void tempAndNumberedNames()
    {
        // The marker goes in front of the last dot only: "a.b.txt" splits into "a.b" and ".txt",
        // and the number stands between them. A name without a dot gets it at the end. Numbered
        // names below split the same way.
        QCOMPARE(StoCRules::FileMoveTempName("a.b.txt", 123456), QStringLiteral("a.btemp_123456.txt"));
        QCOMPARE(StoCRules::FileMoveTempName("Makefile", 100000), QStringLiteral("Makefiletemp_100000"));
        QCOMPARE(StoCRules::NumberedName("a.txt", 1), QStringLiteral("a(1).txt"));
        QCOMPARE(StoCRules::NumberedName("a", 2), QStringLiteral("a(2)"));
    }

    void fileDecisions_data()
    {
        // The facts are the listing's status, the two statuses on record and three flags; 2 means
        // deleted in each status. The action travels as an int because a test column of the enum
        // type would first have to be declared to Qt.
        QTest::addColumn<bool>("differs");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("s_status");
        QTest::addColumn<int>("c_status");
        QTest::addColumn<bool>("selected");
        QTest::addColumn<bool>("edited");
        QTest::addColumn<int>("action");
        using A = StoCPlanner::FileAction;
        // With an unchanged version the row is dropped even though the file is edited here: the
        // service has nothing newer to offer, so the local edit stays untouched.
        QTest::newRow("same version") << false << 1 << 1 << 1 << true << true << int(A::DropRow);
        QTest::newRow("newer") << true << 1 << 1 << 1 << true << false << int(A::Download);
        QTest::newRow("newer, edited") << true << 1 << 1 << 1 << true << true << int(A::ConflictDownload);
        QTest::newRow("newer, deleted here") << true << 1 << 1 << 2 << true << false << int(A::UndeleteDownload);
        QTest::newRow("newer, not selected") << true << 1 << 1 << 1 << false << false << int(A::NotSelected);
        // A deletion does not need a differing version. What counts is the local copy: unchanged
        // goes to recycle, edited goes to the conflict folder, and already gone needs no action.
        QTest::newRow("server delete") << false << 2 << 1 << 1 << true << false << int(A::Recycle);
        QTest::newRow("server delete, edited") << true << 2 << 1 << 1 << true << true << int(A::ConflictRemove);
        QTest::newRow("server delete, gone here") << false << 2 << 1 << 2 << true << false << int(A::DropRow);
        // The record already says deleted on the service side, so a repeated deletion changes
        // nothing, even with a local status of 1.
        QTest::newRow("delete of a deleted") << false << 2 << 2 << 1 << true << false << int(A::DropRow);
    }
    void fileDecisions()
    {
        QFETCH(bool, differs);
        QFETCH(int, status);
        QFETCH(int, s_status);
        QFETCH(int, c_status);
        QFETCH(bool, selected);
        QFETCH(bool, edited);
        QFETCH(int, action);
        StoCPlanner::FileFacts f;
        f.versionDiffers = differs;
        f.status = status;
        f.s_status = s_status;
        f.c_status = c_status;
        f.folderSelected = selected;
        f.localEdited = edited;
        QCOMPARE(int(StoCPlanner::DecideFile(f)), action);
    }

    // ---- dated recycle folder ----------------------------------------------------------

    void recycleDayFolderAndTakenNames()
    {
        writeFile(local("/S/a/x.txt"), "one");
        // The flag is true for a file and false for a folder. The item keeps its path below the
        // cloud folder, so "/S/a/x.txt" lands at "/S/a/x.txt" inside the day folder.
        QVERIFY(m_recycleFolder->DeleteLocalToTrash(local("/S/a/x.txt"), true, 2));
        QCOMPARE(readFile(dayFolder() + "/S/a/x.txt"), QByteArray("one"));
        QVERIFY(!QFileInfo::exists(local("/S/a/x.txt")));

        // Same place, same day: the time-stamped sibling of its folder.
        writeFile(local("/S/a/x.txt"), "two");
        QVERIFY(m_recycleFolder->DeleteLocalToTrash(local("/S/a/x.txt"), true, 2));
        // For a file the stamp goes on its parent folder, so the file keeps its own name and the
        // first copy is not overwritten.
        QCOMPARE(readFile(dayFolder() + "/S/a__2026.03.05 10.20/x.txt"), QByteArray("two"));

        // A third time in the same minute: the sibling gets "_" and a digit.
        writeFile(local("/S/a/x.txt"), "three");
        QVERIFY(m_recycleFolder->DeleteLocalToTrash(local("/S/a/x.txt"), true, 2));
        // The digit is not fixed by the test, so it is matched by pattern. The pattern asks for an
        // underscore behind the stamp and so leaves out the sibling made by the second call.
        const QStringList siblings = QDir(dayFolder() + "/S").entryList({ "a__2026.03.05 10.20_*" }, QDir::Dirs);
        QCOMPARE(siblings.size(), 1);
        QCOMPARE(readFile(dayFolder() + "/S/" + siblings.first() + "/x.txt"), QByteArray("three"));

        // A folder twice: the second gets the stamp on its own name.
        writeFile(local("/S/f/in.txt"), "f1");
        QVERIFY(m_recycleFolder->DeleteLocalToTrash(local("/S/f"), false, 2));
        writeFile(local("/S/f/in.txt"), "f2");
        QVERIFY(m_recycleFolder->DeleteLocalToTrash(local("/S/f"), false, 2));
        QCOMPARE(readFile(dayFolder() + "/S/f/in.txt"), QByteArray("f1"));
        QCOMPARE(readFile(dayFolder() + "/S/f__2026.03.05 10.20/in.txt"), QByteArray("f2"));

        // Another day, another day folder.
        m_now = m_now.addDays(1);
        // With the clock a day ahead, dayFolder() names a folder that has nothing in it yet. The
        // plain path is free again and no stamp is needed.
        writeFile(local("/S/a/x.txt"), "four");
        QVERIFY(m_recycleFolder->DeleteLocalToTrash(local("/S/a/x.txt"), true, 2));
        QCOMPARE(readFile(dayFolder() + "/S/a/x.txt"), QByteArray("four"));
    }

    void recycleRefuses_data()
    {
        // The first character says where the path starts: "@" is the temporary folder and "#" the
        // cloud folder, so a lone "#" is the cloud folder itself. The kind 0 and 5 rows use a path
        // that would be accepted with kind 2.
        QTest::addColumn<QString>("item");
        QTest::addColumn<int>("kind");
        QTest::newRow("outside") << "@/outside/x.txt" << 2;
        QTest::newRow("shared prefix") << "@/home/小王的Zel云盘X/x.txt" << 2;
        // The path climbs from S to the cloud folder, to "home", to the temporary folder and then
        // into "outside", where x.txt does exist.
        QTest::newRow("dotdot") << "#/S/../../../outside/x.txt" << 2;
        QTest::newRow("through a link") << "#/S/link/x.txt" << 2;
        QTest::newRow("cloud folder itself") << "#" << 2;
        QTest::newRow("kind 0") << "#/S/x.txt" << 0;
        QTest::newRow("kind 5") << "#/S/x.txt" << 5;
    }
    void recycleRefuses()
    {
        QFETCH(QString, item);
        QFETCH(int, kind);
        // All the targets are created for each row. A refusal then comes from the rule under test
        // and not from a missing file.
        writeFile(m_tmp.path() + "/outside/x.txt", "keep");
        writeFile(m_tmp.path() + "/home/小王的Zel云盘X/x.txt", "keep");
        writeFile(local("/S/x.txt"), "keep");
        QVERIFY(QFile::link(m_tmp.path() + "/outside", local("/S/link")));
        const QString path = item.startsWith('@') ? m_tmp.path() + item.mid(1) : m_cloud + item.mid(1);
        // The snapshot takes in the whole temporary folder, so it would also show a day folder
        // created before the refusal.
        const QStringList before = treeOf(m_tmp.path());
        QVERIFY(!m_recycleFolder->DeleteLocalToTrash(path, path != m_cloud, kind));
        QCOMPARE(treeOf(m_tmp.path()), before);
    }

    void recycleMoveFails()
    {
        blockRecycle();
        writeFile(local("/S/x.txt"), "keep");
        // With a plain file at the recycle path no day folder can be made beneath it. Both calls
        // must report failure and leave the source in place, because a caller that took this for
        // success would go on to drop the record.
        QVERIFY(!m_recycleFolder->DeleteLocalToTrash(local("/S/x.txt"), true, 2));
        QVERIFY(!m_recycleFolder->DeleteLocalToTrash(local("/S"), false, 2));
        QCOMPARE(readFile(local("/S/x.txt")), QByteArray("keep"));
    }

    // ---- new folders ---------------------------------------------------------------------

    void newFolders_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("pid");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("holder"); // "", "record" or "disk"
        QTest::addColumn<QString>("expect"); // "created", "temp", "unsynced", "nothing"
        QTest::newRow("inside a synced folder") << "new" << "5" << 1 << "" << "created";
        QTest::newRow("percent, quotes, chinese") << "100% 'q' \"d\" 新建" << "5" << 1 << "" << "created";
        QTest::newRow("in the root") << "top" << "0" << 1 << "" << "unsynced";
        QTest::newRow("name on record") << "new" << "5" << 1 << "record" << "temp";
        QTest::newRow("name on disk") << "new" << "5" << 1 << "disk" << "temp";
        QTest::newRow("deleted again") << "new" << "5" << 2 << "" << "nothing";
        QTest::newRow("dotdot") << ".." << "5" << 1 << "" << "nothing";
        QTest::newRow("slash") << "../../../outside/evil" << "5" << 1 << "" << "nothing";
        QTest::newRow("backslash") << "..\\evil" << "5" << 1 << "" << "nothing";
    }
    void newFolders()
    {
        QFETCH(QString, name);
        QFETCH(QString, pid);
        QFETCH(int, status);
        QFETCH(QString, holder);
        QFETCH(QString, expect);
        // folder() also makes the directory, so here the name is held by a record and on disk. The
        // other branch has only a plain file, which shows that a name can be taken without any
        // record.
        if (holder == "record")
            folder("6", name, "5", "/S/" + name);
        else if (holder == "disk")
            writeFile(local("/S/" + name), "a file holds the name");
        stageFolder("7", name, pid, status, 2);
        const QStringList outsideBefore = treeOf(m_tmp.path() + "/outside");
        QSignalSpy log(m_engine.get(), &MySyncThread::sig_Log_From_mySync);
        m_folders->SyncStepOne_1_1();

        // The row is used up in every case of this test, refused names included; keeping those
        // would only repeat the refusal in each cycle.
        QCOMPARE(count("TSyncfolder_tempStoC"), 0);
        QCOMPARE(treeOf(m_tmp.path() + "/outside"), outsideBefore);
        if (expect == "nothing") {
            QCOMPARE(folderCol("7", "c_name"), QStringLiteral("<none>"));
            QCOMPARE(mapPath("7"), QStringLiteral("<none>"));
            // A refused name leaves one log line. A folder that was created and deleted again
            // before it was fetched is dropped silently.
            QCOMPARE(log.count(), status == 2 ? 0 : 1);
            return;
        }
        // A new folder directly in the root is recorded but not synced: it gets a path and two
        // states with visibility 0, but no folder record and no directory.
        if (expect == "unsynced") {
            QVERIFY(!QFileInfo::exists(local("/" + name)));
            QCOMPARE(mapPath("7"), ":/" + name);
            QCOMPARE(count("TPersonalSyncFolderState", "folder_Id = '7' AND visible = 0"), 2);
            QCOMPARE(folderCol("7", "c_name"), QStringLiteral("<none>"));
            return;
        }
        // The local name may differ from the service name. s_name keeps the real one, while the
        // record, the path map and the disk must agree on the name actually made.
        const QString made = folderCol("7", "c_name");
        QCOMPARE(folderCol("7", "s_name"), name);
        QCOMPARE(folderCol("7", "c_sn"), QStringLiteral("-1")); // nothing for the service
        QVERIFY(QFileInfo(local("/S/" + made)).isDir());
        QCOMPARE(mapPath("7"), ":/S/" + made);
        QCOMPARE(count("TPersonalSyncFolderState", "folder_Id = '7' AND visible = 2"), 2);
        if (expect == "created") {
            QCOMPARE(made, name);
            QCOMPARE(count("TSync_Temp_FolderName_StoC"), 0);
        } else {
            // The name is escaped because it goes into a pattern. A new folder gets nine digits
            // here, while a moved folder that is parked gets six.
            QVERIFY2(QRegularExpression("^" + QRegularExpression::escape(name) + "temp_\\d{9}$").match(made).hasMatch(),
                     qPrintable(made));
            // The parking row holds the temporary name, which is what links the folder on disk to
            // the name it is still waiting for.
            QCOMPARE(textOf("SELECT temp_name FROM TSync_Temp_FolderName_StoC WHERE folder_id = '7'"), made);
        }
    }

    void newFolderWaitsForItsParent()
    {
        // The parent's path is not known yet: not the root, so the row waits.
        folder("8", "P", "5", "/S/P");
        // Only the path entry is removed; the record and the directory of P remain. An unknown
        // path read as empty would put the child straight into the root, hence the check of
        // "/child" as well as "/S/child".
        QVERIFY(m_runner->ExecSql("DELETE FROM TSync_Folder_IdPath_Map WHERE folder_id = '8'"));
        stageFolder("9", "child", "8", 1, 3);
        m_folders->SyncStepOne_1_1();
        QCOMPARE(count("TSyncfolder_tempStoC"), 1);
        QVERIFY(!QFileInfo::exists(local("/child")));
        QVERIFY(!QFileInfo::exists(local("/S/child")));
    }

    void newFolderRestoresDeletedParents()
    {
        // S/G/P were deleted locally (records say 2, nothing on disk).
        folder("10", "G", "5", "/S/G", 2, 2, false);
        folder("11", "P", "10", "/S/G/P", 2, 2, false);
        // Making N needs both missing parents back on disk, and their records must return to 1
        // with them. Otherwise they would still count as deleted here while holding a new folder.
        stageFolder("12", "N", "11", 1, 4);
        m_folders->SyncStepOne_1_1();
        QVERIFY(QFileInfo(local("/S/G/P/N")).isDir());
        QCOMPARE(folderCol("10", "c_status"), QStringLiteral("1"));
        QCOMPARE(folderCol("11", "c_status"), QStringLiteral("1"));
        QCOMPARE(mapPath("12"), QStringLiteral(":/S/G/P/N"));

        // A chain whose record is missing is not restored and nothing is made.
        folder("20", "Q", "999", "/S/Q", 2, 2, false);
        // The parent of Q is 999, which has no record, so the chain cannot be followed up to a
        // known folder. Q keeps status 2 and no part of the path is made.
        stageFolder("21", "M", "20", 1, 3);
        m_folders->SyncStepOne_1_1();
        QVERIFY(!QFileInfo::exists(local("/S/Q")));
        QCOMPARE(folderCol("20", "c_status"), QStringLiteral("2"));
        QCOMPARE(folderCol("21", "c_name"), QStringLiteral("<none>"));
    }

    void newFolderThatCannotBeMadeKeepsItsRow()
    {
        // A file stands where the parent folder should be: nothing recorded.
        folder("8", "P", "5", "/S/P", 2, 1, false);
        writeFile(local("/S/P"), "a file");
        stageFolder("9", "child", "8", 1, 3);
        m_folders->SyncStepOne_1_1();
        // A failure on disk keeps the row for another try, unlike a refused name. Writing a record
        // or path first would describe a folder that does not exist.
        QCOMPARE(count("TSyncfolder_tempStoC"), 1);
        QCOMPARE(folderCol("9", "c_name"), QStringLiteral("<none>"));
        QCOMPARE(mapPath("9"), QStringLiteral("<none>"));
    }

    // ---- known folders, deletions, parked names -----------------------------------------

    void folderSwapEndsWithTheRightNames()
    {
        folder("10", "A", "5", "/S/A");
        folder("11", "B", "5", "/S/B");
        folder("12", "sub", "10", "/S/A/sub");
        writeFile(local("/S/A/sub/a.txt"), "from A");
        writeFile(local("/S/B/b.txt"), "from B");
        stageFolder("10", "B", "5", 1, 2);
        stageFolder("11", "A", "5", 1, 2);
        // Whichever row goes first finds its new name held by the other folder and must be parked.
        // If A goes first it takes a temporary name, B becomes "A", and the last pass then gives
        // "B" to the parked one.
        runAllPasses();

        QCOMPARE(readFile(local("/S/B/sub/a.txt")), QByteArray("from A"));
        QCOMPARE(readFile(local("/S/A/b.txt")), QByteArray("from B"));
        // Comparing the full listing also shows that no temporary folder was left behind.
        QCOMPARE(QDir(local("/S")).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList({ "A", "B" }));
        QCOMPARE(mapPath("10"), QStringLiteral(":/S/B"));
        QCOMPARE(mapPath("11"), QStringLiteral(":/S/A"));
        // The sub-folder was not in the listing. Its path entry changes because its parent's
        // rename is carried through to everything below it.
        QCOMPARE(mapPath("12"), QStringLiteral(":/S/B/sub"));
        for (const QString& id : { QStringLiteral("10"), QStringLiteral("11") }) {
            QCOMPARE(folderCol(id, "c_name"), folderCol(id, "s_name"));
            QCOMPARE(folderCol(id, "c_sn"), QStringLiteral("-1")); // nothing sent back
        }
        QCOMPARE(count("TSync_Temp_FolderName_StoC"), 0);
        QCOMPARE(count("TSyncfolder_tempStoC"), 0);
    }

    void folderMoveAndRenameInOneListing()
    {
        folder("6", "T", "0", "/T");
        folder("10", "A", "5", "/S/A");
        folder("12", "sub", "10", "/S/A/sub");
        writeFile(local("/S/A/sub/a.txt"), "x");
        // Parent and name change in the same row, so the folder must reach "/T" under its new name
        // with its contents and the paths below it following. The quotes and the percent sign
        // would break a path update that pasted text into SQL or a format.
        stageFolder("10", "Renamed 'A' 100%", "6", 1, 2);
        runAllPasses();
        QCOMPARE(readFile(local("/T/Renamed 'A' 100%/sub/a.txt")), QByteArray("x"));
        QVERIFY(!QFileInfo::exists(local("/S/A")));
        QCOMPARE(mapPath("12"), QStringLiteral(":/T/Renamed 'A' 100%/sub"));
        QCOMPARE(folderCol("10", "c_pid"), QStringLiteral("6"));
        QCOMPARE(folderCol("10", "c_name"), QStringLiteral("Renamed 'A' 100%"));
    }

    void folderMoveIntoATakenNameIsParkedThenNamed()
    {
        folder("6", "T", "0", "/T");
        folder("10", "X", "5", "/S/X");
        folder("21", "X", "6", "/T/X"); // a recorded holder of the name
        writeFile(local("/S/X/mine.txt"), "moved");
        writeFile(local("/T/X/theirs.txt"), "held");
        stageFolder("10", "X", "6", 1, 2);
        // Running this pass alone leaves the folder in its parked state, which a full cycle would
        // already have resolved.
        m_folders->SyncStepOne_1_2();
        // Parked under the move suffix, its map entry with it.
        const QString parked = folderCol("10", "c_name");
        QVERIFY2(QRegularExpression("^Xtemp_\\d{6}$").match(parked).hasMatch(), qPrintable(parked));
        QCOMPARE(mapPath("10"), ":/T/" + parked);
        QCOMPARE(readFile(local("/T/" + parked + "/mine.txt")), QByteArray("moved"));

        m_parked->SyncStepOne_4();
        // The holder went aside under a numbered name, sent as a client rename.
        QCOMPARE(readFile(local("/T/X/mine.txt")), QByteArray("moved"));
        QCOMPARE(readFile(local("/T/X(1)/theirs.txt")), QByteArray("held"));
        QCOMPARE(folderCol("21", "c_name"), QStringLiteral("X(1)"));
        // A positive number marks a change to be sent, in contrast to the -1 of changes that came
        // from the service. The holder's new name was chosen here, so the service has yet to hear
        // of it.
        QVERIFY(folderCol("21", "c_sn").toInt() > 0);
        QCOMPARE(mapPath("21"), QStringLiteral(":/T/X(1)"));
        QCOMPARE(folderCol("10", "c_name"), QStringLiteral("X"));
        QCOMPARE(mapPath("10"), QStringLiteral(":/T/X"));
        QCOMPARE(count("TSync_Temp_FolderName_StoC"), 0);
    }

    void folderMoveThatFailsKeepsRecordsAndRow()
    {
        // The new parent's place on disk is taken by a file: the move fails.
        folder("6", "T", "0", "/T", 2, 1, false);
        writeFile(local("/T"), "a file");
        folder("10", "A", "5", "/S/A");
        stageFolder("10", "A", "6", 1, 2);
        m_folders->SyncStepOne_1_2();
        // The records are left as they were because the directory did not move, and the row stays
        // for another try. Changing them first would point the folder at a place where it is not.
        QVERIFY(QFileInfo(local("/S/A")).isDir());
        QCOMPARE(folderCol("10", "c_pid"), QStringLiteral("5"));
        QCOMPARE(mapPath("10"), QStringLiteral(":/S/A"));
        QCOMPARE(count("TSyncfolder_tempStoC"), 1);
    }

    void folderMovesOutOfAndIntoTheSelection()
    {
        folder("6", "U", "0", "/U", 0, 1, false); // not synced
        folder("10", "A", "5", "/S/A");
        writeFile(local("/S/A/never uploaded.txt"), "mine");
        folder("11", "B", "6", "/U/B", 0, 1, false);
        stageFolder("10", "A", "6", 1, 2); // synced → not synced: removed here
        stageFolder("11", "B", "5", 1, 2); // not synced → synced: created here
        runAllPasses();
        QVERIFY(!QFileInfo::exists(local("/S/A")));
        // The file has no record, so nothing else could bring it back. It survives because the
        // directory is moved to recycle with its contents.
        QCOMPARE(readFile(dayFolder() + "/S/A/never uploaded.txt"), QByteArray("mine"));
        QVERIFY(QFileInfo(local("/S/B")).isDir());
        QCOMPARE(mapPath("11"), QStringLiteral(":/S/B"));
        // Both state rows must turn to synced, as the folder was recorded with visibility 0 in
        // each.
        QCOMPARE(count("TPersonalSyncFolderState", "folder_Id = '11' AND visible = 2"), 2);
    }

    void deletedFolderGoesToRecycleNothingLost()
    {
        folder("30", "D", "5", "/S/D");
        folder("31", "E", "30", "/S/D/E");
        writeFile(local("/S/D/never uploaded.txt"), "only here");
        writeFile(local("/S/D/E/deep.txt"), "deep");
        stageFolder("30", "D", "5", 2, 2);
        stageFolder("31", "E", "30", 2, 3);
        blockRecycle();
        runAllPasses();
        // The move failed: everything stays, records and queue included.
        QCOMPARE(readFile(local("/S/D/never uploaded.txt")), QByteArray("only here"));
        QCOMPARE(readFile(local("/S/D/E/deep.txt")), QByteArray("deep"));
        // The two listing rows have become entries of the deletion queue. They outlive the failed
        // move, so the deletion can be repeated without a new listing.
        QCOMPARE(count("TSync_folder_del_temp_StoC"), 2);
        QCOMPARE(folderCol("30", "c_name"), QStringLiteral("D"));
        QCOMPARE(mapPath("31"), QStringLiteral(":/S/D/E"));

        unblockRecycle();
        // This pass alone is enough for the second try, since it works from the queue.
        m_folders->SyncStepOne_3();
        // Deepest first, each by itself: E takes its path in the day folder,
        // so D, whose place there now holds E, gets the time stamp.
        QVERIFY(!QFileInfo::exists(local("/S/D")));
        QCOMPARE(readFile(dayFolder() + "/S/D/E/deep.txt"), QByteArray("deep"));
        QCOMPARE(readFile(dayFolder() + "/S/D__2026.03.05 10.20/never uploaded.txt"), QByteArray("only here"));
        QCOMPARE(count("TSync_folder_del_temp_StoC"), 0);
        // Record, path entry and states are removed together, and only after the directory has
        // reached recycle.
        QCOMPARE(count("TSyncFolders", "folder_id IN ('30','31')"), 0);
        QCOMPARE(count("TSync_Folder_IdPath_Map", "folder_id IN ('30','31')"), 0);
        QCOMPARE(count("TPersonalSyncFolderState", "folder_Id IN ('30','31')"), 0);
    }

    void deletedFolderAlreadyGoneOrNotSynced()
    {
        // Two endings are set up: D is recorded but missing on disk, so only its record has to go.
        // N has a directory but is not selected, so its directory and record both stay. The queue
        // entry is used up in either case.
        folder("30", "D", "5", "/S/D", 2, 1, false);    // not on disk any more
        folder("32", "N", "5", "/S/N", 0);              // not synced
        QVERIFY(store().staging().Replace_TSync_folder_del_temp_StoC("30", 2, kUser, kGroup));
        QVERIFY(store().staging().Replace_TSync_folder_del_temp_StoC("32", 2, kUser, kGroup));
        m_folders->SyncStepOne_3();
        QCOMPARE(count("TSync_folder_del_temp_StoC"), 0);
        QCOMPARE(count("TSyncFolders", "folder_id = '30'"), 0);
        QCOMPARE(count("TSyncFolders", "folder_id = '32'"), 1);
        QVERIFY(QFileInfo(local("/S/N")).isDir());
    }

    // ---- known files ------------------------------------------------------------------------

    void serverDeletes_data()
    {
        QTest::addColumn<int>("c_edit");
        QTest::addColumn<bool>("touchedSinceRecord");
        QTest::addColumn<bool>("recycleBlocked");
        QTest::addColumn<bool>("parked"); // the copy stands under its temporary name
        QTest::addColumn<QString>("expect"); // "recycle", "conflict", "stays"
        QTest::newRow("unchanged") << 2 << false << false << false << "recycle";
        QTest::newRow("edited, not uploaded") << 1 << false << false << false << "conflict";
        QTest::newRow("edited, not yet seen") << 2 << true << false << false << "conflict";
        QTest::newRow("recycle folder unusable") << 2 << false << true << false << "stays";
        QTest::newRow("parked, unchanged") << 2 << false << false << true << "recycle";
        QTest::newRow("parked, edited, not yet seen") << 2 << true << false << true << "conflict";
    }
    void serverDeletes()
    {
        QFETCH(int, c_edit);
        QFETCH(bool, touchedSinceRecord);
        QFETCH(bool, recycleBlocked);
        QFETCH(bool, parked);
        QFETCH(QString, expect);
        file("40", "r 100%.txt", "5", "/S/r 100%.txt", "content", c_edit);
        QString copy = local("/S/r 100%.txt");
        if (parked) {
            // A parked file has the marker and nine digits in front of its extension.
            const QString temp = QStringLiteral("r 100%_temp123456789.txt");
            // A rename keeps size and modification time, so the copy still matches its record and
            // counts as unchanged. Writing the file anew under the temporary name could make it
            // look edited.
            QVERIFY(QFile::rename(copy, local("/S/" + temp)));
            copy = local("/S/" + temp);
            // The record still holds the real name, so only this row tells the pass which file on
            // disk to examine and move.
            QVERIFY(store().staging().Replace_TSync_Temp_FileName_StoC("40", "5", ":/S", kUser, kGroup, "r 100%.txt", temp));
        }
        // Makes the copy longer than recorded while c_edit stays at 2. The pass has to look at the
        // disk to notice this edit.
        if (touchedSinceRecord)
            writeFile(copy, "content edited later");
        if (recycleBlocked)
            blockRecycle();
        const QByteArray data = readFile(copy);
        // The version equals the recorded one, which must not lead to the deletion being taken for
        // an unchanged row.
        stageFile("40", "r 100%.txt", "5", 2, 1);
        QSignalSpy log(m_engine.get(), &MySyncThread::sig_Log_From_mySync);
        m_files->SyncStepOne_2_1();

        if (expect == "stays") {
            QCOMPARE(readFile(local("/S/r 100%.txt")), data);
            QCOMPARE(fileCol("40", "c_status"), QStringLiteral("1"));
            // The row stays because the copy is still there; dropping it would lose the deletion
            // for good.
            QCOMPARE(count("TSyncfile_tempStoC"), 1);
            QCOMPARE(log.count(), 1);
            return;
        }
        QVERIFY(!QFileInfo::exists(copy));
        QCOMPARE(fileCol("40", "c_name"), QStringLiteral("<none>"));
        QCOMPARE(count("TSyncfile_tempStoC"), 0);
        QCOMPARE(count("TSync_Temp_FileName_StoC"), 0);
        if (expect == "recycle") {
            // A parked copy goes to recycle under the temporary name it had on disk, at the same
            // relative path.
            QCOMPARE(readFile(dayFolder() + copy.mid(m_cloud.size())), data);
        } else {
            // In the conflict folder the copy gets its real name back, parked or not, and lies at
            // the top without the "/S" part.
            QCOMPARE(readFile(m_conflict + "/r 100%.txt"), data);
            QCOMPARE(log.count(), 1);
            QVERIFY(log.first().first().toString().contains(QStringLiteral("冲突文件夹")));
        }
    }

    void serverChanges_data()
    {
        QTest::addColumn<int>("c_edit");
        QTest::addColumn<bool>("touchedSinceRecord");
        QTest::addColumn<int>("c_status");
        QTest::addColumn<int>("version");
        QTest::addColumn<bool>("conflictNameTaken");
        QTest::addColumn<QString>("expect"); // "download", "conflict", "undelete", "drop"
        QTest::newRow("newer") << 2 << false << 1 << 2 << false << "download";
        QTest::newRow("newer, edited") << 1 << false << 1 << 2 << false << "conflict";
        QTest::newRow("newer, edited, conflict name taken") << 1 << false << 1 << 2 << true << "conflict";
        QTest::newRow("newer, edited after the record") << 2 << true << 1 << 2 << false << "conflict";
        QTest::newRow("newer, deleted here") << 2 << false << 2 << 2 << false << "undelete";
        QTest::newRow("same version, edited") << 1 << false << 1 << 1 << false << "drop";
    }
    void serverChanges()
    {
        QFETCH(int, c_edit);
        QFETCH(bool, touchedSinceRecord);
        QFETCH(int, c_status);
        QFETCH(int, version);
        QFETCH(bool, conflictNameTaken);
        QFETCH(QString, expect);
        file("41", "doc.txt", "5", "/S/doc.txt", "mine", c_edit, c_status);
        if (touchedSinceRecord)
            writeFile(local("/S/doc.txt"), "mine, longer now");
        // file() stored a c_sn of -1, so 7 is set here to stand for a deletion not yet sent.
        // Without it, the later check for -1 would pass even if the pass left the field alone.
        if (c_status == 2)
            QVERIFY(store().files().Update_TSyncFiles_c_status_c_sn(2, 7, "41", kUser, kGroup));
        // With "doc.txt" taken, the edited copy must become "doc(1).txt" so that the older
        // conflict copy is not overwritten.
        if (conflictNameTaken)
            writeFile(m_conflict + "/doc.txt", "older conflict");
        const QByteArray data = readFile(local("/S/doc.txt"));
        stageFile("41", "doc.txt", "5", 1, version);
        m_files->SyncStepOne_2_1();

        if (expect == "drop") {
            QCOMPARE(count("TSyncfile_tempStoC"), 0);
            QVERIFY(downloads().isEmpty());
            QCOMPARE(readFile(local("/S/doc.txt")), data);
            return;
        }
        QCOMPARE(downloads(), QStringList{ "changed:41" });
        QCOMPARE(count("TSyncfile_tempStoC"), 1); // kept until the download is recorded
        if (expect == "download") {
            // An unedited copy stays usable until the new content arrives; only a request exists
            // at this point.
            QCOMPARE(readFile(local("/S/doc.txt")), data);
        } else if (expect == "conflict") {
            // An edited copy is moved away before the download, which would otherwise replace the
            // only copy of the edit.
            QVERIFY(!QFileInfo::exists(local("/S/doc.txt")));
            QCOMPARE(readFile(m_conflict + (conflictNameTaken ? "/doc(1).txt" : "/doc.txt")), data);
            QCOMPARE(fileCol("41", "c_edit_down"), QStringLiteral("11"));
        } else {
            QCOMPARE(fileCol("41", "c_status"), QStringLiteral("1"));
            // The pending deletion is withdrawn together with the status. If it were still sent,
            // it would remove the version that is about to be fetched.
            QCOMPARE(fileCol("41", "c_sn"), QStringLiteral("-1"));
        }
    }

    void fileRenameToATakenNameStaysLocalUntilFree()
    {
        file("42", "a.txt", "5", "/S/a.txt", "A");
        file("43", "b.txt", "5", "/S/b.txt", "B");
        // The version is unchanged, so the name is the only news in this row.
        stageFile("42", "b.txt", "5", 1, 1); // renamed on the service to b.txt
        m_files->SyncStepOne_2_1();
        const QString parked = fileCol("42", "c_name");
        // The temporary name is built from the wanted name "b.txt" and not from the old "a.txt".
        QVERIFY2(QRegularExpression("^b_temp\\d{9}\\.txt$").match(parked).hasMatch(), qPrintable(parked));
        QCOMPARE(fileCol("42", "s_name"), QStringLiteral("b.txt"));
        QCOMPARE(fileCol("42", "c_sn"), QStringLiteral("-1")); // the temporary name is not sent
        QCOMPARE(readFile(local("/S/" + parked)), QByteArray("A"));

        // The holder 43 goes aside to "b(1).txt" first, then 42 takes "b.txt". Only the holder's
        // change is numbered for sending, as the service already knows the name of 42.
        m_parked->SyncStepOne_4();
        QCOMPARE(readFile(local("/S/b.txt")), QByteArray("A"));
        QCOMPARE(readFile(local("/S/b(1).txt")), QByteArray("B"));
        QCOMPARE(fileCol("42", "c_name"), QStringLiteral("b.txt"));
        QCOMPARE(fileCol("43", "c_name"), QStringLiteral("b(1).txt"));
        QVERIFY(fileCol("43", "c_sn").toInt() > 0);
        QCOMPARE(count("TSync_Temp_FileName_StoC"), 0);
    }

    void fileSwapByRenames()
    {
        file("42", "a.txt", "5", "/S/a.txt", "A");
        file("43", "b.txt", "5", "/S/b.txt", "B");
        stageFile("42", "b.txt", "5", 1, 1);
        stageFile("43", "a.txt", "5", 1, 1);
        // If 42 goes first, it is parked because "b.txt" is taken, 43 then moves into the free
        // "a.txt", and the last pass gives "b.txt" to 42. No holder has to step aside, so neither
        // file gets a numbered name or a change to send.
        runAllPasses();
        QCOMPARE(readFile(local("/S/b.txt")), QByteArray("A"));
        QCOMPARE(readFile(local("/S/a.txt")), QByteArray("B"));
        QCOMPARE(QDir(local("/S")).entryList(QDir::Files), QStringList({ "a.txt", "b.txt" }));
        QCOMPARE(fileCol("42", "c_name"), QStringLiteral("b.txt"));
        QCOMPARE(fileCol("43", "c_name"), QStringLiteral("a.txt"));
        QCOMPARE(fileCol("42", "c_sn"), QStringLiteral("-1"));
        QCOMPARE(fileCol("43", "c_sn"), QStringLiteral("-1"));
        QCOMPARE(count("TSync_Temp_FileName_StoC"), 0);
    }

    void fileMoveAndRename()
    {
        folder("6", "T", "5", "/S/T");
        file("44", "m.txt", "5", "/S/m.txt", "M");
        stageFile("44", "文件 \"m\".txt", "6", 1, 1, 2);
        m_files->SyncStepOne_2_1();
        QCOMPARE(readFile(local("/S/T/文件 \"m\".txt")), QByteArray("M"));
        QCOMPARE(fileCol("44", "c_pid"), QStringLiteral("6"));
        QCOMPARE(fileCol("44", "c_name"), QStringLiteral("文件 \"m\".txt"));
        // With the same version there is nothing to fetch, so the row is finished once the file
        // stands in its new place.
        QCOMPARE(count("TSyncfile_tempStoC"), 0);
    }

    void hostileFileNamesLeaveTheDiskAlone_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("dotdot") << "..";
        QTest::newRow("climbs out") << "../../../outside/x.txt";
        QTest::newRow("backslash") << "..\\x.txt";
        QTest::newRow("dot") << ".";
    }
    void hostileFileNamesLeaveTheDiskAlone()
    {
        QFETCH(QString, name);
        // One known file and one new one carry the same bad name, so the name check is tested both
        // in the rename path and in the download path.
        file("45", "h.txt", "5", "/S/h.txt", "H");
        stageFile("45", name, "5", 1, 1); // a rename to it
        stageFile("46", name, "5", 1, 1); // a new file of it
        const QStringList before = treeOf(m_tmp.path());
        m_files->SyncStepOne_2_1();
        m_files->SyncStepOne_2_2();
        QCOMPARE(treeOf(m_tmp.path()), before);
        QCOMPARE(fileCol("45", "c_name"), QStringLiteral("h.txt"));
        // The new file must be refused before a request is made, since a download would later have
        // to write under that name.
        QVERIFY(downloads().isEmpty());
    }

    void newFiles()
    {
        folder("6", "U", "0", "/U", 0, 1, false); // not synced
        file("47", "taken.txt", "5", "/S/taken.txt", "T");
        stageFile("50", "free.txt", "5", 1, 1);
        stageFile("51", "taken.txt", "5", 1, 1);
        stageFile("52", "elsewhere.txt", "6", 1, 1);
        m_files->SyncStepOne_2_2();
        const QStringList d = downloads();
        QCOMPARE(d.size(), 2);
        // The name is free, so the request has no temporary name.
        QCOMPARE(d.at(0), QStringLiteral("new:50:"));
        // "taken.txt" is held by file 47, so the temporary name is chosen with the request and the
        // download does not overwrite the held file.
        QVERIFY2(QRegularExpression("^new:51:taken_temp\\d{9}\\.txt$").match(d.at(1)).hasMatch(), qPrintable(d.at(1)));
        // The file of the folder that is not selected waits.
        QCOMPARE(count("TSyncfile_tempStoC", "f_id = '52'"), 1);
    }

    void staleParkingOfAMissingItemIsDropped()
    {
        // The parking row names a file that has neither a record nor a copy on disk. It can never
        // be resolved, so the pass must drop it instead of meeting it again in each cycle.
        QVERIFY(store().staging().Replace_TSync_Temp_FileName_StoC("60", "5", ":/S", kUser, kGroup, "gone.txt",
                                                          "gone_temp123456789.txt"));
        m_parked->SyncStepOne_4();
        QCOMPARE(count("TSync_Temp_FileName_StoC"), 0);
        QVERIFY(!QFileInfo::exists(local("/S/gone.txt")));
    }
};

// Runs the tests with a core application, so no display is needed. The class is declared in this
// source file, which is why its generated meta-object code has to be included after it.
QTEST_GUILESS_MAIN(TestSyncStoC)
#include "test_sync_stoc.moc"
