/*
 * Accepts loopback connections, cuts the received bytes into HTTP requests, records each one and
 * either answers it at once or holds it. Every socket gets its own lambdas in onNewConnection;
 * onReadyRead then parses, picks the answer and passes it to write. Bytes wait in m_buffers per
 * socket until a request is complete, while m_held maps a request's index to the socket still owed
 * an answer. The work is driven by Qt signals, so nothing is served until the owning thread
 * processes events.
 */
#include "MiniHttpServer.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

MiniHttpServer::MiniHttpServer(QObject* parent)
    : QObject(parent), m_server(new QTcpServer(this))
{
    connect(m_server, &QTcpServer::newConnection, this, &MiniHttpServer::onNewConnection);
}

bool MiniHttpServer::start()
{
    // Port 0 lets the system pick a free port, so port() and url() are useful only after this has
    // succeeded.
    return m_server->listen(QHostAddress::LocalHost, 0);
}

quint16 MiniHttpServer::port() const
{
    return m_server->serverPort();
}

QString MiniHttpServer::url(const QString& pathAndQuery) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(pathAndQuery);
}

void MiniHttpServer::setAnswer(const QByteArray& path, const MiniAnswer& answer)
{
    m_answers.insert(path, answer);
}

void MiniHttpServer::onNewConnection()
{
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, this, [this, socket]() { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket]() {
            m_buffers.remove(socket);
            // Dropping the held entries keeps answerHeld from writing to a socket that is about to
            // be deleted.
            for (auto it = m_held.begin(); it != m_held.end();)
                it = it.value() == socket ? m_held.erase(it) : it + 1;
            socket->deleteLater();
        });
    }
}

void MiniHttpServer::onReadyRead(QTcpSocket* socket)
{
    QByteArray& buf = m_buffers[socket];
    buf += socket->readAll();
    // One read may bring part of a request or several at once; a partial one stays in the buffer
    // until the next readyRead.
    for (;;) {
        const int headerEnd = buf.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return;
        const QList<QByteArray> lines = buf.left(headerEnd).split('\n');
        MiniRequest req;
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        req.method = first.value(0);
        req.target = first.value(1);
        for (int i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const int colon = line.indexOf(':');
            if (colon > 0)
                req.headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
        }
        const int length = req.headers.value("content-length", "0").toInt();
        // With the blank line found at 100 and a body of 20 bytes, 124 bytes must have arrived, 4
        // of them the separator.
        if (buf.size() < headerEnd + 4 + length)
            return;
        req.body = buf.mid(headerEnd + 4, length);
        buf.remove(0, headerEnd + 4 + length);

        requests.append(req);
        const QByteArray path = req.target.left(req.target.indexOf('?') < 0 ? req.target.size()
                                                                             : req.target.indexOf('?'));
        const int index = requests.size() - 1;
        const MiniAnswer answer = responder ? responder(req, index) : m_answers.value(path, MiniAnswer{404, "{}", false});
        // Emitted before a stalled request enters m_held, so a directly connected slot cannot
        // answer it yet.
        emit requestReceived(index);
        if (answer.stall) {
            m_held.insert(index, socket);
            continue;
        }
        write(socket, answer);
    }
}

bool MiniHttpServer::answerHeld(int index, const MiniAnswer& answer)
{
    // Taking the entry out makes a second call for the same index return false.
    QTcpSocket* socket = m_held.take(index);
    if (!socket)
        return false;
    write(socket, answer);
    return true;
}

void MiniHttpServer::write(QTcpSocket* socket, const MiniAnswer& answer)
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(answer.status) + " X\r\n"
                     "Content-Type: application/json\r\n"
                     "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n\r\n"
                     + answer.body;
    socket->write(out);
}
