// What the composition object hands an engine: its own store, the shared
// session, board and network state, and a settings snapshot that later
// configuration changes do not reach.
#include "core/GlobalData.h"
#include "core/ZelConfig.h"
#include "core/ZelGroupsInfo.h"
#include "core/ZelMetaTypes.h"
#include "store/MyDatabase.h"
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

QTEST_MAIN(TestEngineComposition)
#include "TestEngineComposition.moc"
