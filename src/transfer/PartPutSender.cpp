/*
 * Sends one part of a file at a time as an HTTP/1.1 PUT over its own TCP or TLS socket. start()
 * opens the file and takes the kept connection or a new one, onConnected sends the head, and the
 * body follows piece by piece: through the Qt socket in fillSocket, or for plain http straight to
 * the system in pumpDirect. Answers, closes, errors and timeouts all lead to end(), which acts
 * only while m_active is set, so one request is not reported twice. The connection is kept only
 * when the body went out whole and the answer leaves it open.
 */
#include "transfer/PartPutSender.h"

#include <QHostAddress>
#include <QSslSocket>
#include <QTcpSocket>

#include "core/ZelLog.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace {

bool isHttps(const QUrl& url)
{
    return url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
}

bool isRedirectStatus(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The request target: path and query, as Qt's HTTP layer writes them.
QByteArray requestTarget(const QUrl& url)
{
    QUrl copy = url;
    QUrl::FormattingOptions format(QUrl::RemoveFragment | QUrl::RemoveUserInfo | QUrl::FullyEncoded
                                   | QUrl::RemoveScheme | QUrl::RemoveAuthority);
    if (copy.path().isEmpty())
        copy.setPath(QStringLiteral("/"));
    else
        format |= QUrl::NormalizePathSegments;
    return copy.toEncoded(format);
}

// The Host header: the host (an IPv6 address in brackets), with the port
// when the address names one.
QByteArray hostHeader(const QUrl& url)
{
    const QString host = url.host();
    QByteArray value;
    QHostAddress address;
    if (address.setAddress(host))
        value = address.protocol() == QAbstractSocket::IPv6Protocol ? '[' + host.toLatin1() + ']' : host.toLatin1();
    else
        value = QUrl::toAce(host);
    if (url.port() != -1)
        value += ':' + QByteArray::number(url.port());
    return value;
}

QNetworkReply::NetworkError networkErrorOf(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return QNetworkReply::ConnectionRefusedError;
    case QAbstractSocket::RemoteHostClosedError:
        return QNetworkReply::RemoteHostClosedError;
    case QAbstractSocket::HostNotFoundError:
        return QNetworkReply::HostNotFoundError;
    case QAbstractSocket::SocketTimeoutError:
        return QNetworkReply::TimeoutError;
    case QAbstractSocket::SslHandshakeFailedError:
        return QNetworkReply::SslHandshakeFailedError;
    case QAbstractSocket::ProxyAuthenticationRequiredError:
        return QNetworkReply::ProxyAuthenticationRequiredError;
    case QAbstractSocket::ProxyConnectionRefusedError:
        return QNetworkReply::ProxyConnectionRefusedError;
    case QAbstractSocket::ProxyConnectionClosedError:
        return QNetworkReply::ProxyConnectionClosedError;
    case QAbstractSocket::ProxyConnectionTimeoutError:
        return QNetworkReply::ProxyTimeoutError;
    case QAbstractSocket::ProxyNotFoundError:
        return QNetworkReply::ProxyNotFoundError;
    case QAbstractSocket::ProxyProtocolError:
        return QNetworkReply::UnknownProxyError;
    // An error not listed above still becomes an error code, so a socket failure does not read as
    // NoError.
    default:
        return QNetworkReply::UnknownNetworkError;
    }
}

} // namespace

PartPutSender::PartPutSender(QObject* parent) : QObject(parent)
{
    // Lets an Outcome travel through queued connections, which have to copy it by its type name.
    qRegisterMetaType<PartPutSender::Outcome>("PartPutSender::Outcome");
    m_idle.setSingleShot(true);
    connect(&m_idle, &QTimer::timeout, this, &PartPutSender::onTimeout);
    m_kick.setSingleShot(true);
    m_kick.setInterval(0);
    connect(&m_kick, &QTimer::timeout, this, &PartPutSender::onConnected);
}

PartPutSender::~PartPutSender()
{
    abort();
}

bool PartPutSender::isSecure() const
{
    // Reads m_part, so in start() it answers for the new part only after that has been stored.
    return isHttps(m_part.url);
}

