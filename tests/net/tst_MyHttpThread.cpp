// The request sender: request shapes by type, answers, failures and overdue requests.
#include "tst_MyHttpThread.h"

#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include "MiniHttpServer.h"
#include "core/ZelConfig.h"
#include "core/ZelMetaTypes.h"
#include "net/MyHttpThread.h"
#include "store/MyDatabase.h"

namespace {

// The method word follows the body: 0 when it is empty, 1 otherwise. The number comes back as the
// third argument of httpBackValue, which is how the tests tell answers apart.
HttpInfo makeInfo(HttpType type, const QString& url, int num, const QString& body = QString())
{
    HttpInfo info;
    info.m_nMethod = body.isEmpty() ? 0 : 1;
    info.m_nHttpType = type;
    info.m_strURL = url;
    info.m_strBody = body;
    info.m_nHttpNum = num;
    return info;
}

} // namespace

// Qt Test calls this before each test function and each data row. Setting the tokens again matters
// because MyDatabase is shared by the whole process and tokenIsReadWhenSent leaves "tok-B" in it.
void TestMyHttpThread::init()
{
    ZelConfig::clearOverrides();
    MyDatabase::instance()->SetTokens(QStringLiteral("tok-A"), QStringLiteral("ref-A"));
}

void TestMyHttpThread::cleanup()
{
    ZelConfig::clearOverrides();
}

// The rows cover four shapes: POST without a token but with the record's headers (0, 2), GET with
// a token (3, 7, 43), JSON POST with a token (28, 31) and JSON POST without one (38, 42).
void TestMyHttpThread::requestShapeByType_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("token");       // expected X-auth-token, empty: none
    QTest::addColumn<QByteArray>("contentType"); // expected Content-Type, empty: none
    QTest::addColumn<bool>("customHeader");      // the record's own headers are applied

    QTest::newRow("token refresh 0") << 0 << QByteArray("POST") << QByteArray() << QByteArray("text/x-own") << true;
    QTest::newRow("token refresh 2") << 2 << QByteArray("POST") << QByteArray() << QByteArray("text/x-own") << true;
    QTest::newRow("listing 3") << 3 << QByteArray("GET") << QByteArray("tok-A") << QByteArray() << false;
    QTest::newRow("listing release 7") << 7 << QByteArray("GET") << QByteArray("tok-A") << QByteArray() << false;
    QTest::newRow("temp token 43") << 43 << QByteArray("GET") << QByteArray("tok-A") << QByteArray() << false;
    QTest::newRow("history 28") << 28 << QByteArray("POST") << QByteArray("tok-A") << QByteArray("application/json") << false;
    QTest::newRow("history 31") << 31 << QByteArray("POST") << QByteArray("tok-A") << QByteArray("application/json") << false;
    QTest::newRow("version check 38") << 38 << QByteArray("POST") << QByteArray() << QByteArray("application/json") << false;
    QTest::newRow("version check 42") << 42 << QByteArray("POST") << QByteArray() << QByteArray("application/json") << false;
}

void TestMyHttpThread::requestShapeByType()
{
    QFETCH(int, type);
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, token);
    QFETCH(QByteArray, contentType);
    QFETCH(bool, customHeader);

    MiniHttpServer server;
    QVERIFY(server.start());
    server.setAnswer("/api/x", {200, "{\"status_code\":200}"});

    MyHttpThread sender(MyDatabase::instance()->Session(), ZelSettings());
    QSignalSpy spy(&sender, &MyHttpThread::httpBackValue);
    // Non-ASCII text shows that the body travels as UTF-8: these 10 characters must arrive as 14
    // bytes. The GET rows carry the same body in their record, yet the server must receive none.
    const QString body = QStringLiteral("{\"a\":\"中文\"}");
    HttpInfo info = makeInfo(static_cast<HttpType>(type), server.url("/api/x?q=1"), 17, body);
    // Headers of the record: applied only to the token refresh.
    info.m_mapHeaders.insert(QStringLiteral("Content-Type"), QStringLiteral("text/x-own"));
    info.m_mapHeaders.insert(QStringLiteral("X-Own"), QStringLiteral("own"));
    // This reverses what makeInfo does for a record with a body: GET rows get 1 and POST rows 0.
    // If the sender went by this field as makeInfo fills it, the method comparison below would
    // fail.
    info.m_nMethod = method == "GET" ? 1 : 0; // the method word is not what decides
    sender.slot_From_myWindow(info);

    // Sender and server share the test's thread, so both make progress only while this macro
    // processes events. A plain comparison here would still see no answer.
    QTRY_COMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("{\"status_code\":200}"));
    QCOMPARE(spy.at(0).at(1).value<HttpType>(), static_cast<HttpType>(type));
    QCOMPARE(spy.at(0).at(2).toInt(), 17);

    QCOMPARE(server.requests.size(), 1);
    const MiniRequest& req = server.requests.at(0);
    QCOMPARE(req.method, method);
    QCOMPARE(req.target, QByteArray("/api/x?q=1"));
    // A header that was not sent reads as an empty value, which matches the rows that expect none.
    QCOMPARE(req.headers.value("x-auth-token"), token);
    QCOMPARE(req.headers.value("content-type"), contentType);
    QCOMPARE(req.headers.contains("x-own"), customHeader);
    QCOMPARE(req.body, method == "POST" ? body.toUtf8() : QByteArray());
}

