#include "MyHttpThread.h"
#include "core/ReplySizeLimit.h"
#include "core/ZelLog.h"

#include <QDateTime>
#include <QDebug>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include "core/ZelSession.h"

MyHttpThread::MyHttpThread(ZelSession* session, const ZelSettings& settings, QObject* parent)
    : QObject(parent)
    , m_pSession(session)
    , m_settings(settings)
{
}

MyHttpThread::~MyHttpThread()
{
    qCDebug(lcNet) << "MyHttpThread 析构了  ";
    if (m_bInit) {
        m_pOverTimeTimer->stop();
        m_pOverTimeTimer.reset();
        // Replies still outstanding go with the manager; nobody is told.
        disconnect(m_pNetManager.get(), nullptr, this, nullptr);
        m_pNetManager.reset();
        qmap_ReplyHttp.clear();
    }
}

ZelTls::Failure MyHttpThread::RefusalOf(const QString& answer)
{
    if (answer == CertificateFailureText())
        return ZelTls::Failure::Certificate;
    if (answer == InsecureRedirectText())
        return ZelTls::Failure::InsecureRedirect;
    return ZelTls::Failure::None;
}

void MyHttpThread::Init()
{
    if (m_bInit)
        return;
    m_bInit = true;
    m_pNetManager = std::make_unique<QNetworkAccessManager>();
    connect(m_pNetManager.get(), &QNetworkAccessManager::finished, this, &MyHttpThread::finishedSlot);
    ZelTls::watch(m_pNetManager.get());
    m_pOverTimeTimer = std::make_unique<QTimer>();
    connect(m_pOverTimeTimer.get(), &QTimer::timeout, this, &MyHttpThread::CheckOverTime, Qt::DirectConnection);
    // Started by the first request it has to look after (Remember).
}

void MyHttpThread::slot_From_myWindow(HttpInfo info)
{
    if (!m_bInit)
        Init();
    switch (static_cast<int>(info.m_nHttpType)) {
    case 0: case 1: case 2:
        HttpPost_Headers(info);
        break;
    case 3: case 4: case 5: case 6: case 7: case 43:
        HttpGet_Token(info);
        break;
    case 22: case 28: case 29: case 30: case 31:
        HttpPost_JsonToken(info);
        break;
    case 38: case 39: case 40: case 41: case 42:
        HttpPost_Json(info);
        break;
    default:
        // Not a request of the main window: nothing is sent, nothing answered.
        break;
    }
}

QNetworkRequest MyHttpThread::MakeRequest(const HttpInfo& info) const
{
    QNetworkRequest request = ZelTls::request(QUrl(info.m_strURL), m_settings.value(ZelKeys::TlsCaFile));
    // A hung reply ends as an empty answer instead of staying pending forever.
    request.setTransferTimeout(m_settings.value(ZelKeys::HttpTransferTimeoutMs));
    return request;
}

void MyHttpThread::Remember(QNetworkReply* reply, HttpInfo info)
{
    info.m_nSendTime = QDateTime::currentSecsSinceEpoch();
    // An answer larger than the bound is aborted; it ends as an empty answer.
    ReplySizeLimit::apply(reply, m_settings);
    qmap_ReplyHttp.insert(reply, info);
    if (MayBecomeOverdue(info) && !m_pOverTimeTimer->isActive())
        m_pOverTimeTimer->start(m_settings.value(ZelKeys::HttpOverdueCheckMs));
}

bool MyHttpThread::MayBecomeOverdue(const HttpInfo& info)
{
    return !info.m_bOverTimeSkip && static_cast<int>(info.m_nHttpType) == HT_GroupDownList_Overdue;
}

void MyHttpThread::HttpPost_Headers(HttpInfo info)
{
    QNetworkRequest request = MakeRequest(info);
    for (auto it = info.m_mapHeaders.constBegin(); it != info.m_mapHeaders.constEnd(); ++it)
        request.setRawHeader(it.key().toLatin1(), it.value().toLatin1());
    QNetworkReply* reply = m_pNetManager->post(request, info.m_strBody.toUtf8());
    Remember(reply, info);
}

