/*
 * Runs a WebSocket server on a thread of its own while other threads use it. start() moves the
 * object itself to that thread, so work on sockets is posted there as queued calls and ends in
 * doSend() or doClose(). onNewConnection() numbers each client and wires its signals, whose
 * handlers keep the records under m_mutex. The query methods read only those records, never the
 * sockets. stop() undoes start() in reverse and brings the object back to the calling thread.
 */
#include "DevPush.h"

#include "DevModel.h"

#include <QFile>
#include <QMutexLocker>
#include <QSslCertificate>
#include <QSslKey>
#include <QThread>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>
#include <QDebug>

DevPush::DevPush(DevModel& model)
    : m_model(model)
{
}

DevPush::~DevPush()
{
    stop();
}

bool DevPush::setTls(const QString& certFile, const QString& keyFile, QString* error)
{
    const QList<QSslCertificate> chain = QSslCertificate::fromPath(certFile, QSsl::Pem);
    QFile keyIn(keyFile);
    QSslKey key;
    if (keyIn.open(QIODevice::ReadOnly)) {
        const QByteArray pem = keyIn.readAll();
        // The key's algorithm is not known beforehand, so the PEM text is tried as EC, then as
        // RSA; a failed parse gives a null key. A file that cannot be opened leaves the key null
        // too and ends in the same error.
        for (QSsl::KeyAlgorithm algorithm : {QSsl::Ec, QSsl::Rsa}) {
            key = QSslKey(pem, algorithm, QSsl::Pem, QSsl::PrivateKey);
            if (!key.isNull())
                break;
        }
    }
    if (chain.isEmpty() || key.isNull()) {
        if (error)
            *error = QStringLiteral("push channel: no usable TLS certificate or key in %1, %2").arg(certFile, keyFile);
        return false;
    }
    // Members change only after both checks have passed, so a failed call leaves an earlier
    // configuration in force.
    m_tlsConfig = QSslConfiguration::defaultConfiguration();
    m_tlsConfig.setLocalCertificateChain(chain);
    m_tlsConfig.setPrivateKey(key);
    m_tlsConfig.setPeerVerifyMode(QSslSocket::VerifyNone);  // clients show no certificate
    m_tls = true;
    return true;
}

int DevPush::start(const QHostAddress& host, int port)
{
    stop();
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("devservice-push"));
    // From here on, queued calls to this object run in the event loop of m_thread. This must be
    // called from the thread the object lives in, which is why stop() moves it back.
    moveToThread(m_thread);
    m_thread->start();
    int bound = 0;
    // The server must be created on the thread that will serve it. The call blocks, so capturing
    // the local `bound` by reference is valid and the port is known on return.
    QMetaObject::invokeMethod(this, [this, host, port, &bound] {
        m_server = new QWebSocketServer(QStringLiteral("zel-devservice"),
                                        m_tls ? QWebSocketServer::SecureMode : QWebSocketServer::NonSecureMode);
        if (m_tls) {
            m_server->setSslConfiguration(m_tlsConfig);
            // A client that refuses the certificate ends the handshake: logged, nothing else.
            connect(m_server, &QWebSocketServer::peerVerifyError, this, [](const QSslError& e) {
                qInfo().noquote() << "devservice: push TLS:" << e.errorString();
            });
        }
        // After a failed listen the thread keeps running and the result is 0; stop() or the next
        // start() ends it.
        if (!m_server->listen(host, quint16(port))) {
            qWarning().noquote() << "devservice: push server cannot listen:" << m_server->errorString();
            delete m_server;
            m_server = nullptr;
            return;
        }
        connect(m_server, &QWebSocketServer::newConnection, this, &DevPush::onNewConnection);
        // With port 0 the system picks a free port, so the real number is read back.
        bound = m_server->serverPort();
    }, Qt::BlockingQueuedConnection);
    QMutexLocker l(&m_mutex);
    m_port = bound;
    return bound;
}

void DevPush::stop()
{
    if (!m_thread)
        return;
    QThread* t = m_thread;
    QThread* home = QThread::currentThread() == t ? nullptr : QThread::currentThread();
    QMetaObject::invokeMethod(this, [this, home] {
        for (QWebSocket* s : qAsConst(m_sockets)) {
            // abort() can emit disconnected, whose handler would remove the entry from m_sockets
            // during this loop and schedule a second delete. Cutting the connection first prevents
            // both; clientDisconnected is therefore not emitted for these sockets.
            s->disconnect(this);
            s->abort();
            delete s;
        }
        m_sockets.clear();
        // Sockets are children of the server, which would delete them itself, so they have to be
        // gone and forgotten before it.
        delete m_server;
        m_server = nullptr;
        // An object can only be moved away by the thread it lives in, so this step runs here and
        // not in the caller.
        if (home)
            moveToThread(home);
    }, Qt::BlockingQueuedConnection);
    t->quit();
    // A QThread must have finished before it is deleted.
    t->wait();
    delete t;
    m_thread = nullptr;
    QMutexLocker l(&m_mutex);
    // Only the port and the live list are reset. Logs and numbering go on: if the last fd was 3,
    // the first client after a new start gets 4.
    m_port = 0;
    m_live.clear();
}

int DevPush::port() const
{
    QMutexLocker l(&m_mutex);
    return m_port;
}

