// The request channel alone: a reply goes back to the handler its sender
// gave; an empty reply is sent again with a growing pause and then given up;
// an expired token keeps the request until a new token arrives, when it goes
// again under a new number with the same handler; a request never leaves
// with another user's token; dropping everything voids scheduled resends.

#include "net/MiniHttpServer.h"

#include "core/ZelSession.h"
#include "core/ZelSettings.h"
#include "store/EngineContext.h"
#include "sync/common/SyncRequestChannel.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

// What one handler saw: the bodies and request numbers of its calls.
struct Seen
{
    QStringList bodies;
    QList<int> numbers;
};

// A handler that records its calls and answers with the next code of a
// script (the last one repeated).
SyncRequestChannel::ReplyHandler recording(std::shared_ptr<Seen> seen, QList<int> script)
{
    return [seen, script](const Sync_HttpInfo& info, const QString& body, QString&) {
        seen->bodies << body;
        seen->numbers << info.m_nHttpNum;
        return script.value(seen->bodies.size() - 1, script.last());
    };
}

} // namespace

class TestSyncChannel : public QObject
{
    Q_OBJECT

private:
    MiniHttpServer* m_server = nullptr;
    ZelSession* m_session = nullptr;
    QNetworkAccessManager* m_network = nullptr;
    EngineContext m_context;
    int m_nextNumber = 0;
    // Arrival times (ms since the test started) of the requests.
    QElapsedTimer m_clock;
    QList<qint64> m_arrivals;

    std::unique_ptr<SyncRequestChannel> makeChannel()
    {
        auto channel = std::make_unique<SyncRequestChannel>(
            m_context, [this] { return ++m_nextNumber; }, m_network);
        // The owner routes its manager's finished replies to the channel.
        SyncRequestChannel* raw = channel.get();
        connect(m_network, &QNetworkAccessManager::finished, raw, [raw](QNetworkReply* reply) {
            if (raw->IsChannelReply(reply))
                raw->ListenBackHttp(reply);
            else
                reply->deleteLater();
        });
        return channel;
    }

    void signIn(const QString& user, const QString& token)
    {
        m_session->updateAccount([&](AccountInfo& a) {
            a.m_strUserNum = user;
            a.m_strXToken = token;
        });
    }

private slots:
    void init()
    {
        m_server = new MiniHttpServer(this);
        QVERIFY(m_server->start());
        connect(m_server, &MiniHttpServer::requestReceived, this, [this] { m_arrivals << m_clock.elapsed(); });
        m_session = new ZelSession(this);
        signIn(QStringLiteral("u1"), QStringLiteral("tok-1"));
        m_network = new QNetworkAccessManager(this);
        m_context = EngineContext();
        m_context.session = m_session;
        m_context.settings.set(ZelKeys::ApiBaseUrl, m_server->url(QString()));
        m_context.settings.set(ZelKeys::SyncResendDelayMs, 50);
        m_context.settings.set(ZelKeys::SyncResendMaxDelayMs, 1000);
        m_context.settings.set(ZelKeys::SyncEmptyReplyMaxResends, 2);
        m_context.settings.set(ZelKeys::SyncUnsafeMaxResends, 1);
        m_context.settings.set(ZelKeys::SyncTokenResendMax, 20);
        m_arrivals.clear();
        m_clock.start();
    }

    void cleanup()
    {
        delete m_network;
        delete m_server;
        delete m_session;
        m_network = nullptr;
        m_server = nullptr;
        m_session = nullptr;
    }

