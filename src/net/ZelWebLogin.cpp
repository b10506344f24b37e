/*
 * Signs the user in through the browser and keeps a push channel, a storage poll and the avatar
 * going beside it. An order fetches the push server's address, the web socket then delivers a
 * connection number, and that number leads either to a login id and the browser page or, for a
 * stored account, to a bind request. A login push starts the time query and the signed check whose
 * decrypted record goes to the database. Replies other than the avatar's are matched to their
 * handler by m_mapReplyKind in finishedSlot. The network manager is created by the first order, so
 * nothing can be sent before one.
 */
#include "ZelWebLogin.h"
#include "core/ReplySizeLimit.h"
#include "core/ZelLog.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonValue>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>

#include <cmath>

#include "core/FormatSize.h"
#include "core/TokenCipher.h"
#include "core/ZelFileUtil.h"
#include "platform/DesktopOpener.h"
#include "platform/PlatformPaths.h"
#include "store/MyDatabase.h"

namespace {

// Largest avatar kept ("avatar_max_bytes", 4 MiB by default).
qint64 avatarMaxBytes(const ZelSettings& settings)
{
    // A setting of zero or less falls back to the default, so the avatar slots can rely on a
    // positive cap.
    const qint64 cap = settings.value(ZelKeys::AvatarMaxBytes);
    return cap > 0 ? cap : ZelKeys::AvatarMaxBytes.defaultValue;
}

// A query of fully percent-encoded keys and values ("+", "/", "=" included).
QString encodedQuery(const QList<QPair<QString, QString>>& items)
{
    // The separators are added after encoding, so a value cannot split the query: key "a" with
    // value "b/c=d" becomes a=b%2Fc%3Dd.
    QStringList parts;
    for (const auto& item : items) {
        parts << QString::fromLatin1(QUrl::toPercentEncoding(item.first)) + QLatin1Char('=')
                     + QString::fromLatin1(QUrl::toPercentEncoding(item.second));
    }
    return parts.join(QLatin1Char('&'));
}

// A JSON number read as an integer: absent, not a number or not whole gives 0.
qint64 wholeNumber(const QJsonValue& v)
{
    // A number sent as text counts as absent here: 200 gives 200, but "200" and 200.5 both give 0.
    if (!v.isDouble())
        return 0;
    const double d = v.toDouble();
    if (!std::isfinite(d) || std::floor(d) != d)
        return 0;
    return static_cast<qint64>(d);
}

// A reply without a status gives 0, which the handlers treat as a failure because they accept 200
// alone.
int statusOf(const QJsonObject& obj)
{
    return static_cast<int>(wholeNumber(obj.value(QStringLiteral("status_code"))));
}

// A byte count of the storage reply: a JSON number, absent or negative gives 0.
quint64 byteCount(const QJsonValue& v)
{
    if (!v.isDouble())
        return 0;
    const double d = v.toDouble();
    if (!std::isfinite(d) || d <= 0)
        return 0;
    // As a double this constant is 2 to the power 64, the first value a quint64 cannot hold, so it
    // must be caught before the cast. Smaller counts lose their fraction: 1.9 gives 1.
    if (d >= 18446744073709551615.0)
        return std::numeric_limits<quint64>::max();
    return static_cast<quint64>(d);
}

// The connection number of a push message: a JSON integer or a text of digits.
int pushFd(const QJsonValue& v)
{
    // Both 7 and "7" give 7; 7.5, -3 and "abc" give -1, the same mark m_nFd uses for no number.
    if (v.isDouble()) {
        const double d = v.toDouble();
        if (std::floor(d) == d && d >= 0 && d <= 2147483647.0)
            return static_cast<int>(d);
        return -1;
    }
    if (v.isString()) {
        bool ok = false;
        const int n = v.toString().trimmed().toInt(&ok);
        return (ok && n >= 0) ? n : -1;
    }
    return -1;
}

bool isDigits(const QString& s)
{
    static const QRegularExpression re(QStringLiteral("^[0-9]+$"));
    return re.match(s).hasMatch();
}

} // namespace

// Creates no network objects: slot_Receive_Order makes them when first needed, so they belong to
// the thread that runs the slot.
ZelWebLogin::ZelWebLogin(MyDatabase* db, const ZelSettings& settings, QObject* parent)
    : QObject(parent)
    , m_pDb(db)
    , m_settings(settings)
{
}

QUrl ZelWebLogin::apiUrl(const QString& path, const QList<QPair<QString, QString>>& query) const
{
    QUrl url(m_settings.value(ZelKeys::ApiBaseUrl) + path);
    // The query is percent-encoded already; StrictMode makes QUrl reject a malformed one instead
    // of repairing it.
    if (!query.isEmpty())
        url.setQuery(encodedQuery(query), QUrl::StrictMode);
    return url;
}

