// What the composition object hands an engine: its own store, the shared
// session, board and network state, and a settings snapshot that later
// configuration changes do not reach. It also hands the store's notices to
// the process's notice sink and gives the layers below the windows their
// folders and database settings at start.
#include "core/GlobalData.h"
#include "core/NoticeSink.h"
#include "core/ZelConfig.h"
#include "core/ZelGroupsInfo.h"
#include "core/ZelMetaTypes.h"
#include "platform/PlatformPaths.h"
#include "store/MyDatabase.h"
#include "store/SqlRunner.h"
#include "sync/personal/PersonalSyncShared.h"
#include "ui/main/EngineComposition.h"

#include "../UiTestFolders.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

class TestEngineComposition : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void personalContext();
    void groupContext_data();
    void groupContext();
    void personalSharedCountsRequests();
    void storeNoticesReachTheSinkOnce();
    void configureProcessHandsDownSettings();

private:
    QTemporaryDir m_home;
};

void TestEngineComposition::initTestCase()
{
    registerZelMetaTypes();
    QVERIFY(m_home.isValid());
    pointFoldersAt(m_home.path());
    QDir().mkpath(m_home.path() + QStringLiteral("/Documents"));
    QDir().mkpath(m_home.path() + QStringLiteral("/data"));
    QDir().mkpath(m_home.path() + QStringLiteral("/program"));
}

void TestEngineComposition::cleanupTestCase()
{
    MyDatabase::destroyInstance();
    ZelConfig::clearOverrides();
}

void TestEngineComposition::personalContext()
{
    MyDatabase* db = MyDatabase::instance();
    const EngineComposition composition(db, GlobalData::instance());

    ZelConfig::setOverride(QStringLiteral("sync_cycle_ms"), QStringLiteral("1234"));
    const EngineContext context = composition.personalContext();
    QVERIFY(context.store);
    QCOMPARE(context.session, db->Session());
    QCOMPARE(context.netState, db->NetState());
    QVERIFY(context.checkFiles);
    QCOMPARE(context.checkFiles, db->CheckFiles());
    QVERIFY(context.settings.isSnapshot());
    QCOMPARE(context.settings.value(ZelKeys::SyncCycleMs), 1234);

    // A running engine keeps what it started with; the next one sees the change.
    ZelConfig::setOverride(QStringLiteral("sync_cycle_ms"), QStringLiteral("99"));
    QCOMPARE(context.settings.value(ZelKeys::SyncCycleMs), 1234);
    QCOMPARE(composition.personalContext().settings.value(ZelKeys::SyncCycleMs), 99);
    QCOMPARE(composition.settings().value(ZelKeys::SyncCycleMs), 99);
    // Each engine gets a store of its own.
    QVERIFY(composition.personalContext().store != context.store);
    ZelConfig::setOverride(QStringLiteral("sync_cycle_ms"), QString());
}

void TestEngineComposition::groupContext_data()
{
    QTest::addColumn<QString>("groupNumber");
    QTest::addColumn<bool>("hasStore");
    QTest::newRow("digits") << QStringLiteral("4711") << true;
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("letters") << QStringLiteral("47a1") << false;
    QTest::newRow("climbs out") << QStringLiteral("../4711") << false;
    QTest::newRow("absolute") << QStringLiteral("/tmp/4711") << false;
}

// A group engine gets a store only on a file its number names safely; it
// shares the session and gets a snapshot either way.
void TestEngineComposition::groupContext()
{
    QFETCH(QString, groupNumber);
    QFETCH(bool, hasStore);
    MyDatabase* db = MyDatabase::instance();
    const EngineComposition composition(db, GlobalData::instance());
    ZelGroupsInfo group;
    group.m_strUserNum = QStringLiteral("10001");
    group.m_strGroupNum = groupNumber;
    group.m_strKey = QStringLiteral("10001") + groupNumber;

    const EngineContext context = composition.groupContext(group);
    QCOMPARE(bool(context.store), hasStore);
    QCOMPARE(context.session, db->Session());
    QVERIFY(context.settings.isSnapshot());
}

