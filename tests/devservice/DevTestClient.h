#pragma once
// A plain client for the dev service tests: synchronous HTTP calls through
// QNetworkAccessManager and a push channel socket, both against 127.0.0.1.

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QNetworkAccessManager>
#include <QPair>
#include <QStringList>
#include <QWebSocket>

struct DevAnswer
{
    int httpStatus = 0;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
    bool transportError = false;

    QJsonObject json() const;          // the whole reply object
    int statusCode() const;            // status_code, -1 when absent
    QJsonObject entity() const;
    QByteArray header(const QByteArray& name) const;
};

class DevTestClient
{
public:
    explicit DevTestClient(const QString& baseUrl);

    DevAnswer get(const QString& pathAndQuery, const QList<QPair<QByteArray, QByteArray>>& headers = {});
    DevAnswer post(const QString& pathAndQuery, const QByteArray& body,
                   const QList<QPair<QByteArray, QByteArray>>& headers = {});
    DevAnswer getUrl(const QString& url, const QList<QPair<QByteArray, QByteArray>>& headers = {});
    DevAnswer postJson(const QString& pathAndQuery, const QJsonObject& body, const QString& token = QString());
    DevAnswer getWithToken(const QString& pathAndQuery, const QString& token);
    DevAnswer putUrl(const QString& url, const QByteArray& body);

    QString baseUrl() const { return m_base; }

private:
    DevAnswer run(const QByteArray& method, const QString& url, const QByteArray& body,
                  const QList<QPair<QByteArray, QByteArray>>& headers);
    QString m_base;
    QNetworkAccessManager m_nam;
};

// The push channel seen from the client side.
class DevPushClient
{
public:
    DevPushClient();
    ~DevPushClient();
    bool open(const QString& url, int timeoutMs = 5000);
    // Wait for the next text message that starts with prefix (empty: any).
    QString waitFor(const QString& prefix, int timeoutMs = 5000);
    int fd() const { return m_fd; }  // from the fd announcement; -1 before
    QWebSocket& socket() { return m_socket; }
    QStringList messages() const { return m_messages; }

private:
    QWebSocket m_socket;
    QStringList m_messages;
    int m_taken = 0;
    int m_fd = -1;
};

// The whole browser sign-in as the client performs it. Returns the decrypted
// user record; fills *error with the step that failed.
struct DevSignInResult
{
    bool ok = false;
    QString error;
    QJsonObject record;  // decrypted user record
    int fd = -1;
    QString loginKey;
};
DevSignInResult walkSignIn(DevTestClient& http, DevPushClient& push, bool openWebPage);