ZelWebLogin::~ZelWebLogin()
{
    // Set before anything is torn down: closeConnection and the reconnect timer test it, so a
    // dropped socket does not start a new connection.
    m_bClosing = true;
    StopSpacePoll();
    AbortAvatarDownload();
    if (m_pReconnectTimer) {
        m_pReconnectTimer->stop();
        m_pReconnectTimer.reset();
    }
    if (m_pHeartbeatTimer) {
        m_pHeartbeatTimer->stop();
        m_pHeartbeatTimer.reset();
    }
    if (m_pWebSocket) {
        // Disconnect first, because abort can emit disconnected, which would call closeConnection
        // in the middle of the destruction.
        disconnect(m_pWebSocket.get(), nullptr, this, nullptr);
        m_pWebSocket->abort();
        m_pWebSocket.reset();
    }
    // The manager is a child object and is deleted by the QObject destructor, when this class's
    // members are gone. Without the cut, a reply ending then could still call finishedSlot.
    if (m_pNetManager)
        disconnect(m_pNetManager, nullptr, this, nullptr);
}

// ---------------------------------------------------------------- orders

void ZelWebLogin::slot_Receive_Order(QString order)
{
    // SendGet, SendPost and DownloadAvatar use the manager unchecked, so this has to come before
    // any order is handled.
    if (!m_pNetManager) {
        m_pNetManager = new QNetworkAccessManager(this);
        connect(m_pNetManager, &QNetworkAccessManager::finished, this, &ZelWebLogin::finishedSlot);
        ZelTls::watch(m_pNetManager);
    }

    if (order == QLatin1String("OpenGetUseSpace")) {
        StartSpacePoll();
        return;
    }
    if (order == QLatin1String("CloseGetUseSpace")) {
        StopSpacePoll();
        return;
    }

    // The storage orders have returned by now, as they need HTTP only. The socket must exist
    // before the sign-in requests go out, since their handlers use it without a test.
    if (!m_bSocketCreated)
        SetupSocket();

    if (order == QLatin1String("NotDefault_Login")) {
        // The reset runs for the first browser sign-in only. Later clicks keep the connection
        // number and login id, so Handle_SwooleConn can reopen the page without asking for them
        // again.
        if (m_bFirstInteractive) {
            m_bFirstInteractive = false;
            InitData();
        }
        SendGet(apiUrl(QStringLiteral("/api/v2/swoole_conn/choose")), WebLogin_SwooleConn);
    } else if (order == QLatin1String("Default_Login")) {
        SendGet(apiUrl(QStringLiteral("/api/v2/swoole_conn/choose")), WebLogin_SwooleConn_Default);
    } else if (order == QLatin1String("User_Exit")) {
        Exit_InitData();
    }
}

// Starts a sign-in round: the next address reply connects, and an old number or login id no longer
// counts.
void ZelWebLogin::InitData()
{
    m_bNeedConnect = true;
    m_nFd = -1;
    m_bFdReceived = false;
    m_bLoginIdReceived = false;
    m_bLoginPending = false;
}

// Forgets the session but leaves the socket open and the timers running. With mode 0 a number push
// is stored yet triggers no request, and m_nFd at -1 makes the next browser sign-in connect anew.
void ZelWebLogin::Exit_InitData()
{
    m_bNeedConnect = true;
    m_nFd = -1;
    m_bFdReceived = false;
    m_bLoginIdReceived = false;
    m_bBindSent = false;
    m_nLoginMode = 0;
    m_bLoginPending = false;
}

// ---------------------------------------------------------------- requests

QNetworkReply* ZelWebLogin::SendGet(const QUrl& url, int kind)
{
    QNetworkRequest request = ZelTls::request(url, m_settings.value(ZelKeys::TlsCaFile));
    request.setTransferTimeout(m_settings.value(ZelKeys::HttpTransferTimeoutMs));
    QNetworkReply* reply = m_pNetManager->get(request);
    ReplySizeLimit::apply(reply, m_settings);
    // finishedSlot finds the handler by this entry; a reply that is not entered is released there
    // unread.
    m_mapReplyKind.insert(reply, kind);
    return reply;
}

QNetworkReply* ZelWebLogin::SendPost(const QUrl& url, const QByteArray& body, bool withToken, int kind)
{
    QNetworkRequest request = ZelTls::request(url, m_settings.value(ZelKeys::TlsCaFile));
    request.setTransferTimeout(m_settings.value(ZelKeys::HttpTransferTimeoutMs));
    request.setRawHeader("Content-Type", "application/json");
    // The token is read from the database at the moment of sending. The sign-in check goes without
    // one, since its answer is what brings the token.
    if (withToken)
        request.setRawHeader("X-auth-token", m_pDb->GetXToken().toLatin1());
    QNetworkReply* reply = m_pNetManager->post(request, body);
    ReplySizeLimit::apply(reply, m_settings);
    m_mapReplyKind.insert(reply, kind);
    return reply;
}

