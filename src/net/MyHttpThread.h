#pragma once
// Sends the main window's REST requests and hands each answer back.
//
// The window describes a request as an HttpInfo and emits it; the sender
// (living in a thread of its own) builds the HTTP request from the record's
// HttpType, keeps it until its reply finishes and emits the reply's text with
// the request's type and number. It does not interpret anything.

#include <QMap>
#include <QObject>
#include <QString>
#include <QNetworkAccessManager>
#include <QTimer>

#include <memory>

#include "core/HttpInfo.h"
#include "core/ZelCodes.h"
#include "core/ZelSettings.h"
#include "core/ZelTls.h"

class ZelSession;
class QNetworkReply;
class QNetworkRequest;

class MyHttpThread : public QObject
{
    Q_OBJECT
public:
    // The session (whose access token requests carry) outlives the sender.
    explicit MyHttpThread(ZelSession* session, const ZelSettings& settings, QObject* parent = nullptr);
    ~MyHttpThread() override;

    // Whether the overdue check ticks: only while a download-list request
    // that may become overdue is pending; asleep otherwise.
    bool OverdueCheckRunning() const { return m_pOverTimeTimer && m_pOverTimeTimer->isActive(); }

    // The answer of a request that got no HTTP answer at all: the service
    // could not be reached (refused, unknown host, TLS failure) or did not
    // answer in time. Never a reply body, which is JSON.
    static QString UnreachableText() { return QStringLiteral("HttpUnreachable"); }
    // The answer of a request whose connection was refused for its security:
    // the service's certificate was not accepted, or an https request was
    // redirected to plain http. Nothing of the request was sent over it.
    static QString CertificateFailureText() { return QStringLiteral("HttpCertificateFailure"); }
    static QString InsecureRedirectText() { return QStringLiteral("HttpInsecureRedirect"); }
    // Which refusal an answer word stands for (None for any other answer).
    static ZelTls::Failure RefusalOf(const QString& answer);

signals:
    // One answer: the reply body (up to its first NUL; empty for a body over
    // the "reply_max_bytes" bound), or "HttpOverTime" / "NoReply" /
    // UnreachableText() / a refusal's word; the type and number of the
    // request answered.
    void httpBackValue(QString str, HttpType httptype, int httpNum);

public slots:
    // Send one request (connected to myWindow::sig_HttpThread).
    void slot_From_myWindow(HttpInfo info);
    // Creates the network manager and the overdue timer; run on first request.
    void Init();
    // Connected to the network manager's finished(QNetworkReply*).
    void finishedSlot(QNetworkReply* reply);

private:
    void HttpPost_Headers(HttpInfo info);   // types 0-2
    void HttpGet_Token(HttpInfo info);      // types 3-7, 43
    void HttpPost_JsonToken(HttpInfo info); // types 22, 28-31
    void HttpPost_Json(HttpInfo info);      // types 38-42
    void CheckOverTime();
    // A pending request the overdue check looks after.
    static bool MayBecomeOverdue(const HttpInfo& info);

    QNetworkRequest MakeRequest(const HttpInfo& info) const;
    void Remember(QNetworkReply* reply, HttpInfo info);

    ZelSession* m_pSession;
    ZelSettings m_settings;
    bool m_bInit = false;
    std::unique_ptr<QNetworkAccessManager> m_pNetManager;
    std::unique_ptr<QTimer> m_pOverTimeTimer;
    QMap<QNetworkReply*, HttpInfo> qmap_ReplyHttp;
};
