#pragma once
// Transport security shared by every network client of both programs.
//
// A connection is checked against the system's certificate store plus the
// certificate authorities of an optional PEM file (setting "tls_ca_file").
// Certificate errors are never ignored: a certificate that is untrusted,
// expired or issued for another name ends the connection before a byte of
// the request (and so before any token) is sent. Redirects are never
// followed on their own, and an answer that redirects an https request to
// plain http is refused. What went wrong is told apart from an unreachable
// service and from a body that is not JSON, so the user sees it as such.
//
// Every QNetworkRequest goes through secure() (or request()); every
// QNetworkAccessManager through watch(); a QWebSocket takes configuration().

#include <QList>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QSslError>
#include <QString>

class QNetworkAccessManager;
class QNetworkReply;
class ZelSession;
class QUrl;

class ZelTls
{
public:
    // Why a connection was refused for its security.
    enum class Failure {
        None = 0,
        Certificate = 1,       // the TLS handshake failed (certificate not accepted)
        InsecureRedirect = 2,  // an https request was redirected to plain http
        PlainAddress = 3       // under an https API the service gave a plain http/ws address
    };

    // The configuration of every connection: peer verification on, the
    // system's authorities plus those of caFile (empty: none; unreadable or
    // without certificates: logged, only the system's). Cached per file; a
    // changed file (size or time) is read again, its stamp looked at no more
    // than once a second.
    static QSslConfiguration configuration(const QString& caFile);

    // Puts the configuration on a request and keeps redirects unfollowed.
    static void secure(QNetworkRequest& request, const QString& caFile);
    // A new request to url, secured.
    static QNetworkRequest request(const QUrl& url, const QString& caFile);

    // Logs the certificate errors of the manager's replies (they are not
    // ignored; the reply then ends with a handshake failure).
    static void watch(QNetworkAccessManager* manager);
    // One log line naming each certificate error and the address.
    static void logErrors(const QList<QSslError>& errors, const QUrl& url);

    // What a finished reply says about the connection's security.
    static Failure failureOf(const QNetworkReply* reply);
    // The same for a socket error of a WebSocket (a handshake failure).
    static Failure failureOfSocketError(int socketError);

    // failureOf(reply); a refusal is also reported to the session (if any),
    // whose owner shows it to the user.
    static Failure check(const QNetworkReply* reply, ZelSession* session);

    // The text the user is shown for a refused connection (empty for None).
    static QString userText(Failure failure);

    // An address given in text: absolute http(s) with a host, else invalid.
    // No scheme is ever made up for a text without one.
    static QUrl webUrl(const QString& text);

    // An address the service handed out (download, upload part, avatar,
    // update package), to be opened by a client whose API base is apiBase:
    // webUrl(text), and when the API base is https the address must be https
    // as well. A plain one is refused (invalid URL), logged without its
    // query, and *failure (if given) is set to PlainAddress; an address that
    // is no address leaves *failure at None.
    static QUrl webUrl(const QString& text, const QString& apiBase, Failure* failure = nullptr);
    // The same for the push channel: absolute ws/wss with a host, and wss
    // when the API base is https.
    static QUrl socketUrl(const QString& text, const QString& apiBase, Failure* failure = nullptr);
    // Whether connections under this API base must all be encrypted.
    static bool requiresEncryption(const QString& apiBase);
};