void ZelWebLogin::finishedSlot(QNetworkReply* reply)
{
    auto it = m_mapReplyKind.find(reply);
    if (it == m_mapReplyKind.end()) {
        qCDebug(lcNet) << "7.23:  很严重的错误";
        reply->deleteLater();
        return;
    }
    const int kind = it.value();
    // Erased before any early return, so no entry outlives its reply and a later reply at the same
    // address cannot be taken for it.
    m_mapReplyKind.erase(it);
    if (kind == WebLogin_Avatar)
        return; // the download's own slots read and release it
    // Tested ahead of the general error check below, which would only log the refusal and leave
    // the user untold.
    if (const ZelTls::Failure refused = ZelTls::failureOf(reply); refused != ZelTls::Failure::None) {
        qCDebug(lcNet) << "7.24 连接因安全原因被拒绝, kind" << kind;
        ReportRefused(refused);
        reply->deleteLater();
        return;
    }
    // A clean answer ends the silence of ReportRefused, so a refusal after it is told again.
    if (reply->error() == QNetworkReply::NoError)
        m_bRefusalReported = false;
    // An error that did bring an HTTP status goes on: its body may be JSON, and the handler then
    // judges the status_code inside.
    if (reply->error() != QNetworkReply::NoError
        && !reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
        // No HTTP answer at all: said as such, not as a body that is not JSON.
        qCDebug(lcNet) << "7.24 无法连接服务器, kind" << kind << reply->error();
        reply->deleteLater();
        return;
    }

    // A reply that is already closed gives an empty body, which fails to parse and stops below.
    QByteArray body = reply->isOpen() ? reply->readAll() : QByteArray();
    // Bytes from the first NUL on are dropped, as they would make an otherwise complete JSON text
    // fail to parse.
    const int nul = body.indexOf('\0');
    if (nul >= 0)
        body.truncate(nul);
    reply->deleteLater();

    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &err);
    if (err.error != QJsonParseError::NoError) {
        // The body may carry an encrypted user record; only its size is logged.
        qCDebug(lcNet) << "解析json文件错误！  7.24" << "kind" << kind << "bytes" << body.size();
        return;
    }
    // A body that is an array gives an empty object here, so the handler sees status 0 and takes
    // its failure path.
    const QJsonObject obj = doc.object();
    switch (kind) {
    case WebLogin_SwooleConn: Handle_SwooleConn(obj); break;
    case WebLogin_LoginId: Handle_LoginId(obj); break;
    case WebLogin_SystemTime: Handle_SystemTime(obj); break;
    case WebLogin_CheckLogin: Handle_CheckLogin(obj); break;
    case WebLogin_SwooleConn_Default: Handle_SwooleConn_Default(obj); break;
    case WebLogin_BindUserFd: Handle_BindUserFd(obj); break;
    case WebLogin_UseSpace: Handle_UseSpace(obj); break;
    default: break;
    }
}

// ---------------------------------------------------------------- push channel

void ZelWebLogin::SetupSocket()
{
    // Built once and reused for later connections. It has no parent; the unique_ptr owns it, as it
    // does the timers.
    m_pWebSocket = std::make_unique<QWebSocket>(QString(), QWebSocketProtocol::Version13, nullptr);
    connect(m_pWebSocket.get(), &QWebSocket::connected, this, &ZelWebLogin::onconnected);
    connect(m_pWebSocket.get(), &QWebSocket::disconnected, this, &ZelWebLogin::closeConnection);
    connect(m_pWebSocket.get(), &QWebSocket::textMessageReceived, this, &ZelWebLogin::onTextMessageReceived);
    // The errors are only logged. Without a call to ignoreSslErrors the handshake still fails.
    connect(m_pWebSocket.get(), &QWebSocket::sslErrors, this, [this](const QList<QSslError>& errors) {
        ZelTls::logErrors(errors, m_pWebSocket->requestUrl());
    });
    connect(m_pWebSocket.get(), QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
            [this](QAbstractSocket::SocketError error) {
                const ZelTls::Failure refused = ZelTls::failureOfSocketError(error);
                if (refused != ZelTls::Failure::None) {
                    qCDebug(lcNet) << "push channel refused for its security";
                    ReportRefused(refused);
                }
            });
    m_bSocketCreated = true;

    m_pHeartbeatTimer = std::make_unique<QTimer>();
    // The timer keeps ticking while the socket is down and skips those beats, so the heartbeat
    // resumes by itself after a reconnect.
    connect(m_pHeartbeatTimer.get(), &QTimer::timeout, this, [this]() {
        if (m_pWebSocket && m_pWebSocket->state() == QAbstractSocket::ConnectedState)
            m_pWebSocket->sendTextMessage(QStringLiteral("hello"));
    });

    m_pReconnectTimer = std::make_unique<QTimer>();
    // Single shot, so one drop leads to one attempt; closeConnection arms it again for the next
    // drop.
    m_pReconnectTimer->setSingleShot(true);
    connect(m_pReconnectTimer.get(), &QTimer::timeout, this, [this]() {
        // Tested again on firing, because the state may have changed during the pause.
        if (m_bClosing || !m_pWebSocket || m_strWebSocketUrl.isEmpty())
            return;
        // A connection already open or being opened is left alone.
        if (m_pWebSocket->state() == QAbstractSocket::UnconnectedState) {
            m_pWebSocket->setSslConfiguration(ZelTls::configuration(m_settings.value(ZelKeys::TlsCaFile)));
            m_pWebSocket->open(QUrl(m_strWebSocketUrl));
        }
    });
}

