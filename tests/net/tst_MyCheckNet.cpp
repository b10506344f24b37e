// The network probe: the first result is always reported, later ones only on a change.
#include "tst_MyCheckNet.h"

#include <QSignalSpy>
#include <QTest>

#include "core/ZelConfig.h"
#include "net/MyCheckNet.h"
#include "platform/PingProbe.h"
#include "store/MyDatabase.h"

namespace {

void setHost(const char* host)
{
    ZelConfig::setOverride(QStringLiteral("api_host"), QString::fromLatin1(host));
}

} // namespace

void TestMyCheckNet::init()
{
    ZelConfig::clearOverrides();
    ZelConfig::setOverride(QStringLiteral("checknet_first_delay_ms"), QStringLiteral("50"));
    ZelConfig::setOverride(QStringLiteral("checknet_interval_ms"), QStringLiteral("50"));
    ZelConfig::setOverride(QStringLiteral("checknet_ping_timeout_s"), QStringLiteral("1"));
}

void TestMyCheckNet::cleanup()
{
    ZelConfig::clearOverrides();
}

void TestMyCheckNet::reportsFirstResultThenOnlyChanges()
{
    setHost("127.0.0.1");
    MyDatabase::instance()->SetNetState(2); // left over from an earlier run of the probe
    MyCheckNet probe;
    QSignalSpy spy(&probe, &MyCheckNet::sig_CheckNet_to_myWindow);
    probe.slot_CheckNet_From_myWindow();
    QCOMPARE(MyDatabase::instance()->GetNetState(), 0); // not probed yet

    QTRY_COMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toBool(), true);
    QCOMPARE(MyDatabase::instance()->GetNetState(), 1);
    QTest::qWait(400); // several more probes, all reachable
    QCOMPARE(spy.count(), 1);

    setHost("nohost.invalid");
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 2, 10000);
    QCOMPARE(spy.at(1).at(0).toBool(), false);
    QCOMPARE(MyDatabase::instance()->GetNetState(), 2);
    QTest::qWait(400);
    QCOMPARE(spy.count(), 2);

    setHost("127.0.0.1");
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 3, 10000);
    QCOMPARE(spy.at(2).at(0).toBool(), true);
    QCOMPARE(MyDatabase::instance()->GetNetState(), 1);
}

void TestMyCheckNet::secondStartOrderChangesNothing()
{
    setHost("nohost.invalid");
    MyCheckNet probe;
    QSignalSpy spy(&probe, &MyCheckNet::sig_CheckNet_to_myWindow);
    probe.slot_CheckNet_From_myWindow();
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 10000);
    QCOMPARE(spy.at(0).at(0).toBool(), false);

    probe.slot_CheckNet_From_myWindow();
    QCOMPARE(MyDatabase::instance()->GetNetState(), 2); // not reset to "not probed"
    QTest::qWait(400);
    QCOMPARE(spy.count(), 1); // no second chain reporting again
}

void TestMyCheckNet::refusesOptionLikeHost()
{
    // A host setting is never taken as an option of ping.
    QVERIFY(!PingProbe::isReachable(QStringLiteral("-c9"), 1));
    QVERIFY(!PingProbe::isReachable(QString(), 1));
    QVERIFY(PingProbe::isReachable(QStringLiteral("127.0.0.1"), 1));
}