bool PartPutSender::canReuse(const Part& part) const
{
    // Unread bytes would be taken for the start of the next answer, so they rule the connection
    // out. The CA file must match because the TLS connection was verified with it. Ports are
    // compared as written: an explicit 443 and none at all count as different, which only costs a
    // new connection.
    return m_socket && m_socket->state() == QAbstractSocket::ConnectedState && m_socket->bytesAvailable() == 0
           && part.url.scheme().compare(m_part.url.scheme(), Qt::CaseInsensitive) == 0
           && part.url.host().compare(m_part.url.host(), Qt::CaseInsensitive) == 0
           && part.url.port() == m_part.url.port() && part.caFile == m_part.caFile;
}

bool PartPutSender::start(const Part& part, QString* error)
{
    // The part in progress is dropped without a finished signal.
    if (m_active)
        abort();
    // Only an address that ZelTls accepted (absolute http(s), encrypted
    // under an https service) is opened; an empty one is a refused address.
    const QString scheme = part.url.scheme().toLower();
    if (!part.url.isValid() || part.url.host().isEmpty()
        || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        if (error)
            *error = QStringLiteral("no usable part address");
        return false;
    }
    // canReuse compares with the previous part, so it has to run before m_part is replaced.
    // m_freshNext holds for one call only: end() sets it to force a new connection.
    const bool reuse = canReuse(part) && !m_freshNext;
    m_freshNext = false;
    if (!reuse)
        dropConnection();
    // On a repeat end() passes m_part itself as the argument, so nothing above this line may
    // change it.
    m_part = part;
    m_reader = HttpResponseReader();
    m_queued = 0;
    m_headSent = false;
    m_answerStarted = false;
    m_direct = false;
    m_directDone = false;
    m_pending.clear();
    m_pendingPos = 0;
    m_file.setFileName(part.filePath);
    // A failure here returns false with m_active still off: the caller gets the reason in error,
    // and no finished signal follows.
    if (!m_file.open(QIODevice::ReadOnly) || (part.offset > 0 && !m_file.seek(part.offset))) {
        if (error)
            *error = m_file.errorString();
        m_file.close();
        return false;
    }
    m_active = true;
    m_reused = reuse;
    // Started before connecting, so the limit covers name lookup and handshake as well. With 0
    // there is no limit.
    if (part.timeoutMs > 0)
        m_idle.start(part.timeoutMs);
    if (reuse) {
        // The kept connection carries the request from the event loop, so
        // that no outcome is reported from inside start().
        m_kick.start();
        return true;
    }

    const QString host = part.url.host();
    const quint16 port = quint16(part.url.port(isSecure() ? 443 : 80));
    if (isSecure()) {
        auto* socket = new QSslSocket(this);
        m_socket = socket;
        socket->setSslConfiguration(ZelTls::configuration(part.caFile));
        // Certificate errors are logged and never ignored: the handshake
        // then fails and nothing of the request is sent.
        connect(socket, QOverload<const QList<QSslError>&>::of(&QSslSocket::sslErrors), this,
                [this](const QList<QSslError>& errors) { ZelTls::logErrors(errors, m_part.url); });
        // Over TLS the request waits for the finished handshake, not for the bare TCP connection.
        connect(socket, &QSslSocket::encrypted, this, &PartPutSender::onConnected);
        // Encrypted bytes leave after the socket has taken the plain ones, so they count as
        // progress of their own.
        connect(socket, &QSslSocket::encryptedBytesWritten, this, &PartPutSender::progressed);
        socket->connectToHostEncrypted(host, port);
    } else {
        m_socket = new QTcpSocket(this);
        connect(m_socket, &QTcpSocket::connected, this, &PartPutSender::onConnected);
        m_socket->connectToHost(host, port);
    }
    connect(m_socket, &QTcpSocket::bytesWritten, this, &PartPutSender::onBytesWritten);
    connect(m_socket, &QTcpSocket::readyRead, this, &PartPutSender::onReadyRead);
    connect(m_socket, &QTcpSocket::disconnected, this, &PartPutSender::onDisconnected);
    connect(m_socket, &QAbstractSocket::errorOccurred, this, &PartPutSender::onSocketError);
    return true;
}