void ZelWebLogin::OpenSocket(const QString& websocketUrl)
{
    // Under an https API the push channel is wss too: a plain ws address
    // is refused (and the user told), never opened.
    ZelTls::Failure plain = ZelTls::Failure::None;
    const QUrl url = ZelTls::socketUrl(websocketUrl, m_settings.value(ZelKeys::ApiBaseUrl), &plain);
    if (!url.isValid()) {
        qCDebug(lcNet) << "获取长连接 失败: websocket_url is not a usable ws/wss address";
        if (plain != ZelTls::Failure::None)
            ReportRefused(plain);
        return;
    }
    // Remembered for the reconnect timer. An empty address, as before the first successful call,
    // keeps closeConnection and the timer idle.
    m_strWebSocketUrl = url.toString();
    if (m_pWebSocket->state() != QAbstractSocket::UnconnectedState)
        m_pWebSocket->abort();
    // Has to follow the abort: that can emit disconnected, and closeConnection then arms this
    // timer. Stopping it first would leave a reconnect pending beside the open below.
    m_pReconnectTimer->stop();
    m_pWebSocket->setSslConfiguration(ZelTls::configuration(m_settings.value(ZelKeys::TlsCaFile)));
    m_pWebSocket->open(url);
}

// Starting a running timer only restarts its interval, so repeated calls leave a single heartbeat.
void ZelWebLogin::StartHeartbeat()
{
    m_pHeartbeatTimer->start(m_settings.value(ZelKeys::WebLoginHeartbeatMs));
}

// Nothing is sent yet: the sign-in goes on when the service pushes the connection number.
void ZelWebLogin::onconnected()
{
    qCDebug(lcNet) << "WebSocket connected";
    m_bRefusalReported = false;
}

// Reports the first refusal of a row and stays silent until a request succeeds or the socket
// connects. Polls and reconnects would otherwise repeat the message at every attempt. Callers test
// for None beforehand.
void ZelWebLogin::ReportRefused(ZelTls::Failure failure)
{
    if (m_bRefusalReported)
        return;
    m_bRefusalReported = true;
    switch (failure) {
    case ZelTls::Failure::Certificate:
        emit sig_ToMyWindow_Mes(QStringLiteral("WebLogin_CertificateError"));
        break;
    case ZelTls::Failure::PlainAddress:
        emit sig_ToMyWindow_Mes(QStringLiteral("WebLogin_PlainAddress"));
        break;
    case ZelTls::Failure::InsecureRedirect:
    case ZelTls::Failure::None:
        emit sig_ToMyWindow_Mes(QStringLiteral("WebLogin_InsecureRedirect"));
        break;
    }
}

// The inverse of ReportRefused, so the words in both must stay the same. Other reports, such as
// "WebLoginSuccess", give None.
ZelTls::Failure ZelWebLogin::RefusalOf(const QString& report)
{
    if (report == QLatin1String("WebLogin_CertificateError"))
        return ZelTls::Failure::Certificate;
    if (report == QLatin1String("WebLogin_InsecureRedirect"))
        return ZelTls::Failure::InsecureRedirect;
    if (report == QLatin1String("WebLogin_PlainAddress"))
        return ZelTls::Failure::PlainAddress;
    return ZelTls::Failure::None;
}

void ZelWebLogin::closeConnection()
{
    if (m_bClosing || !m_pReconnectTimer || m_strWebSocketUrl.isEmpty())
        return;
    // Back to the address the service gave (ws or wss), after a short pause.
    if (!m_pReconnectTimer->isActive())
        m_pReconnectTimer->start(m_settings.value(ZelKeys::WebLoginReconnectMs));
}

// Moves the sign-in forward on two message types. For example {"type":1,"fd":12} stores 12 and, in
// mode 1, asks for a login id with fd=12; a later type 4 with fd 12 and login_success 1 in its
// data starts the check.
void ZelWebLogin::onTextMessageReceived(QString message)
{
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(message.toUtf8(), &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject())
        return; // not a message of the channel (e.g. an echo of the heartbeat)
    const QJsonObject obj = doc.object();
    const int type = static_cast<int>(wholeNumber(obj.value(QStringLiteral("type"))));
    const int fd = pushFd(obj.value(QStringLiteral("fd")));
    qCDebug(lcNet) << "push message type" << type << "fd" << fd;

    if (type == 1) {
        if (fd < 0)
            return;
        // Updated by every valid type 1 message, so after a reconnect the new number is the one
        // compared with login pushes.
        m_nFd = fd;
        if (m_nLoginMode == 1) {
            // One login id request per round: further number messages just refresh m_nFd.
            if (!m_bFdReceived) {
                m_bFdReceived = true;
                HttpGetLoginId();
            }
        } else if (m_nLoginMode == 2) {
            // Likewise one bind request, until Exit_InitData clears the flag.
            if (!m_bBindSent) {
                m_bBindSent = true;
                HttpBindUserFd();
            }
        }
    } else if (type == 4) {
        const QJsonObject data = obj.value(QStringLiteral("data")).toObject();
        if (wholeNumber(data.value(QStringLiteral("login_success"))) != 1)
            return;
        // Only the sign-in this client started, on this client's connection.
        if (!m_bLoginPending || m_nLoginMode != 1 || m_nFd < 0 || fd != m_nFd) {
            qCDebug(lcNet) << "login push ignored";
            return;
        }
        // Cleared before the request goes out, so a repeated login push does not start a second
        // check.
        m_bLoginPending = false;
        HttpGetSystemTime();
    }
}

