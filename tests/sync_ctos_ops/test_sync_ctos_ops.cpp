// The rename, move, move-and-rename and empty-folder deletion requests of the
// personal engine and their replies, driven directly on an engine over a
// temporary store and cloud folder: reply texts go to the handlers, and the
// disk, the records, the stored paths, the staged rows and the list rows are
// checked. The builders' bodies are then answered by the dev service (its
// routes called in-process) and both sides compared.

#include "DevSeed.h"
#include "DevService.h"
#include "core/GlobalData.h"
#include "core/ZelConfig.h"
#include "core/ZelMetaTypes.h"
#include "core/ZelSession.h"
#include "store/MyDatabase.h"
#include "store/SqlRunner.h"
#include "store/SqlStore.h"
#include "sync/common/SyncSpace.h"
#include "sync/personal/CtoSNameSettling.h"
#include "sync/personal/CtoSRequests.h"
#include "sync/personal/MySyncThread.h"
#include "ui/main/EngineComposition.h"

#include "fixtures/SyncStoreFixture.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <memory>

namespace {

using SyncStoreFixture::writeFile;

const QString kUser = QStringLiteral("u4004");
const int kGroup = 7;

QString reply(int status, const QJsonObject& entity)
{
    QJsonObject o{ { "status_code", status }, { "message", status == 200 ? "ok" : "refused" }, { "entity", entity } };
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

// Every path below a folder, relative to it, sorted (folders end with "/").
QStringList treeOf(const QString& root)
{
    QStringList out;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString p = it.next();
        out << p.mid(root.size() + 1) + (QFileInfo(p).isDir() ? QStringLiteral("/") : QString());
    }
    out.sort();
    return out;
}

// A move or delete context as the passes fill it.
Sync_FileOpInfo fileOp(const QString& action, const QString& target, const QString& item, int kind,
                       const QString& name, const QString& oldParent, const QString& parent = QString())
{
    Sync_FileOpInfo info;
    info.m_strAction = action;
    info.m_strTargetNumber = target;
    info.m_strItemNumber = item;
    info.m_nKind = kind;
    info.m_strName = name;
    info.m_strOldParent = oldParent;
    info.m_strParent = parent;
    return info;
}

// A move-and-rename context as the passes fill it (kind 1 a folder).
Sync_MoveRenameInfo moveRenameOp(int kind, int group, const QString& target, const QString& item,
                                 const QString& newName)
{
    Sync_MoveRenameInfo info;
    info.m_nKind = kind;
    info.m_nGroupNum = group;
    info.m_strAction = kind == 1 ? "move_rename_folder" : "move_rename_file";
    info.m_strTarget = target;
    info.m_strItemNumber = item;
    info.m_strTypeWord = kind == 1 ? "folder" : "file";
    info.m_strNewName = newName;
    return info;
}

} // namespace