void PartPutSender::stopDirect()
{
    if (m_room) {
        // This may run inside the notifier's own signal: it goes later, but
        // is off before its descriptor is closed.
        m_room->setEnabled(false);
        m_room->disconnect(this);
        m_room.release()->deleteLater();
    }
    // This closes only the duplicate. The connection stays open through the socket's own
    // descriptor, on which the answer is read.
    if (m_directFd >= 0)
        ::close(m_directFd);
    m_directFd = -1;
}

void PartPutSender::abort()
{
    finishRequest();
    dropConnection();
}

// Ends the request but leaves m_socket and m_part alone: the connection may be kept, canReuse
// compares with the part, and end() may send it again.
void PartPutSender::finishRequest()
{
    m_active = false;
    m_idle.stop();
    m_kick.stop();
    stopDirect();
    m_file.close();
    m_pending = QByteArray();
}

void PartPutSender::dropConnection()
{
    if (!m_socket)
        return;
    // The member is cleared and the signals are cut before abort(), which would otherwise call
    // back into onDisconnected.
    QTcpSocket* socket = m_socket;
    m_socket = nullptr;
    socket->disconnect(this);
    socket->abort();
    // Not deleted here: this may run inside one of the socket's own signals.
    socket->deleteLater();
}

// The limit is on silence, not on total time: with 30000 ms a part may take ten minutes, as long
// as no gap between two steps reaches 30 seconds.
void PartPutSender::progressed()
{
    if (m_part.timeoutMs > 0 && m_active)
        m_idle.start(m_part.timeoutMs);
}

void PartPutSender::onConnected()
{
    // Reached from a new connection or, for a kept one, from the m_kick timer.
    if (!m_active || !m_socket)
        return;
    progressed();
    if (!isSecure()) {
        // Plain http needs no encryption by the socket, so the body can go directly to the system
        // through a second descriptor of the same connection. If dup() fails, the part goes
        // through the Qt socket like a TLS one.
        m_directFd = ::dup(int(m_socket->socketDescriptor()));
        if (m_directFd >= 0) {
            m_room = std::make_unique<QSocketNotifier>(m_directFd, QSocketNotifier::Write, this);
            // A socket with room would fire the notifier again and again, so it is on only after
            // send() has found the buffer full.
            m_room->setEnabled(false);
            connect(m_room.get(), &QSocketNotifier::activated, this, &PartPutSender::pumpDirect);
            m_pending = head();
            m_pendingPos = 0;
            m_headSent = true;
            m_direct = true;
            pumpDirect();
            return;
        }
    }
    m_socket->write(head());
    m_headSent = true;
    fillSocket();
}

QByteArray PartPutSender::head() const
{
    QByteArray head;
    head.reserve(512);
    head += "PUT " + requestTarget(m_part.url) + " HTTP/1.1\r\n";
    head += "Host: " + hostHeader(m_part.url) + "\r\n";
    head += "Content-Type: application/octet-stream\r\n";
    // The announced length is the part's, not the file's, and exactly that many body bytes have to
    // follow; readPiece ends the request when the file cannot deliver them.
    head += "Content-Length: " + QByteArray::number(m_part.length) + "\r\n";
    if (m_part.withToken)
        head += "X-auth-token: " + m_part.token + "\r\n";
    head += "User-Agent: Mozilla/5.0\r\n";
    head += "Connection: Keep-Alive\r\n\r\n";
    return head;
}