// ---------------------------------------------------------------- push server address

void ZelWebLogin::Handle_SwooleConn(const QJsonObject& obj)
{
    // Set before the socket is opened, because the number push picks its next step by this mode.
    m_nLoginMode = 1;
    const int status = statusOf(obj);
    if (status != 200) {
        qCDebug(lcNet) << "获取长连接 失败: " << status;
        return;
    }
    const QJsonObject entity = obj.value(QStringLiteral("entity")).toObject();
    const QString ip = entity.value(QStringLiteral("ip")).toString();
    const QString name = entity.value(QStringLiteral("name")).toString();
    const QString port = entity.value(QStringLiteral("port")).toString();
    const QString wsUrl = entity.value(QStringLiteral("websocket_url")).toString();

    // Connects once per round; a repeated click skips this and goes straight to the stored state
    // below.
    if (m_bNeedConnect) {
        m_bNeedConnect = false;
        m_strIp = ip;
        m_strPort = port;
        m_strSwooleName = name;
        // A live connection whose number is still known is kept; after a
        // sign-out the number is forgotten, so connect anew to be told one.
        if (m_pWebSocket->state() == QAbstractSocket::ConnectedState && m_nFd >= 0)
            m_pWebSocket->sendTextMessage(QStringLiteral("hello"));
        else
            OpenSocket(wsUrl);
        StartHeartbeat();
    }

    // On the first click the number is normally still missing and the push carries on from here.
    // On a later click the page is reopened with the stored key, or the login id is requested
    // again if no good answer came.
    if (m_bFdReceived) {
        if (m_bLoginIdReceived)
            OpenBrowserLogin();
        else
            HttpGetLoginId();
    } else {
        qCDebug(lcNet) << "再次点击,未获得fd";
    }
}

// Signs in with the stored account. Unlike the browser path it connects anew each time, and the
// number push then sends the bind request.
void ZelWebLogin::Handle_SwooleConn_Default(const QJsonObject& obj)
{
    m_nLoginMode = 2;
    const int status = statusOf(obj);
    if (status != 200) {
        qCDebug(lcNet) << "获取长连接 失败: " << status;
        return;
    }
    const QJsonObject entity = obj.value(QStringLiteral("entity")).toObject();
    m_strIp = entity.value(QStringLiteral("ip")).toString();
    m_strSwooleName = entity.value(QStringLiteral("name")).toString();
    m_strPort = entity.value(QStringLiteral("port")).toString();
    // The swoole name must be stored by now, since HttpBindUserFd sends it together with the
    // pushed number.
    OpenSocket(entity.value(QStringLiteral("websocket_url")).toString());
    StartHeartbeat();
}

// ---------------------------------------------------------------- browser sign-in

void ZelWebLogin::HttpGetLoginId()
{
    SendGet(apiUrl(QStringLiteral("/api/v2/third_login/get_login_id"),
                   {{QStringLiteral("fd"), QString::number(m_nFd)},
                    {QStringLiteral("client_id"), m_settings.value(ZelKeys::ClientId)},
                    {QStringLiteral("swoole_name"), m_strSwooleName}}),
            WebLogin_LoginId);
}

void ZelWebLogin::Handle_LoginId(const QJsonObject& obj)
{
    const int status = statusOf(obj);
    if (status != 200) {
        qCDebug(lcNet) << "获取loginId 失败: " << status;
        return;
    }
    const QJsonObject entity = obj.value(QStringLiteral("entity")).toObject();
    // Lets a later click reopen the page with this key. The key goes into the browser's address,
    // while the encrypted uuid stays here for HttpCheckLogin.
    m_bLoginIdReceived = true;
    m_strLoginKey = entity.value(QStringLiteral("encrypt_msg")).toString();
    m_strEncryptUuid = entity.value(QStringLiteral("encrypt_uuid")).toString();
    OpenBrowserLogin();
}

void ZelWebLogin::OpenBrowserLogin()
{
    const QUrl url = apiUrl(QStringLiteral("/identity/other_login"),
                            {{QStringLiteral("client_id"), m_settings.value(ZelKeys::ClientId)},
                             {QStringLiteral("key"), m_strLoginKey},
                             {QStringLiteral("swoole_name"), m_strSwooleName}});
    // Set before the browser opens: a login push is accepted only while this is true, so one that
    // no click asked for is ignored.
    m_bLoginPending = true;
    DesktopOpener::openUrl(url);
}