void MyHttpThread::HttpGet_Token(HttpInfo info)
{
    QNetworkRequest request = MakeRequest(info);
    request.setRawHeader("X-auth-token", m_pSession->accessToken().toLatin1());
    QNetworkReply* reply = m_pNetManager->get(request);
    Remember(reply, info);
}

void MyHttpThread::HttpPost_JsonToken(HttpInfo info)
{
    QNetworkRequest request = MakeRequest(info);
    request.setRawHeader("X-auth-token", m_pSession->accessToken().toLatin1());
    request.setRawHeader("Content-Type", "application/json");
    QNetworkReply* reply = m_pNetManager->post(request, info.m_strBody.toUtf8());
    Remember(reply, info);
}

void MyHttpThread::HttpPost_Json(HttpInfo info)
{
    QNetworkRequest request = MakeRequest(info);
    request.setRawHeader("Content-Type", "application/json");
    QNetworkReply* reply = m_pNetManager->post(request, info.m_strBody.toUtf8());
    Remember(reply, info);
}

void MyHttpThread::finishedSlot(QNetworkReply* reply)
{
    auto it = qmap_ReplyHttp.find(reply);
    if (it == qmap_ReplyHttp.end()) {
        qCDebug(lcNet) << "MyHttpThread: a finished reply without its request";
        emit httpBackValue(QStringLiteral("NoReply"), HT_NoReply, 0);
        return;
    }
    const HttpInfo info = it.value();
    const ZelTls::Failure refused = ZelTls::failureOf(reply);
    if (refused != ZelTls::Failure::None) {
        qCDebug(lcNet) << "MyHttpThread: connection refused for its security, type" << info.m_nHttpType;
        emit httpBackValue(refused == ZelTls::Failure::Certificate ? CertificateFailureText() : InsecureRedirectText(),
                           info.m_nHttpType, info.m_nHttpNum);
        qmap_ReplyHttp.erase(it);
        reply->abort();
        reply->deleteLater();
        return;
    }
    if (ReplySizeLimit::exceeded(reply)) {
        // Larger than any answer may be: a failed request, its body dropped.
        emit httpBackValue(QString(), info.m_nHttpType, info.m_nHttpNum);
        qmap_ReplyHttp.erase(it);
        reply->abort();
        reply->deleteLater();
        return;
    }
    if (reply->error() != QNetworkReply::NoError
        && !reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
        // No HTTP answer at all: said as such, not as an empty body that
        // every reader would take for a reply that is not JSON.
        qCDebug(lcNet) << "MyHttpThread: no answer from the service, type" << info.m_nHttpType << reply->error();
        emit httpBackValue(UnreachableText(), info.m_nHttpType, info.m_nHttpNum);
        qmap_ReplyHttp.erase(it);
        reply->abort();
        reply->deleteLater();
        return;
    }
    QByteArray body = reply->isOpen() ? reply->readAll() : QByteArray();
    const int nul = body.indexOf('\0');
    if (nul >= 0)
        body.truncate(nul);
    emit httpBackValue(QString::fromUtf8(body), info.m_nHttpType, info.m_nHttpNum);
    qmap_ReplyHttp.erase(it);
    reply->abort();
    reply->deleteLater();
}

void MyHttpThread::CheckOverTime()
{
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // Seconds after which an unanswered download-list request (type 22) is overdue.
    const quint64 limit = static_cast<quint64>(qMax(0, m_settings.value(ZelKeys::HttpOverdueS)));
    bool watched = false;
    for (auto it = qmap_ReplyHttp.begin(); it != qmap_ReplyHttp.end(); ++it) {
        const HttpInfo& info = it.value();
        if (!MayBecomeOverdue(info))
            continue;
        watched = true;
        const quint64 age = static_cast<quint64>(now - info.m_nSendTime);
        if (age <= limit)
            continue;
        QNetworkReply* reply = it.key();
        const int num = info.m_nHttpNum;
        qmap_ReplyHttp.erase(it);
        emit httpBackValue(QStringLiteral("HttpOverTime"), HT_GroupDownList_Overdue, num);
        reply->abort();
        reply->deleteLater();
        return; // at most one per tick
    }
    // Nothing left that could become overdue: asleep until the next one.
    if (!watched)
        m_pOverTimeTimer->stop();
}
