#pragma once
// The push channel of the dev service: a WebSocket server that gives each
// connection a number (`fd`) and announces it, takes the client's "hello"
// heartbeats, and pushes the message that a browser sign-in succeeded.
// It runs in a thread of its own; the public methods are thread-safe and
// may be called from the HTTP threads and from tests.

#include <QHash>
#include <QHostAddress>
#include <QMutex>
#include <QObject>
#include <QSslConfiguration>
#include <QStringList>

class DevModel;
class QThread;
class QWebSocket;
class QWebSocketServer;

class DevPush : public QObject
{
    Q_OBJECT
public:
    explicit DevPush(DevModel& model);
    ~DevPush() override;

    // Serve WSS with this certificate (chain) and key, PEM files, from the
    // next start() on; false (with the reason) when they cannot be read.
    bool setTls(const QString& certFile, const QString& keyFile, QString* error);
    // Start listening in a new thread; returns the port (0 on failure).
    int start(const QHostAddress& host, int port);
    void stop();
    int port() const;

    // ---- thread-safe -------------------------------------------------------
    void sendText(int fd, const QString& text);
    // Push the sign-in success message to fd.
    void sendLoginSuccess(int fd);
    static QString loginSuccessText(int fd);
    // Approve the pending sign-in of that login key after delayMs and push it.
    void approveLater(const QString& loginKey, int delayMs);
    // Close one connection from the server side (to test reconnection).
    void closeConnection(int fd);
    void setAnnounceFd(bool on);  // off: new connections are not told their fd

    bool isConnected(int fd) const;
    QList<int> connectedFds() const;
    int lastFd() const;
    int acceptedCount() const;           // connections accepted so far
    int heartbeats(int fd = -1) const;   // "hello" messages (fd -1: all)
    QStringList received(int fd) const;  // every text from fd
    QStringList sent(int fd) const;      // every text pushed to fd

signals:
    void clientConnected(int fd);
    void clientDisconnected(int fd);
    void textReceived(int fd, const QString& text);

private:
    void onNewConnection();
    void doSend(int fd, const QString& text);
    void doClose(int fd);

    DevModel& m_model;
    QThread* m_thread = nullptr;
    QWebSocketServer* m_server = nullptr;  // lives in m_thread
    QHash<int, QWebSocket*> m_sockets;     // push thread only

    bool m_tls = false;
    QSslConfiguration m_tlsConfig;

    mutable QMutex m_mutex;  // guards the members below
    int m_port = 0;
    int m_nextFd = 1;
    int m_lastFd = -1;
    int m_accepted = 0;
    bool m_announce = true;
    QList<int> m_live;
    QHash<int, int> m_heartbeats;
    QHash<int, QStringList> m_received;
    QHash<int, QStringList> m_sent;
};
