// The personal engine over HTTPS. With the dev service's authority trusted a
// cycle lists and stages as over plain http and the request layer's replies
// are handled. With a certificate the engine must not accept, nothing
// reaches the service (so no token leaves), the user is told of a
// certificate failure through the session, and neither the listing nor a
// request takes the refusal for a reply that is not JSON or for a network
// failure to be retried.

#include "SyncHarness.h"
#include "TestPki.h"

#include "core/ZelTls.h"

#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {
const QString kDownload = QStringLiteral("/api/v2/download_new");

int totalRequests(SyncHarness& h)
{
    int n = 0;
    const QMap<QString, int> counts = h.faults().counts();
    for (int c : counts)
        n += c;
    return n;
}

// Sends a download-list request through the engine's request channel; its
// number. `handled` (read on the engine's thread) counts the replies that
// reached the sender's handler.
int sendDownloadList(SyncHarness& h, std::shared_ptr<int> handled = std::make_shared<int>(0))
{
    int number = 0;
    h.onEngine([&number, handled](MySyncThread& e) {
        Sync_HttpInfo info =
            e.Parts().Channel().NewHttpInfo(HT_PersonalDownList, kDownload, QStringLiteral("{\"files_list\": [\"1\"]}"));
        info.m_nDownKey = 1;
        number = info.m_nHttpNum;
        e.Parts().Channel().SendHttp(info, [handled](const Sync_HttpInfo&, const QString& body, QString&) {
            if (!body.isEmpty())
                ++*handled;
            return int(Reply_Success);
        });
    });
    return number;
}

bool isPending(SyncHarness& h, int number)
{
    bool pending = false;
    h.onEngine([&](MySyncThread& e) {
        for (const Sync_HttpInfo& info : e.PendingRequests())
            pending = pending || info.m_nHttpNum == number;
    });
    return pending;
}
} // namespace

class TestSyncTls : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_tmp;
    TestPki m_pki;

    // A cycle and a request of the request layer against a service the
    // engine must refuse: the cycle ends early without taking the refusal
    // for a reply that is not JSON, nothing is staged and the version
    // stays, the request is given up at once (not resent), and the user is
    // told `text` once for each.
    void expectRefused(SyncHarness& h, const QString& text)
    {
        const int snBefore = h.storedServerSn();
        QStringList refusals;
        QObject listening; // the connection ends with this function
        connect(&h.session(), &ZelSession::connectionRefused, &listening, [&](const QString& t) { refusals << t; });

        bool reached = true;
        QVERIFY(h.runCycle(15000, &reached));
        QVERIFY(!reached);
        QVERIFY(SyncHarness::waitFor([&] { return !refusals.isEmpty(); }));
        QString diffError = QStringLiteral("unread");
        h.onEngine([&](MySyncThread& e) { diffError = e.LastDiffError(); });
        QVERIFY2(diffError.isEmpty(), qPrintable(diffError));
        QVERIFY(h.stagedFileNames().isEmpty());
        QCOMPARE(h.storedServerSn(), snBefore);

        const int before = refusals.size();
        const int number = sendDownloadList(h);
        QVERIFY(SyncHarness::waitFor([&] { return refusals.size() > before; }));
        QVERIFY(!isPending(h, number));
        QTest::qWait(300); // longer than the harness's resend pause
        QCOMPARE(refusals.size(), before + 1);
        for (const QString& t : qAsConst(refusals))
            QCOMPARE(t, text);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        QString error;
        QVERIFY2(m_pki.create(m_tmp.path(), &error), qPrintable(error));
    }

    void trustedAuthority()
    {
        SyncHarness h;
        h.setTls(m_pki.good.cert, m_pki.good.key, m_pki.caFile);
        QVERIFY2(h.start(QStringLiteral("A/a1:4")), qPrintable(h.error()));
        QVERIFY(h.service().baseUrl().startsWith(QLatin1String("https://")));
        QStringList refusals;
        connect(&h.session(), &ZelSession::connectionRefused, &h, [&](const QString& text) { refusals << text; });

        bool reached = false;
        QVERIFY(h.runCycle(15000, &reached));
        QVERIFY(reached);
        QCOMPARE(h.stagedFileNames(), QStringList{QStringLiteral("a1")});
        QCOMPARE(h.storedServerSn(), int(h.model().lastSerial(h.group())));

        // A request of the request channel is answered and handled.
        auto handled = std::make_shared<int>(0);
        sendDownloadList(h, handled);
        QVERIFY(SyncHarness::waitFor([&] {
            int inFlight = -1;
            h.onEngine([&](MySyncThread& e) { inFlight = e.InFlightRequestCount(); });
            return inFlight == 0;
        }));
        int seen = -1;
        h.onEngine([&](MySyncThread&) { seen = *handled; });
        QCOMPARE(seen, 1);
        QCOMPARE(h.faults().count(QStringLiteral("download_new")), 1);
        QVERIFY(refusals.isEmpty());
    }

    void refusedCertificate_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<bool>("trustCa");
        QTest::newRow("issued by an authority not trusted") << "untrusted" << true;
        QTest::newRow("expired") << "expired" << true;
        QTest::newRow("issued for another name") << "mismatch" << true;
        QTest::newRow("no CA file: the system's store only") << "good" << false;
    }
    void refusedCertificate()
    {
        QFETCH(QString, server);
        QFETCH(bool, trustCa);
        const QMap<QString, TestPki::ServerFiles> servers{
            {QStringLiteral("good"), m_pki.good},
            {QStringLiteral("untrusted"), m_pki.untrusted},
            {QStringLiteral("expired"), m_pki.expired},
            {QStringLiteral("mismatch"), m_pki.mismatch}};
        const TestPki::ServerFiles files = servers.value(server);
        SyncHarness h;
        h.setTls(files.cert, files.key, trustCa ? m_pki.caFile : QString());
        QVERIFY2(h.start(QStringLiteral("A/a1:4")), qPrintable(h.error()));
        expectRefused(h, ZelTls::userText(ZelTls::Failure::Certificate));
        if (QTest::currentTestFailed())
            return;

        // Nothing reached the service: no request, so no token.
        QCOMPARE(totalRequests(h), 0);
    }

    // An answer that sends the engine from https on to plain http is
    // refused: nothing reaches the http service, the user hears why.
    void redirectToHttpIsRefused()
    {
        DevService plain;
        QVERIFY2(plain.start(), qPrintable(plain.errorString()));
        SyncHarness h;
        h.setTls(m_pki.good.cert, m_pki.good.key, m_pki.caFile);
        QVERIFY2(h.start(QStringLiteral("A/a1:4")), qPrintable(h.error()));
        const QString target = plain.baseUrl();
        h.faults().setHook([target](const DevRequest& req, DevReply& rep) {
            rep.text(302, QByteArray());
            rep.addHeader("Location", (target + req.path).toLatin1());
            return true;
        });
        expectRefused(h, ZelTls::userText(ZelTls::Failure::InsecureRedirect));
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(plain.faults().requests().size(), 0);
    }
};

QTEST_GUILESS_MAIN(TestSyncTls)
#include "test_sync_tls.moc"
