// The reply form of the download-address requests, read alone: results by
// status, the members with their addresses and codes, and the request body.

#include "core/ZelCodes.h"
#include "sync/common/DownUrlReply.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

class TestDownUrlReply : public QObject
{
    Q_OBJECT

private slots:
    // Each row gives a body and three expectations: what Read returns, the result code it sets and
    // the members it lists. The return value and the code are separate, as some rows expect true
    // together with a code other than Reply_Success.
    void read_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<bool>("read");
        QTest::addColumn<int>("result");
        // id:valid:url of each member, in id order.
        QTest::addColumn<QStringList>("members");

        // The address goes into %1 and the code into %2. Each arg() call fills the lowest marker
        // left, so the address has to be given first; the finished item is then placed into the
        // outer body.
        const QString item = QStringLiteral("{\"download_url\": \"%1\", \"file_info\": {\"version\": 3, \"file_name\": \"a.txt\", \"file_size\": 5, \"hash\": \"h\", \"code\": %2}}");
        QTest::newRow("not JSON") << QStringLiteral("<html>") << false << int(Reply_NotJson) << QStringList();
        QTest::newRow("empty body") << QString() << false << int(Reply_NotJson) << QStringList();
        QTest::newRow("token expired") << QStringLiteral("{\"status_code\": 4011, \"message\": \"x\"}") << false
                                       << int(Reply_TokenExpired) << QStringList();
        QTest::newRow("gone") << QStringLiteral("{\"status_code\": 410}") << false << int(Reply_Status410)
                              << QStringList();
        QTest::newRow("other status") << QStringLiteral("{\"status_code\": 500}") << false << int(Reply_OtherFailure)
                                      << QStringList();
        // Status 5010 still yields its members, unlike 4011, 410 and 500 above, where reading
        // stops with false and an empty list.
        QTest::newRow("conflict reads on")
            << QStringLiteral("{\"status_code\": 5010, \"entity\": {\"7\": %1}}").arg(item.arg(QStringLiteral("http://127.0.0.1/d")).arg(200))
            << true << int(Reply_Conflict) << QStringList{ QStringLiteral("7:1:http://127.0.0.1/d") };
        // The body lists 8 before 7, yet 7 is expected first. Number 8 has code 404 and no
        // address, so it stays in the list as invalid, giving "8:0:".
        QTest::newRow("one available, one missing")
            << QStringLiteral("{\"status_code\": 200, \"entity\": {\"8\": %1, \"7\": %2}}")
                   .arg(item.arg(QString()).arg(404), item.arg(QStringLiteral("http://127.0.0.1/d7")).arg(200))
            << true << int(Reply_Success)
            << QStringList{ QStringLiteral("7:1:http://127.0.0.1/d7"), QStringLiteral("8:0:") };
        // A good code is not enough: with an empty address the member counts as invalid.
        QTest::newRow("code 200 without an address")
            << QStringLiteral("{\"status_code\": 200, \"entity\": {\"7\": %1}}").arg(item.arg(QString()).arg(200))
            << true << int(Reply_Success) << QStringList{ QStringLiteral("7:0:") };
        // Here the value of "7" is a plain string instead of an object; it is taken as the
        // address, and the member is valid without any code.
        QTest::newRow("address as the member's value")
            << QStringLiteral("{\"status_code\": 200, \"entity\": {\"7\": \"http://127.0.0.1/d\"}}") << true
            << int(Reply_Success) << QStringList{ QStringLiteral("7:1:http://127.0.0.1/d") };
        // An empty object is still readable JSON, so Read returns true with no members, while the
        // absent status gives Reply_OtherFailure. A body with status 500 gives the same code but
        // returns false.
        QTest::newRow("no status, no entity") << QStringLiteral("{}") << true << int(Reply_OtherFailure)
                                              << QStringList();
    }

    void read()
    {
        QFETCH(QString, body);
        QFETCH(bool, read);
        QFETCH(int, result);
        QFETCH(QStringList, members);
        QString errorText;
        int got = -1;
        QList<DownUrlMember> out;
        // The result is compared for the failing rows too, so Read has to set it even when it
        // returns false.
        QCOMPARE(DownUrlReply::Read(body, errorText, got, out), read);
        QCOMPARE(got, result);
        QStringList seen;
        // Folds each member into one string, with valid as 0 or 1, so that a single list
        // comparison covers count, order and content. The address is filled in last, so a percent
        // sign in it cannot be taken for a marker.
        for (const DownUrlMember& m : out)
            seen << QStringLiteral("%1:%2:%3").arg(m.number).arg(int(m.valid)).arg(m.url);
        QCOMPARE(seen, members);
        // Run for every row, so an unknown number must give null both for an empty list and for a
        // filled one.
        QVERIFY(DownUrlReply::Find(out, QStringLiteral("nope")) == nullptr);
    }

    // Ids go into the body as JSON strings, whatever they hold.
    void listBody()
    {
        // The second id contains a quote, which would break the body if it were pasted in
        // unescaped. The body is parsed back instead of compared as text, so spacing and key order
        // do not matter.
        const QString body = DownUrlReply::ListBody({ QStringLiteral("12"), QStringLiteral("a\"b") });
        const QJsonObject o = QJsonDocument::fromJson(body.toUtf8()).object();
        QCOMPARE(o.value(QStringLiteral("files_list")).toArray(),
                 (QJsonArray{ QStringLiteral("12"), QStringLiteral("a\"b") }));
        // toInt() gives 0 for a missing key or a string, so 1 shows that the flag is present as a
        // JSON number.
        QCOMPARE(o.value(QStringLiteral("keep_right")).toInt(), 1);
        QCOMPARE(QJsonDocument::fromJson(DownUrlReply::ListBody({}).toUtf8())
                     .object()
                     .value(QStringLiteral("files_list"))
                     .toArray()
                     .size(),
                 0);
        // A one-file request names its file and nothing else.
        QCOMPARE(QJsonDocument::fromJson(DownUrlReply::FileBody(QStringLiteral("7")).toUtf8()).object(),
                 (QJsonObject{ { QStringLiteral("files_list"), QJsonArray{ QStringLiteral("7") } } }));
    }
};

QTEST_MAIN(TestDownUrlReply)
#include "test_down_url_reply.moc"
