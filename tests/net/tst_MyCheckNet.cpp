// The network probe: a connection to the API's host and port; the first
// result is always reported, later ones only on a change.
#include "tst_MyCheckNet.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

#include "core/ZelConfig.h"
#include "net/MyCheckNet.h"
#include "net/ServiceProbe.h"
#include "core/NetStateFlag.h"

namespace {

// A service address on this machine: the probe's target.
void pointAt(quint16 port)
{
    ZelConfig::setOverride(QStringLiteral("api_baseurl"), QStringLiteral("http://127.0.0.1:%1").arg(port));
}

} // namespace

void TestMyCheckNet::init()
{
    ZelConfig::clearOverrides();
    ZelConfig::setOverride(QStringLiteral("checknet_first_delay_ms"), QStringLiteral("50"));
    ZelConfig::setOverride(QStringLiteral("checknet_interval_ms"), QStringLiteral("50"));
    ZelConfig::setOverride(QStringLiteral("checknet_timeout_ms"), QStringLiteral("1000"));
}

void TestMyCheckNet::cleanup()
{
    ZelConfig::clearOverrides();
}

void TestMyCheckNet::reportsFirstResultThenOnlyChanges()
{
    QTcpServer service;
    QVERIFY(service.listen(QHostAddress::LocalHost));
    const quint16 port = service.serverPort();
    pointAt(port);
    NetStateFlag state;
    state.Set(2); // left over from an earlier run of the probe
    MyCheckNet probe(&state, ZelSettings());
    QSignalSpy spy(&probe, &MyCheckNet::sig_CheckNet_to_myWindow);
    probe.slot_CheckNet_From_myWindow();
    QCOMPARE(state.Get(), 0); // not probed yet

    QTRY_COMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toBool(), true);
    QCOMPARE(state.Get(), 1);
    QTest::qWait(400); // several more probes, all reachable
    QCOMPARE(spy.count(), 1);

    // The service stops; its host (this machine) is still up.
    service.close();
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 2, 10000);
    QCOMPARE(spy.at(1).at(0).toBool(), false);
    QCOMPARE(state.Get(), 2);
    QTest::qWait(400);
    QCOMPARE(spy.count(), 2);

    // Back on the same port.
    QVERIFY(service.listen(QHostAddress::LocalHost, port));
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 3, 10000);
    QCOMPARE(spy.at(2).at(0).toBool(), true);
    QCOMPARE(state.Get(), 1);
}

void TestMyCheckNet::secondStartOrderChangesNothing()
{
    ZelConfig::setOverride(QStringLiteral("api_baseurl"), QStringLiteral("https://nohost.invalid/api"));
    NetStateFlag state;
    MyCheckNet probe(&state, ZelSettings());
    QSignalSpy spy(&probe, &MyCheckNet::sig_CheckNet_to_myWindow);
    probe.slot_CheckNet_From_myWindow();
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 10000);
    QCOMPARE(spy.at(0).at(0).toBool(), false);

    probe.slot_CheckNet_From_myWindow();
    QCOMPARE(state.Get(), 2); // not reset to "not probed"
    QTest::qWait(400);
    QCOMPARE(spy.count(), 1); // no second chain reporting again
}

void TestMyCheckNet::probeTarget_data()
{
    QTest::addColumn<QString>("baseUrl");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::newRow("explicit port") << "http://127.0.0.1:18630" << "127.0.0.1" << 18630;
    QTest::newRow("https default") << "https://api.zelcloud.invalid/v2" << "api.zelcloud.invalid" << 443;
    QTest::newRow("http default") << "http://api.zelcloud.invalid" << "api.zelcloud.invalid" << 80;
    QTest::newRow("no host") << "/api/v2" << "" << 80;
}

void TestMyCheckNet::probeTarget()
{
    QFETCH(QString, baseUrl);
    QFETCH(QString, host);
    QFETCH(int, port);
    const ServiceProbe::Target target = ServiceProbe::targetOf(baseUrl);
    QCOMPARE(target.host, host);
    QCOMPARE(int(target.port), port);
    if (host.isEmpty())
        QVERIFY(!ServiceProbe::isReachable(target, 1000));
}

void TestMyCheckNet::serviceDownOnLiveHostIsUnreachable()
{
    // A port nobody listens on, on a host that answers every echo request.
    quint16 port = 0;
    {
        QTcpServer s;
        QVERIFY(s.listen(QHostAddress::LocalHost));
        port = s.serverPort();
    }
    QVERIFY(!ServiceProbe::isReachable({QStringLiteral("127.0.0.1"), port}, 1000));
    QTcpServer service;
    QVERIFY(service.listen(QHostAddress::LocalHost, port));
    QVERIFY(ServiceProbe::isReachable({QStringLiteral("127.0.0.1"), port}, 1000));
}
