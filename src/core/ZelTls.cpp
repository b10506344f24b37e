#include "core/ZelTls.h"

#include "core/ZelSession.h"

#include <QAbstractSocket>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QLoggingCategory>
#include <QMutex>
#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QUrl>

Q_LOGGING_CATEGORY(lcTls, "zel.tls", QtInfoMsg)

namespace {

// How long a CA file's size and time stay trusted before they are looked at
// again: every request takes the configuration, and reading a file's time
// (a status call and a conversion to local time) costs more than the rest
// of building the request.
constexpr qint64 kRecheckMs = 1000;

struct CachedConfig
{
    QDateTime modified;
    qint64 size = -1;
    qint64 checkedMs = 0;  // on the cache's clock
    QSslConfiguration config;
};

struct TlsCache
{
    TlsCache() { clock.start(); }
    QMutex mutex;
    QElapsedTimer clock;  // monotonic
    bool systemLoaded = false;
    QList<QSslCertificate> system;
    QHash<QString, CachedConfig> byFile;
};

TlsCache& cache()
{
    static TlsCache c;
    return c;
}

QSslConfiguration build(const QList<QSslCertificate>& system, const QString& caFile)
{
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setPeerVerifyMode(QSslSocket::VerifyPeer);
    QList<QSslCertificate> authorities = system;
    if (!caFile.isEmpty()) {
        const QList<QSslCertificate> extra = QSslCertificate::fromPath(caFile, QSsl::Pem);
        if (extra.isEmpty())
            qCWarning(lcTls) << "the CA file holds no certificate or cannot be read; only the system's "
                                "authorities are trusted:" << caFile;
        authorities += extra;
    }
    // An explicit list: the system's store is in it, so nothing is lost by
    // giving up Qt's loading of it on demand.
    config.setCaCertificates(authorities);
    return config;
}

// Only scheme, host, port and path of an address: its query may carry a key.
QString withoutSecrets(const QUrl& url)
{
    return url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment).toString();
}

// Refuses a plain address under an encrypted API; `secure` is the scheme
// it must have then.
QUrl refusePlain(const QUrl& url, const QString& apiBase, const char* secure, ZelTls::Failure* failure)
{
    if (failure)
        *failure = ZelTls::Failure::None;
    if (!url.isValid() || !ZelTls::requiresEncryption(apiBase)
        || url.scheme().compare(QLatin1String(secure), Qt::CaseInsensitive) == 0)
        return url;
    qCWarning(lcTls).noquote() << "plain address refused under an https service:" << withoutSecrets(url);
    if (failure)
        *failure = ZelTls::Failure::PlainAddress;
    return QUrl();
}

bool isRedirectStatus(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

} // namespace

QSslConfiguration ZelTls::configuration(const QString& caFile)
{
    TlsCache& c = cache();
    QMutexLocker lock(&c.mutex);
    if (!c.systemLoaded) {
        c.system = QSslConfiguration::systemCaCertificates();
        c.systemLoaded = true;
    }
    const qint64 now = c.clock.elapsed();
    auto it = c.byFile.find(caFile);
    if (it != c.byFile.end() && (caFile.isEmpty() || now - it->checkedMs < kRecheckMs))
        return it->config;
    const QFileInfo info(caFile);
    const QDateTime modified = caFile.isEmpty() ? QDateTime() : info.lastModified();
    const qint64 size = caFile.isEmpty() ? -1 : info.size();
    if (it != c.byFile.end() && it->modified == modified && it->size == size) {
        it->checkedMs = now;
        return it->config;
    }
    CachedConfig entry;
    entry.modified = modified;
    entry.size = size;
    entry.checkedMs = now;
    entry.config = build(c.system, caFile);
    c.byFile.insert(caFile, entry);
    return entry.config;
}

void ZelTls::secure(QNetworkRequest& request, const QString& caFile)
{
    if (request.url().scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0)
        request.setSslConfiguration(configuration(caFile));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
}

QNetworkRequest ZelTls::request(const QUrl& url, const QString& caFile)
{
    QNetworkRequest r(url);
    secure(r, caFile);
    return r;
}

void ZelTls::watch(QNetworkAccessManager* manager)
{
    QObject::connect(manager, &QNetworkAccessManager::sslErrors, manager,
                     [](QNetworkReply* reply, const QList<QSslError>& errors) {
                         logErrors(errors, reply ? reply->url() : QUrl());
                     });
}

void ZelTls::logErrors(const QList<QSslError>& errors, const QUrl& url)
{
    QStringList texts;
    for (const QSslError& e : errors)
        texts << e.errorString();
    // Only scheme, host and port: a query may carry a key.
    qCWarning(lcTls).noquote() << "certificate refused for"
                               << url.adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery
                                               | QUrl::RemoveFragment).toString()
                               << "-" << texts.join(QStringLiteral("; "));
}

ZelTls::Failure ZelTls::failureOf(const QNetworkReply* reply)
{
    if (!reply)
        return Failure::None;
    switch (reply->error()) {
    case QNetworkReply::SslHandshakeFailedError:
        return Failure::Certificate;
    case QNetworkReply::InsecureRedirectError:
        return Failure::InsecureRedirect;
    default:
        break;
    }
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (!isRedirectStatus(status))
        return Failure::None;
    const QUrl from = reply->request().url();
    const QUrl target = from.resolved(reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl());
    if (from.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0
        && target.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0) {
        qCWarning(lcTls) << "redirect from https to" << target.scheme() << "refused, status" << status;
        return Failure::InsecureRedirect;
    }
    return Failure::None;
}

ZelTls::Failure ZelTls::check(const QNetworkReply* reply, ZelSession* session)
{
    const Failure failure = failureOf(reply);
    if (failure != Failure::None && session)
        session->reportRefusedConnection(userText(failure));
    return failure;
}

ZelTls::Failure ZelTls::failureOfSocketError(int socketError)
{
    return socketError == QAbstractSocket::SslHandshakeFailedError ? Failure::Certificate : Failure::None;
}

QString ZelTls::userText(Failure failure)
{
    switch (failure) {
    case Failure::Certificate:
        return QStringLiteral("服务器的安全证书无法验证，连接已中止。请检查网络环境或证书设置后重试");
    case Failure::InsecureRedirect:
        return QStringLiteral("服务器要求转到不安全的 http 地址，连接已拒绝");
    case Failure::PlainAddress:
        return QStringLiteral("服务器给出的地址未加密，连接已拒绝");
    case Failure::None:
        break;
    }
    return QString();
}

QUrl ZelTls::webUrl(const QString& text)
{
    const QUrl url(text.trimmed(), QUrl::TolerantMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty()
        || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return QUrl();
    return url;
}

QUrl ZelTls::webUrl(const QString& text, const QString& apiBase, Failure* failure)
{
    return refusePlain(webUrl(text), apiBase, "https", failure);
}

QUrl ZelTls::socketUrl(const QString& text, const QString& apiBase, Failure* failure)
{
    QUrl url(text.trimmed(), QUrl::TolerantMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("ws") && scheme != QLatin1String("wss")))
        url = QUrl();
    return refusePlain(url, apiBase, "wss", failure);
}

bool ZelTls::requiresEncryption(const QString& apiBase)
{
    return QUrl(apiBase.trimmed(), QUrl::TolerantMode).scheme().compare(QLatin1String("https"), Qt::CaseInsensitive)
           == 0;
}