// Types 8, 23 and 44 must cause neither a request nor an answer. An absence can't be waited for
// directly, so a valid request numbered 99 follows them, and its answer has to be the only one.
void TestMyHttpThread::unknownTypesAreDropped()
{
    MiniHttpServer server;
    QVERIFY(server.start());
    server.setAnswer("/api/x", {200, "done"});

    MyHttpThread sender(MyDatabase::instance()->Session(), ZelSettings());
    QSignalSpy spy(&sender, &MyHttpThread::httpBackValue);
    for (int type : {8, 23, 44})
        sender.slot_From_myWindow(makeInfo(static_cast<HttpType>(type), server.url("/api/x"), type));
    // A request that is sent afterwards marks the end of the dropped ones.
    sender.slot_From_myWindow(makeInfo(HT_TempToken, server.url("/api/x"), 99));

    QTRY_COMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(2).toInt(), 99);
    QCOMPARE(server.requests.size(), 1);
}

void TestMyHttpThread::tokenIsReadWhenSent()
{
    MiniHttpServer server;
    QVERIFY(server.start());
    server.setAnswer("/api/x", {200, "{}"});

    MyHttpThread sender(MyDatabase::instance()->Session(), ZelSettings());
    QSignalSpy spy(&sender, &MyHttpThread::httpBackValue);
    // The record is built while "tok-A" is current and sent after the switch to "tok-B". The
    // server must see "tok-B", so a request that waited does not go out with an outdated token.
    const HttpInfo built = makeInfo(HT_CloudTree_Next, server.url("/api/x"), 5);
    MyDatabase::instance()->SetTokens(QStringLiteral("tok-B"), QStringLiteral("ref-B"));
    sender.slot_From_myWindow(built);

    QTRY_COMPARE(spy.count(), 1);
    QCOMPARE(server.requests.at(0).headers.value("x-auth-token"), QByteArray("tok-B"));
}

void TestMyHttpThread::answersAreMatchedToTheirRequests()
{
    MiniHttpServer server;
    QVERIFY(server.start());
    // The explicit length of 12 (5 + 1 + 6) is needed because construction from a plain literal
    // would stop at the NUL, and the cut checked below would then prove nothing.
    server.setAnswer("/api/a", {200, QByteArray("first\0hidden", 12)});
    server.setAnswer("/api/b", {500, "second"});

    MyHttpThread sender(MyDatabase::instance()->Session(), ZelSettings());
    QSignalSpy spy(&sender, &MyHttpThread::httpBackValue);
    sender.slot_From_myWindow(makeInfo(HT_CloudTree_Search, server.url("/api/a"), 1));
    sender.slot_From_myWindow(makeInfo(HT_Version_List, server.url("/api/b"), 2, QStringLiteral("{}")));
    // Transport failure: answered as unreachable, with its type and number.
    sender.slot_From_myWindow(makeInfo(HT_ClientInfo_Start, QStringLiteral("http://nohost.invalid/api/c"), 3,
                                       QStringLiteral("{}")));

    // Three independent requests may finish in any order, so the answers are looked up by request
    // number and not by their position in the spy.
    QTRY_COMPARE(spy.count(), 3);
    QMap<int, QPair<QString, HttpType>> byNum;
    for (const QList<QVariant>& args : spy)
        byNum.insert(args.at(2).toInt(), {args.at(0).toString(), args.at(1).value<HttpType>()});
    QCOMPARE(byNum.value(1).first, QStringLiteral("first")); // cut at the NUL byte
    QCOMPARE(byNum.value(1).second, HT_CloudTree_Search);
    QCOMPARE(byNum.value(2).first, QStringLiteral("second")); // status is not examined
    QCOMPARE(byNum.value(2).second, HT_Version_List);
    QCOMPARE(byNum.value(3).first, MyHttpThread::UnreachableText());
    QCOMPARE(byNum.value(3).second, HT_ClientInfo_Start);
}