// m_pending holds first the head, then one piece of the body after another, and m_pendingPos tells
// how much of it is sent. If send() takes 600 of 1000 bytes, the next call offers the remaining
// 400.
void PartPutSender::pumpDirect()
{
    while (m_directFd >= 0) {
        if (m_pendingPos >= m_pending.size()) {
            // m_queued counts body bytes only, so a part of length 0 is done as soon as the head
            // is out.
            if (m_queued >= m_part.length) {
                // The whole body is out; the answer comes through the socket.
                m_directDone = true;
                stopDirect();
                m_file.close();
                m_pending = QByteArray();
                return;
            }
            m_pendingPos = 0;
            if (!readPiece(m_pending))
                return;
        }
        // MSG_NOSIGNAL turns a connection closed by the peer into an error code instead of a
        // SIGPIPE that would end the process; MSG_DONTWAIT keeps the event loop from blocking.
        const ssize_t sent = ::send(m_directFd, m_pending.constData() + m_pendingPos,
                                    size_t(m_pending.size() - m_pendingPos), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            m_pendingPos += int(sent);
            progressed();
            continue;
        }
        if (sent < 0 && errno == EINTR)
            continue;
        // The system's send buffer is full. The notifier calls this method again when there is
        // room, and it goes on from m_pendingPos.
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            m_room->setEnabled(true);
            return;
        }
        // The connection is gone (reset or closed by the peer): the socket
        // reports it, with whatever answer came before.
        qCDebug(lcTransfer) << "part body cut:" << strerror(errno);
        stopDirect();
        return;
    }
}

// m_queued counts what was taken from the file, not what has been sent. When this returns false
// the request has already been ended, and may even have been started anew by end(), so callers
// return at once.
bool PartPutSender::readPiece(QByteArray& piece)
{
    const qint64 want = qMin(PieceBytes, m_part.length - m_queued);
    piece.resize(int(want));
    if (m_file.read(piece.data(), want) != want) {
        // Shorter than when it was measured: what is sent would not be the part.
        endWithError(QNetworkReply::UnknownContentError,
                     QStringLiteral("the file could not be read whole: %1").arg(m_file.errorString()));
        return false;
    }
    m_queued += want;
    return true;
}

void PartPutSender::fillSocket()
{
    while (m_socket && m_headSent && m_queued < m_part.length) {
        // Keeps the whole part from piling up in memory. Over TLS both the plain bytes and the
        // encrypted ones still waiting are counted; a piece is added only below the limit, so it
        // is exceeded by about one piece at most.
        qint64 waiting = m_socket->bytesToWrite();
        if (isSecure())
            waiting += static_cast<QSslSocket*>(m_socket.data())->encryptedBytesToWrite();
        if (waiting >= InFlightBytes)
            return;
        QByteArray piece;
        if (!readPiece(piece))
            return;
        m_socket->write(piece);
    }
    if (m_queued >= m_part.length)
        m_file.close();
}

void PartPutSender::onBytesWritten()
{
    if (!m_active)
        return;
    progressed();
    fillSocket();
}

void PartPutSender::onReadyRead()
{
    if (!m_active) {
        // Nothing is owed on a kept connection between requests.
        dropConnection();
        return;
    }
    progressed();
    const QByteArray data = m_socket->readAll();
    // Once any byte of an answer has come, end() no longer repeats the part.
    m_answerStarted = m_answerStarted || !data.isEmpty();
    switch (m_reader.feed(data.constData(), data.size())) {
    case HttpResponseReader::State::Incomplete:
        return;
    case HttpResponseReader::State::Malformed:
        endWithError(QNetworkReply::ProtocolFailure,
                     QStringLiteral("the answer is not HTTP: %1").arg(QString::fromLatin1(m_reader.problem())));
        return;
    case HttpResponseReader::State::Complete:
        break;
    }
    // A final answer, possibly before the whole body was sent (a refusal):
    // it is the service's word on this part either way.
    Outcome outcome = answerSoFar();
    if (isSecure() && isRedirectStatus(outcome.httpStatus)) {
        // No redirect is followed here, only judged. A relative Location such as "/x" resolves
        // against the part's address and stays https; one that leads to http is reported as
        // refused.
        const QUrl target = m_part.url.resolved(QUrl::fromEncoded(m_reader.header("Location")));
        if (!isHttps(target)) {
            qCWarning(lcTransfer) << "redirect from https to" << target.scheme() << "refused, status"
                                  << outcome.httpStatus;
            outcome.refused = ZelTls::Failure::InsecureRedirect;
            outcome.error = QNetworkReply::InsecureRedirectError;
        }
    }
    // The connection serves the next part only when this one went out whole
    // and the answer leaves it open.
    end(outcome, bodySent() && m_reader.keepsConnection());
}

