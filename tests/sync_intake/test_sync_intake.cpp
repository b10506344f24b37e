// The personal engine's local side on its own: path conversions and local
// names, driven directly on a MySyncThread over a temporary store and a
// temporary cloud folder. No window, watcher or service; the offline checker
// where the engine's offline intake is driven end to end.

#include "core/GlobalData.h"
#include "core/ZelConfig.h"
#include "store/MyDatabase.h"
#include "store/SqlRunner.h"
#include "store/SqlStore.h"
#include "sync/personal/MySyncThread.h"
#include "ui/main/EngineComposition.h"
#include "watch/MyThreadCheckFile.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QLoggingCategory>
#include <QtTest>

#include <memory>

#include "fixtures/StoreQueries.h"
#include "fixtures/SyncStoreFixture.h"

namespace {

// Together with kGroup this is the space that the seeded rows belong to. Tests that need a foreign
// space use other values, such as "u2" or group 8.
const QString kUser = QStringLiteral("u1001");
const int kGroup = 7;

// Files written here never make their folders: a missing folder is a fault.
void touch(const QString& path, const QByteArray& data = QByteArray("x"))
{
    // WriteOnly truncates, so touching a file that exists replaces its content with data. The file
    // is closed when f goes out of scope at the end of the helper.
    QFile f(path);
    // A failed check returns from this helper only. The test is marked as failed, but its
    // remaining steps still run, so later failures may only follow from this one.
    QVERIFY2(f.open(QIODevice::WriteOnly), qPrintable(path));
    f.write(data);
}

// Collects the debug and warning lines written while it lives (the engine's
// debug lines are off unless asked for: it asks for them meanwhile).
class LogCapture
{
public:
    // One capture may live at a time: a second one would take over s_current and leave it null
    // when it ends, and the first would then collect nothing. The pointer is set before the
    // handler is installed, so the first line written through the handler already has a place to
    // go.
    LogCapture()
    {
        s_current = this;
        QLoggingCategory::setFilterRules(QStringLiteral("zel.*.debug=true"));
        m_previous = qInstallMessageHandler(&LogCapture::handler);
    }
    ~LogCapture()
    {
        // The old handler goes back before s_current is cleared, the reverse of the constructor,
        // so lines written from here on reach the normal output again. Both the handler and the
        // filter rules are process-wide, and leaving either behind would change the tests that
        // follow.
        qInstallMessageHandler(m_previous);
        QLoggingCategory::setFilterRules(QString());
        s_current = nullptr;
    }
    const QStringList& lines() const { return m_lines; }
    // Compares whole lines. A message that ends in a path, a count or another varying part has to
    // be looked up with hasPrefix instead.
    bool has(const QString& line) const { return m_lines.contains(line); }
    bool hasPrefix(const QString& prefix) const
    {
        for (const QString& l : m_lines) {
            if (l.startsWith(prefix))
                return true;
        }
        return false;
    }
    void clear() { m_lines.clear(); }

private:
    // qInstallMessageHandler takes a plain function pointer, so the handler is static and finds
    // the instance through s_current. It keeps the text without its type and does not pass it on
    // to m_previous, so captured lines do not show in the test output.
    static void handler(QtMsgType, const QMessageLogContext&, const QString& msg)
    {
        if (s_current)
            s_current->m_lines.append(msg);
    }
    static LogCapture* s_current;
    QtMessageHandler m_previous = nullptr;
    QStringList m_lines;
};
LogCapture* LogCapture::s_current = nullptr;

} // namespace