void DevPush::onNewConnection()
{
    // Takes every waiting connection, until the server returns null.
    while (QWebSocket* s = m_server->nextPendingConnection()) {
        int fd;
        bool announce;
        {
            // Number, counters and live list change under one lock, so readers see them in step.
            // m_announce is copied out because doSend() takes the same non-recursive mutex and
            // would deadlock inside this block.
            QMutexLocker l(&m_mutex);
            fd = m_nextFd++;
            m_lastFd = fd;
            ++m_accepted;
            m_live.append(fd);
            announce = m_announce;
        }
        m_sockets.insert(fd, s);
        connect(s, &QWebSocket::textMessageReceived, this, [this, fd](const QString& text) {
            {
                QMutexLocker l(&m_mutex);
                m_received[fd].append(text);
                if (text == QLatin1String("hello"))
                    m_heartbeats[fd] += 1;
            }
            // Emitted after the lock is released, so that a directly connected slot may call the
            // query methods.
            emit textReceived(fd, text);
        });
        connect(s, &QWebSocket::disconnected, this, [this, fd, s] {
            {
                QMutexLocker l(&m_mutex);
                m_live.removeAll(fd);
            }
            m_sockets.remove(fd);
            // The socket is still emitting this signal, so it cannot be deleted at once. Its
            // message logs stay readable by fd.
            s->deleteLater();
            emit clientDisconnected(fd);
        });
        emit clientConnected(fd);
        if (announce) {
            // Written by hand: the client recognises this message by its
            // leading text, so the key order matters.
            doSend(fd, QStringLiteral("{\"type\":1,\"fd\":%1,\"swoole_name\":\"%2\",\"msg\":\"connect success\"}")
                           .arg(fd).arg(m_model.swooleName()));
        }
    }
}

// Runs on the push thread only, since m_sockets has no lock. Text for an fd that is gone is
// dropped and not logged.
void DevPush::doSend(int fd, const QString& text)
{
    QWebSocket* s = m_sockets.value(fd);
    if (!s)
        return;
    {
        // Logged before sending, so a client that has the text can count on sent() listing it.
        QMutexLocker l(&m_mutex);
        m_sent[fd].append(text);
    }
    s->sendTextMessage(text);
}

void DevPush::doClose(int fd)
{
    if (QWebSocket* s = m_sockets.value(fd))
        s->close();
}

// Returns before the text is sent; the lambda holds its own copies.
void DevPush::sendText(int fd, const QString& text)
{
    QMetaObject::invokeMethod(this, [this, fd, text] { doSend(fd, text); }, Qt::QueuedConnection);
}

QString DevPush::loginSuccessText(int fd)
{
    // Key order matters to the client, as for the fd announcement.
    return QStringLiteral("{\"type\":4,\"fd\":%1,\"data\":{\"login_success\":1,\"msg\":\"登录成功\"}}").arg(fd);
}

void DevPush::sendLoginSuccess(int fd)
{
    sendText(fd, loginSuccessText(fd));
}

void DevPush::approveLater(const QString& loginKey, int delayMs)
{
    // The timer needs the event loop of the push thread, hence the hop there before it is started.
    QMetaObject::invokeMethod(this, [this, loginKey, delayMs] {
        QTimer::singleShot(delayMs, this, [this, loginKey] {
            // Already approved on the web page (or spent): nothing more to tell.
            const std::optional<DevLogin> pending = m_model.loginByLoginKey(loginKey);
            if (!pending || pending->approved)
                return;
            // Another thread may approve between the lookup and this call, so the message goes out
            // only if approveLogin() sets `first`.
            bool first = false;
            const std::optional<DevLogin> li = m_model.approveLogin(loginKey, QString(), &first);
            if (li && first)
                doSend(li->fd, loginSuccessText(li->fd));
        });
    }, Qt::QueuedConnection);
}

void DevPush::closeConnection(int fd)
{
    QMetaObject::invokeMethod(this, [this, fd] { doClose(fd); }, Qt::QueuedConnection);
}

void DevPush::setAnnounceFd(bool on)
{
    QMutexLocker l(&m_mutex);
    m_announce = on;
}

// Asks m_live and not m_sockets, which belongs to the push thread.
bool DevPush::isConnected(int fd) const
{
    QMutexLocker l(&m_mutex);
    return m_live.contains(fd);
}

QList<int> DevPush::connectedFds() const
{
    QMutexLocker l(&m_mutex);
    return m_live;
}

int DevPush::lastFd() const
{
    QMutexLocker l(&m_mutex);
    return m_lastFd;
}

int DevPush::acceptedCount() const
{
    QMutexLocker l(&m_mutex);
    return m_accepted;
}

int DevPush::heartbeats(int fd) const
{
    QMutexLocker l(&m_mutex);
    // An unknown fd gives 0. A negative one sums over all connections, closed ones included:
    // counts of 3 and 2 give 5.
    if (fd >= 0)
        return m_heartbeats.value(fd);
    int sum = 0;
    for (int n : m_heartbeats)
        sum += n;
    return sum;
}

QStringList DevPush::received(int fd) const
{
    QMutexLocker l(&m_mutex);
    return m_received.value(fd);
}

QStringList DevPush::sent(int fd) const
{
    QMutexLocker l(&m_mutex);
    return m_sent.value(fd);
}