// A reply that never comes must end through the transfer timeout of 300 ms. The overdue limit of 0
// s with a check every 50 ms would strike first if this type were subject to it, so the text
// received shows which of the two ended the request.
void TestMyHttpThread::hungReplyEndsAsUnreachable()
{
    ZelConfig::setOverride(QStringLiteral("http_transfer_timeout_ms"), QStringLiteral("300"));
    ZelConfig::setOverride(QStringLiteral("http_overdue_s"), QStringLiteral("0"));
    ZelConfig::setOverride(QStringLiteral("http_overdue_check_ms"), QStringLiteral("50"));
    MiniHttpServer server;
    QVERIFY(server.start());
    server.setAnswer("/api/hang", {200, "", true});

    MyHttpThread sender(MyDatabase::instance()->Session(), ZelSettings());
    QSignalSpy spy(&sender, &MyHttpThread::httpBackValue);
    sender.slot_From_myWindow(makeInfo(HT_CloudTree_Next, server.url("/api/hang"), 41));

    QTRY_COMPARE(spy.count(), 1);
    // Not type 22, so not an overdue answer: no answer from the service.
    QCOMPARE(spy.at(0).at(0).toString(), MyHttpThread::UnreachableText());
    QCOMPARE(spy.at(0).at(1).value<HttpType>(), HT_CloudTree_Next);
    QCOMPARE(spy.at(0).at(2).toInt(), 41);
}

// Three download-list requests hang with an overdue limit of 0 s. Requests 61 and 62 give two
// signals each, hence the count of 4, while 60 is exempt through m_bOverTimeSkip and gives none.
void TestMyHttpThread::overdueDownloadListRequests()
{
    ZelConfig::setOverride(QStringLiteral("http_overdue_s"), QStringLiteral("0"));
    ZelConfig::setOverride(QStringLiteral("http_overdue_check_ms"), QStringLiteral("100"));
    MiniHttpServer server;
    QVERIFY(server.start());
    server.setAnswer("/api/hang", {200, "", true});

    MyHttpThread sender(MyDatabase::instance()->Session(), ZelSettings());
    QSignalSpy spy(&sender, &MyHttpThread::httpBackValue);
    HttpInfo skipped = makeInfo(HT_GroupDownList_Overdue, server.url("/api/hang"), 60, QStringLiteral("{}"));
    skipped.m_bOverTimeSkip = true;
    sender.slot_From_myWindow(skipped);
    sender.slot_From_myWindow(makeInfo(HT_GroupDownList_Overdue, server.url("/api/hang"), 61, QStringLiteral("{}")));
    sender.slot_From_myWindow(makeInfo(HT_GroupDownList_Overdue, server.url("/api/hang"), 62, QStringLiteral("{}")));

    // Each overdue request: "HttpOverTime" with its number, then the aborted
    // reply's "NoReply"; the one marked to be skipped stays pending.
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 4, 8000);
    QStringList seen;
    for (const QList<QVariant>& args : spy)
        seen << QStringLiteral("%1/%2/%3").arg(args.at(0).toString()).arg(int(args.at(1).value<HttpType>()))
                    .arg(args.at(2).toInt());
    // The aborted reply reports type 44 and number 0 instead of its request's own, so these two
    // entries can only be counted, not matched to 61 and 62.
    QCOMPARE(seen.count(QStringLiteral("NoReply/44/0")), 2);
    QVERIFY(seen.contains(QStringLiteral("HttpOverTime/22/61")));
    QVERIFY(seen.contains(QStringLiteral("HttpOverTime/22/62")));
    // Three more check intervals of 100 ms pass here, enough to reveal a repeated overdue answer
    // or a late one for request 60.
    QTest::qWait(300);
    QCOMPARE(spy.count(), 4);
}