// The sign-in check is signed with the service's time, so a wrong local clock does not affect it.
void ZelWebLogin::HttpGetSystemTime()
{
    SendGet(apiUrl(QStringLiteral("/api/v2/get_system_time")), WebLogin_SystemTime);
}

void ZelWebLogin::Handle_SystemTime(const QJsonObject& obj)
{
    const int status = statusOf(obj);
    if (status != 200) {
        qCDebug(lcNet) << "获取系统时间 失败: " << status;
        return;
    }
    const QJsonObject entity = obj.value(QStringLiteral("entity")).toObject();
    bool ok = false;
    // The time is expected as decimal text. A JSON number, an empty text or a value beyond an int
    // becomes 0, and the check is still sent with it.
    int timestamp = entity.value(QStringLiteral("system_time")).toString().toInt(&ok, 10);
    if (!ok)
        timestamp = 0;
    HttpCheckLogin(timestamp);
}

void ZelWebLogin::HttpCheckLogin(int timestamp)
{
    const QString uuid = QString::fromUtf8(AesDecryptFromText(m_strEncryptUuid));
    const int colon = uuid.indexOf(QLatin1Char(':'));
    // The key keeps its colon: "ab:cd" gives "ab:". Without a colon it is empty.
    const QString key = colon < 0 ? QString() : uuid.left(colon + 1);
    // The parts are joined in this order without separators: key "ab:" and time 100 give "ab:100"
    // followed by the client secret. The body repeats the key and the time but not the secret.
    const QByteArray signSource = (key + QString::number(timestamp) + m_settings.value(ZelKeys::ClientSecret)).toUtf8();
    const QString sign = QString::fromLatin1(
        QCryptographicHash::hash(signSource, QCryptographicHash::Md5).toHex());

    QJsonObject body;
    body.insert(QStringLiteral("timestamp"), timestamp);
    body.insert(QStringLiteral("client_id"), m_settings.value(ZelKeys::ClientId));
    body.insert(QStringLiteral("key"), key);
    body.insert(QStringLiteral("sign"), sign);
    SendPost(apiUrl(QStringLiteral("/api/v2/third_login/check_login")),
             QJsonDocument(body).toJson(QJsonDocument::Compact), false, WebLogin_CheckLogin);
}

void ZelWebLogin::Handle_CheckLogin(const QJsonObject& obj)
{
    const int status = statusOf(obj);
    if (status != 200) {
        qCDebug(lcNet) << "获取Check_login 失败: " << status;
        return;
    }
    const QJsonObject entity = obj.value(QStringLiteral("entity")).toObject();
    QString text = QString::fromUtf8(
        AesDecryptFromText(entity.value(QStringLiteral("encrypt_msg")).toString()));
    // Whatever follows the last closing brace of the decrypted text is cut off, as it would make
    // the parse fail. Without a brace the text becomes empty and the parse below ends the sign-in.
    const int lastBrace = text.lastIndexOf(QLatin1Char('}'));
    text = lastBrace < 0 ? QString() : text.left(lastBrace + 1);

    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &err);
    if (err.error != QJsonParseError::NoError) {
        qCDebug(lcNet) << "解析json文件错误！ 7.23";
        return;
    }
    const QJsonObject rec = doc.object();
    // The push only prompted this check; the decrypted record has to confirm the sign-in itself
    // before anything is stored.
    if (wholeNumber(rec.value(QStringLiteral("login_success"))) != 1)
        return;

    const QString userNum = rec.value(QStringLiteral("user_number")).toString();
    const QString userName = rec.value(QStringLiteral("username")).toString();
    const QString name = rec.value(QStringLiteral("name")).toString();
    const QString avatar = rec.value(QStringLiteral("avatar")).toString();
    const QString email = rec.value(QStringLiteral("email")).toString();
    const QString xToken = rec.value(QStringLiteral("x_auth_token")).toString();
    const QString refreshToken = rec.value(QStringLiteral("refresh_token")).toString();
    const int groupId = static_cast<int>(wholeNumber(rec.value(QStringLiteral("user_group_number"))));
    const int userType = static_cast<int>(wholeNumber(rec.value(QStringLiteral("user_type"))));

    // This only starts the download. on_finished runs later from the event loop, so its
    // SetAvatarPath comes after the user record stored next.
    DownloadAvatar(avatar, userNum);
    m_pDb->SetSignedInUser(userNum, userName, name, avatar, email, xToken,
                                            refreshToken, groupId, userType);
    // Sent after the record is stored, so a receiver that reads the database finds the new user.
    emit sig_ToMyWindow_Mes(QStringLiteral("WebLoginSuccess"));
}

// ---------------------------------------------------------------- stored account

void ZelWebLogin::HttpBindUserFd()
{
    QJsonObject plain;
    // The number goes as text here, "12" rather than 12, inside the encrypted part. The client id
    // stays readable in the outer body.
    plain.insert(QStringLiteral("fd"), QString::number(m_nFd));
    plain.insert(QStringLiteral("swoole_name"), m_strSwooleName);
    const QString encrypted = AesEncryptToText(QJsonDocument(plain).toJson(QJsonDocument::Compact));

    QJsonObject body;
    body.insert(QStringLiteral("client_id"), m_settings.value(ZelKeys::ClientId));
    body.insert(QStringLiteral("encrypt_msg"), encrypted);
    SendPost(apiUrl(QStringLiteral("/api/v2/swoole/bind/user_fd")),
             QJsonDocument(body).toJson(QJsonDocument::Compact), true, WebLogin_BindUserFd);
}