void TestEngineComposition::personalSharedCountsRequests()
{
    const EngineComposition composition(MyDatabase::instance(), GlobalData::instance());
    const PersonalSyncShared shared = composition.personalShared();
    QVERIFY(shared.IsComplete());
    // The same request counter as the rest of the process.
    const int first = shared.counter->NextNumber();
    QCOMPARE(GlobalData::instance()->NextNumber(), first + 1);
    QCOMPARE(composition.personalShared().counter->NextNumber(), first + 2);
    // The group engines' requests are numbered in the same sequence.
    QCOMPARE(composition.requestNumbers()(), first + 3);
    // One object per role for the process: every engine shares the same.
    QCOMPARE(composition.personalShared().downQueue, shared.downQueue);
    QCOMPARE(composition.personalShared().activity, shared.activity);
}

// The store raises its notices on its own signal; the windows listen to the
// sink. However many compositions are built on the store, each notice
// reaches the sink once, with its title, text and kind.
void TestEngineComposition::storeNoticesReachTheSinkOnce()
{
    MyDatabase* db = MyDatabase::instance();
    const EngineComposition first(db, GlobalData::instance());
    const EngineComposition second(db, GlobalData::instance());
    QSignalSpy sink(NoticeSink::instance(), &NoticeSink::notice);
    QVERIFY(db->GetName().isEmpty()); // no one signed in: tells the user the name is missing
    QTRY_COMPARE(sink.count(), 1);
    QCOMPARE(sink.at(0).at(0).toString(), QStringLiteral("提示9"));
    QCOMPARE(sink.at(0).at(1).toString(), QStringLiteral("出现错误 7.26  用户名为空"));
    QCOMPARE(sink.at(0).at(2).value<NoticeSink::Kind>(), NoticeSink::Information);
    QCoreApplication::processEvents();
    QCOMPARE(sink.count(), 1);
}

// The folders, the busy timeout and the injected statement failure come from
// the configuration given at start; unset, the defaults hold.
void TestEngineComposition::configureProcessHandsDownSettings()
{
    const QString base = m_home.path() + QStringLiteral("/configured");
    ZelConfig::setOverride(QStringLiteral("documents_dir"), base + QStringLiteral("/docs"));
    ZelConfig::setOverride(QStringLiteral("program_dir"), base + QStringLiteral("/prog"));
    ZelConfig::setOverride(QStringLiteral("data_dir"), base + QStringLiteral("/data"));
    ZelConfig::setOverride(QStringLiteral("db_busy_timeout_ms"), QStringLiteral("321"));
    ZelConfig::setOverride(QStringLiteral("db_fail_statement"), QStringLiteral("1"));
    EngineComposition::configureProcess(ZelSettings());
    for (const char* key : { "documents_dir", "program_dir", "data_dir", "db_busy_timeout_ms", "db_fail_statement" })
        ZelConfig::setOverride(QString::fromLatin1(key), QString());

    QCOMPARE(PlatformPaths::documentsFolder(), base + QStringLiteral("/docs"));
    QCOMPARE(PlatformPaths::programFolder(), base + QStringLiteral("/prog"));
    QCOMPARE(PlatformPaths::dataFolder(), base + QStringLiteral("/data"));
    QCOMPARE(SqlRunner::busyTimeoutMs(), 321);
    // Armed: the statement after next fails, and only that one.
    const SqlRunner& runner = MyDatabase::instance()->Runner();
    const QString probe = QStringLiteral("select 1");
    QVERIFY(runner.ExecSql(probe));
    QVERIFY(!runner.ExecSql(probe));
    QVERIFY(runner.ExecSql(probe));

    // Nothing configured: the defaults.
    EngineComposition::configureProcess(ZelSettings());
    QVERIFY(PlatformPaths::documentsFolder() != base + QStringLiteral("/docs"));
    QCOMPARE(PlatformPaths::programFolder(), QDir::cleanPath(QCoreApplication::applicationDirPath()));
    QCOMPARE(SqlRunner::busyTimeoutMs(), ZelKeys::DbBusyTimeoutMs.defaultValue);
    QVERIFY(runner.ExecSql(probe));
    QVERIFY(runner.ExecSql(probe));

    pointFoldersAt(m_home.path());
}

QTEST_MAIN(TestEngineComposition)
#include "TestEngineComposition.moc"