class TestSyncCtoSOps : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_tmp;
    std::shared_ptr<SqlStore> m_db;
    const SqlRunner* m_runner = nullptr;
    ZelSession m_session;
    std::unique_ptr<MySyncThread> m_engine;
    // The space the request part serves, and the part itself with the name
    // settling it uses, built over the engine's store.
    SyncSpace m_space;
    std::unique_ptr<CtoSNameSettling> m_naming;
    std::unique_ptr<CtoSRequests> m_requests;
    QString m_cloud;
    QString m_user = kUser;
    int m_group = kGroup;

    PersonalSyncStore& store() { return m_engine->Store(); }
    QString local(const QString& rel) const { return m_cloud + QLatin1Char('/') + rel; }

    void newEngine()
    {
        EngineContext context;
        context.store = m_db;
        context.session = &m_session;
        m_requests.reset();
        m_naming.reset();
        m_engine = std::make_unique<MySyncThread>(
            context, EngineComposition(MyDatabase::instance(), GlobalData::instance()).personalShared());
        m_space.user = m_user;
        m_space.group = m_group;
        m_space.root = m_cloud;
        store().SetOwnIdentity(m_user, m_group);
        store().SetSyncRoot(m_cloud);
        QVERIFY(store().serials().Load_SyncGroupsSN(m_user, m_group));
        // The requests go out with no reply handler: the cases hand each
        // answer to the reply handlers themselves.
        m_naming = std::make_unique<CtoSNameSettling>(store(), m_space, *m_engine);
        m_requests = std::make_unique<CtoSRequests>(store(), m_space, m_space, *m_naming, *m_engine);
    }
    void resetAll(const QString& user, int group)
    {
        QVERIFY(m_runner->ExecSql(QStringLiteral("BEGIN")));
        for (const QString& t : MyDatabase::TableNames()) {
            if (t != QLatin1String("TZelVersion"))
                QVERIFY(m_runner->ExecSql(QStringLiteral("DELETE FROM %1").arg(t)));
        }
        QVERIFY(m_runner->ExecSql(QStringLiteral("COMMIT")));
        QDir(m_tmp.path() + QStringLiteral("/home")).removeRecursively();
        QVERIFY(QDir().mkpath(m_cloud));
        m_user = user;
        m_group = group;
        AccountInfo account;
        account.m_strUserNum = user;
        account.m_nUserGroupId = group;
        m_session.setAccount(account);
        newEngine();
    }

    QString textOf(const QString& sql, const QVariantList& binds = {})
    {
        QString value;
        int rows = 0;
        if (!m_runner->QuerySqlText(sql, value, rows, binds))
            return QStringLiteral("<unreadable>");
        return rows ? value : QStringLiteral("<none>");
    }
    int intOf(const QString& sql, const QVariantList& binds = {})
    {
        int value = -12345;
        int rows = 0;
        if (!m_runner->QuerySqlInt(sql, value, rows, binds) || rows == 0)
            return -12345;
        return value;
    }
    QString fileCol(const QString& id, const char* col)
    {
        return textOf(QStringLiteral("SELECT %1 FROM TSyncFiles WHERE file_id = ?").arg(QLatin1String(col)), { id });
    }
    QString folderCol(const QString& id, const char* col)
    {
        return textOf(QStringLiteral("SELECT %1 FROM TSyncFolders WHERE folder_id = ?").arg(QLatin1String(col)),
                      { id });
    }
    QString mapPath(const QString& id)
    {
        return textOf(QStringLiteral("SELECT path FROM TSync_Folder_IdPath_Map WHERE folder_id = ?"), { id });
    }
    int countOf(const QString& table, const QString& idColumn, const QString& id)
    {
        return intOf(QStringLiteral("SELECT count(*) FROM %1 WHERE %2 = ?").arg(table, idColumn), { id });
    }
    int stagedFiles(const QString& id) { return countOf(QStringLiteral("TSync_file_tempForClient_CtoS"), "file_id", id); }
    int stagedFolders(const QString& id)
    {
        return countOf(QStringLiteral("TSync_folder_tempForClient_CtoS"), "folder_id", id);
    }

    // A recorded folder on disk: name on both sides, stored path rel.
    void folder(const QString& id, const QString& name, const QString& pid, const QString& rel)
    {
        SyncFolder_Info f = SyncStoreFixture::folderRow(id, name, pid);
        f.s_level = rel.count(QLatin1Char('/'));
        QVERIFY(store().folders().Replace_TSyncFolders(f, m_user, m_group));
        QVERIFY(store().folderMap().Replace_TSync_Folder_IdPath_Map(id, QLatin1Char(':') + rel, m_user, m_group));
        QVERIFY(store().states().Replace_TPersonalSyncFolderState(id, 1, 2, m_user, m_group));
        QVERIFY(QDir().mkpath(local(rel)));
    }
    // A folder changed locally (name and/or parent) and staged: disk and
    // stored path already show the local side, as the intake leaves them.
    void changedFolder(const QString& id, const QString& cName, const QString& cPid, const QString& sName,
                       const QString& sPid, const QString& rel)
    {
        folder(id, cName, cPid, rel);
        QVERIFY(m_runner->ExecSql(QStringLiteral("UPDATE TSyncFolders SET s_name = ?, s_pid = ?, c_sn = 3 WHERE "
                                                 "folder_id = ?"),
                                  { sName, sPid, id }));
        QVERIFY(m_runner->ExecSql(
            QStringLiteral("INSERT INTO TSync_folder_tempForClient_CtoS (user_number, folder_id, group_number, "
                           "c_name, c_pid, c_status, s_name, s_pid, s_status, level, c_sn, state) "
                           "VALUES (?, ?, ?, ?, ?, 1, ?, ?, 1, 1, 3, 1)"),
            { m_user, id, m_group, cName, cPid, sName, sPid }));
        QVERIFY(store().serials().Load_SyncGroupsSN(m_user, m_group));
    }
    // A file changed locally and staged (c_edit 1: its content waits too).
    void changedFile(const QString& id, const QString& cName, const QString& cPid, const QString& sName,
                     const QString& sPid, const QString& rel, int c_edit = 2)
    {
        writeFile(local(rel), "content");
        SyncFile_Info f = SyncStoreFixture::fileRow(id, cName, cPid, 3, 1);
        f.s_name = sName;
        f.s_pid = sPid;
        f.s_file_size = f.c_file_size = 7;
        QVERIFY(store().files().Replace_TSyncFiles(f, m_user, m_group));
        QVERIFY(m_runner->ExecSql(
            QStringLiteral("INSERT INTO TSync_file_tempForClient_CtoS (user_number, file_id, group_number, c_name, "
                           "c_pid, c_status, c_version, s_name, s_pid, s_status, s_version, file_size, c_edit, "
                           "level, c_sn, state) VALUES (?, ?, ?, ?, ?, 1, 1, ?, ?, 1, 1, 7, ?, 1, 3, 1)"),
            { m_user, id, m_group, cName, cPid, sName, sPid, c_edit }));
        QVERIFY(store().serials().Load_SyncGroupsSN(m_user, m_group));
    }
    // A present file row without a local file.
    void fileRowOnly(const QString& id, const QString& name, const QString& pid)
    {
        QVERIFY(store().files().Replace_TSyncFiles(SyncStoreFixture::fileRow(id, name, pid), m_user, m_group));
    }
    // The queued list rows as "type name dir".
    QStringList listRows()
    {
        QStringList out;
        QSignalSpy spy(m_engine.get(), &MySyncThread::sig_FileChange_Tomywindow);
        for (int i = 0; i < 20; ++i)
            m_engine->Handle_Sig_mywindow_FileChange();
        for (const QList<QVariant>& args : qAsConst(spy)) {
            const listItemMes m = args.at(0).value<listItemMes>();
            out << QStringLiteral("%1 %2 %3 %4")
                       .arg(m.m_nChangeType)
                       .arg(m.m_strFileName, m.m_strDirPath.mid(m_cloud.size()), m.m_strFileId);
        }
        return out;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        registerZelMetaTypes();
        SyncStoreFixture::openEngineStore(m_tmp.path(), m_db);
        QVERIFY(m_db);
        m_runner = &m_db->runner();
        m_cloud = m_tmp.path() + QStringLiteral("/home/小王的Zel云盘");
    }

    void init()
    {
        resetAll(kUser, kGroup);
        // "A" (10) and "B" (20) in the root.
        folder(QStringLiteral("10"), QStringLiteral("A"), QStringLiteral("0"), QStringLiteral("/A"));
        folder(QStringLiteral("20"), QStringLiteral("B"), QStringLiteral("0"), QStringLiteral("/B"));
    }

    void cleanupTestCase()
    {
        m_requests.reset();
        m_naming.reset();
        m_engine.reset();
        m_db->close();
        MyDatabase::destroyInstance();
    }

    // ---- local renames and temporary names -----------------------------------------

    void localRenames()
    {
        writeFile(local("A/f.txt"));
        QVERIFY(QDir().mkpath(local("A/D")));
        // Anything of the name counts, whatever its kind.
        QVERIFY(m_engine->Parts().Paths().LocalFileExists("10", "D"));
        QVERIFY(m_engine->Parts().Paths().LocalDirExists("10", "f.txt"));
        QVERIFY(!m_engine->Parts().Paths().LocalDirExists("10", "none"));

        // Missing item: false, nothing created.
        QVERIFY(!m_engine->Parts().Paths().Rename_Local_Folder("10", "missing", "X"));
        QVERIFY(!QFileInfo::exists(local("A/X")));
        // A file is not a folder.
        QVERIFY(!m_engine->Parts().Paths().Rename_Local_Folder("10", "f.txt", "g.txt"));
        // The target exists (even an empty folder): false, both stay.
        QVERIFY(QDir().mkpath(local("A/E")));
        QVERIFY(!m_engine->Parts().Paths().Rename_Local_Folder("10", "D", "E"));
        QVERIFY(!m_engine->Parts().Paths().Rename_Local_File("10", "f.txt", "D"));
        // A folder without a stored path is not the root: the root's item of
        // that name stays.
        writeFile(local("f.txt"));
        QVERIFY(!m_engine->Parts().Paths().Rename_Local_File("99", "f.txt", "g.txt"));
        QVERIFY(QFileInfo::exists(local("f.txt")));
        // Names that are not one component.
        QVERIFY(!m_engine->Parts().Paths().Rename_Local_File("10", "f.txt", "../g.txt"));
        QVERIFY(!m_engine->Parts().Paths().Rename_Local_File("10", "f.txt", "x/g.txt"));
        QVERIFY(!m_engine->Parts().Paths().Rename_Local_File("10", "f.txt", ""));
        QCOMPARE(treeOf(m_cloud), QStringList({ "A/", "A/D/", "A/E/", "A/f.txt", "B/", "f.txt" }));

        QVERIFY(m_engine->Parts().Paths().Rename_Local_Folder("10", "D", "D2"));
        QVERIFY(m_engine->Parts().Paths().Rename_Local_File("0", "f.txt", "g.txt"));
        QCOMPARE(treeOf(m_cloud), QStringList({ "A/", "A/D2/", "A/E/", "A/f.txt", "B/", "g.txt" }));
    }

    void tempNames()
    {
        QString t;
        m_engine->Parts().Paths().FreeTempDirName("10", "Photos", t);
        QVERIFY2(QRegularExpression("^Photostemp_[1-9][0-9]{8}$").match(t).hasMatch(), qPrintable(t));
        m_engine->Parts().Paths().FreeTempFileName("10", "report.final.txt", t);
        QVERIFY2(QRegularExpression("^report\\.final_temp[1-9][0-9]{8}\\.txt$").match(t).hasMatch(), qPrintable(t));
        m_engine->Parts().Paths().FreeTempFileName("10", "Makefile", t);
        QVERIFY2(QRegularExpression("^Makefile_temp[1-9][0-9]{8}$").match(t).hasMatch(), qPrintable(t));
    }

    // ---- file rename replies -------------------------------------------------------------

    void fileRename_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("taken");     // "", "row" or "disk": new(1).txt held in A
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("cName");     // pattern of the local name afterwards
        QTest::addColumn<QString>("sName");
        QTest::addColumn<bool>("staged");
        QTest::addColumn<bool>("newSn");
        QTest::addColumn<QString>("listRow");

        auto ok = [](const QString& n, const QString& e, int status = 200, const QString& number = "100") {
            return reply(status, { { "number", number }, { "new_name", n }, { "new_file_ext", e } });
        };
        QTest::newRow("same name") << ok("new", "txt") << "" << 2 << "new\\.txt" << "new.txt" << false << false
                                   << "4 new.txt /A 100";
        QTest::newRow("same name, 5010") << ok("new", "txt", 5010) << "" << 5 << "new\\.txt" << "new.txt" << false
                                         << false << "4 new.txt /A 100";
        // Other names given before: the client takes them, and says so.
        QTest::newRow("other name free") << ok("new(1)", "txt") << "" << 2 << "new\\(1\\)\\.txt" << "new(1).txt"
                                         << false << false << "7 new\\(1\\)\\.txt /A 100";
        QTest::newRow("other name, present row") << ok("new(1)", "txt") << "row" << 2
                                                 << "new\\(1\\)_temp[0-9]{9}\\.txt" << "new(1).txt" << false << true
                                                 << "7 new\\(1\\)_temp[0-9]{9}\\.txt /A 100";
        QTest::newRow("other name, local file") << ok("new(1)", "txt") << "disk" << 2
                                                << "new\\(1\\)_temp[0-9]{9}\\.txt" << "new(1).txt" << false << true
                                                << "7 new\\(1\\)_temp[0-9]{9}\\.txt /A 100";
        QTest::newRow("no extension") << ok("new", "") << "" << 2 << "new" << "new" << false << false << "7 new /A 100";
        QTest::newRow("number differs") << ok("new", "txt", 200, "999") << "" << 2 << "new\\.txt" << "old.txt"
                                        << false << false << "";
        QTest::newRow("parent step") << ok("..", "") << "" << 0 << "new\\.txt" << "old.txt" << true << false << "";
        QTest::newRow("slash") << ok("a/b", "txt") << "" << 0 << "new\\.txt" << "old.txt" << true << false << "";
        QTest::newRow("slash in extension") << ok("x", "/../y") << "" << 0 << "new\\.txt" << "old.txt" << true
                                            << false << "";
        QTest::newRow("backslash") << ok("a\\b", "txt") << "" << 0 << "new\\.txt" << "old.txt" << true << false
                                   << "";
        QTest::newRow("empty") << ok("", "") << "" << 0 << "new\\.txt" << "old.txt" << true << false << "";
        QTest::newRow("token expired") << ok("new", "txt", 4011) << "" << 3 << "new\\.txt" << "old.txt" << true
                                       << false << "";
        QTest::newRow("refused") << ok("new", "txt", 500) << "" << 0 << "new\\.txt" << "old.txt" << true << false
                                 << "";
        QTest::newRow("gone") << ok("new", "txt", 410) << "" << 4 << "new\\.txt" << "old.txt" << true << false
                              << "";
        QTest::newRow("not json") << "<html>" << "" << 1 << "new\\.txt" << "old.txt" << true << false << "";
    }

    void fileRename()
    {
        QFETCH(QString, body);
        QFETCH(QString, taken);
        QFETCH(int, result);
        QFETCH(QString, cName);
        QFETCH(QString, sName);
        QFETCH(bool, staged);
        QFETCH(bool, newSn);
        QFETCH(QString, listRow);

        // old.txt renamed locally to new.txt in A.
        changedFile("100", "new.txt", "10", "old.txt", "10", "A/new.txt");
        if (taken == QLatin1String("row"))
            fileRowOnly("101", "new(1).txt", "10");
        if (taken == QLatin1String("disk"))
            writeFile(local("A/new(1).txt"), "other");
        // Another name is taken only when the service gave it before (the
        // rename that asked for the user's name again); its first answer is
        // covered by fileRenameFirstOtherName.
        if (sName != QLatin1String("old.txt") && sName != QLatin1String("new.txt"))
            QVERIFY(m_runner->ExecSql(QStringLiteral("UPDATE TSyncFiles SET s_name = ? WHERE file_id = '100'"), { sName }));
        const int snBefore = intOf("SELECT c_sn FROM TSyncFiles WHERE file_id = '100'");

        QString error;
        Sync_RenameInfo info;
        info.m_strName = "new.txt";
        info.m_strNumber = "100";
        info.m_nKind = 0;
        info.m_strParent = "10";
        QCOMPARE(m_requests->Handle_Rename(body, error, info), result);
        if (result == 1)
            QVERIFY2(error.startsWith(QStringLiteral("标识5  ")) && error.endsWith(QStringLiteral("解析json文件错误！")),
                     qPrintable(error));

        const QString now = fileCol("100", "c_name");
        QVERIFY2(QRegularExpression("^" + cName + "$").match(now).hasMatch(), qPrintable(now));
        // The local file carries the recorded name, and only it.
        QVERIFY2(QFileInfo(local("A/" + now)).isFile(), qPrintable(now));
        if (now != QLatin1String("new.txt"))
            QVERIFY(!QFileInfo::exists(local("A/new.txt")));
        QCOMPARE(fileCol("100", "s_name"), sName);
        QCOMPARE(stagedFiles("100"), staged ? 1 : 0);
        QCOMPARE(intOf("SELECT c_sn FROM TSyncFiles WHERE file_id = '100'") > snBefore, newSn);
        const QString rows = listRows().join('|');
        QVERIFY2(QRegularExpression("^" + listRow + "$").match(rows).hasMatch(), qPrintable(rows));
        if (taken == QLatin1String("disk"))
            QCOMPARE(SyncStoreFixture::readFile(local("A/new(1).txt")), QByteArray("other"));
    }

    // The local rename fails (the file went away locally): the row keeps its
    // names and the change stays staged.
    void fileRenameLocalFailure()
    {
        changedFile("100", "new.txt", "10", "old.txt", "10", "A/new.txt");
        // The service gave the other name before: the file is to take it.
        QVERIFY(m_runner->ExecSql(QStringLiteral("UPDATE TSyncFiles SET s_name = 'new(1).txt' WHERE file_id = '100'")));
        QVERIFY(QFile::remove(local("A/new.txt")));
        QString error;
        Sync_RenameInfo info{ "new.txt", "100", 0, "10", 0 };
        QCOMPARE(m_requests->Handle_Rename(reply(200, { { "number", "100" }, { "new_name", "new(1)" },
                                                      { "new_file_ext", "txt" } }),
                                         error, info),
                 2);
        QCOMPARE(fileCol("100", "c_name"), QStringLiteral("new.txt"));
        QCOMPARE(fileCol("100", "s_name"), QStringLiteral("new(1).txt"));
        QCOMPARE(stagedFiles("100"), 1);
        QCOMPARE(treeOf(m_cloud), QStringList({ "A/", "B/" }));
    }

    // The first answer with another name renames nothing here: the file and
    // the folder keep the user's names, the service's are recorded, and a new
    // change number asks for the user's names again. No row claims a rename.
    void fileRenameFirstOtherName()
    {
        changedFile("100", "new.txt", "10", "old.txt", "10", "A/new.txt");
        const int snBefore = intOf("SELECT c_sn FROM TSyncFiles WHERE file_id = '100'");
        QString error;
        Sync_RenameInfo info{ "new.txt", "100", 0, "10", 0 };
        QCOMPARE(m_requests->Handle_Rename(reply(200, { { "number", "100" }, { "new_name", "new(1)" },
                                                      { "new_file_ext", "txt" } }),
                                         error, info),
                 2);
        QCOMPARE(fileCol("100", "c_name"), QStringLiteral("new.txt"));
        QCOMPARE(fileCol("100", "s_name"), QStringLiteral("new(1).txt"));
        QVERIFY(intOf("SELECT c_sn FROM TSyncFiles WHERE file_id = '100'") > snBefore);
        QVERIFY(QFileInfo(local("A/new.txt")).isFile());
        QCOMPARE(listRows(), QStringList());

        changedFolder("30", "New", "10", "Old", "10", "/A/New");
        Sync_RenameInfo folderInfo{ "New", "30", 1, "10", 0 };
        QCOMPARE(m_requests->Handle_Rename(reply(200, { { "number", "30" }, { "new_name", "New(1)" } }), error, folderInfo),
                 2);
        QCOMPARE(folderCol("30", "c_name"), QStringLiteral("New"));
        QCOMPARE(folderCol("30", "s_name"), QStringLiteral("New(1)"));
        QVERIFY(folderCol("30", "c_sn").toInt() > 3);
        QCOMPARE(mapPath("30"), QStringLiteral(":/A/New"));
        QVERIFY(QFileInfo(local("A/New")).isDir());
    }

    // ---- folder rename replies ------------------------------------------------------------

    void folderRename_data()
    {
        QTest::addColumn<QString>("served");
        QTest::addColumn<bool>("takenByRow");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("cName");
        QTest::addColumn<QString>("sName");
        QTest::addColumn<bool>("staged");
        QTest::addColumn<bool>("newSn");

        QTest::newRow("same name") << "New" << false << 2 << "New" << "New" << false << false;
        QTest::newRow("other name free") << "New(1)" << false << 2 << "New\\(1\\)" << "New(1)" << false << true;
        QTest::newRow("other name taken") << "New(1)" << true << 2 << "New\\(1\\)temp_[0-9]{9}" << "New(1)" << false
                                          << true;
        QTest::newRow("parent step") << ".." << false << 0 << "New" << "Old" << true << false;
        QTest::newRow("slash") << "x/y" << false << 0 << "New" << "Old" << true << false;
        QTest::newRow("empty") << "" << false << 0 << "New" << "Old" << true << false;
    }

    void folderRename()
    {
        QFETCH(QString, served);
        QFETCH(bool, takenByRow);
        QFETCH(int, result);
        QFETCH(QString, cName);
        QFETCH(QString, sName);
        QFETCH(bool, staged);
        QFETCH(bool, newSn);

        // A/Old renamed locally to A/New, with a subfolder and a file in it.
        changedFolder("30", "New", "10", "Old", "10", "/A/New");
        folder("31", "sub", "30", "/A/New/sub");
        writeFile(local("A/New/sub/f.txt"));
        if (takenByRow)
            folder("32", "New(1)", "10", "/A/New(1)");
        // Another name is taken only when the service gave it before.
        if (sName != QLatin1String("Old") && sName != QLatin1String("New"))
            QVERIFY(m_runner->ExecSql(QStringLiteral("UPDATE TSyncFolders SET s_name = ? WHERE folder_id = '30'"), { sName }));

        QString error;
        Sync_RenameInfo info{ "New", "30", 1, "10", 0 };
        QCOMPARE(m_requests->Handle_Rename(reply(200, { { "number", "30" }, { "new_name", served } }), error, info),
                 result);
        const QString now = folderCol("30", "c_name");
        QVERIFY2(QRegularExpression("^" + cName + "$").match(now).hasMatch(), qPrintable(now));
        QVERIFY(QFileInfo(local("A/" + now + "/sub/f.txt")).isFile());
        QCOMPARE(folderCol("30", "s_name"), sName);
        QCOMPARE(stagedFolders("30"), staged ? 1 : 0);
        QCOMPARE(folderCol("30", "c_sn").toInt() > 3, newSn);
        // The stored paths of the folder and its subtree follow the disk.
        QCOMPARE(mapPath("30"), ":/A/" + now);
        QCOMPARE(mapPath("31"), ":/A/" + now + "/sub");
        // A folder's row tells only of a rename the client made itself.
        const bool own = sName != QLatin1String("Old") && sName != QLatin1String("New");
        QCOMPARE(listRows(), own ? QStringList{ "7 " + now + " /A -1" } : QStringList());
    }

    // The folder cannot be renamed locally (its new name was taken on disk
    // meanwhile by a file of the same name): the row stays, staged.
    void folderRenameLocalFailure()
    {
        changedFolder("30", "New", "10", "Old", "10", "/A/New");
        // The service gave the other name before: the folder is to take it.
        QVERIFY(m_runner->ExecSql(QStringLiteral("UPDATE TSyncFolders SET s_name = 'New(1)' WHERE folder_id = '30'")));
        QVERIFY(QDir(local("A/New")).removeRecursively());
        QString error;
        Sync_RenameInfo info{ "New", "30", 1, "10", 0 };
        QCOMPARE(m_requests->Handle_Rename(reply(200, { { "number", "30" }, { "new_name", "New(1)" } }), error, info),
                 2);
        QCOMPARE(folderCol("30", "c_name"), QStringLiteral("New"));
        QCOMPARE(folderCol("30", "s_name"), QStringLiteral("New(1)"));
        QCOMPARE(mapPath("30"), QStringLiteral(":/A/New"));
        QCOMPARE(stagedFolders("30"), 1);
        QCOMPARE(treeOf(m_cloud), QStringList({ "A/", "B/" }));
    }

    // ---- move replies ------------------------------------------------------------------------

    void folderMove_data()
    {
        QTest::addColumn<QString>("served");
        QTest::addColumn<QString>("elements"); // extra elements in folder_names
        QTest::addColumn<bool>("takenByRow");
        QTest::addColumn<QString>("cName");
        QTest::addColumn<QString>("sName");

        // The moved folder's own row under B has the name sent: it does not
        // make the service's name taken.
        QTest::newRow("same name") << "F" << "" << false << "F" << "F";
        // Another name for a moved folder: it keeps the user's name here and
        // asks for it again next cycle.
        QTest::newRow("other name free") << "F(1)" << "" << false << "F" << "F(1)";
        QTest::newRow("other name taken") << "F(1)" << "" << true << "F" << "F(1)";
        QTest::newRow("two elements") << "F(1)" << "G" << false << "F" << "F(1)";
    }

    void folderMove()
    {
        QFETCH(QString, served);
        QFETCH(QString, elements);
        QFETCH(bool, takenByRow);
        QFETCH(QString, cName);
        QFETCH(QString, sName);

        // A/F moved locally into B.
        changedFolder("30", "F", "20", "F", "10", "/B/F");
        folder("31", "sub", "30", "/B/F/sub");
        if (takenByRow)
            folder("32", "F(1)", "20", "/B/F(1)");
        QJsonArray names{ QJsonObject{ { "id", "30" }, { "folder_name", served } } };
        if (!elements.isEmpty())
            names.append(QJsonObject{ { "id", "31" }, { "folder_name", elements } });

        QString error;
        const Sync_FileOpInfo info = fileOp("move", "20", "30", 1, "F", "10");
        QCOMPARE(m_requests->Handle_MoveDelete(reply(200, { { "folder_names", names } }), error, info), 2);
        const QString now = folderCol("30", "c_name");
        QVERIFY2(QRegularExpression("^" + cName + "$").match(now).hasMatch(), qPrintable(now));
        QVERIFY(QFileInfo(local("B/" + now + "/sub")).isDir());
        QCOMPARE(folderCol("30", "s_name"), sName);
        QCOMPARE(folderCol("30", "s_pid"), QStringLiteral("20"));
        QCOMPARE(mapPath("30"), ":/B/" + now);
        QCOMPARE(mapPath("31"), ":/B/" + now + "/sub");
        QCOMPARE(stagedFolders("30"), 0);
    }

    void fileMoveAndDelete()
    {
        // f.txt moved from A into B and edited there; g.txt moved as well and
        // the service gave it another name; h.txt deleted in A.
        changedFile("100", "f.txt", "20", "f.txt", "10", "B/f.txt", 1);
        changedFile("101", "g.txt", "20", "g.txt", "10", "B/g.txt");
        changedFile("102", "h.txt", "10", "h.txt", "10", "A/h.txt");
        QVERIFY(QFile::remove(local("A/h.txt")));
        QString error;
        auto move = [](const QString& id, const QString& name) { return fileOp("move", "20", id, 0, name, "10"); };
        auto names = [](const QString& id, const QString& name, const QString& ext) {
            return QJsonObject{ { "file_names", QJsonArray{ QJsonObject{
                                                    { "id", id }, { "file_name", name }, { "file_ext", ext } } } } };
        };
        QCOMPARE(m_requests->Handle_MoveDelete(reply(200, names("100", "f", "txt")), error, move("100", "f.txt")), 2);
        QCOMPARE(m_requests->Handle_MoveDelete(reply(200, names("101", "g(1)", "txt")), error, move("101", "g.txt")), 2);
        // An edited file stays staged for its upload, without the stale place.
        QCOMPARE(fileCol("100", "s_pid"), QStringLiteral("20"));
        QCOMPARE(stagedFiles("100"), 1);
        QCOMPARE(textOf("SELECT s_name || '|' || s_pid FROM TSync_file_tempForClient_CtoS WHERE file_id = '100'"),
                 QStringLiteral("|"));
        // The moved file keeps the user's name; the service's is recorded.
        QCOMPARE(fileCol("101", "c_name"), QStringLiteral("g.txt"));
        QCOMPARE(fileCol("101", "s_name"), QStringLiteral("g(1).txt"));
        QCOMPARE(fileCol("101", "s_pid"), QStringLiteral("20"));
        QCOMPARE(stagedFiles("101"), 0);

        QCOMPARE(m_requests->Handle_MoveDelete(reply(200, names("102", "h", "txt")), error,
                                             fileOp("delete", "", "102", 0, "h.txt", "", "10")),
                 2);
        QCOMPARE(countOf("TSyncFiles", "file_id", "102"), 0);
        QCOMPARE(stagedFiles("102"), 0);
        QCOMPARE(treeOf(m_cloud), QStringList({ "A/", "B/", "B/f.txt", "B/g.txt" }));
        QCOMPARE(listRows(), QStringList({ "3 f.txt /B 100", "3 g.txt /B 101", "2 h.txt /A 102" }));

        // A move answered without a name for the item fails and stays staged.
        changedFile("103", "k.txt", "20", "k.txt", "10", "B/k.txt");
        QCOMPARE(m_requests->Handle_MoveDelete(reply(200, { { "file_names", QJsonArray() } }), error, move("103", "k.txt")),
                 0);
        QCOMPARE(fileCol("103", "s_pid"), QStringLiteral("10"));
        QCOMPARE(stagedFiles("103"), 1);
    }

    // ---- move-and-rename replies -----------------------------------------------------------

    void moveRename_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("served");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("cName");

        QTest::newRow("file, same") << 0 << "n.txt" << 2 << "n\\.txt";
        // Another name on the first answer: the user's stays here.
        QTest::newRow("file, other") << 0 << "n(1).txt" << 2 << "n\\.txt";
        QTest::newRow("file, unsafe") << 0 << "../n.txt" << 0 << "n\\.txt";
        QTest::newRow("folder, same") << 1 << "N" << 2 << "N";
        QTest::newRow("folder, other") << 1 << "N(1)" << 2 << "N";
        QTest::newRow("folder, unsafe") << 1 << "a/b" << 0 << "N";
    }

    void moveRename()
    {
        QFETCH(int, kind);
        QFETCH(QString, served);
        QFETCH(int, result);
        QFETCH(QString, cName);

        const Sync_MoveRenameInfo info = moveRenameOp(kind, kGroup, "20", "40", kind ? "N" : "n.txt");
        QJsonObject entity{ { "id", "40" } };
        QString error;
        if (kind == 0) {
            // A/o.txt became B/n.txt.
            changedFile("40", "n.txt", "20", "o.txt", "10", "B/n.txt");
            const int dot = served.lastIndexOf('.');
            entity.insert("file_name", served.left(dot));
            entity.insert("file_ext", served.mid(dot + 1));
            QCOMPARE(m_requests->Handle_MoveRename(reply(200, entity), error, info), result);
            QCOMPARE(fileCol("40", "s_pid"), result == 2 ? QStringLiteral("20") : QStringLiteral("10"));
            QCOMPARE(fileCol("40", "s_name"), result == 2 ? served : QStringLiteral("o.txt"));
            QCOMPARE(stagedFiles("40"), result == 2 ? 0 : 1);
        } else {
            // A/O became B/N.
            changedFolder("40", "N", "20", "O", "10", "/B/N");
            entity.insert("folder_name", served);
            QCOMPARE(m_requests->Handle_MoveRename(reply(200, entity), error, info), result);
            QCOMPARE(folderCol("40", "s_pid"), result == 2 ? QStringLiteral("20") : QStringLiteral("10"));
            QCOMPARE(folderCol("40", "s_name"), result == 2 ? served : QStringLiteral("O"));
            QCOMPARE(stagedFolders("40"), result == 2 ? 0 : 1);
        }
        const QString now = kind ? folderCol("40", "c_name") : fileCol("40", "c_name");
        QVERIFY2(QRegularExpression("^" + cName + "$").match(now).hasMatch(), qPrintable(now));
        QVERIFY(QFileInfo::exists(local("B/" + now)));
        if (kind)
            QCOMPARE(mapPath("40"), ":/B/" + now);
    }

    // ---- empty-folder deletion replies ---------------------------------------------------------

    void delEmptyFolder_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("removed");
        QTest::newRow("200") << 200 << true;
        QTest::newRow("5010") << 5010 << true;
        QTest::newRow("refused") << 4032 << false;
        QTest::newRow("token expired") << 401 << false;
    }

    void delEmptyFolder()
    {
        QFETCH(int, status);
        QFETCH(bool, removed);
        changedFolder("30", "D", "10", "D", "10", "/A/D");
        QVERIFY(store().staging().Replace_TSync_folder_del_tempforclient_CtoS("30", 2, m_user, m_group));
        QString error;
        QVERIFY(m_requests->Handle_DelEmptyFolder(reply(status, {}), error, "30") != 1);
        const int left = removed ? 0 : 1;
        QCOMPARE(countOf("TSync_folder_del_tempforclient_CtoS", "folder_id", "30"), left);
        QCOMPARE(countOf("TSyncFolders", "folder_id", "30"), left);
        QCOMPARE(stagedFolders("30"), left);
        QCOMPARE(countOf("TPersonalSyncFolderState", "folder_id", "30"), left);
    }

    // ---- names the service refuses are never sent --------------------------------------------------

    // A rename or move with a rename to a name the service refuses: the
    // builder sends nothing and says so (the sub-pass then takes its next
    // item), the item's staging goes and the user is told once.
    void refusedNameNotSent_data()
    {
        QTest::addColumn<bool>("folder");
        QTest::addColumn<bool>("moved");
        QTest::newRow("file rename") << false << false;
        QTest::newRow("folder rename") << true << false;
        QTest::newRow("file move and rename") << false << true;
        QTest::newRow("folder move and rename") << true << true;
    }

    void refusedNameNotSent()
    {
        QFETCH(bool, folder);
        QFETCH(bool, moved);
        const QString bad = QStringLiteral("back\\slash");
        const QString id = folder ? QStringLiteral("30") : QStringLiteral("100");
        const QString parent = moved ? QStringLiteral("20") : QStringLiteral("10");
        if (folder)
            changedFolder(id, bad, parent, "D", "10", moved ? "/B/D" : "/A/D");
        else
            changedFile(id, bad, parent, "f.txt", "10", moved ? "B/f.txt" : "A/f.txt");

        bool sent = true;
        if (moved)
            sent = m_requests->HttpMoveRename(moveRenameOp(folder ? 1 : 0, m_group, parent, id, bad), nullptr);
        else
            sent = m_requests->HttpRename(Sync_RenameInfo{ bad, id, folder ? 1 : 0, parent, 0 }, nullptr);
        QVERIFY(!sent);
        QVERIFY(m_engine->PendingRequests().isEmpty());
        QCOMPARE(folder ? stagedFolders(id) : stagedFiles(id), 0);
        const QStringList rows = listRows();
        QCOMPARE(rows.size(), 1);
        QVERIFY2(rows.first().startsWith(QStringLiteral("8 ") + bad + (moved ? " /B " : " /A ")), qPrintable(rows.first()));

        // A name the service takes goes out.
        QVERIFY(m_requests->HttpRename(Sync_RenameInfo{ QStringLiteral("fine"), id, folder ? 1 : 0, parent, 0 }, nullptr));
        QCOMPARE(m_engine->PendingRequests().size(), 1);
    }

    // ---- the builders' bodies answered by the dev service -----------------------------------------

    // What each builder sends: path, method, headers and the body's keys
    // with their JSON types (the group number quoted, empty or bare).
    void builderBodies()
    {
        m_session.setTokens(QStringLiteral("tok-1"), QStringLiteral("ref-1"));
        const Sync_MoveRenameInfo folderMoveRename = moveRenameOp(1, kGroup, "20", "30", "N");
        // (A name with "\\" is never sent: the service refuses it.)
        m_requests->HttpRename(Sync_RenameInfo{ "a b \"%1\" 文件.txt", "100", 0, "10", 0 }, nullptr);
        m_requests->HttpRename(Sync_RenameInfo{ "New", "30", 1, "10", 0 }, nullptr);
        m_requests->HttpMoveDelete(fileOp("delete", "", "100", 0, "f.txt", "", "10"), nullptr);
        m_requests->HttpMoveRename(folderMoveRename, nullptr);
        m_requests->HttpDelEmptyFolder("30", nullptr);

        const QString g = QString::number(kGroup);
        const QList<QPair<QString, QJsonObject>> expected{
            { "33 /api/v2/rename_ext",
              { { "name", "a b \"%1\" 文件.txt" }, { "number", "100" }, { "group_number", g } } },
            { "33 /api/v2/rename",
              { { "name", "New" }, { "number", "30" }, { "type", "folder" }, { "group_number", g } } },
            { "34 /api/v2/operationFileOrFolder",
              { { "group_number", "" }, { "action", "delete" }, { "number", "" }, { "disk_type", "cloud" },
                { "files_list", QJsonArray{ QJsonObject{ { "number", "100" }, { "type", "file" } } } } } },
            { "35 /api/v2/operationFileOrFolder",
              { { "group_number", g }, { "action", "move_rename_folder" }, { "number", "20" },
                { "disk_type", "cloud" },
                { "files_list", QJsonArray{ QJsonObject{ { "number", "30" }, { "type", "folder" } } } },
                { "new_folder_name", "N" } } },
            { "36 /api/v2/folder/del_empty_folder", { { "number", "30" }, { "group_number", kGroup } } },
        };
        const QList<Sync_HttpInfo> sent = m_engine->PendingRequests();
        QCOMPARE(sent.size(), expected.size());
        for (int i = 0; i < sent.size(); ++i) {
            const Sync_HttpInfo& info = sent.at(i);
            QCOMPARE(info.m_nMethod, 1);
            QCOMPARE(info.m_mapHeaders.value("X-auth-token"), QStringLiteral("tok-1"));
            QCOMPARE(info.m_mapHeaders.value("Content-Type"), QStringLiteral("application/json"));
            QCOMPARE(QStringLiteral("%1 %2").arg(info.m_nHttpType).arg(QUrl(info.m_strURL).path()),
                     expected.at(i).first);
            QJsonParseError error;
            const QJsonDocument body = QJsonDocument::fromJson(info.m_strBody.toUtf8(), &error);
            QCOMPARE(error.error, QJsonParseError::NoError);
            QCOMPARE(body.object(), expected.at(i).second);
        }
    }

    void againstService()
    {
        DevService service;
        QVERIFY2(service.start("A/a1:4, A/k.txt:3, B/, B/new.txt:2, C/c/, E/"), qPrintable(service.errorString()));
        DevModel& model = service.model();
        const QString serverUser = DevSeed::defaultUserNumber();
        const qint64 group = service.personalGroup();
        QString access, refresh;
        QVERIFY(model.issueTokens(serverUser, &access, &refresh));
        resetAll(serverUser, int(group));
        m_session.setTokens(access, refresh);
        auto num = [&](const QString& path) { return QString::number(model.numberOf(group, path)); };
        const QString nA = num("A"), nB = num("B"), nC = num("C"), nc = num("C/c");
        const QString na1 = num("A/a1"), nk = num("A/k.txt");
        // The local side knows A, B, C and C/c and the files of A; B/new.txt
        // and E are new on the service and not listed yet.
        folder(nA, "A", "0", "/A");
        folder(nB, "B", "0", "/B");
        folder(nC, "C", "0", "/C");
        folder(nc, "c", nC, "/C/c");

        // Sends the engine's last request to the service and hands the
        // answer to the handler of its type.
        auto answerLast = [&]() -> int {
            const Sync_HttpInfo info = m_engine->PendingRequests().constLast();
            DevRequest req;
            req.method = QStringLiteral("POST");
            req.path = QUrl(info.m_strURL).path();
            req.body = info.m_strBody.toUtf8();
            for (auto it = info.m_mapHeaders.cbegin(); it != info.m_mapHeaders.cend(); ++it)
                req.headers.insert(it.key().toLower().toUtf8(), it.value().toUtf8());
            const QString body = QString::fromUtf8(service.http().handle(req).body);
            QString error;
            switch (info.m_nHttpType) {
            case HT_Rename:
                return m_requests->Handle_Rename(body, error, info.m_RenameInfo);
            case HT_MoveDelete:
                return m_requests->Handle_MoveDelete(body, error, info.m_FileOpInfo);
            case HT_MoveRename:
                return m_requests->Handle_MoveRename(body, error, info.m_MoveRenameInfo);
            default:
                return -1;
            }
        };

        // A file renamed to a name with quotes, a percent sign before a
        // digit and Chinese: stored as sent.
        const QString odd = QStringLiteral("50% \"%1\" 文件.txt");
        changedFile(na1, odd, nA, "a1", nA, "A/" + odd);
        m_requests->HttpRename(Sync_RenameInfo{ odd, na1, 0, nA, 0 }, nullptr);
        QCOMPARE(answerLast(), 2);
        QCOMPARE(model.node(group, na1.toLongLong())->name, odd);
        QCOMPARE(fileCol(na1, "s_name"), odd);

        // The same file moved into B and renamed there to new.txt, which the
        // service holds: it answers new(1).txt, free locally.
        QVERIFY(QFile::rename(local("A/" + odd), local("B/new.txt")));
        QVERIFY(m_runner->ExecSql("DELETE FROM TSync_file_tempForClient_CtoS"));
        changedFile(na1, "new.txt", nB, odd, nA, "B/new.txt");
        const Sync_MoveRenameInfo mr = moveRenameOp(0, int(group), nB, na1, "new.txt");
        m_requests->HttpMoveRename(mr, nullptr);
        QCOMPARE(answerLast(), 2);
        QCOMPARE(fileCol(na1, "s_pid"), nB);
        // Not taken on the first answer: the file keeps the user's name and
        // asks for it again; the same answer again (the name is really taken
        // there) renames it here.
        QCOMPARE(fileCol(na1, "c_name"), QStringLiteral("new.txt"));
        QCOMPARE(fileCol(na1, "s_name"), QStringLiteral("new(1).txt"));
        m_requests->HttpRename(Sync_RenameInfo{ "new.txt", na1, 0, nB, 0 }, nullptr);
        QCOMPARE(answerLast(), 2);
        QCOMPARE(fileCol(na1, "c_name"), QStringLiteral("new(1).txt"));

        // Folder C renamed locally to E, which the service holds: E(1).
        QVERIFY(QDir().rename(local("C"), local("E")));
        changedFolder(nC, "E", "0", "C", "0", "/E");
        QVERIFY(store().folderMap().Replace_TSync_Folder_IdPath_Map(nc, ":/E/c", m_user, m_group));
        m_requests->HttpRename(Sync_RenameInfo{ "E", nC, 1, "0", 0 }, nullptr);
        QCOMPARE(answerLast(), 2);
        QCOMPARE(folderCol(nC, "c_name"), QStringLiteral("E"));
        m_requests->HttpRename(Sync_RenameInfo{ "E", nC, 1, "0", 0 }, nullptr);
        QCOMPARE(answerLast(), 2);
        QCOMPARE(folderCol(nC, "c_name"), QStringLiteral("E(1)"));
        QCOMPARE(mapPath(nc), QStringLiteral(":/E(1)/c"));

        // Its subfolder c moved into A, and A/k.txt deleted.
        QVERIFY(QDir().rename(local("E(1)/c"), local("A/c")));
        changedFolder(nc, "c", nA, "c", nC, "/A/c");
        m_requests->HttpMoveDelete(fileOp("move", nA, nc, 1, "c", nC), nullptr);
        QCOMPARE(answerLast(), 2);
        QCOMPARE(folderCol(nc, "s_pid"), nA);

        writeFile(local("A/k.txt"));
        fileRowOnly(nk, "k.txt", nA);
        QVERIFY(QFile::remove(local("A/k.txt")));
        m_requests->HttpMoveDelete(fileOp("delete", "", nk, 0, "k.txt", "", nA), nullptr);
        QCOMPARE(answerLast(), 2);
        QCOMPARE(countOf("TSyncFiles", "file_id", nk), 0);

        // B/new(1).txt moved into A, where the service has a file of that
        // name by now: it answers new(1)(1).txt.
        QVERIFY(model.writeFile(group, "A/new(1).txt", DevContent::fromBytes("s")) > 0);
        QVERIFY(QFile::rename(local("B/new(1).txt"), local("A/new(1).txt")));
        QVERIFY(m_runner->ExecSql("DELETE FROM TSync_file_tempForClient_CtoS"));
        changedFile(na1, "new(1).txt", nA, "new(1).txt", nB, "A/new(1).txt");
        m_requests->HttpMoveDelete(fileOp("move", nA, na1, 0, "new(1).txt", nB), nullptr);
        QCOMPARE(answerLast(), 2);
        QCOMPARE(fileCol(na1, "c_name"), QStringLiteral("new(1).txt"));
        m_requests->HttpRename(Sync_RenameInfo{ "new(1).txt", na1, 0, nA, 0 }, nullptr);
        QCOMPARE(answerLast(), 2);
        QCOMPARE(fileCol(na1, "c_name"), QStringLiteral("new(1)(1).txt"));

        // A/c moved into E(1) and renamed d, which the service has there.
        QVERIFY(model.makeFolder(group, "E(1)/d") > 0);
        QVERIFY(QDir().rename(local("A/c"), local("E(1)/d")));
        changedFolder(nc, "d", nC, "c", nA, "/E(1)/d");
        const Sync_MoveRenameInfo fmr = moveRenameOp(1, int(group), nC, nc, "d");
        m_requests->HttpMoveRename(fmr, nullptr);
        QCOMPARE(answerLast(), 2);
        QCOMPARE(folderCol(nc, "c_name"), QStringLiteral("d"));
        m_requests->HttpRename(Sync_RenameInfo{ "d", nc, 1, nC, 0 }, nullptr);
        QCOMPARE(answerLast(), 2);
        QCOMPARE(folderCol(nc, "c_name"), QStringLiteral("d(1)"));
        QCOMPARE(mapPath(nc), QStringLiteral(":/E(1)/d(1)"));

        // Both sides agree but for what the service has that the listing
        // has not brought yet.
        QStringList server;
        const QMap<QString, DevNode> tree = model.tree(group);
        for (auto it = tree.cbegin(); it != tree.cend(); ++it)
            server << it.key();
        server.sort();
        QCOMPARE(server, QStringList({ "A/", "A/new(1)(1).txt", "A/new(1).txt", "B/", "B/new.txt", "E(1)/",
                                       "E(1)/d(1)/", "E(1)/d/", "E/" }));
        QCOMPARE(treeOf(m_cloud), QStringList({ "A/", "A/new(1)(1).txt", "B/", "E(1)/", "E(1)/d(1)/" }));
        // Every change went into the operation log that the listings read.
        QStringList kinds;
        for (const DevOp& op : model.opsAfter(group, 0))
            if (op.kind != QLatin1String("create") && op.kind != QLatin1String("mkdir"))
                kinds << op.kind;
        QCOMPARE(kinds, QStringList({ "rename", "rename", "move", "rename", "move", "delete", "rename", "move",
                                      "rename", "move" }));
    }

    // The service takes the bodies only in the form the engine sends them.
    void serviceIsStrict_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("body");
        QTest::newRow("group number as a number") << "/api/v2/operationFileOrFolder"
                                                  << R"({"group_number": 0,"action": "move","number": "0",)"
                                                     R"("disk_type": "cloud","files_list": [{"number": "%1","type": "file"}]})";
        QTest::newRow("folder rename without type") << "/api/v2/rename"
                                                    << R"({"name": "x","number": "%2","group_number": ""})";
        QTest::newRow("item of the other kind") << "/api/v2/rename_ext"
                                                << R"({"name": "x","number": "%2","group_number": ""})";
        QTest::newRow("delete with a target") << "/api/v2/operationFileOrFolder"
                                              << R"({"group_number": "","action": "delete","number": "0",)"
                                                 R"("disk_type": "cloud","files_list": [{"number": "%1","type": "file"}]})";
        QTest::newRow("move and rename without the name")
            << "/api/v2/operationFileOrFolder"
            << R"({"group_number": "","action": "move_rename_file","number": "0",)"
               R"("disk_type": "cloud","files_list": [{"number": "%1","type": "file"}]})";
    }

    void serviceIsStrict()
    {
        QFETCH(QString, path);
        QFETCH(QString, body);
        DevService service;
        QVERIFY(service.start("A/a1:4"));
        const qint64 group = service.personalGroup();
        QString access, refresh;
        QVERIFY(service.model().issueTokens(DevSeed::defaultUserNumber(), &access, &refresh));
        const quint64 before = service.model().revision();
        DevRequest req;
        req.method = QStringLiteral("POST");
        req.path = path;
        body.replace("%1", QString::number(service.model().numberOf(group, "A/a1")));
        body.replace("%2", QString::number(service.model().numberOf(group, "A")));
        req.body = body.toUtf8();
        req.headers.insert("x-auth-token", access.toUtf8());
        const DevReply rep = service.http().handle(req);
        QCOMPARE(rep.statusCode(), 400);
        QCOMPARE(service.model().revision(), before);
    }
};

QTEST_GUILESS_MAIN(TestSyncCtoSOps)
#include "test_sync_ctos_ops.moc"
