// The personal engine's local side on its own: path conversions and local
// names, driven directly on a MySyncThread over a temporary store and a
// temporary cloud folder. No window, watcher or service.

#include "core/ZelConfig.h"
#include "store/MyDatabase.h"
#include "store/SqlRunner.h"
#include "store/SqlStore.h"
#include "sync/personal/MySyncThread.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

const QString kUser = QStringLiteral("u1001");
const int kGroup = 7;

void touch(const QString& path, const QByteArray& data = QByteArray("x"))
{
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly), qPrintable(path));
    f.write(data);
}

// Collects the debug and warning lines written while it lives.
class LogCapture
{
public:
    LogCapture() { s_current = this; m_previous = qInstallMessageHandler(&LogCapture::handler); }
    ~LogCapture() { qInstallMessageHandler(m_previous); s_current = nullptr; }
    const QStringList& lines() const { return m_lines; }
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

class TestSyncIntake : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_tmp;
    std::shared_ptr<SqlStore> m_db;
    const SqlRunner* m_runner = nullptr;
    std::unique_ptr<MySyncThread> m_engine;
    QString m_root;

    PersonalSyncStore& store() { return m_engine->Store(); }

    int intOf(const QString& sql, const QVariantList& binds = {})
    {
        int value = -12345;
        int rows = 0;
        if (!m_runner->QuerySqlInt(sql, value, rows, binds) || rows == 0)
            return -12345;
        return value;
    }
    int fileRows() { return intOf(QStringLiteral("SELECT count(*) FROM TSyncFiles")); }

    void addFolder(const QString& id, const QString& name, const QString& pid, const QString& path)
    {
        SyncFolder_Info f;
        f.folder_id = id;
        f.c_name = name;
        f.c_pid = pid;
        f.c_status = 1;
        f.s_name = name;
        f.s_pid = pid;
        f.s_status = 1;
        f.c_sn = 1;
        QVERIFY(store().Replace_TSyncFolders(f, kUser, kGroup));
        QVERIFY(store().Replace_TSync_Folder_IdPath_Map(id, path, kUser, kGroup));
    }
    void addFile(const QString& id, const QString& name, const QString& pid, int c_status = 1)
    {
        SyncFile_Info f;
        f.file_id = id;
        f.c_name = name;
        f.c_pid = pid;
        f.c_status = c_status;
        f.s_name = name;
        f.s_pid = pid;
        f.s_status = 1;
        f.c_sn = 1;
        QVERIFY(store().Replace_TSyncFiles(f, kUser, kGroup));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        ZelConfig::setOverride(QStringLiteral("documents_dir"), m_tmp.path() + QStringLiteral("/Documents"));
        ZelConfig::setOverride(QStringLiteral("data_dir"), m_tmp.path() + QStringLiteral("/data"));
        MyDatabase* db = MyDatabase::instance();
        QVERIFY(db->InitSchema());
        m_db = SqlStore::keyed(db->GetDbFile(), Db_Password().toUtf8());
        QVERIFY(m_db->open());
        m_runner = &m_db->runner();
        QVERIFY(m_runner->ExecSql(QStringLiteral("PRAGMA synchronous = OFF")));
        m_root = m_tmp.path() + QStringLiteral("/cloud");
    }

    void init()
    {
        QVERIFY(m_runner->ExecSql(QStringLiteral("BEGIN")));
        for (const QString& t : MyDatabase::TableNames()) {
            if (t != QLatin1String("TZelVersion"))
                QVERIFY(m_runner->ExecSql(QStringLiteral("DELETE FROM %1").arg(t)));
        }
        QVERIFY(m_runner->ExecSql(QStringLiteral("COMMIT")));
        QDir(m_root).removeRecursively();
        QVERIFY(QDir().mkpath(m_root));
        EngineContext context;
        context.store = m_db;
        m_engine = std::make_unique<MySyncThread>(context);
        store().SetOwnIdentity(kUser, kGroup);
        store().SetSyncRoot(m_root);
        // The folder chooser stores the root as ":/".
        QVERIFY(store().Replace_TSync_Folder_IdPath_Map(QStringLiteral("0"), QStringLiteral(":/"), kUser, kGroup));
    }