void TestMyHttpThread::overdueCheckSleepsWhileNothingCanBeOverdue()
{
    // The check ticks only while a download-list request that may become
    // overdue is pending, so an idle client is not woken by it.
    ZelConfig::setOverride(QStringLiteral("http_overdue_s"), QStringLiteral("0"));
    ZelConfig::setOverride(QStringLiteral("http_overdue_check_ms"), QStringLiteral("50"));
    MiniHttpServer server;
    QVERIFY(server.start());
    server.setAnswer("/api/hang", {200, "", true});
    server.setAnswer("/api/x", {200, "{\"status_code\":200}"});

    MyHttpThread sender(MyDatabase::instance()->Session(), ZelSettings());
    QSignalSpy spy(&sender, &MyHttpThread::httpBackValue);
    QVERIFY(!sender.OverdueCheckRunning());

    // Pending, but never overdue: another type, and a download list marked
    // to be skipped.
    sender.slot_From_myWindow(makeInfo(HT_CloudTree_Next, server.url("/api/hang"), 70));
    HttpInfo skipped = makeInfo(HT_GroupDownList_Overdue, server.url("/api/hang"), 71, QStringLiteral("{}"));
    skipped.m_bOverTimeSkip = true;
    sender.slot_From_myWindow(skipped);
    // Read without processing events in between, so it shows what the slot calls themselves did:
    // neither pending request started the check.
    QVERIFY(!sender.OverdueCheckRunning());

    // A download list that may become overdue wakes it; once it is answered
    // as overdue, the check sleeps again while the others stay pending.
    sender.slot_From_myWindow(makeInfo(HT_GroupDownList_Overdue, server.url("/api/hang"), 72, QStringLiteral("{}")));
    QVERIFY(sender.OverdueCheckRunning());
    // Requests 70 and 71 are still unanswered on the server at this point, so the check must stop
    // because no pending request can become overdue, not because none is pending.
    QTRY_VERIFY_WITH_TIMEOUT(!sender.OverdueCheckRunning(), 8000);
    QStringList seen;
    // The type is left out of these strings, and only the presence of 72 and the absence of 71 are
    // tested, so other signals in the spy do not matter.
    for (const QList<QVariant>& args : spy)
        seen << QStringLiteral("%1/%2").arg(args.at(0).toString()).arg(args.at(2).toInt());
    QVERIFY2(seen.contains(QStringLiteral("HttpOverTime/72")), qPrintable(seen.join(QLatin1Char(' '))));
    QVERIFY(!seen.contains(QStringLiteral("HttpOverTime/71")));

    // A download list answered before it is overdue leaves it asleep too.
    ZelConfig::setOverride(QStringLiteral("http_overdue_s"), QStringLiteral("60"));
    // A second sender is used with a limit of 60 s, so the server's immediate answer ends the
    // request long before it could count as overdue.
    MyHttpThread answered(MyDatabase::instance()->Session(), ZelSettings());
    QSignalSpy answers(&answered, &MyHttpThread::httpBackValue);
    answered.slot_From_myWindow(makeInfo(HT_GroupDownList_Overdue, server.url("/api/x"), 73, QStringLiteral("{}")));
    QVERIFY(answered.OverdueCheckRunning());
    QTRY_COMPARE(answers.count(), 1);
    QCOMPARE(answers.at(0).at(2).toInt(), 73);
    // Waited for, not read at once, so the check may also stop after the answer has been
    // signalled.
    QTRY_VERIFY(!answered.OverdueCheckRunning());
}

void TestMyHttpThread::worksInItsOwnThread()
{
    // As the main window runs it: moved into a thread, reached by queued signals.
    registerZelMetaTypes();
    MiniHttpServer server;
    QVERIFY(server.start());
    server.setAnswer("/api/x", {200, "{\"status_code\":200}"});

    QThread thread;
    // Created on the heap and without a parent: moveToThread refuses an object that has one, and
    // deleteLater below is what frees it.
    auto* sender = new MyHttpThread(MyDatabase::instance()->Session(), ZelSettings());
    // Connecting before the move is fine, because an automatic connection chooses between a direct
    // and a queued call at each emit, by the receiver's thread at that time.
    connect(this, &TestMyHttpThread::sendRequest, sender, &MyHttpThread::slot_From_myWindow);
    QSignalSpy spy(sender, &MyHttpThread::httpBackValue);
    sender->moveToThread(&thread);
    thread.start();

    emit sendRequest(makeInfo(HT_ClientInfo_Start, server.url("/api/x"), 8, QStringLiteral("{}")));
    emit sendRequest(makeInfo(HT_Version_List, server.url("/api/x"), 9, QStringLiteral("{}")));
    QTRY_COMPARE(spy.count(), 2);
    QCOMPARE(spy.at(0).at(1).value<HttpType>(), HT_ClientInfo_Start);
    QCOMPARE(spy.at(1).at(1).value<HttpType>(), HT_Version_List);

    // This has to be connected before quit(), or finished could pass unheard and the sender would
    // never be deleted. The deletion then happens in the sender's own thread, as that thread ends.
    connect(&thread, &QThread::finished, sender, &QObject::deleteLater);
    thread.quit();
    // The thread must have ended before the QThread on the stack goes out of scope, since
    // destroying a running QThread aborts the process.
    QVERIFY(thread.wait(5000));
}