// Runs a MySyncThread against real tables and real files. init() empties both and builds a plain
// engine for each test; a test then seeds rows and disk, hands the engine a change through
// report() or a command, and reads the tables back through m_runner. Tests that need timers, a
// session or the check board replace the engine with startEngine(), and tests of the record batch
// replace it with batchingEngine(). The measure used throughout is c_snAlready: seeded at 50, it
// grows by one for each recorded change, so it shows both that something was recorded and that
// nothing was.
class TestSyncIntake : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_tmp;
    // One store serves the whole run and is closed in cleanupTestCase(). m_runner points into it,
    // so it must not be used after that.
    std::shared_ptr<SqlStore> m_db;
    const SqlRunner* m_runner = nullptr;
    // The engine gets this session as a raw pointer. It is declared before m_engine so that it is
    // destroyed after it, and cleanup() and startEngine() keep the same order by hand.
    std::unique_ptr<ZelSession> m_session;
    std::shared_ptr<CheckFileBoard> m_board;
    std::unique_ptr<MySyncThread> m_engine;
    QString m_root;
    // User and group written together, here "u10017". startEngine() gives it to the account as its
    // key, and check requests and results are filed on the board under the same text.
    const QString m_key = kUser + QString::number(kGroup);

    PersonalSyncStore& store() { return m_engine->Store(); }

    // Returns -12345 both when the query fails and when it yields no row. No test expects that
    // value, so a broken query cannot pass for a count of 0.
    int intOf(const QString& sql, const QVariantList& binds = {})
    {
        int value = -12345;
        int rows = 0;
        if (!m_runner->QuerySqlInt(sql, value, rows, binds) || rows == 0)
            return -12345;
        return value;
    }
    int fileRows() { return intOf(QStringLiteral("SELECT count(*) FROM TSyncFiles")); }

    // A folder needs both rows: the record itself and its path key. The intake finds the parent of
    // a changed item through the path key, so a folder with a record alone would make its children
    // wait. Paths are given in the stored form, such as ":/sel/sub".
    void addFolder(const QString& id, const QString& name, const QString& pid, const QString& path)
    {
        QVERIFY(store().folders().Replace_TSyncFolders(SyncStoreFixture::folderRow(id, name, pid), kUser, kGroup));
        QVERIFY(store().folderMap().Replace_TSync_Folder_IdPath_Map(id, path, kUser, kGroup));
    }
    // c_status 1 is a live row and 2 one marked deleted. An editDown of 11 marks a file the engine
    // has just downloaded itself, and the next report about it is swallowed and sets the value
    // back to 10.
    void addFile(const QString& id, const QString& name, const QString& pid, int c_status = 1, int editDown = 10)
    {
        SyncFile_Info f = SyncStoreFixture::fileRow(id, name, pid);
        f.c_status = c_status;
        f.c_edit_down = editDown;
        QVERIFY(store().files().Replace_TSyncFiles(f, kUser, kGroup));
    }

    QString textOf(const QString& sql)
    {
        return StoreQueries::textOf(*m_runner, sql);
    }
    // The last change number given out. With the seeded 50, the first recorded change gets 51, and
    // tests compare with 50 plus the number of changes they expect.
    int snAlready()
    {
        return intOf(QStringLiteral("SELECT c_snAlready FROM SyncGroupsSN WHERE user_number = ? AND group_number = ?"),
                     { kUser, kGroup });
    }
    void state(const QString& id, int scope, int visible)
    {
        QVERIFY(store().states().Replace_TPersonalSyncFolderState(id, scope, visible, kUser, kGroup));
    }
    // sel (100, selected) with sub (101), off (200, not selected); files in
    // sel: a.txt, e.txt (the engine's own download), gone.txt (deleted
    // locally), t.txt (never uploaded); sub/c.txt; off/b.txt. c_snAlready 50.
    void seedTree()
    {
        // The rows are written first and the disk items after them, with nothing reported, so the
        // tree stands as already synchronised. The rows carry c_sn 1 and c_edit 2 from the
        // fixture, which is what the expected texts show for a row that was left alone.
        addFolder(QStringLiteral("100"), QStringLiteral("sel"), QStringLiteral("0"), QStringLiteral(":/sel"));
        addFolder(QStringLiteral("101"), QStringLiteral("sub"), QStringLiteral("100"), QStringLiteral(":/sel/sub"));
        addFolder(QStringLiteral("200"), QStringLiteral("off"), QStringLiteral("0"), QStringLiteral(":/off"));
        // The selection is held in rows of its own, apart from the folder records. Folders 100 and
        // 101 are visible in scopes 1 and 2, while 200 has the same two rows with 0, so a change
        // below it must not be recorded.
        for (const char* id : { "100", "101" }) {
            state(QString::fromLatin1(id), 1, 1);
            state(QString::fromLatin1(id), 2, 1);
        }
        state(QStringLiteral("200"), 1, 0);
        state(QStringLiteral("200"), 2, 0);
        state(QStringLiteral("0"), 3, 1);
        addFile(QStringLiteral("f1"), QStringLiteral("a.txt"), QStringLiteral("100"));
        addFile(QStringLiteral("f2"), QStringLiteral("e.txt"), QStringLiteral("100"), 1, 11);
        addFile(QStringLiteral("f3"), QStringLiteral("b.txt"), QStringLiteral("200"));
        addFile(QStringLiteral("f4"), QStringLiteral("gone.txt"), QStringLiteral("100"), 2);
        // The id prefix is what marks a file as never uploaded. Deleting such a file removes its
        // row instead of marking it, because the probes look for client_temp ids and expect none.
        addFile(QStringLiteral("client_temp_FileId_100100100"), QStringLiteral("t.txt"), QStringLiteral("100"));
        addFile(QStringLiteral("f5"), QStringLiteral("c.txt"), QStringLiteral("101"));
        QVERIFY(QDir().mkpath(m_root + "/sel/sub"));
        QVERIFY(QDir().mkpath(m_root + "/off"));
        // gone.txt is left out because its row is already marked deleted. Tests that want it back
        // on the disk create it themselves.
        for (const char* f : { "/sel/a.txt", "/sel/e.txt", "/sel/t.txt", "/sel/sub/c.txt", "/off/b.txt" })
            touch(m_root + QString::fromLatin1(f));
        // Without this row no change number can be handed out, and a reported change would wait
        // instead of being recorded.
        QVERIFY(m_runner->ExecSql(QStringLiteral("INSERT INTO SyncGroupsSN (user_number, group_number, s_sn, "
                                                 "c_snNow, c_snAlready) VALUES (?, ?, 0, 50, 50)"),
                                  { kUser, kGroup }));
    }
    void report(int type, int change, const QString& oldRel, const QString& newRel)
    {
        // Calls the slot directly, as a watcher's signal would, with absolute paths. An empty
        // oldRel stays empty instead of turning into the cloud folder's own path, while an empty
        // newRel does mean the cloud folder itself. Types are 1 for a file and 2 for a folder.
        m_engine->slot_From_myWindow_FileChange__S2_New(FileObjectType(type), FileChangeType(change),
                                                         oldRel.isEmpty() ? QString() : m_root + oldRel,
                                                         m_root + newRel);
    }

    // The engine as the window runs it: on a connection of its own, with
    // the check board and short timings, started by command 0 for the
    // signed-in user kUser of group kGroup whose cloud folder is m_root.
    void startEngine(int checkTickMs = 5)
    {
        // The old engine has to go first, because the next line replaces the session that an
        // engine started earlier may still point to.
        m_engine.reset();
        m_session = std::make_unique<ZelSession>();
        AccountInfo account;
        account.m_strUserNum = kUser;
        account.m_nUserGroupId = kGroup;
        account.m_strUserKey = m_key;
        m_session->setAccount(account);
        setCloudFolder(m_root);
        m_board = std::make_shared<CheckFileBoard>();
        EngineContext context;
        // The engine writes through its own connection to the same database file, while m_runner
        // reads through m_db. The tests therefore see only what the engine has committed.
        context.store = SqlStore::keyed(MyDatabase::instance()->GetDbFile(), Db_Password().toUtf8());
        context.session = m_session.get();
        context.checkFiles = m_board;
        // An hour between cycles keeps the periodic cycle out of the test, so what happens follows
        // from the commands and signals the test sends. The short values below make the delayed
        // check and the two feeds finish within the waiting time of QTRY_COMPARE.
        context.settings.set(ZelKeys::SyncCycleMs, 3600000);
        context.settings.set(ZelKeys::SyncCheckFileDelayMs, 10);
        context.settings.set(ZelKeys::SyncCheckTickMs, checkTickMs);
        context.settings.set(ZelKeys::SyncListTickMs, 20);
        m_engine = std::make_unique<MySyncThread>(
            context, EngineComposition(MyDatabase::instance(), GlobalData::instance()).personalShared());
        m_engine->slot_From_myWindow(SyncCmd_Start);
    }
    void setCloudFolder(const QString& cloud)
    {
        // Both folders are set to the same path. The session is changed without telling the
        // engine, so a test that moves the root also has to send SyncCmd_RootMoved.
        SessionFolders folders;
        folders.m_strCloud = cloud;
        folders.m_strPersonal = cloud;
        m_session->setFolders(folders);
    }
    CheckFile_Result resultOf(const QStringList& addedFiles, const QString& user = kUser,
                              const QString& group = QString::number(kGroup), const QString& root = QString())
    {
        // Builds what the checker would leave on the board, with added files only. The user, group
        // and root can be falsified, but the files are always created below m_root, so a refused
        // result is refused for its labels and not for missing files.
        CheckFile_Result r;
        r.m_strUserNum = user;
        r.m_strGroupNum = group;
        r.m_strRootPath = root.isEmpty() ? m_root : root;
        for (const QString& rel : addedFiles) {
            touch(m_root + rel);
            QString name, folder;
            // SplitLocalPath fills the name before the folder, whereas the map entry holds the
            // folder first. Swapping the two would still compile, as both are strings.
            LocalPaths::SplitLocalPath(m_root + rel, name, folder);
            r.m_map_AddFiles.insert(PathDepthKey(m_root + rel), qMakePair(folder, name));
        }
        return r;
    }
    // The names of the rows written since c_snAlready was 50, with their
    // c_status, in the order of their change numbers.
    QString changedSince50()
    {
        // Folders and files draw on one number sequence, so the two tables are joined and sorted
        // together by c_sn. The sort sits in the inner query because group_concat takes the rows
        // as they arrive. Three added files, for example, give "n1.txt/1,n2.txt/1,n3.txt/1".
        return textOf(QStringLiteral(
            "SELECT group_concat(n, ',') FROM (SELECT n FROM (SELECT c_name||'/'||c_status AS n, c_sn FROM "
            "TSyncFolders WHERE c_sn > 50 UNION ALL SELECT c_name||'/'||c_status AS n, c_sn FROM TSyncFiles WHERE "
            "c_sn > 50) ORDER BY c_sn)"));
    }

    // An engine whose record batch stays open until the burst is drained
    // (no event loop runs its queued commit here).
    void batchingEngine()
    {
        // This engine shares m_db with the test, unlike the one from startEngine(). Reads through
        // m_runner therefore also see the rows of a batch that is still open, and a count that is
        // back at its old value shows a real rollback. The rows seeded before the call stay in
        // place, but the identity and the root belong to the engine and have to be set again.
        EngineContext context;
        context.store = m_db;
        context.settings.set(ZelKeys::IntakeBatchMs, 3600000);
        m_engine = std::make_unique<MySyncThread>(
            context, EngineComposition(MyDatabase::instance(), GlobalData::instance()).personalShared());
        store().SetOwnIdentity(kUser, kGroup);
        store().SetSyncRoot(m_root);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        SyncStoreFixture::openEngineStore(m_tmp.path(), m_db);
        QVERIFY(m_db);
        m_runner = &m_db->runner();
        // The cloud folder lies one level below the temporary folder, which leaves room beside it
        // for items that are on the disk but outside the root.
        m_root = m_tmp.path() + QStringLiteral("/cloud");
    }

    void init()
    {
        // The store lives for the whole run, so each test starts by emptying the tables.
        // TZelVersion alone keeps its rows. The deletions share one transaction and are committed
        // together.
        QVERIFY(m_runner->ExecSql(QStringLiteral("BEGIN")));
        for (const QString& t : MyDatabase::TableNames()) {
            if (t != QLatin1String("TZelVersion"))
                QVERIFY(m_runner->ExecSql(QStringLiteral("DELETE FROM %1").arg(t)));
        }
        QVERIFY(m_runner->ExecSql(QStringLiteral("COMMIT")));
        // Files left by the last test would be found by the existence checks and by the offline
        // checker, so the cloud folder is made anew.
        QDir(m_root).removeRecursively();
        QVERIFY(QDir().mkpath(m_root));
        EngineContext context;
        context.store = m_db;
        // This engine gets a store and nothing else: no session, no board and no start command. It
        // is enough for tests that call the parts or the change slot directly. The identity and
        // root it would otherwise take from a session are set by hand on the next lines.
        m_engine = std::make_unique<MySyncThread>(
            context, EngineComposition(MyDatabase::instance(), GlobalData::instance()).personalShared());
        store().SetOwnIdentity(kUser, kGroup);
        store().SetSyncRoot(m_root);
        // The folder chooser stores the root as ":/".
        QVERIFY(store().folderMap().Replace_TSync_Folder_IdPath_Map(QStringLiteral("0"), QStringLiteral(":/"), kUser, kGroup));
    }

    void cleanup()
    {
        // The engine goes before the session, whose raw pointer it may hold.
        m_engine.reset();
        m_session.reset();
    }

    void cleanupTestCase()
    {
        m_db->close();
        MyDatabase::destroyInstance();
    }

    // ---- path conversions ------------------------------------------------------

    void toRelativePath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("root");
        QTest::addColumn<QString>("expected");
        // The root contains characters outside ASCII, so the conversion is also checked where a
        // byte count and a character count differ.
        const QString r = QStringLiteral("/d/Docs/x的Zel云盘");
        QTest::newRow("root itself") << r << r << "/";
        QTest::newRow("inside") << r + "/a/b" << r << "/a/b";
        QTest::newRow("root with trailing slash") << r + "/a" << r + "/" << "/a";
        QTest::newRow("outside") << QStringLiteral("/d/Other/a") << r << "";
        // The path starts with the root's text but not with the root folder. A plain prefix test
        // would accept it and return "2/a".
        QTest::newRow("sibling sharing the prefix") << r + "2/a" << r << "";
        QTest::newRow("root text in the middle") << "/e" + r + "/a" << r << "";
        // Only the leading root is cut off. Removing the text wherever it occurs would leave "/in"
        // and lose the rest of the path.
        QTest::newRow("nested root text") << r + "/in" + r << r << "/in" + r;
        QTest::newRow("empty root") << r + "/a" << "" << "";
        // As text this path lies below the root, but once ".." is resolved it is /d/Docs/etc/x,
        // beside it. The refusal depends on resolving the path before comparing.
        QTest::newRow("climbs out") << r + "/../etc/x" << r << "";
    }
    void toRelativePath()
    {
        QFETCH(QString, path);
        QFETCH(QString, root);
        QFETCH(QString, expected);
        LogCapture log;
        // An empty text is the refusal. It cannot be mistaken for a valid answer, because the root
        // itself converts to "/".
        QCOMPARE(LocalPaths::ToRelativePath(path, root), expected);
        // Every refusal says so.
        QCOMPARE(log.has(QStringLiteral("警告, 转化文件路径出错")), expected.isEmpty());
    }

    void toRelativePathLogsOutside()
    {
        LogCapture log;
        QCOMPARE(LocalPaths::ToRelativePath(QStringLiteral("/x/y"), QStringLiteral("/r")), QString());
        // The whole list is compared, so the order of the two lines counts and an additional line
        // would fail the test as well.
        QCOMPARE(log.lines(), QStringList({ QStringLiteral("10.21 转化地址 出现错误  s2"),
                                            QStringLiteral("警告, 转化文件路径出错") }));
    }

    void getParentPath_data()
    {
        // Paths here are relative to the root. The answer "/" is used both for an item directly in
        // the root and for input with no parent, and the log line is written in exactly those
        // rows, hence the third column.
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("logs");
        QTest::newRow("two levels") << "/a/b" << "/a" << false;
        QTest::newRow("in the root") << "/a" << "/" << true;
        QTest::newRow("trailing slash") << "/a/b/" << "/a" << false;
        QTest::newRow("double slashes") << "//a//b" << "/a" << false;
        QTest::newRow("root") << "/" << "/" << true;
        QTest::newRow("bare name") << "a" << "/" << true;
    }
    void getParentPath()
    {
        QFETCH(QString, path);
        QFETCH(QString, expected);
        QFETCH(bool, logs);
        LogCapture log;
        QCOMPARE(LocalPaths::GetParentPath(path), expected);
        QCOMPARE(log.hasPrefix(QStringLiteral("10.13出错:")), logs);
    }

    void splitLocalPath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("name");
        QTest::newRow("file") << "D:/x/y.txt" << true << "D:/x" << "y.txt";
        QTest::newRow("bare name") << "y.txt" << false << "" << "";
        // The only slash is the first character, so the folder part would be empty. The split
        // refuses this instead of returning half an answer.
        QTest::newRow("slash first") << "/y.txt" << false << "" << "";
        QTest::newRow("empty") << "" << false << "" << "";
    }
    void splitLocalPath()
    {
        QFETCH(QString, path);
        QFETCH(bool, ok);
        QFETCH(QString, folder);
        QFETCH(QString, name);
        // Both outputs start with a value that no row expects. A refused path must clear them,
        // since a caller that ignores the return value would otherwise go on with an old name.
        QString n = QStringLiteral("stale");
        QString f = QStringLiteral("stale");
        QCOMPARE(LocalPaths::SplitLocalPath(path, n, f), ok);
        QCOMPARE(f, folder);
        QCOMPARE(n, name);
    }

    void parentFolderIdByLocalPath()
    {
        // Only rows are written and nothing is made on the disk, so the answers come from the
        // stored paths alone. For m_root/d/e the parent is /d, which is stored as ":/d" for folder
        // 100, so the answer is 100 even though e is itself a known folder.
        addFolder(QStringLiteral("100"), QStringLiteral("d"), QStringLiteral("0"), QStringLiteral(":/d"));
        addFolder(QStringLiteral("101"), QStringLiteral("e"), QStringLiteral("100"), QStringLiteral(":/d/e"));
        struct Case { QString path; bool found; QString id; };
        const QList<Case> cases = {
            { m_root + "/a.txt", true, "0" },
            { m_root + "/d/a.txt", true, "100" },
            { m_root + "/d/e", true, "100" },
            { m_root + "/d/e/f/a.txt", false, "" },   // f has no stored path
            { m_root, false, "" },                     // the root has no parent
            { m_tmp.path() + "/elsewhere/d/a.txt", false, "" },
        };
        for (const Case& c : cases) {
            QString id;
            QCOMPARE(m_engine->Parts().Paths().Select_ParentFolderId_By_LocalPath(id, c.path, kUser, kGroup, m_root), c.found);
            // The id is compared only after a hit. What it holds after a miss is left open.
            if (c.found)
                QCOMPARE(id, c.id);
        }
        // Another user's map is not consulted.
        QString id;
        QVERIFY(!m_engine->Parts().Paths().Select_ParentFolderId_By_LocalPath(id, m_root + "/d/a.txt", QStringLiteral("u2"), kGroup,
                                                              m_root));
    }

    void deleteFileRecordByPath()
    {
        addFolder(QStringLiteral("100"), QStringLiteral("d"), QStringLiteral("0"), QStringLiteral(":/d"));
        // Both rows have the same name and differ only in their parent, so deleting by name alone
        // would take the wrong one too.
        addFile(QStringLiteral("f1"), QStringLiteral("a.txt"), QStringLiteral("100"), 2);
        addFile(QStringLiteral("f2"), QStringLiteral("a.txt"), QStringLiteral("0"));
        // Any status: the deleted-marked row in d goes, the root's a.txt stays.
        m_engine->Parts().Intake().DeleteFileRecordByPath(m_root + "/d/a.txt", QStringLiteral("a.txt"), m_root, kUser, kGroup);
        // The row is really removed, not marked with c_status 2, so it is counted without a
        // condition on the status.
        QCOMPARE(intOf(QStringLiteral("SELECT count(*) FROM TSyncFiles WHERE file_id = 'f1'")), 0);
        QCOMPARE(fileRows(), 1);
        // A parent without stored path is logged and changes nothing.
        LogCapture log;
        m_engine->Parts().Intake().DeleteFileRecordByPath(m_root + "/nowhere/a.txt", QStringLiteral("a.txt"), m_root, kUser, kGroup);
        QVERIFY(log.has(QStringLiteral("10.13 删除文件出错 ， 文件找不到  父目录ID")));
        // A path outside the root never touches the root's row of that name.
        m_engine->Parts().Intake().DeleteFileRecordByPath(m_tmp.path() + "/a.txt", QStringLiteral("a.txt"), m_root, kUser, kGroup);
        QCOMPARE(fileRows(), 1);
    }

    // ---- local change intake ---------------------------------------------------

    void intakeTable_data()
    {
        // Each row reports one change on the seeded tree. The probe is a query that returns one
        // text, expected is that text, and serials is how many change numbers the change may take.
        // A change that is ignored has to show both an untouched record and 0 numbers.
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("change");
        QTest::addColumn<QString>("oldRel");
        QTest::addColumn<QString>("newRel");
        QTest::addColumn<QString>("probe");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("serials");
        // The fields in order are name, parent, status, change number, edit mark and download
        // mark. "a.txt/100/2/51/2/10" thus reads as a.txt still in folder 100, marked deleted
        // under number 51, with no content edit.
        const QString file = QStringLiteral("SELECT c_name||'/'||c_pid||'/'||c_status||'/'||c_sn||'/'||c_edit||'/'||"
                                            "c_edit_down FROM TSyncFiles WHERE file_id = '%1'");
        const QString f1 = file.arg("f1");
        const QString f2 = file.arg("f2");
        // The paths of folders 100 and 101 are listed with the record, because renaming a folder
        // must also rewrite the keys of the folders below it. Renaming sel gives
        // ":/sel2,:/sel2/sub" while only sel itself takes a number.
        const QString folder = QStringLiteral(
            "SELECT c_name||'/'||c_pid||'/'||c_status||'/'||c_sn||'/'||(SELECT group_concat(path, ',') FROM "
            "(SELECT path FROM TSync_Folder_IdPath_Map WHERE folder_id IN ('100','101') ORDER BY path)) "
            "FROM TSyncFolders WHERE folder_id = '%1'");
        // Joining a text with NULL gives NULL in SQL, and max() over no rows is NULL. The ifnull
        // keeps the count readable in that case, so "no such row" comes out as "0/".
        const QString newFile = QStringLiteral(
            "SELECT count(*)||'/'||ifnull(max(c_pid||'/'||c_status||'/'||c_sn||'/'||c_edit||'/'||c_edit_down||'/'||"
            "s_status||'/'||s_version||'/'||c_level), '') FROM TSyncFiles WHERE c_name = '%1'");
        // file: 1, folder: 2; add 1, delete 2, move 3, rename 4, edit 5
        QTest::newRow("file add, selected") << 1 << 1 << "" << "/sel/new.txt" << newFile.arg("new.txt")
                                            << "1/100/1/51/2/10/-1/-1/2" << 1;
        // The last field is the level, counted along the path: 1 for /new.txt and 2 for
        // /sel/new.txt.
        QTest::newRow("file add in the root") << 1 << 1 << "" << "/new.txt" << newFile.arg("new.txt")
                                              << "1/0/1/51/2/10/-1/-1/1" << 1;
        QTest::newRow("file add, not selected") << 1 << 1 << "" << "/off/new.txt" << newFile.arg("new.txt") << "0/"
                                                << 0;
        // The count of 1 and the status of 2 show that the existing row is neither doubled nor
        // brought back to life by the addition.
        QTest::newRow("file add over a deleted row") << 1 << 1 << "" << "/sel/gone.txt"
                                                     << newFile.arg("gone.txt") << "1/100/2/1/2/10/1/0/0" << 0;
        // The report is taken as the echo of the engine's own download: the download mark drops
        // from 11 to 10, and neither the edit mark nor the change number moves.
        QTest::newRow("file add, own download") << 1 << 1 << "" << "/sel/e.txt" << f2 << "e.txt/100/1/1/2/10" << 0;
        // An edit sets c_edit from 2 to 1. Renames and moves leave it at 2, so the content is not
        // taken for changed when only the name or the place did.
        QTest::newRow("file edit") << 1 << 5 << "" << "/sel/a.txt" << f1 << "a.txt/100/1/51/1/10" << 1;
        QTest::newRow("file edit, own download") << 1 << 5 << "" << "/sel/e.txt" << f2 << "e.txt/100/1/1/2/10" << 0;
        QTest::newRow("file delete, selected") << 1 << 2 << "" << "/sel/a.txt" << f1 << "a.txt/100/2/51/2/10" << 1;
        // Below a folder that is not selected the row is dropped altogether and no number is
        // spent, unlike the deletion in sel, which keeps the row with status 2.
        QTest::newRow("file delete, not selected") << 1 << 2 << "" << "/off/b.txt"
                                                   << "SELECT count(*) FROM TSyncFiles WHERE file_id = 'f3'" << "0"
                                                   << 0;
        // A swallowed deletion leaves the row live with status 1 and uses up the download mark in
        // the same way as an edit does.
        QTest::newRow("file delete, own download") << 1 << 2 << "" << "/sel/e.txt" << f2 << "e.txt/100/1/1/2/10"
                                                   << 0;
        QTest::newRow("file delete, never uploaded")
            << 1 << 2 << "" << "/sel/t.txt"
            << "SELECT count(*) FROM TSyncFiles WHERE file_id LIKE 'client_temp%'" << "0" << 0;
        QTest::newRow("file rename") << 1 << 4 << "/sel/a.txt" << "/sel/b2.txt" << f1 << "b2.txt/100/1/51/2/10" << 1;
        QTest::newRow("file move to the root") << 1 << 3 << "/sel/a.txt" << "/a.txt" << f1 << "a.txt/0/1/51/2/10"
                                               << 1;
        // A move into a folder that is not selected changes nothing in the record: the file keeps
        // its old parent and its old number.
        QTest::newRow("file move, not selected") << 1 << 3 << "/sel/a.txt" << "/off/a.txt" << f1
                                                 << "a.txt/100/1/1/2/10" << 0;
        QTest::newRow("file move of a deleted row") << 1 << 3 << "/sel/gone.txt" << "/gone.txt"
                                                    << file.arg("f4") << "gone.txt/100/2/1/2/10" << 0;
        QTest::newRow("folder add, selected")
            << 2 << 1 << "" << "/sel/nd"
            << "SELECT f.c_pid||'/'||f.c_sn||'/'||f.s_level||'/'||f.s_status||'/'||(SELECT count(*) FROM "
               "TPersonalSyncFolderState s WHERE s.folder_Id = f.folder_id AND s.visible = 2)||'/'||(SELECT path FROM "
               "TSync_Folder_IdPath_Map m WHERE m.folder_id = f.folder_id) FROM TSyncFolders f WHERE c_name = 'nd'"
            << "100/51/1/-1/2/:/sel/nd" << 1;
        QTest::newRow("folder add, not selected") << 2 << 1 << "" << "/off/nd"
                                                  << "SELECT count(*) FROM TSyncFolders WHERE c_name = 'nd'" << "0"
                                                  << 0;
        // The folder already has a record, so the count stays at the three seeded folders and no
        // second row appears.
        QTest::newRow("folder add, already selected") << 2 << 1 << "" << "/sel"
                                                      << "SELECT count(*) FROM TSyncFolders" << "3" << 0;
        QTest::newRow("folder rename") << 2 << 4 << "/sel" << "/sel2" << folder.arg("100")
                                       << "sel2/0/1/51/:/sel2,:/sel2/sub" << 1;
        // The record gets parent 0 and the key becomes ":/sub", while the key of sel stays as it
        // is.
        QTest::newRow("folder move to the root") << 2 << 3 << "/sel/sub" << "/sub" << folder.arg("101")
                                                 << "sub/0/1/51/:/sel,:/sub" << 1;
        QTest::newRow("folder move, not selected") << 2 << 3 << "/sel/sub" << "/off/sub" << folder.arg("101")
                                                   << "sub/100/1/1/:/sel,:/sel/sub" << 0;
        // sel, sub, c.txt, a.txt, e.txt, gone.txt take numbers; t.txt goes;
        // the state rows go, the path keys stay.
        QTest::newRow("folder delete, recursive")
            << 2 << 2 << "" << "/sel"
            << "SELECT (SELECT count(*) FROM TSyncFolders WHERE c_status = 2)||'/'||(SELECT count(*) FROM TSyncFiles "
               "WHERE c_status = 2)||'/'||(SELECT count(*) FROM TSyncFiles WHERE file_id LIKE 'client_temp%')||'/'||"
               "(SELECT count(*) FROM TPersonalSyncFolderState WHERE folder_Id IN ('100','101'))||'/'||"
               "(SELECT count(*) FROM TSync_Folder_IdPath_Map WHERE folder_id IN ('100','101'))"
            << "2/4/0/0/2" << 6;
    }
    // Runs one row of the table. Additions are put on the disk beforehand, but renames and moves
    // are only reported: the target is not created, and the records still follow the report. The
    // extra items made for other rows stay unreported, so they must not influence the numbers
    // either.
    void intakeTable()
    {
        QFETCH(int, type);
        QFETCH(int, change);
        QFETCH(QString, oldRel);
        QFETCH(QString, newRel);
        QFETCH(QString, probe);
        QFETCH(QString, expected);
        QFETCH(int, serials);
        seedTree();
        QVERIFY(QDir().mkpath(m_root + "/sel/nd"));
        QVERIFY(QDir().mkpath(m_root + "/off/nd"));
        touch(m_root + "/sel/new.txt");
        touch(m_root + "/new.txt");
        touch(m_root + "/off/new.txt");
        touch(m_root + "/sel/gone.txt");
        // A reported deletion is of something gone from the disk.
        if (change == 2) {
            const QFileInfo item(m_root + newRel);
            if (item.isDir())
                QVERIFY(QDir(item.filePath()).removeRecursively());
            else if (item.exists())
                QVERIFY(QFile::remove(item.filePath()));
        }
        report(type, change, oldRel, newRel);
        QCOMPARE(textOf(probe), expected);
        // Catches changes that the probe does not look at, such as a second row recorded by the
        // same report.
        QCOMPARE(snAlready(), 50 + serials);
        // Nothing may be left waiting, which tells an ignored change from one that was only put
        // off.
        QCOMPARE(m_engine->Parts().Intake().WaitingFolderAdds() + m_engine->Parts().Intake().WaitingFileAdds(), 0);
    }

    void newItemsGetTemporaryIds()
    {
        seedTree();
        QVERIFY(QDir().mkpath(m_root + "/sel/nd"));
        touch(m_root + "/sel/new.txt");
        report(2, 1, QString(), "/sel/nd");
        report(1, 1, QString(), "/sel/new.txt");
        // The number after the prefix has nine digits and does not start with 0. Both kinds of id
        // share "client_temp", but folders and files have their own middle part.
        const QRegularExpression dir(QStringLiteral("^client_temp_DirId_[1-9]\\d{8}$"));
        const QRegularExpression file(QStringLiteral("^client_temp_FileId_[1-9]\\d{8}$"));
        QVERIFY(dir.match(textOf("SELECT folder_id FROM TSyncFolders WHERE c_name = 'nd'")).hasMatch());
        QVERIFY(file.match(textOf("SELECT file_id FROM TSyncFiles WHERE c_name = 'new.txt'")).hasMatch());
    }

    void ownDownloadIsSwallowedOnceThenRecorded()
    {
        seedTree();
        // The seeded download mark of 11 covers exactly one report. The first sets it to 10 and
        // leaves c_sn at 1; the second, identical report finds 10 and is recorded as an edit with
        // number 51.
        report(1, 5, QString(), "/sel/e.txt");
        QCOMPARE(textOf("SELECT c_edit||'/'||c_edit_down||'/'||c_sn FROM TSyncFiles WHERE file_id = 'f2'"),
                 QStringLiteral("2/10/1"));
        QCOMPARE(snAlready(), 50);
        report(1, 5, QString(), "/sel/e.txt");
        QCOMPARE(textOf("SELECT c_edit||'/'||c_edit_down||'/'||c_sn FROM TSyncFiles WHERE file_id = 'f2'"),
                 QStringLiteral("1/10/51"));
    }

    // The engine swaps two names through a temporary one (a->t, b->a, t->b)
    // and its records follow at once; the watcher's reports of those three
    // renames arrive afterwards, when the old names already belong to the
    // other item. None of them is recorded; a user's rename right after is.
    void ownSwapRenamesAreNotRecorded_data()
    {
        QTest::addColumn<bool>("folder");
        QTest::addColumn<QString>("parentId");
        QTest::addColumn<QString>("parentRel");
        QTest::addColumn<QString>("idA");
        QTest::addColumn<QString>("nameA");
        QTest::addColumn<QString>("idB");
        QTest::addColumn<QString>("nameB");
        QTest::newRow("files") << false << "100" << "/sel" << "f1" << "a.txt" << "f6" << "b.txt";
        QTest::newRow("folders") << true << "0" << "" << "100" << "sel" << "300" << "two";
    }
    void ownSwapRenamesAreNotRecorded()
    {
        QFETCH(bool, folder);
        QFETCH(QString, parentId);
        QFETCH(QString, parentRel);
        QFETCH(QString, idA);
        QFETCH(QString, nameA);
        QFETCH(QString, idB);
        QFETCH(QString, nameB);
        seedTree();
        addFile(QStringLiteral("f6"), QStringLiteral("b.txt"), QStringLiteral("100"));
        touch(m_root + "/sel/b.txt");
        addFolder(QStringLiteral("300"), QStringLiteral("two"), QStringLiteral("0"), QStringLiteral(":/two"));
        state(QStringLiteral("300"), 1, 1);
        state(QStringLiteral("300"), 2, 1);
        QVERIFY(QDir().mkpath(m_root + "/two"));
        // The temporary name has to be free in both variants, and the file's one keeps a suffix.
        const int type = folder ? 2 : 1;
        const QString temp = folder ? QStringLiteral("tmp") : QStringLiteral("t~.txt");
        struct Step {
            QString id, from, to;
        };
        // For files the steps are a.txt to t~.txt, b.txt to a.txt, and t~.txt to b.txt. Afterwards
        // f1 is called b.txt and f6 a.txt. The first late report still says "a.txt to t~.txt", and
        // taken at face value it would rename f6, which holds that name by now.
        const QList<Step> steps{ { idA, nameA, temp }, { idB, nameB, nameA }, { idA, temp, nameB } };
        for (const Step& st : steps) {
            if (folder) {
                // The rename must go through Paths(), because that is how the engine's own renames
                // become known to the intake. The record and the path keys follow, as in a real
                // swap. The prefix is given without the colon of the stored keys, for example
                // "/sel".
                QVERIFY(m_engine->Parts().Paths().Rename_Local_Folder(parentId, st.from, st.to));
                QVERIFY(store().folders().Update_TSyncFolders_c_name(st.to, st.id));
                QVERIFY(store().folderMap().Update_TSync_Folder_IdPath_Map_PathPrefix(
                    parentRel + "/" + st.from, parentRel + "/" + st.to, kUser, kGroup));
            } else {
                QVERIFY(m_engine->Parts().Paths().Rename_Local_File(parentId, st.from, st.to));
                QVERIFY(store().files().Update_TSyncFiles_c_name(st.to, st.id, kUser, kGroup));
            }
        }
        // Reporting starts only after all three steps are done, so each report meets the final
        // names and not the ones it was made for.
        for (const Step& st : steps)
            report(type, 4, parentRel + "/" + st.from, parentRel + "/" + st.to);
        const QString names = folder ? QStringLiteral("SELECT c_name FROM TSyncFolders WHERE folder_id = '%1'")
                                     : QStringLiteral("SELECT c_name FROM TSyncFiles WHERE file_id = '%1'");
        QCOMPARE(textOf(names.arg(idA)), nameB);
        QCOMPARE(textOf(names.arg(idB)), nameA);
        QCOMPARE(snAlready(), 50);
        QCOMPARE(changedSince50(), QString());

        // The user now renames the item that holds the first name.
        QVERIFY(QFile::rename(m_root + parentRel + "/" + nameA, m_root + parentRel + "/user"));
        report(type, 4, parentRel + "/" + nameA, parentRel + "/user");
        QCOMPARE(textOf(names.arg(idB)), QStringLiteral("user"));
        QCOMPARE(textOf(names.arg(idA)), nameB);
        QCOMPARE(changedSince50(), QStringLiteral("user/1"));
    }

    void refusedChanges_data()
    {
        QTest::addColumn<QString>("newRel");
        QTest::addColumn<int>("group");
        QTest::addColumn<QString>("line");
        QTest::newRow("no valid user") << "/sel/new.txt" << 0 << "10.21 文件变化出错";
        QTest::newRow("the cloud folder itself") << "" << kGroup << "10.21 变化路径不在同步目录内, 不记录: ";
        // The joined path begins with the root's text and leads to a file that exists, so neither
        // a prefix test nor a missing file could be the reason for the refusal.
        QTest::newRow("outside the cloud folder") << "/../outside/new.txt" << kGroup
                                                  << "10.21 变化路径不在同步目录内, 不记录: ";
    }
    void refusedChanges()
    {
        QFETCH(QString, newRel);
        QFETCH(int, group);
        QFETCH(QString, line);
        seedTree();
        QVERIFY(QDir().mkpath(m_tmp.path() + "/outside"));
        touch(m_tmp.path() + "/outside/new.txt");
        touch(m_root + "/sel/new.txt");
        // Set after seeding, so the rows still belong to kGroup while the engine now works for the
        // group of the data row. snAlready() keeps reading the seeded group.
        store().SetOwnIdentity(kUser, group);
        const int folders = intOf(QStringLiteral("SELECT count(*) FROM TSyncFolders"));
        LogCapture log;
        // Each case sends six reports, two types with three changes. The deletions matter most: a
        // deletion of the cloud folder itself, if it were accepted, would mark the whole tree.
        for (int type : { 1, 2 }) {
            for (int change : { 1, 2, 5 })
                report(type, change, QString(), newRel);
        }
        QVERIFY(log.hasPrefix(line));
        QCOMPARE(fileRows(), 6);
        // Five of the six files are live, since gone.txt was seeded with status 2. The total alone
        // would not show that a row had been marked deleted.
        QCOMPARE(intOf(QStringLiteral("SELECT count(*) FROM TSyncFiles WHERE c_status = 1")), 5);
        QCOMPARE(intOf(QStringLiteral("SELECT count(*) FROM TSyncFolders")), folders);
        QCOMPARE(snAlready(), 50);
        QCOMPARE(m_engine->Parts().Intake().WaitingFolderAdds() + m_engine->Parts().Intake().WaitingFileAdds(), 0);
    }

    // Nested new folders reported child first wait for their parents and
    // are recorded parent first at the next cycle start.
    void nestedAdditionsWaitAndDrainParentFirst()
    {
        seedTree();
        QVERIFY(QDir().mkpath(m_root + "/sel/a/b/c"));
        touch(m_root + "/sel/a/b/c/f.txt");
        // The file and the two inner folders have parents without a path key, so they wait: two
        // folders and one file. Only /sel/a has a known parent, and its report is recorded at once
        // as number 51 without taking the others along.
        report(1, 1, QString(), "/sel/a/b/c/f.txt");
        report(2, 1, QString(), "/sel/a/b/c");
        report(2, 1, QString(), "/sel/a/b");
        QCOMPARE(m_engine->Parts().Intake().WaitingFolderAdds(), 2);
        QCOMPARE(m_engine->Parts().Intake().WaitingFileAdds(), 1);
        QCOMPARE(snAlready(), 50);
        report(2, 1, QString(), "/sel/a");
        QCOMPARE(snAlready(), 51);
        // The drain must take folders before files and parents before children, because each child
        // needs the key its parent gets when it is recorded. The numbers follow as b 52, c 53 and
        // f.txt 54.
        m_engine->Parts().Intake().DrainQueuedChanges();
        QCOMPARE(m_engine->Parts().Intake().WaitingFolderAdds() + m_engine->Parts().Intake().WaitingFileAdds(), 0);
        QCOMPARE(textOf("SELECT group_concat(c_name||c_sn, ',') FROM (SELECT c_name, c_sn FROM TSyncFolders WHERE "
                        "c_sn > 50 ORDER BY c_sn)"),
                 QStringLiteral("a51,b52,c53"));
        // Each one under its parent's new temporary id, the file last.
        QCOMPARE(textOf("SELECT count(*) FROM TSyncFolders c JOIN TSyncFolders p ON c.c_pid = p.folder_id WHERE "
                        "c.c_name IN ('b', 'c')"),
                 QStringLiteral("2"));
        // The level 5 counts sel, a, b, c and the file itself.
        QCOMPARE(textOf("SELECT f.c_sn||'/'||p.c_name||'/'||f.c_level FROM TSyncFiles f JOIN TSyncFolders p ON "
                        "f.c_pid = p.folder_id WHERE f.c_name = 'f.txt'"),
                 QStringLiteral("54/c/5"));
    }

    void waitingAdditionsObeyTheSelection()
    {
        seedTree();
        // A file whose folder gets its path key only later, in a folder
        // that is not selected: it never becomes a record.
        QVERIFY(QDir().mkpath(m_root + "/off/late"));
        touch(m_root + "/off/late/x.txt");
        report(1, 1, QString(), "/off/late/x.txt");
        QCOMPARE(m_engine->Parts().Intake().WaitingFileAdds(), 1);
        // Now the parent can be found, so the waiting file can be judged. As the folder is not
        // visible, the drain drops it, and only y.txt is left in the queue.
        addFolder(QStringLiteral("201"), QStringLiteral("late"), QStringLiteral("200"), QStringLiteral(":/off/late"));
        state(QStringLiteral("201"), 2, 0);
        // A waiting addition whose parent never gets a key stays.
        QVERIFY(QDir().mkpath(m_root + "/nowhere"));
        touch(m_root + "/nowhere/y.txt");
        report(1, 1, QString(), "/nowhere/y.txt");
        LogCapture log;
        m_engine->Parts().Intake().DrainQueuedChanges();
        // The second drain shows that an addition without a parent is neither given up nor
        // recorded after repeated cycles.
        m_engine->Parts().Intake().DrainQueuedChanges();
        QCOMPARE(intOf(QStringLiteral("SELECT count(*) FROM TSyncFiles WHERE c_name = 'x.txt'")), 0);
        QCOMPARE(m_engine->Parts().Intake().WaitingFileAdds(), 1);
        QCOMPARE(snAlready(), 50);
        QVERIFY(log.hasPrefix(QStringLiteral("消耗时间: ")));
    }

    // No change is ever written without a real change number: while the
    // sequence row cannot be read, changes wait in order.
    void changesWaitForTheSequenceRow()
    {
        seedTree();
        touch(m_root + "/sel/new.txt");
        // Renaming the table makes reading the sequence fail without losing its content, and
        // renaming it back lets the same numbers go on from 50.
        QVERIFY(m_runner->ExecSql(QStringLiteral("ALTER TABLE SyncGroupsSN RENAME TO SyncGroupsSN_away")));
        LogCapture log;
        report(1, 1, QString(), "/sel/new.txt");
        // This rename concerns a file that has no record yet. It makes sense only after the
        // addition before it, which is why the changes have to keep their order while they wait.
        report(1, 4, "/sel/new.txt", "/sel/new2.txt");
        report(1, 5, QString(), "/sel/a.txt");
        QVERIFY(log.hasPrefix(QStringLiteral("11.19 重大错误")));
        QCOMPARE(m_engine->Parts().Intake().ChangesWaitingForSerial(), 3);
        QCOMPARE(fileRows(), 6);
        QCOMPARE(intOf(QStringLiteral("SELECT count(*) FROM TSyncFiles WHERE c_sn < 0")), 0);
        // A drain while the table is still away must leave the queue as it was, with all three
        // changes in it.
        m_engine->Parts().Intake().DrainQueuedChanges();
        QCOMPARE(m_engine->Parts().Intake().ChangesWaitingForSerial(), 3);
        QVERIFY(m_runner->ExecSql(QStringLiteral("ALTER TABLE SyncGroupsSN_away RENAME TO SyncGroupsSN")));
        m_engine->Parts().Intake().DrainQueuedChanges();
        QCOMPARE(m_engine->Parts().Intake().ChangesWaitingForSerial(), 0);
        // Recorded in their order: added, renamed, then the edit.
        QCOMPARE(textOf("SELECT c_name||'/'||c_sn FROM TSyncFiles WHERE file_id LIKE 'client_temp_FileId_%' AND "
                        "c_name LIKE 'new%'"),
                 QStringLiteral("new2.txt/52"));
        QCOMPARE(textOf("SELECT c_edit||'/'||c_sn FROM TSyncFiles WHERE file_id = 'f1'"), QStringLiteral("1/53"));
    }

    // The changes of a burst are written in one transaction: a statement
    // that fails in the last of them takes back the whole burst (rows and
    // change numbers), and the next cycle takes it in again, in order.
    void failedStatementTakesBackTheBurst()
    {
        seedTree();
        batchingEngine();
        touch(m_root + "/sel/n1.txt");
        touch(m_root + "/sel/n2.txt");
        touch(m_root + "/sel/n3.txt");
        report(1, 1, QString(), "/sel/n1.txt");
        report(1, 1, QString(), "/sel/n2.txt");
        // Armed only around the third report, so the first two have already written their rows
        // into the open batch. The call with -1 switches the failure off again before the checks
        // run statements of their own.
        SqlRunner::failStatementAfter(1);
        report(1, 1, QString(), "/sel/n3.txt");
        SqlRunner::failStatementAfter(-1);
        // All three wait, not just the one that failed: the first two lost their rows in the
        // rollback and must be written again.
        QCOMPARE(m_engine->Parts().Intake().ChangesWaitingForSerial(), 3);
        QCOMPARE(fileRows(), 6);
        QCOMPARE(snAlready(), 50);
        // A change reported meanwhile queues behind them.
        report(1, 5, QString(), "/sel/a.txt");
        QCOMPARE(fileRows(), 6);
        m_engine->Parts().Intake().DrainQueuedChanges();
        QCOMPARE(m_engine->Parts().Intake().ChangesWaitingForSerial(), 0);
        QCOMPARE(changedSince50(), QStringLiteral("n1.txt/1,n2.txt/1,n3.txt/1,a.txt/1"));
        QCOMPARE(textOf("SELECT group_concat(c_sn, ',') FROM (SELECT c_sn FROM TSyncFiles WHERE c_sn > 50 "
                        "ORDER BY c_sn)"),
                 QStringLiteral("51,52,53,54"));
        QCOMPARE(snAlready(), 54);
    }

    // A burst that answers the engine's own work (its swap of two names
    // through a third, a file it replaced) beside the user's changes; each
    // statement of the burst fails in turn. Whatever failed, the next cycle
    // ends in the same records as a burst that went through: the swap and
    // the replaced file are recognised again (the notes the rolled-back
    // batch had used are back) and only the user's changes get change
    // numbers.
    void rolledBackBurstRecognisesOwnWorkAgain()
    {
        const qint64 failedAtStart = SqlRunner::failedStatementsOnThisThread();
        int failedRuns = 0;
        // Run k makes a later statement of the burst fail than the run before. The loop ends with
        // the first run in which nothing failed, which means that k has passed the burst's last
        // statement and every earlier one has had its turn.
        for (int k = 0;; ++k) {
            // The framework calls init() once per test, but each run needs an untouched store,
            // disk and engine, so both are called here by hand.
            cleanup();
            init();
            seedTree();
            addFile(QStringLiteral("f6"), QStringLiteral("b.txt"), QStringLiteral("100"));
            touch(m_root + "/sel/b.txt");
            batchingEngine();
            struct Step {
                QString id, from, to;
            };
            const QList<Step> swap{ { "f1", "a.txt", "t~.txt" }, { "f6", "b.txt", "a.txt" }, { "f1", "t~.txt", "b.txt" } };
            for (const Step& st : swap) {
                QVERIFY(m_engine->Parts().Paths().Rename_Local_File(QStringLiteral("100"), st.from, st.to));
                QVERIFY(store().files().Update_TSyncFiles_c_name(st.to, st.id, kUser, kGroup));
            }
            touch(m_root + "/sel/n1.txt");
            touch(m_root + "/sel/sub/c.txt", "edited");

            // The counter is compared before and after the reports, and this difference decides
            // whether the run counted as failed. The setup lies before it, so a failure there
            // would not be taken for one of the burst.
            const qint64 failedBefore = SqlRunner::failedStatementsOnThisThread();
            SqlRunner::failStatementAfter(k);
            // Six reports follow. Three are echoes of the swap, and the edit of e.txt is covered
            // by its download mark of 11. That leaves n1.txt and c.txt as the user's own, which
            // take numbers 51 and 52 however often the burst is written.
            for (const Step& st : swap)
                report(1, 4, "/sel/" + st.from, "/sel/" + st.to);
            report(1, 5, QString(), "/sel/e.txt");
            report(1, 1, QString(), "/sel/n1.txt");
            report(1, 5, QString(), "/sel/sub/c.txt");
            SqlRunner::failStatementAfter(-1);
            const bool failed = SqlRunner::failedStatementsOnThisThread() != failedBefore;
            // Needed in both outcomes: it takes a rolled-back burst in again, and it closes the
            // batch of a burst that went through.
            m_engine->Parts().Intake().DrainQueuedChanges();

            const QByteArray at = "statement " + QByteArray::number(k);
            QVERIFY2(!m_engine->Parts().Intake().ChangesWaitingForSerial(), at);
            QVERIFY2(changedSince50() == QStringLiteral("n1.txt/1,c.txt/1"), at + ": " + changedSince50().toUtf8());
            QCOMPARE(snAlready(), 52);
            QCOMPARE(textOf("SELECT group_concat(file_id||'='||c_name, ',') FROM (SELECT file_id, c_name FROM TSyncFiles "
                            "WHERE file_id IN ('f1', 'f6') ORDER BY file_id)"),
                     QStringLiteral("f1=b.txt,f6=a.txt"));
            // The download mark must have been used exactly once. If it stayed used after a
            // rollback, the second pass would record e.txt as an edit by the user.
            QCOMPARE(textOf("SELECT c_edit||'/'||c_edit_down||'/'||c_sn FROM TSyncFiles WHERE file_id = 'f2'"),
                     QStringLiteral("2/10/1"));
            // No note may remain either, since a leftover one could swallow a later rename by the
            // user.
            QCOMPARE(m_engine->Parts().Writes().NotedRenames(), 0);
            if (!failed)
                break;
            ++failedRuns;
        }
        // The injection really reached the burst: each report runs at least
        // one statement of its own.
        QVERIFY(failedRuns >= 6);
        // One failed statement per failed run: the injected one. A larger count would mean that
        // other statements failed without being noticed.
        QVERIFY(SqlRunner::failedStatementsOnThisThread() - failedAtStart == failedRuns);
    }

    // ---- offline changes ------------------------------------------------------------

    // Changes made while nothing watched (a new folder tree with a file, a
    // rename, an edit, a selected folder tree removed), found by the checker
    // and fed one per tick: folders added, files added, files edited,
    // folders deleted, files deleted, parents first.
    void offlineChangesArriveInTheFixedOrder()
    {
        seedTree();
        // These two folders get rows but are never created on the disk, which is how the removed
        // tree looks to the checker.
        addFolder(QStringLiteral("102"), QStringLiteral("deep"), QStringLiteral("100"), QStringLiteral(":/sel/deep"));
        addFolder(QStringLiteral("103"), QStringLiteral("inner"), QStringLiteral("102"),
                  QStringLiteral(":/sel/deep/inner"));
        for (const char* id : { "102", "103" }) {
            state(QString::fromLatin1(id), 1, 1);
            state(QString::fromLatin1(id), 2, 1);
        }
        addFile(QStringLiteral("f6"), QStringLiteral("d.txt"), QStringLiteral("103"));
        // The recorded time of sub/c.txt differs from the file's: an edit.
        QVERIFY(m_runner->ExecSql(QStringLiteral("UPDATE TSyncFiles SET c_last_modify_time = 1000 WHERE file_id = 'f5'")));
        QVERIFY(QDir().mkpath(m_root + "/sel/a/b"));
        touch(m_root + "/sel/a/b/c.txt");
        // A rename made while nothing watched leaves no trace of its own. The checker sees a
        // missing a.txt and an unknown z.txt, so it arrives as one deletion and one addition.
        QVERIFY(QFile::rename(m_root + "/sel/a.txt", m_root + "/sel/z.txt"));

        startEngine();
        // Checker and engine share the board. The signals carry only the key, and the request and
        // the result themselves are picked up from there.
        MyThreadCheckFile checker(m_board, ZelSettings());
        connect(m_engine.get(), &MySyncThread::sig_CheckFile, &checker, &MyThreadCheckFile::slot_CheckFile);
        connect(&checker, &MyThreadCheckFile::sig_CheckFile_Complete, m_engine.get(),
                &MySyncThread::slot_CheckFile_Complete);
        LogCapture log;
        m_engine->slot_From_myWindow(SyncCmd_SelectionSettled);
        // Nine numbers: a, b, z.txt and the new c.txt, the edit of sub/c.txt, then deep, inner,
        // d.txt and a.txt. The entry for gone.txt takes none.
        QTRY_COMPARE(snAlready(), 59);
        QTRY_VERIFY(!m_engine->Parts().Intake().IsCheckFeedRunning());
        QVERIFY(log.has(QStringLiteral("1.7 次数")));

        QStringList fed;
        for (const QString& line : log.lines()) {
            // The two spaces after the number matter, as other lines of the same number have one.
            // The root is a temporary path and is replaced by "~" so that the list can be written
            // down.
            if (line.startsWith(QLatin1String("12.22  ")))
                fed << QString(line).replace(m_root, QStringLiteral("~"));
        }
        // Inside a group the shallower path comes first, so z.txt precedes a/b/c.txt. For the
        // removed tree only its top folder is fed; inner and d.txt are marked through the
        // recursive deletion, so eight entries lead to nine records.
        QCOMPARE(fed, (QStringList{ QStringLiteral("12.22  Dir Add:~/sel/a"), QStringLiteral("12.22  Dir Add:~/sel/a/b"),
                                    QStringLiteral("12.22  File Add:~/sel/z.txt"),
                                    QStringLiteral("12.22  File Add:~/sel/a/b/c.txt"),
                                    QStringLiteral("12.22  File Edit:~/sel/sub/c.txt"),
                                    QStringLiteral("12.22  Dir Delete:~/sel/deep"),
                                    QStringLiteral("12.22  file Delete:~/sel/a.txt"),
                                    QStringLiteral("12.22  file Delete:~/sel/gone.txt") }));
        // Recorded by the live rules: new items under temporary ids, the
        // removed tree and the renamed file's old name marked deleted, the
        // row already deleted left alone; the live path's "1.19" lines are
        // not written.
        QCOMPARE(changedSince50(),
                 QStringLiteral("a/1,b/1,z.txt/1,c.txt/1,c.txt/1,deep/2,inner/2,d.txt/2,a.txt/2"));
        QCOMPARE(textOf("SELECT c_edit FROM TSyncFiles WHERE file_id = 'f5'"), QStringLiteral("1"));
        // Two files are called c.txt now. The temporary id picks the new one, and its parent must
        // be the new folder b.
        QCOMPARE(textOf("SELECT p.c_name FROM TSyncFiles f JOIN TSyncFolders p ON f.c_pid = p.folder_id WHERE "
                        "f.file_id LIKE 'client_temp_FileId_%' AND f.c_name = 'c.txt'"),
                 QStringLiteral("b"));
        QVERIFY(!log.hasPrefix(QStringLiteral("1.19 ")));
        QCOMPARE(m_engine->Parts().Intake().CheckEntriesLeft(), 0);
    }

    // A result that does not belong to the engine's user, group and root
    // feeds nothing.
    void offlineResultOfAnotherSpace_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("group");
        QTest::addColumn<QString>("root");
        QTest::addColumn<QString>("line");
        QTest::newRow("another user") << "u2002" << QString::number(kGroup) << m_root
                                      << "12.22 用户id 不匹配: u1001   u2002";
        QTest::newRow("another group") << kUser << "8" << m_root << "12.22 用户 groupNum 不匹配: 7   8";
        QTest::newRow("another root") << kUser << QString::number(kGroup) << m_root + "/sel"
                                      << "12.22 用户 根目录 不匹配: " + m_root + "   " + m_root + "/sel";
    }
    void offlineResultOfAnotherSpace()
    {
        QFETCH(QString, user);
        QFETCH(QString, group);
        QFETCH(QString, root);
        QFETCH(QString, line);
        seedTree();
        startEngine();
        // The result is filed under the right key in each case, so the engine finds it. The
        // refusal has to come from comparing the labels inside the result.
        m_board->SetResult(m_key, resultOf({ "/sel/n1.txt" }, user, group, root));
        LogCapture log;
        m_engine->slot_CheckFile_Complete(m_key);
        QVERIFY2(log.has(line), qPrintable(log.lines().join('\n')));
        QVERIFY(!m_engine->Parts().Intake().IsCheckFeedRunning());
        // The entry is still there, so the result was refused before anything was taken out of it.
        QCOMPARE(m_engine->Parts().Intake().CheckEntriesLeft(), 1);
        QCOMPARE(snAlready(), 50);
    }

    // The cloud folder moved while the feed runs: it stops at the next
    // tick and the rest is not fed. A completion without a result changes
    // nothing.
    void offlineFeedStopsWhenTheRootChanges()
    {
        seedTree();
        // A slower tick than usual, so that the folder can be moved while some of the five files
        // are still to be fed.
        startEngine(40);
        LogCapture log;
        m_engine->slot_CheckFile_Complete(QStringLiteral("u99997"));
        QVERIFY(log.has(QStringLiteral("12.22  这是不可能的12131:  key:u99997")));
        QVERIFY(!m_engine->Parts().Intake().IsCheckFeedRunning());

        m_board->SetResult(m_key, resultOf({ "/sel/n1.txt", "/sel/n2.txt", "/sel/n3.txt", "/sel/n4.txt",
                                             "/sel/n5.txt" }));
        m_engine->slot_CheckFile_Complete(m_key);
        QVERIFY(m_engine->Parts().Intake().IsCheckFeedRunning());
        // Waits for the first recorded file, which proves that the feed was under way when the
        // root changes.
        QTRY_VERIFY(snAlready() > 50);
        setCloudFolder(m_root + QStringLiteral("2"));
        m_engine->slot_From_myWindow(SyncCmd_RootMoved);
        // No event loop runs between the last wait and this line, so no tick can take another
        // entry and the number is still right when it is compared below.
        const int left = m_engine->Parts().Intake().CheckEntriesLeft();
        QVERIFY(left >= 1);
        QTRY_VERIFY(!m_engine->Parts().Intake().IsCheckFeedRunning());
        QVERIFY(log.hasPrefix(QStringLiteral("12.22 用户 根目录 不匹配: ")));
        QCOMPARE(m_engine->Parts().Intake().CheckEntriesLeft(), left);
        // Each file that was fed took one number. If two were fed, three are left and the sequence
        // stands at 50 + 5 - 3 = 52.
        QCOMPARE(snAlready(), 50 + 5 - left);
    }

    // Each request is rebuilt from the tables and replaces the key's last
    // one; the check is asked for after the delay. Records that cannot be
    // read leave the last request and ask for nothing.
    void checkRequestFromTheRecords()
    {
        seedTree();
        startEngine();
        QSignalSpy asked(m_engine.get(), &MySyncThread::sig_CheckFile);
        m_engine->slot_From_myWindow(SyncCmd_SelectionSettled);
        // Added between the two commands, so only a request rebuilt for the second one can contain
        // it.
        addFile(QStringLiteral("f9"), QStringLiteral("late.txt"), QStringLiteral("101"));
        m_engine->slot_From_myWindow(SyncCmd_SelectionSettled);
        QTRY_COMPARE(asked.count(), 2);
        QCOMPARE(asked.at(0).at(0).toString(), m_key);
        CheckFile_Info info;
        QVERIFY(m_board->GetInfo(m_key, info));
        QCOMPARE(info.m_strUserNum, kUser);
        QCOMPARE(info.m_strGroupNum, QString::number(kGroup));
        QCOMPARE(info.m_strRootPath, m_root);
        // The six seeded files and f9. Files marked deleted are part of the request too, since
        // gone.txt is among them.
        QCOMPARE(info.m_map_Files.size(), 7);
        QCOMPARE(info.m_map_Files.value("f9").c_pid, QStringLiteral("101"));
        // The root has no folder record and is missing here, but it does have a path entry under
        // "0". The paths in the request have lost the colon of the stored keys.
        QCOMPARE(info.m_map_Folders.keys(), (QStringList{ "100", "101", "200" }));
        QCOMPARE(info.m_map_FolderPath.value("0"), QStringLiteral("/"));
        QCOMPARE(info.m_map_FolderPath.value("101"), QStringLiteral("/sel/sub"));

        // Makes the folder records unreadable for the engine's connection as well, as both open
        // the same file. The file added next can still be written, and it would turn the count
        // into 8 if a partly read request replaced the last one.
        QVERIFY(m_runner->ExecSql(QStringLiteral("ALTER TABLE TSyncFolders RENAME TO TSyncFolders_away")));
        addFile(QStringLiteral("f10"), QStringLiteral("later.txt"), QStringLiteral("101"));
        LogCapture log;
        m_engine->slot_From_myWindow(SyncCmd_SelectionSettled);
        QVERIFY(m_runner->ExecSql(QStringLiteral("ALTER TABLE TSyncFolders_away RENAME TO TSyncFolders")));
        QVERIFY(log.hasPrefix(QStringLiteral("12.22 记录读取失败")));
        QVERIFY(m_board->GetInfo(m_key, info));
        QCOMPARE(info.m_map_Files.size(), 7);
    }

    // ---- rows for the recent-operations list -------------------------------------------

    // Rows leave one per tick in their order, each with the user's group;
    // a row queued while the timer runs follows the others; the timer stops
    // once the queue is empty.
    void operationRowsOnePerTick()
    {
        startEngine();
        QStringList sent;
        QList<int> waiting;
        // The receiver is declared after the two lists the lambda writes to, so it is destroyed
        // first and the connection ends while they still exist.
        QObject receiver;
        connect(m_engine.get(), &MySyncThread::sig_FileChange_Tomywindow, &receiver, [&](const listItemMes& row) {
            sent << row.m_strFileName + QLatin1Char('/') + row.m_strGroupNum;
            // Read before r4 is queued. After r1 two rows wait, then r4 makes it three, so r2
            // leaves two behind, r3 one and r4 none, which gives 2, 2, 1, 0.
            waiting << m_engine->ListRowsWaiting();
            if (sent.size() == 1) {
                listItemMes late;
                late.m_strFileName = QStringLiteral("r4");
                m_engine->Parts().ListRows().QueueListItemMes(late);
            }
        });
        for (const char* name : { "r1", "r2", "r3" }) {
            listItemMes row;
            row.m_strFileName = QString::fromLatin1(name);
            // A group already filled in is overwritten by the engine, so this row must arrive with
            // 7 as well.
            if (row.m_strFileName == QLatin1String("r2"))
                row.m_strGroupNum = QStringLiteral("99");
            m_engine->Parts().ListRows().QueueListItemMes(row);
        }
        // Queuing alone sends nothing. The rows leave on timer ticks, which need the event loop
        // that the next wait runs.
        QCOMPARE(m_engine->ListRowsWaiting(), 3);
        QVERIFY(sent.isEmpty());
        QTRY_COMPARE(sent.size(), 4);
        QCOMPARE(sent, (QStringList{ "r1/7", "r2/7", "r3/7", "r4/7" }));
        QCOMPARE(waiting, (QList<int>{ 2, 2, 1, 0 }));
        QVERIFY(!m_engine->IsListTimerActive());
    }

    // ---- local names -------------------------------------------------------------

    void localExists()
    {
        addFolder(QStringLiteral("100"), QStringLiteral("d"), QStringLiteral("0"), QStringLiteral(":/d"));
        QVERIFY(QDir().mkpath(m_root + "/d/sub"));
        touch(m_root + "/d/f.txt");
        touch(m_root + "/top.txt");
        // Both checks ask whether the name is taken by anything at all, since a file and a folder
        // cannot share a name in one place.
        QVERIFY(m_engine->Parts().Paths().LocalDirExists(QStringLiteral("100"), QStringLiteral("sub")));
        QVERIFY(m_engine->Parts().Paths().LocalDirExists(QStringLiteral("100"), QStringLiteral("f.txt")));   // a file counts
        QVERIFY(m_engine->Parts().Paths().LocalFileExists(QStringLiteral("100"), QStringLiteral("sub")));    // a folder counts
        QVERIFY(!m_engine->Parts().Paths().LocalFileExists(QStringLiteral("100"), QStringLiteral("none")));
        QVERIFY(m_engine->Parts().Paths().LocalFileExists(QStringLiteral("0"), QStringLiteral("top.txt")));
        // An unknown folder is looked for in the root.
        QVERIFY(m_engine->Parts().Paths().LocalFileExists(QStringLiteral("999"), QStringLiteral("top.txt")));
        // Names that would leave the folder count as taken and touch nothing.
        QVERIFY(m_engine->Parts().Paths().LocalDirExists(QStringLiteral("100"), QStringLiteral("..")));
        QVERIFY(m_engine->Parts().Paths().LocalDirExists(QStringLiteral("100"), QStringLiteral("../../x")));
    }

    void freeTempNames()
    {
        addFolder(QStringLiteral("100"), QStringLiteral("d"), QStringLiteral("0"), QStringLiteral(":/d"));
        // Three parts: 100..998, 000..998, 100..998.
        const QString n = QStringLiteral("([1-9]\\d{2})(\\d{3})([1-9]\\d{2})");
        struct Case { bool folder; QString name; QString pattern; };
        // A folder gets "temp_" and the digits at its end, while a file gets "_temp" before its
        // last suffix, so report.final.txt becomes something like report.final_temp123045678.txt.
        // A slash is replaced by an underscore, and ".." shrinks to one.
        const QList<Case> cases = {
            { true, "Photos", "^Photostemp_" + n + "$" },
            { false, "report.final.txt", "^report\\.final_temp" + n + "\\.txt$" },
            { false, "Makefile", "^Makefile_temp" + n + "$" },
            { false, "a/b.txt", "^a_b_temp" + n + "\\.txt$" },   // never a path
            { true, "..", "^_temp_" + n + "$" },
        };
        for (const Case& c : cases) {
            // The digits differ from call to call, so each name is tried twenty times to cover
            // more than one draw.
            for (int i = 0; i < 20; ++i) {
                QString temp;
                if (c.folder)
                    m_engine->Parts().Paths().FreeTempDirName(QStringLiteral("100"), c.name, temp);
                else
                    m_engine->Parts().Paths().FreeTempFileName(QStringLiteral("100"), c.name, temp);
                const QRegularExpressionMatch m = QRegularExpression(c.pattern).match(temp);
                QVERIFY2(m.hasMatch(), qPrintable(temp));
                // The pattern would also accept 999, so the upper bound of each part is checked
                // separately.
                QVERIFY(m.captured(1).toInt() <= 998 && m.captured(2).toInt() <= 998 && m.captured(3).toInt() <= 998);
                QVERIFY(!QFileInfo::exists(m_root + "/d/" + temp));
            }
        }
    }

    void uniqueLocalName()
    {
        const QString c = m_root + QStringLiteral("/conflict");
        // A folder with a dot in its name tells whether the suffix is looked for in the last part
        // only. For d.1/notes the number goes to the end, not in front of ".1".
        QVERIFY(QDir().mkpath(c + "/d.1"));
        touch(c + "/x.txt");
        touch(c + "/y.txt");
        touch(c + "/y(1).txt");
        touch(c + "/Makefile");
        touch(c + "/d.1/notes");
        struct Case { QString in; QString out; };
        const QList<Case> cases = {
            { c + "/free.txt", c + "/free.txt" },
            { c + "//x.txt", c + "/x(1).txt" },
            { c + "/y.txt", c + "/y(2).txt" },
            { c + "/Makefile", c + "/Makefile(1)" },
            { c + "/d.1/notes", c + "/d.1/notes(1)" },
            { c + "/d.1", c + "/d(1).1" },
        };
        // The number is the first free one: y.txt and y(1).txt exist, so y.txt becomes y(2).txt. A
        // free name comes back unchanged, and a doubled slash is reduced to one. An existing
        // folder is treated like a file with a suffix, so d.1 becomes d(1).1.
        for (const Case& k : cases)
            QCOMPARE(LocalPaths::UniqueLocalName(k.in), k.out);
    }
};

// Provides an application object without a GUI, which is enough for the timers and the QTRY waits.
// The moc file is included below because the Q_OBJECT class is defined in this source file and not
// in a header.
QTEST_GUILESS_MAIN(TestSyncIntake)
#include "test_sync_intake.moc"
