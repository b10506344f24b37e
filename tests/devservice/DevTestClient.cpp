/*
 * Drives a service over HTTP and a WebSocket push channel in blocking calls, so a test can walk a
 * whole sign-in step by step. The request helpers end in one routine that spins a local event loop
 * until the reply or a timeout and returns status, body and headers as a plain value. Push
 * messages are queued as they arrive and read through a cursor. The sign-in walk ties both
 * together: the fd announced on the socket goes into the HTTP requests, and their outcome comes
 * back as a push.
 */
#include "DevTestClient.h"

#include "core/TokenCipher.h"
#include "core/ZelConfig.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

QJsonObject DevAnswer::json() const
{
    return QJsonDocument::fromJson(body).object();
}

// Reads status_code from the JSON body, which is separate from httpStatus. A body that is no JSON
// object, or one with "200" as a string, gives -1.
int DevAnswer::statusCode() const
{
    const QJsonValue v = json().value(QStringLiteral("status_code"));
    return v.isDouble() ? v.toInt() : -1;
}

QJsonObject DevAnswer::entity() const
{
    return json().value(QStringLiteral("entity")).toObject();
}

QByteArray DevAnswer::header(const QByteArray& name) const
{
    for (const auto& h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    return QByteArray();
}

DevTestClient::DevTestClient(const QString& baseUrl)
    : m_base(baseUrl)
{
}

DevAnswer DevTestClient::run(const QByteArray& method, const QString& url, const QByteArray& body,
                             const QList<QPair<QByteArray, QByteArray>>& headers)
{
    // Lenient parsing, as the client does: Base64 "+" "/" "=" stay as they are.
    QNetworkRequest req(QUrl(url, QUrl::TolerantMode));
    for (const auto& h : headers)
        req.setRawHeader(h.first, h.second);
    QNetworkReply* reply = m_nam.sendCustomRequest(req, method, body);
    // Other events are still handled while this loop runs, so push messages that arrive during a
    // request are queued and not lost.
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // With the loop as context object, the timer dies with it when the reply comes before the 10
    // seconds are up.
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
    DevAnswer a;
    if (!reply->isFinished()) {
        reply->abort();
        a.transportError = true;
    }
    a.httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    a.body = reply->readAll();
    a.headers = reply->rawHeaderPairs();
    // Qt also reports an error for answers such as 404. Those have an HTTP status and count as
    // answers; only an error with status 0 is a transport failure.
    if (reply->error() != QNetworkReply::NoError && a.httpStatus == 0)
        a.transportError = true;
    reply->deleteLater();
    return a;
}

DevAnswer DevTestClient::get(const QString& pathAndQuery, const QList<QPair<QByteArray, QByteArray>>& headers)
{
    return run("GET", m_base + pathAndQuery, QByteArray(), headers);
}

// Takes a complete URL: m_base is not put in front, unlike in get() and post().
DevAnswer DevTestClient::putUrl(const QString& url, const QByteArray& body)
{
    return run("PUT", url, body, {{"Content-Type", "application/octet-stream"}});
}

DevAnswer DevTestClient::getUrl(const QString& url, const QList<QPair<QByteArray, QByteArray>>& headers)
{
    return run("GET", url, QByteArray(), headers);
}

DevAnswer DevTestClient::post(const QString& pathAndQuery, const QByteArray& body,
                              const QList<QPair<QByteArray, QByteArray>>& headers)
{
    return run("POST", m_base + pathAndQuery, body, headers);
}

DevAnswer DevTestClient::postJson(const QString& pathAndQuery, const QJsonObject& body, const QString& token)
{
    QList<QPair<QByteArray, QByteArray>> h{{"Content-Type", "application/json"}};
    // An empty token sends no header at all, whereas getWithToken() sends the header even then.
    if (!token.isEmpty())
        h.append({"X-auth-token", token.toLatin1()});
    return post(pathAndQuery, QJsonDocument(body).toJson(QJsonDocument::Compact), h);
}

DevAnswer DevTestClient::getWithToken(const QString& pathAndQuery, const QString& token)
{
    return get(pathAndQuery, {{"X-auth-token", token.toLatin1()}});
}

DevPushClient::DevPushClient()
    : m_socket(QString(), QWebSocketProtocol::Version13)
{
    QObject::connect(&m_socket, &QWebSocket::textMessageReceived, [this](const QString& m) {
        m_messages.append(m);
    });
}

DevPushClient::~DevPushClient()
{
    m_socket.abort();
}

bool DevPushClient::open(const QString& url, int timeoutMs)
{
    // The spy must exist before open(), or a connection made early would go unnoticed.
    QSignalSpy connected(&m_socket, &QWebSocket::connected);
    m_socket.open(QUrl(url));
    return connected.count() > 0 || connected.wait(timeoutMs);
}

QString DevPushClient::waitFor(const QString& prefix, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (true) {
        while (m_taken < m_messages.size()) {
            // The cursor moves past each message looked at, matching or not, so waits must be made
            // in the order the pushes arrive; a skipped message cannot be found later.
            const QString m = m_messages.at(m_taken++);
            QString compact = m;
            // Matching ignores whitespace, so a prefix must contain none. The caller still gets
            // the message as it was received.
            compact.remove(QRegularExpression(QStringLiteral("\\s")));
            if (compact.startsWith(QLatin1String("{\"type\":1,\"fd\":"))) {
                // The prefix is 15 characters long: from {"type":1,"fd":42,"a":0} this leaves
                // 42,"a":0} and the text before the comma gives 42.
                const QString rest = compact.mid(15);
                m_fd = rest.left(rest.indexOf(QLatin1Char(','))).toInt();
            }
            if (prefix.isEmpty() || compact.startsWith(prefix))
                return m;
        }
        // Checked after the queue is drained, so messages already received are found even with a
        // timeout of 0.
        if (t.elapsed() > timeoutMs)
            return QString();
        QTest::qWait(10);
    }
}

DevSignInResult walkSignIn(DevTestClient& http, DevPushClient& push, bool openWebPage)
{
    DevSignInResult r;
    // Returns a copy of r with what was gathered so far, so fd and loginKey stay readable after a
    // later step fails.
    auto fail = [&r](const QString& step) { r.error = step; return r; };

    const DevAnswer choose = http.get(QStringLiteral("/api/v2/swoole_conn/choose"));
    if (choose.statusCode() != 200)
        return fail(QStringLiteral("swoole_conn/choose: ") + QString::fromUtf8(choose.body));
    const QJsonObject e = choose.entity();
    const QString swooleName = e.value("name").toString();
    if (!push.open(e.value("websocket_url").toString()))
        return fail(QStringLiteral("push channel does not open"));
    if (push.waitFor(QStringLiteral("{\"type\":1,\"fd\":")).isEmpty())
        return fail(QStringLiteral("no fd announcement"));
    r.fd = push.fd();

    // The first arg() fills %1; the second fills %2 and %3 in one pass, so a percent sign in the
    // name is not taken for a place marker.
    const DevAnswer id = http.get(QStringLiteral("/api/v2/third_login/get_login_id?fd=%1&client_id=%3&swoole_name=%2")
                                      .arg(r.fd).arg(swooleName, Client_Id()));
    if (id.statusCode() != 200)
        return fail(QStringLiteral("get_login_id: ") + QString::fromUtf8(id.body));
    r.loginKey = id.entity().value("encrypt_msg").toString();
    const QString uuid = id.entity().value("encrypt_uuid").toString();

    if (openWebPage) {
        // The browser opens the page with the key exactly as received.
        const DevAnswer page = http.get(QStringLiteral("/identity/other_login?client_id=") + Client_Id()
                                        + QStringLiteral("&key=") + r.loginKey
                                        + QStringLiteral("&swoole_name=") + swooleName);
        if (page.httpStatus != 200)
            return fail(QStringLiteral("other_login: %1").arg(page.httpStatus));
    }
    // Without openWebPage, the sign-in has to be completed elsewhere before this wait runs out.
    const QString success = push.waitFor(QStringLiteral("{\"type\":4,\"fd\":"));
    if (!success.contains(QLatin1String("\"data\":{\"login_success\":1")))
        return fail(QStringLiteral("no sign-in push: ") + success);

    const DevAnswer time = http.get(QStringLiteral("/api/v2/get_system_time"));
    // system_time must be a JSON string; a number would give an empty string, hence 0, and end the
    // walk.
    const int ts = time.entity().value("system_time").toString().toInt();
    if (ts == 0)
        return fail(QStringLiteral("get_system_time: ") + QString::fromUtf8(time.body));

    const QString plain = QString::fromUtf8(AesDecryptFromText(uuid));
    const int colon = plain.indexOf(QLatin1Char(':'));
    // The key keeps its colon: "abc:123" gives "abc:". The same key and ts go into both the hash
    // and the body, so the two must change together.
    const QString key = colon < 0 ? QString() : plain.left(colon + 1);
    const QString sign = QString::fromLatin1(
        QCryptographicHash::hash((key + QString::number(ts) + Client_Secret()).toLocal8Bit(),
                                 QCryptographicHash::Md5).toHex());
    QJsonObject body;
    body.insert("timestamp", ts);
    body.insert("client_id", Client_Id());
    body.insert("key", key);
    body.insert("sign", sign);
    const DevAnswer check = http.postJson(QStringLiteral("/api/v2/third_login/check_login"), body);
    if (check.statusCode() != 200)
        return fail(QStringLiteral("check_login: ") + QString::fromUtf8(check.body));
    QByteArray rec = AesDecryptFromText(check.entity().value("encrypt_msg").toString());
    // Drops whatever follows the last brace, which would make the JSON parser reject the text.
    // With no brace the record becomes empty and the check below fails.
    rec.truncate(rec.lastIndexOf('}') + 1);
    r.record = QJsonDocument::fromJson(rec).object();
    if (r.record.value("login_success").toInt() != 1)
        return fail(QStringLiteral("record without login_success"));
    r.ok = true;
    return r;
}