    // Each kind leaves with its method, the current token (not the one the
    // record was built with) and its body; the reply reaches the sender's
    // handler with the request's record; a good reply ends the request.
    // Kinds the engines never send are only recorded.
    void replyReachesItsSender_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QByteArray>("method"); // empty: not sent
        QTest::newRow("rename (POST)") << int(HT_Rename) << QByteArray("POST");
        QTest::newRow("download list (POST, own deadline)") << int(HT_PersonalDownList) << QByteArray("POST");
        QTest::newRow("upload address (GET)") << int(HT_Upload_Url) << QByteArray("GET");
        QTest::newRow("full sync listing (GET)") << int(HT_FullSync_CloudTree_Search) << QByteArray("GET");
        QTest::newRow("group listing (never sent)") << int(HT_GroupTree_Search) << QByteArray();
    }
    void replyReachesItsSender()
    {
        QFETCH(int, type);
        QFETCH(QByteArray, method);
        m_server->setAnswer("/api/x", { 200, "{\"status_code\":200}", false });
        auto channel = makeChannel();
        auto seen = std::make_shared<Seen>();
        Sync_HttpInfo info = channel->NewHttpInfo(HttpType(type), QStringLiteral("/api/x?a=1"), QStringLiteral("{\"k\":1}"));
        QCOMPARE(info.m_mapHeaders.value(QStringLiteral("X-auth-token")), QStringLiteral("tok-1"));
        info.m_strDelFolderNumber = QStringLiteral("payload");
        signIn(QStringLiteral("u1"), QStringLiteral("tok-2"));
        channel->SendHttp(info, [seen](const Sync_HttpInfo& sent, const QString& body, QString&) {
            seen->bodies << body;
            seen->numbers << sent.m_nHttpNum;
            // The record the sender built comes back with the reply.
            if (sent.m_strDelFolderNumber != QLatin1String("payload"))
                return int(Reply_OtherFailure);
            return int(Reply_Success);
        });

        if (method.isEmpty()) {
            // Recorded by its number; no reply was made for it.
            QCOMPARE(channel->PendingCount(), 1);
            QCOMPARE(channel->InFlightCount(), 0);
            return;
        }
        QTRY_COMPARE(seen->bodies.size(), 1);
        QCOMPARE(seen->bodies.first(), QStringLiteral("{\"status_code\":200}"));
        QCOMPARE(seen->numbers.first(), info.m_nHttpNum);
        QCOMPARE(channel->PendingCount(), 0);
        QCOMPARE(channel->InFlightCount(), 0);
        QCOMPARE(m_server->requests.size(), 1);
        const MiniRequest& req = m_server->requests.first();
        QCOMPARE(req.method, method);
        QCOMPARE(req.target, QByteArray("/api/x?a=1"));
        QCOMPARE(req.headers.value("x-auth-token"), QByteArray("tok-2"));
        if (method == "POST") {
            QCOMPARE(req.body, QByteArray("{\"k\":1}"));
            QCOMPARE(req.headers.value("content-type"), QByteArray("application/json"));
        }
    }

    // What stays pending once the sender's handler has read the reply: a
    // good answer ends the request, except a download address, whose
    // record the download's result needs; a failure its pass has moved
    // past ends it; any other failure is left to its sender.
    void recordAfterTheHandler_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("result");
        QTest::addColumn<bool>("kept");
        QTest::newRow("rename, good") << int(HT_Rename) << int(Reply_Success) << false;
        QTest::newRow("rename, conflict") << int(HT_Rename) << int(Reply_Conflict) << false;
        QTest::newRow("new file's address, good") << int(HT_DownUrl_NewFile) << int(Reply_Success) << true;
        QTest::newRow("changed file's address, good") << int(HT_DownUrl_ChangedFile) << int(Reply_Success) << true;
        QTest::newRow("upload address, failed") << int(HT_Upload_Url) << int(Reply_OtherFailure) << false;
        QTest::newRow("full sync listing, failed") << int(HT_FullSync_BackupTree_Next) << int(Reply_NotJson) << false;
        QTest::newRow("retry address, failed") << int(HT_DownUrl_Retry) << int(Reply_OtherFailure) << true;
        QTest::newRow("download list, failed") << int(HT_PersonalDownList) << int(Reply_Status410) << true;
    }
    void recordAfterTheHandler()
    {
        QFETCH(int, type);
        QFETCH(int, result);
        QFETCH(bool, kept);
        m_server->setAnswer("/api/x", { 200, "{}", false });
        auto channel = makeChannel();
        auto seen = std::make_shared<Seen>();
        const Sync_HttpInfo info = channel->NewHttpInfo(HttpType(type), QStringLiteral("/api/x"), QStringLiteral("{}"));
        channel->SendHttp(info, recording(seen, { result }));
        QTRY_COMPARE(seen->bodies.size(), 1);
        QCOMPARE(channel->Pending(info.m_nHttpNum) != nullptr, kept);
        QCOMPARE(channel->Forget(info.m_nHttpNum), kept ? 1 : 0);
        QVERIFY(!channel->IsWaitingForToken());
    }

    // An empty reply is sent again, each pause at least twice the one
    // before; after the last resend the request is given up: a sender with
    // a give-up handler is told so, any other sender's handler reads an
    // empty body once. A request that changes the service gets fewer sends,
    // a folder creation none (the service may have made the folder).
    void emptyReplyResentThenGivenUp_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("giveUpHandler");
        QTest::addColumn<int>("sends");
        QTest::newRow("download address") << int(HT_DownUrl_Retry) << false << 3;
        QTest::newRow("rename (changes the service)") << int(HT_Rename) << false << 2;
        QTest::newRow("folder creation (never sent twice)") << int(HT_CreateFolder) << false << 1;
        QTest::newRow("download list with its give-up handler") << int(HT_PersonalDownList) << true << 3;
    }
    void emptyReplyResentThenGivenUp()
    {
        QFETCH(int, type);
        QFETCH(bool, giveUpHandler);
        QFETCH(int, sends);
        m_server->setAnswer("/api/empty", { 200, QByteArray(), false });
        auto channel = makeChannel();
        QSignalSpy logged(channel.get(), &SyncRequestChannel::sig_Log);
        auto seen = std::make_shared<Seen>();
        auto givenUp = std::make_shared<QList<int>>();
        SyncRequestChannel::GiveUpHandler onGiveUp;
        if (giveUpHandler)
            onGiveUp = [givenUp](const Sync_HttpInfo& info) { *givenUp << info.m_nEmptyReplyCount; };
        const Sync_HttpInfo info = channel->NewHttpInfo(HttpType(type), QStringLiteral("/api/empty"));
        channel->SendHttp(info, recording(seen, { Reply_OtherFailure }), onGiveUp);

        QTRY_COMPARE_WITH_TIMEOUT(logged.size(), 1, 5000);
        QCOMPARE(m_server->requests.size(), sends);
        QCOMPARE(m_arrivals.size(), sends);
        for (int i = 1; i < sends; ++i)
            QVERIFY2(m_arrivals.at(i) - m_arrivals.at(i - 1) >= (50 << (i - 1)),
                     qPrintable(QStringLiteral("pause %1: %2 ms").arg(i).arg(m_arrivals.at(i) - m_arrivals.at(i - 1))));
        if (giveUpHandler) {
            QCOMPARE(*givenUp, QList<int>{ sends });
            QVERIFY(seen->bodies.isEmpty());
        } else {
            QCOMPARE(seen->bodies, QStringList{ QString() });
        }
        QCOMPARE(channel->PendingCount(), 0);
        QCOMPARE(channel->InFlightCount(), 0);
        QVERIFY(logged.first().first().toString().contains(QString::number(type)));
    }

    // Two requests refused for an expired token: one wait (one signal), both
    // kept and marked; a new token sends each again under a new number with
    // the new token, to the same handler. Refused again beyond the bound of
    // token resends, a request is given up (its handler reads an empty body).
    void expiredTokenResentWithNewNumber()
    {
        m_context.settings.set(ZelKeys::SyncTokenResendMax, 1);
        m_server->setAnswer("/api/a", { 200, "expired", false });
        m_server->setAnswer("/api/b", { 200, "expired", false });
        auto channel = makeChannel();
        QSignalSpy expired(channel.get(), &SyncRequestChannel::sig_TokenExpired);
        auto seenA = std::make_shared<Seen>();
        auto seenB = std::make_shared<Seen>();
        const Sync_HttpInfo a = channel->NewHttpInfo(HT_Rename, QStringLiteral("/api/a"), QStringLiteral("{}"));
        const Sync_HttpInfo b = channel->NewHttpInfo(HT_Upload_Url, QStringLiteral("/api/b"));
        // a: refused, then taken; b: refused every time.
        channel->SendHttp(a, recording(seenA, { Reply_TokenExpired, Reply_Success }));
        channel->SendHttp(b, recording(seenB, { Reply_TokenExpired, Reply_TokenExpired, Reply_NotJson }));
        QTRY_COMPARE(seenA->bodies.size() + seenB->bodies.size(), 2);
        QCOMPARE(expired.size(), 1);
        QVERIFY(channel->IsWaitingForToken());
        const QList<Sync_HttpInfo> marked = channel->PendingRequests();
        QCOMPARE(marked.size(), 2);
        for (const Sync_HttpInfo& i : marked)
            QVERIFY(i.m_bResend);

        signIn(QStringLiteral("u1"), QStringLiteral("tok-2"));
        channel->TokenArrived();
        QVERIFY(!channel->IsWaitingForToken());
        QTRY_COMPARE(seenA->bodies.size() + seenB->bodies.size(), 4);
        QCOMPARE(seenA->numbers.size(), 2);
        QVERIFY(seenA->numbers.at(1) != a.m_nHttpNum && seenB->numbers.at(1) != b.m_nHttpNum);
        QCOMPARE(m_server->requests.size(), 4);
        for (int i = 2; i < 4; ++i)
            QCOMPARE(m_server->requests.at(i).headers.value("x-auth-token"), QByteArray("tok-2"));
        // a is done; b waits again, sent once after a refresh already.
        QCOMPARE(expired.size(), 2);
        const QList<Sync_HttpInfo> left = channel->PendingRequests();
        QCOMPARE(left.size(), 1);
        QCOMPARE(left.first().m_nSendCount, 1);
        QVERIFY(left.first().m_bResend);

        channel->TokenArrived();
        QCOMPARE(seenB->bodies.size(), 3);
        QCOMPARE(seenB->bodies.last(), QString());
        QCOMPARE(channel->PendingCount(), 0);
        QCOMPARE(m_server->requests.size(), 4);
    }

    // A request belongs to the user signed in when it was first sent: sent
    // again after a sign-out or for another user, it is dropped unsent.
    void requestOfAnotherUserDropped_data()
    {
        QTest::addColumn<QString>("user");
        QTest::newRow("signed out") << QString();
        QTest::newRow("another user signed in") << QStringLiteral("u2");
    }
    void requestOfAnotherUserDropped()
    {
        QFETCH(QString, user);
        m_server->setAnswer("/api/a", { 200, "expired", false });
        auto channel = makeChannel();
        auto seen = std::make_shared<Seen>();
        channel->SendHttp(channel->NewHttpInfo(HT_Rename, QStringLiteral("/api/a"), QStringLiteral("{}")),
                          recording(seen, { Reply_TokenExpired }));
        QTRY_COMPARE(seen->bodies.size(), 1);
        QCOMPARE(channel->PendingCount(), 1);

        signIn(user, QStringLiteral("tok-other"));
        channel->TokenArrived();
        QCOMPARE(channel->PendingCount(), 0);
        QCOMPARE(channel->InFlightCount(), 0);
        // Nobody signed in: a new request does not leave either.
        if (user.isEmpty()) {
            channel->SendHttp(channel->NewHttpInfo(HT_Rename, QStringLiteral("/api/a"), QStringLiteral("{}")),
                              recording(seen, { Reply_Success }));
            QCOMPARE(channel->PendingCount(), 0);
        }
        QCOMPARE(m_server->requests.size(), 1);
        QCOMPARE(seen->bodies.size(), 1);
    }

    // Dropping everything ends what is in flight unheard and voids the
    // resends already scheduled.
    void dropVoidsScheduledResends()
    {
        m_context.settings.set(ZelKeys::SyncResendDelayMs, 300);
        m_server->setAnswer("/api/empty", { 200, QByteArray(), false });
        m_server->setAnswer("/api/stall", { 200, QByteArray(), true });
        auto channel = makeChannel();
        auto seen = std::make_shared<Seen>();
        channel->SendHttp(channel->NewHttpInfo(HT_DownUrl_Retry, QStringLiteral("/api/empty"), QStringLiteral("{}")),
                          recording(seen, { Reply_Success }));
        channel->SendHttp(channel->NewHttpInfo(HT_DownUrl_Retry, QStringLiteral("/api/stall"), QStringLiteral("{}")),
                          recording(seen, { Reply_Success }));
        // The empty reply has come back (its resend is scheduled); the
        // other request is still in flight.
        QTRY_COMPARE(m_server->requests.size(), 2);
        QTRY_COMPARE(channel->PendingCount(), 1);
        QCOMPARE(channel->InFlightCount(), 1);

        channel->DropAllRequests();
        QCOMPARE(channel->PendingCount(), 0);
        QCOMPARE(channel->InFlightCount(), 0);
        // Past the resend's time (timers of one thread fire in order): a
        // resend would have entered the request again.
        bool past = false;
        QTimer::singleShot(700, this, [&past] { past = true; });
        QTRY_VERIFY(past);
        QCOMPARE(channel->PendingCount(), 0);
        QCOMPARE(channel->InFlightCount(), 0);
        QVERIFY(seen->bodies.isEmpty());
        QCOMPARE(m_server->requests.size(), 2);
    }
};

QTEST_GUILESS_MAIN(TestSyncChannel)
#include "test_sync_channel.moc"