    void cleanup() { m_engine.reset(); }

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
        const QString r = QStringLiteral("/d/Docs/x的Zel云盘");
        QTest::newRow("root itself") << r << r << "/";
        QTest::newRow("inside") << r + "/a/b" << r << "/a/b";
        QTest::newRow("root with trailing slash") << r + "/a" << r + "/" << "/a";
        QTest::newRow("outside") << QStringLiteral("/d/Other/a") << r << "";
        QTest::newRow("sibling sharing the prefix") << r + "2/a" << r << "";
        QTest::newRow("root text in the middle") << "/e" + r + "/a" << r << "";
        QTest::newRow("nested root text") << r + "/in" + r << r << "/in" + r;
        QTest::newRow("empty root") << r + "/a" << "" << "";
        QTest::newRow("climbs out") << r + "/../etc/x" << r << "";
    }
    void toRelativePath()
    {
        QFETCH(QString, path);
        QFETCH(QString, root);
        QFETCH(QString, expected);
        LogCapture log;
        QCOMPARE(MySyncThread::ToRelativePath(path, root), expected);
        // Every refusal says so.
        QCOMPARE(log.has(QStringLiteral("警告, 转化文件路径出错")), expected.isEmpty());
    }

    void toRelativePathLogsOutside()
    {
        LogCapture log;
        QCOMPARE(MySyncThread::ToRelativePath(QStringLiteral("/x/y"), QStringLiteral("/r")), QString());
        QCOMPARE(log.lines(), QStringList({ QStringLiteral("10.21 转化地址 出现错误  s2"),
                                            QStringLiteral("警告, 转化文件路径出错") }));
    }

    void getParentPath_data()
    {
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
        QCOMPARE(MySyncThread::GetParentPath(path), expected);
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
        QTest::newRow("slash first") << "/y.txt" << false << "" << "";
        QTest::newRow("empty") << "" << false << "" << "";
    }
    void splitLocalPath()
    {
        QFETCH(QString, path);
        QFETCH(bool, ok);
        QFETCH(QString, folder);
        QFETCH(QString, name);
        QString n = QStringLiteral("stale");
        QString f = QStringLiteral("stale");
        QCOMPARE(MySyncThread::SplitLocalPath(path, n, f), ok);
        QCOMPARE(f, folder);
        QCOMPARE(n, name);
    }

    void parentFolderIdByLocalPath()
    {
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
            QCOMPARE(m_engine->Select_ParentFolderId_By_LocalPath(id, c.path, kUser, kGroup, m_root), c.found);
            if (c.found)
                QCOMPARE(id, c.id);
        }
        // Another user's map is not consulted.
        QString id;
        QVERIFY(!m_engine->Select_ParentFolderId_By_LocalPath(id, m_root + "/d/a.txt", QStringLiteral("u2"), kGroup,
                                                              m_root));
    }

    void deleteFileRecordByPath()
    {
        addFolder(QStringLiteral("100"), QStringLiteral("d"), QStringLiteral("0"), QStringLiteral(":/d"));
        addFile(QStringLiteral("f1"), QStringLiteral("a.txt"), QStringLiteral("100"), 2);
        addFile(QStringLiteral("f2"), QStringLiteral("a.txt"), QStringLiteral("0"));
        // Any status: the deleted-marked row in d goes, the root's a.txt stays.
        m_engine->DeleteFileRecordByPath(m_root + "/d/a.txt", QStringLiteral("a.txt"), m_root, kUser, kGroup);
        QCOMPARE(intOf(QStringLiteral("SELECT count(*) FROM TSyncFiles WHERE file_id = 'f1'")), 0);
        QCOMPARE(fileRows(), 1);
        // A parent without stored path is logged and changes nothing.
        LogCapture log;
        m_engine->DeleteFileRecordByPath(m_root + "/nowhere/a.txt", QStringLiteral("a.txt"), m_root, kUser, kGroup);
        QVERIFY(log.has(QStringLiteral("10.13 删除文件出错 ， 文件找不到  父目录ID")));
        // A path outside the root never touches the root's row of that name.
        m_engine->DeleteFileRecordByPath(m_tmp.path() + "/a.txt", QStringLiteral("a.txt"), m_root, kUser, kGroup);
        QCOMPARE(fileRows(), 1);
    }

    // ---- local names -------------------------------------------------------------

    void localExists()
    {
        addFolder(QStringLiteral("100"), QStringLiteral("d"), QStringLiteral("0"), QStringLiteral(":/d"));
        QVERIFY(QDir().mkpath(m_root + "/d/sub"));
        touch(m_root + "/d/f.txt");
        touch(m_root + "/top.txt");
        QVERIFY(m_engine->LocalDirExists(QStringLiteral("100"), QStringLiteral("sub")));
        QVERIFY(m_engine->LocalDirExists(QStringLiteral("100"), QStringLiteral("f.txt")));   // a file counts
        QVERIFY(m_engine->LocalFileExists(QStringLiteral("100"), QStringLiteral("sub")));    // a folder counts
        QVERIFY(!m_engine->LocalFileExists(QStringLiteral("100"), QStringLiteral("none")));
        QVERIFY(m_engine->LocalFileExists(QStringLiteral("0"), QStringLiteral("top.txt")));
        // An unknown folder is looked for in the root.
        QVERIFY(m_engine->LocalFileExists(QStringLiteral("999"), QStringLiteral("top.txt")));
        // Names that would leave the folder count as taken and touch nothing.
        QVERIFY(m_engine->LocalDirExists(QStringLiteral("100"), QStringLiteral("..")));
        QVERIFY(m_engine->LocalDirExists(QStringLiteral("100"), QStringLiteral("../../x")));
    }

    void freeTempNames()
    {
        addFolder(QStringLiteral("100"), QStringLiteral("d"), QStringLiteral("0"), QStringLiteral(":/d"));
        // Three parts: 100..998, 000..998, 100..998.
        const QString n = QStringLiteral("([1-9]\\d{2})(\\d{3})([1-9]\\d{2})");
        struct Case { bool folder; QString name; QString pattern; };
        const QList<Case> cases = {
            { true, "Photos", "^Photostemp_" + n + "$" },
            { false, "report.final.txt", "^report\\.final_temp" + n + "\\.txt$" },
            { false, "Makefile", "^Makefile_temp" + n + "$" },
            { false, "a/b.txt", "^a_b_temp" + n + "\\.txt$" },   // never a path
            { true, "..", "^_temp_" + n + "$" },
        };
        for (const Case& c : cases) {
            for (int i = 0; i < 20; ++i) {
                QString temp;
                if (c.folder)
                    m_engine->FreeTempDirName(QStringLiteral("100"), c.name, temp);
                else
                    m_engine->FreeTempFileName(QStringLiteral("100"), c.name, temp);
                const QRegularExpressionMatch m = QRegularExpression(c.pattern).match(temp);
                QVERIFY2(m.hasMatch(), qPrintable(temp));
                QVERIFY(m.captured(1).toInt() <= 998 && m.captured(2).toInt() <= 998 && m.captured(3).toInt() <= 998);
                QVERIFY(!QFileInfo::exists(m_root + "/d/" + temp));
            }
        }
    }

    void uniqueLocalName()
    {
        const QString c = m_root + QStringLiteral("/conflict");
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
        for (const Case& k : cases)
            QCOMPARE(MySyncThread::UniqueLocalName(k.in), k.out);
    }
};

QTEST_GUILESS_MAIN(TestSyncIntake)
#include "test_sync_intake.moc"