// Decides whether the connection can be kept. If an answer came before the body was out, the peer
// could take the rest of the body for the next request. Direct sending has its own flag because
// the socket's buffers know nothing of it; over TLS both buffers must be empty.
bool PartPutSender::bodySent() const
{
    if (m_direct)
        return m_directDone;
    if (!m_headSent || m_queued < m_part.length || !m_socket)
        return false;
    if (m_socket->bytesToWrite() > 0)
        return false;
    return !isSecure() || static_cast<QSslSocket*>(m_socket.data())->encryptedBytesToWrite() == 0;
}

void PartPutSender::onDisconnected()
{
    if (!m_socket)
        return;
    if (!m_active) {
        dropConnection();
        return;
    }
    // Bytes that came with the close are read first.
    if (m_socket->bytesAvailable() > 0) {
        onReadyRead();
        // Reading the rest may have completed the answer, ended the request and dropped the
        // socket.
        if (!m_socket)
            return;
    }
    // HTTP lets a body of unstated length end with the connection, so the reader is asked whether
    // the close completes the answer before it is treated as an error.
    if (m_reader.closed() == HttpResponseReader::State::Complete) {
        end(answerSoFar());
        return;
    }
    endWithError(QNetworkReply::RemoteHostClosedError,
                 QStringLiteral("the connection was closed before the answer was complete"));
}

void PartPutSender::onSocketError()
{
    if (!m_socket)
        return;
    if (!m_active) {
        dropConnection();
        return;
    }
    const QAbstractSocket::SocketError error = m_socket->error();
    if (error == QAbstractSocket::RemoteHostClosedError) {
        // The close is handled once, with what it left to read.
        onDisconnected();
        return;
    }
    // A status and body received before the error are passed on with it.
    Outcome outcome = answerSoFar();
    outcome.error = networkErrorOf(error);
    outcome.errorText = m_socket->errorString();
    if (error == QAbstractSocket::SslHandshakeFailedError)
        outcome.refused = ZelTls::Failure::Certificate;
    end(outcome);
}

void PartPutSender::onTimeout()
{
    endWithError(QNetworkReply::TimeoutError,
                 QStringLiteral("no progress for %1 ms").arg(m_part.timeoutMs));
}

void PartPutSender::endWithError(QNetworkReply::NetworkError error, const QString& text)
{
    Outcome outcome = answerSoFar();
    outcome.error = error;
    outcome.errorText = text;
    end(outcome);
}

PartPutSender::Outcome PartPutSender::answerSoFar() const
{
    Outcome outcome;
    // 0 means that no status has been read yet.
    outcome.httpStatus = m_reader.hasStatus() ? m_reader.status() : 0;
    outcome.body = m_reader.body();
    return outcome;
}

void PartPutSender::end(Outcome outcome, bool keepConnection)
{
    // The first event to arrive decides the outcome; what the same request causes later, such as
    // the close after an error, ends here.
    if (!m_active)
        return;
    // A kept connection the peer closed meanwhile fails before any answer:
    // the part goes again, once, on a new connection (a PUT may be repeated).
    const bool staleConnection = m_reused && !m_answerStarted && outcome.error != QNetworkReply::NoError
                                 && outcome.error != QNetworkReply::TimeoutError;
    // Also stops the idle timer and closes the file, so that a repeat by start() or by the
    // receiver begins from an idle sender.
    finishRequest();
    if (!keepConnection)
        dropConnection();
    if (staleConnection) {
        qCDebug(lcTransfer) << "kept connection gone, the part goes on a new one:" << outcome.errorText;
        // start() then leaves m_reused false, so if the new connection fails as well, that is
        // reported and not repeated.
        m_freshNext = true;
        QString why;
        if (start(m_part, &why))
            return;
        // The repeat could not start, for example because the file is gone. The text says so,
        // while the error code remains that of the lost connection.
        outcome.errorText = why;
    }
    // Comes last: the request's state is already released, and end() touches nothing after the
    // signal.
    emit finished(outcome);
}