// The result is only logged; a failed bind changes no state and is not repeated from here.
void ZelWebLogin::Handle_BindUserFd(const QJsonObject& obj)
{
    const int status = statusOf(obj);
    if (status == 200)
        qCDebug(lcNet) << "绑定 Fd和 Swoole_Name 成功: ";
    else
        qCDebug(lcNet) << "绑定 Fd和 Swoole_Name 失败: " << status;
}

// ---------------------------------------------------------------- storage space

void ZelWebLogin::StartSpacePoll()
{
    // A second open order is ignored, so there is one timer and one series of requests.
    if (m_bSpacePollOn)
        return;
    m_bSpacePollOn = true;
    m_pSpaceTimer = std::make_unique<QTimer>();
    connect(m_pSpaceTimer.get(), &QTimer::timeout, this, &ZelWebLogin::HttpGetUseSpace);
    m_pSpaceTimer->start(m_settings.value(ZelKeys::SpacePollMs));
    // The timer first fires after a full interval, so the first figures are requested at once.
    HttpGetUseSpace();
}

void ZelWebLogin::StopSpacePoll()
{
    if (!m_bSpacePollOn)
        return;
    // Ends the series only: a request already sent is still answered and handled by
    // Handle_UseSpace.
    m_pSpaceTimer->stop();
    m_pSpaceTimer.reset();
    m_bSpacePollOn = false;
}

// The request has no parameters, so its body is an empty JSON object; the token identifies the
// account.
void ZelWebLogin::HttpGetUseSpace()
{
    SendPost(apiUrl(QStringLiteral("/api/v2/group_capacit/get")),
             QJsonDocument(QJsonObject()).toJson(QJsonDocument::Compact), true, WebLogin_UseSpace);
}

// Stores the personal and group figures. A failed reply returns early, so the previous ones stay
// in the database.
void ZelWebLogin::Handle_UseSpace(const QJsonObject& obj)
{
    const int status = statusOf(obj);
    if (status != 200) {
        qCDebug(lcNet) << "获取 个人空间 失败: " << status;
        return;
    }
    const QJsonObject entity = obj.value(QStringLiteral("entity")).toObject();
    const quint64 selfTotal = byteCount(entity.value(QStringLiteral("self_total_space")));
    const quint64 selfUsed = byteCount(entity.value(QStringLiteral("self_used_space")));
    const quint64 groupTotal = byteCount(entity.value(QStringLiteral("group_total_space")));
    const quint64 groupUsed = byteCount(entity.value(QStringLiteral("group_used_space")));

    // Used comes before total in the text, while the setters below take the total first.
    const QString selfText = SizeToText(selfUsed) + QLatin1Char('/') + SizeToText(selfTotal);
    const QString groupText = SizeToText(groupUsed) + QLatin1Char('/') + SizeToText(groupTotal);

    MyDatabase* db = m_pDb;
    db->SetPersonalSpace(qint64(selfTotal), qint64(selfUsed), selfText, qint64(UsedPercent(selfUsed, selfTotal)));
    db->SetGroupSpace(qint64(groupTotal), qint64(groupUsed), groupText, qint64(UsedPercent(groupUsed, groupTotal)));
    // Sent once both records are written, so a receiver does not read one new and one old.
    emit sig_ToMyWindow_Mes(QStringLiteral("WebLogin_GetUseTip"));
}

QString ZelWebLogin::SizeToText(quint64 bytes)
{
    return FormatSize(bytes, 2);
}

// The result is rounded down and not capped: 1 of 3 gives 33 and 50 of 40 gives 125. A total of 0
// gives 0 and avoids the division.
quint64 ZelWebLogin::UsedPercent(quint64 used, quint64 total)
{
    if (total == 0)
        return 0;
    // used * 100 without overflow for counts near the 64-bit limit
    if (used <= std::numeric_limits<quint64>::max() / 100)
        return used * 100 / total;
    // Above that limit the product would wrap around, so it is formed in floating point instead.
    return static_cast<quint64>(static_cast<long double>(used) * 100 / total);
}

// ---------------------------------------------------------------- avatar

