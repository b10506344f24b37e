#pragma once
// Browser sign-in over the push channel, binding of a stored account to the
// channel, the storage-space poll and the avatar download.
//
// The main window drives the worker only with order words through
// slot_Receive_Order and hears back only report words through
// sig_ToMyWindow_Mes; results travel through the store's front (MyDatabase)
// handed to it. The worker lives in
// a thread of its own and owns its network manager, its WebSocket and timers.
//
// Orders:  "NotDefault_Login", "Default_Login", "User_Exit",
//          "OpenGetUseSpace", "CloseGetUseSpace".
// Reports: "WebLoginSuccess", "WebLogin_GetAvatar", "WebLogin_GetUseTip",
//          "WebLogin_CertificateError" / "WebLogin_InsecureRedirect" (a request,
//          the push channel or the avatar refused for its security; once until
//          a connection succeeds again).

#include "core/ZelSettings.h"

#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QWebSocket>
#include <QtGlobal>

#include <memory>

class MyDatabase;
#include "core/ZelTls.h"

class QNetworkAccessManager;
class QNetworkReply;
class QUrl;

// The kind of each pending request of the worker.
enum WebLoginRequestKind {
    WebLogin_SwooleConn = 0,        // GET swoole_conn/choose for "NotDefault_Login"
    WebLogin_LoginId = 1,           // GET third_login/get_login_id
    WebLogin_SystemTime = 2,        // GET get_system_time
    WebLogin_CheckLogin = 3,        // POST third_login/check_login
    WebLogin_Avatar = 4,            // GET of the avatar image
    WebLogin_SwooleConn_Default = 5,// GET swoole_conn/choose for "Default_Login"
    WebLogin_BindUserFd = 6,        // POST swoole/bind/user_fd
    WebLogin_UseSpace = 7           // POST group_capacit/get
};

class ZelWebLogin : public QObject
{
    Q_OBJECT
public:
    // The store's front outlives the worker.
    explicit ZelWebLogin(MyDatabase* db, const ZelSettings& settings, QObject* parent = nullptr);
    ~ZelWebLogin() override;

    // Size text of the storage poll: "0字节", "1023字节", "1.50KB", ... "TB".
    static QString SizeToText(quint64 bytes);
    // used * 100 / total, truncated; 0 for a total of 0.
    static quint64 UsedPercent(quint64 used, quint64 total);
    // The refusal a report word stands for (None for any other word).
    static ZelTls::Failure RefusalOf(const QString& report);

signals:
    void sig_ToMyWindow_Mes(QString mes);

public slots:
    void slot_Receive_Order(QString order);
    void finishedSlot(QNetworkReply* reply);
    void InitData();
    void Exit_InitData();
    void onconnected();
    void closeConnection();
    void onTextMessageReceived(QString message);
    void on_finished();
    void on_readyRead();

private:
    // request machinery
    QNetworkReply* SendGet(const QUrl& url, int kind);
    QNetworkReply* SendPost(const QUrl& url, const QByteArray& body, bool withToken, int kind);
    void SetupSocket();
    void OpenSocket(const QString& websocketUrl);
    void StartHeartbeat();
    // Tells the window about a refused connection, once until one succeeds.
    void ReportRefused(ZelTls::Failure failure);

    // push server address
    void Handle_SwooleConn(const QJsonObject& obj);
    void Handle_SwooleConn_Default(const QJsonObject& obj);
    // browser sign-in
    void HttpGetLoginId();
    void Handle_LoginId(const QJsonObject& obj);
    void OpenBrowserLogin();
    void HttpGetSystemTime();
    void Handle_SystemTime(const QJsonObject& obj);
    void HttpCheckLogin(int timestamp);
    void Handle_CheckLogin(const QJsonObject& obj);
    // stored account
    void HttpBindUserFd();
    void Handle_BindUserFd(const QJsonObject& obj);
    // storage space
    void StartSpacePoll();
    void StopSpacePoll();
    void HttpGetUseSpace();
    void Handle_UseSpace(const QJsonObject& obj);
    // avatar
    void DownloadAvatar(const QString& avatarUrl, const QString& userNum);
    void AbortAvatarDownload();

    QUrl apiUrl(const QString& path, const QList<QPair<QString, QString>>& query = {}) const;

    MyDatabase* m_pDb;
    ZelSettings m_settings;
    QNetworkAccessManager* m_pNetManager = nullptr;
    QMap<QNetworkReply*, int> m_mapReplyKind;
    QNetworkReply* m_pAvatarReply = nullptr;
    QByteArray m_avatarData;    // what arrived of the avatar so far (capped)
    QString m_strAvatarFilePath;
    bool m_bFirstInteractive = true;
    bool m_bNeedConnect = true;
    bool m_bFdReceived = false;
    bool m_bLoginIdReceived = false;
    int m_nLoginMode = 0;       // 0 none, 1 browser sign-in, 2 stored account
    bool m_bBindSent = false;
    QString m_strIp;
    QString m_strPort;
    QString m_strSwooleName;
    QString m_strWebSocketUrl;  // address the service gave; reconnection goes back to it
    int m_nFd = -1;
    QString m_strLoginKey;
    QString m_strEncryptUuid;
    bool m_bLoginPending = false; // the browser page is open and its login push is awaited
    std::unique_ptr<QWebSocket> m_pWebSocket;
    bool m_bSocketCreated = false;
    std::unique_ptr<QTimer> m_pHeartbeatTimer;
    std::unique_ptr<QTimer> m_pReconnectTimer;
    bool m_bSpacePollOn = false;
    std::unique_ptr<QTimer> m_pSpaceTimer;
    bool m_bClosing = false;
    bool m_bRefusalReported = false;
};