void ZelWebLogin::DownloadAvatar(const QString& avatarUrl, const QString& userNum)
{
    ZelTls::Failure plain = ZelTls::Failure::None;
    const QUrl url = ZelTls::webUrl(avatarUrl, m_settings.value(ZelKeys::ApiBaseUrl), &plain);
    if (!url.isValid()) {
        qCDebug(lcNet) << "头像地址不是可用的 http(s) 地址, 不下载";
        if (plain != ZelTls::Failure::None)
            ReportRefused(plain);
        return;
    }
    // The number becomes the file name, for example 42.png, so an empty text or one with path
    // separators must not get through.
    if (!isDigits(userNum)) {
        qCDebug(lcNet) << "用户编号不是数字, 不下载头像";
        return;
    }

    const QString folder = PlatformPaths::documentsFolder() + QStringLiteral("/ZelCloud/Avatar");
    PlatformPaths::makePrivateDir(folder);
    // Covers a folder that could not be created as well as a plain file standing in its place.
    if (!QFileInfo(folder).isDir())
        return;

    // A newer sign-in replaces a download still running.
    AbortAvatarDownload();

    // Changed only after the old download is aborted: on_finished writes to this path, so the old
    // picture could otherwise land in the new user's file.
    m_strAvatarFilePath = folder + QLatin1Char('/') + userNum + QStringLiteral(".png");
    m_avatarData.clear();
    QNetworkRequest request = ZelTls::request(url, m_settings.value(ZelKeys::TlsCaFile));
    request.setTransferTimeout(m_settings.value(ZelKeys::HttpTransferTimeoutMs));
    // Sent without SendGet, because on_readyRead applies the avatar's own cap in place of the
    // general reply limit.
    m_pAvatarReply = m_pNetManager->get(request);
    m_mapReplyKind.insert(m_pAvatarReply, WebLogin_Avatar);
    connect(m_pAvatarReply, &QNetworkReply::finished, this, &ZelWebLogin::on_finished);
    connect(m_pAvatarReply, &QNetworkReply::readyRead, this, &ZelWebLogin::on_readyRead);
}

void ZelWebLogin::AbortAvatarDownload()
{
    if (m_pAvatarReply) {
        QNetworkReply* reply = m_pAvatarReply;
        // Cleared and disconnected before the abort, which can emit finished at once and would
        // otherwise run on_finished for a dropped download.
        m_pAvatarReply = nullptr;
        disconnect(reply, nullptr, this, nullptr);
        reply->abort();
        // Removed after the abort, because the manager's finished signal can reach finishedSlot
        // during it and needs the entry to recognise an avatar. If it was taken out there, this
        // does nothing.
        m_mapReplyKind.remove(reply);
        reply->deleteLater();
    }
    m_avatarData.clear();
}

void ZelWebLogin::on_readyRead()
{
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    // Ignores signals from a download that has been replaced.
    if (!reply || reply != m_pAvatarReply)
        return;
    // An avatar is a small picture: a reply that announces or delivers more
    // than the cap is dropped at once, before it fills memory.
    const qint64 cap = avatarMaxBytes(m_settings);
    // Without a length header this is 0, and the bytes received decide alone.
    const qint64 announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
    // Reads at most one byte past the cap, enough to prove the excess: with a cap of 100 and 98
    // bytes held, up to 3 are read.
    m_avatarData.append(reply->read(cap + 1 - m_avatarData.size()));
    if (announced > cap || m_avatarData.size() > cap) {
        qCDebug(lcNet) << "头像过大, 不保存; 上限" << cap << "字节";
        // Runs inside the reply's own signal, which is possible because the reply is released with
        // deleteLater.
        AbortAvatarDownload();
    }
}

void ZelWebLogin::on_finished()
{
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    if (!reply || reply != m_pAvatarReply)
        return;

    const qint64 cap = avatarMaxBytes(m_settings);
    // Fetches what is still buffered, again up to one byte past the cap, so the size test below
    // notices an excess.
    if (m_avatarData.size() <= cap)
        m_avatarData.append(reply->read(cap + 1 - m_avatarData.size()));
    const int httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Status 0 means the reply carried no HTTP status; otherwise a 2xx is required.
    const bool received = reply->error() == QNetworkReply::NoError
                          && (httpStatus == 0 || (httpStatus >= 200 && httpStatus < 300));
    const QByteArray data = m_avatarData;
    m_avatarData.clear();
    if (const ZelTls::Failure refused = ZelTls::failureOf(reply); refused != ZelTls::Failure::None)
        ReportRefused(refused);
    // Does nothing if finishedSlot has already taken the entry out, so the two slots may run in
    // either order.
    m_mapReplyKind.remove(reply);
    m_pAvatarReply = nullptr;
    reply->deleteLater();

    // Only a picture that decodes is kept; anything else leaves the old avatar.
    bool stored = false;
    if (received && data.size() <= cap && !QImage::fromData(data).isNull()) {
        // QSaveFile writes to a temporary file and replaces the target on commit, so a failed or
        // short write leaves the old picture whole.
        QSaveFile file(m_strAvatarFilePath);
        if (file.open(QIODevice::WriteOnly)) {
            // Restricted to the owner before the first byte is written.
            file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            stored = file.write(data) == data.size() && file.commit();
        }
    }
    if (!stored) {
        qCDebug(lcNet) << "头像下载失败或不是图片, 保留原有头像";
        return;
    }
    // Stored only after the commit, so the database does not point to a picture that was never
    // saved.
    m_pDb->SetAvatarPath(m_strAvatarFilePath);
    emit sig_ToMyWindow_Mes(QStringLiteral("WebLogin_GetAvatar"));
}
