// The part sender against scripted peers on 127.0.0.1: the request as it
// goes on the wire (head and body byte for byte at part boundaries), the
// ways an answer may be delimited, an answer that is not HTTP or is cut,
// a peer that closes mid-body or never answers, a refused connection, an
// unknown host, connections kept for the next part (and lost meanwhile), a
// sender dropped mid-body, and https with a good and a bad certificate and a
// redirect to plain http.

#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QSslKey>
#include <QSslSocket>
#include <QHash>
#include <QTcpServer>
#include <QTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include "TestPki.h"
#include "transfer/HttpResponseReader.h"
#include "transfer/PartPutSender.h"

namespace {

constexpr qint64 Piece = PartPutSender::PieceBytes;

QByteArray patterned(qint64 size)
{
    QByteArray data(int(size), Qt::Uninitialized);
    for (int i = 0; i < data.size(); ++i)
        data[i] = char((i * 131 + i / 4099) & 0xff);
    return data;
}

const QByteArray okAnswer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";

// A peer that takes requests one after the other on each connection and
// answers as told: once the whole body is in (or at once), or never; it may
// also close the connection after some body bytes, a while after an answer,
// or when a second request comes on a connection. Plain TCP or TLS.
class ScriptedPeer : public QTcpServer
{
public:
    QByteArray answer = okAnswer;
    bool closeAfterAnswer = true;
    bool answerAtOnce = false;         // answer as soon as the head is in
    qint64 closeAfterBodyBytes = -1;   // drop the connection then
    bool neverAnswer = false;
    bool closeWhenIdle = false;        // close a kept connection after an answer
    bool dropSecondRequest = false;    // close when a second request comes on a connection
    QString certFile, keyFile;         // TLS when set

    QByteArray head;      // the last request's line and headers
    QByteArray body;      // the last request's body bytes as received
    QByteArray received;  // everything that arrived (decrypted)
    int connections = 0;
    int requests = 0;
    bool peerClosed = false;

    bool start() { return listen(QHostAddress::LocalHost, 0); }
    QString base() const
    {
        return QStringLiteral("%1://127.0.0.1:%2").arg(certFile.isEmpty() ? "http" : "https").arg(serverPort());
    }
    QByteArray header(const QByteArray& name) const
    {
        for (const QByteArray& line : head.split('\n')) {
            const int colon = line.indexOf(':');
            if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
                return line.mid(colon + 1).trimmed();
        }
        return QByteArray();
    }
    bool hasHeader(const QByteArray& name) const { return head.toLower().contains("\n" + name.toLower() + ":"); }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        ++connections;
        QTcpSocket* socket = nullptr;
        if (certFile.isEmpty()) {
            socket = new QTcpSocket(this);
            socket->setSocketDescriptor(descriptor);
        } else {
            auto* tls = new QSslSocket(this);
            tls->setSocketDescriptor(descriptor);
            QFile key(keyFile);
            key.open(QIODevice::ReadOnly);
            tls->setPrivateKey(QSslKey(key.readAll(), QSsl::Ec));
            tls->setLocalCertificate(certFile);
            tls->setPeerVerifyMode(QSslSocket::VerifyNone);
            tls->startServerEncryption();
            socket = tls;
        }
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { take(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this] { peerClosed = true; });
    }

private:
    struct Connection
    {
        QByteArray buffer;
        qint64 length = -1;  // of the request being read, -1 between requests
        bool answered = false;
        int requests = 0;
    };
    QHash<QTcpSocket*, Connection> m_connections;

    void take(QTcpSocket* socket)
    {
        Connection& c = m_connections[socket];
        const QByteArray data = socket->readAll();
        received += data;
        c.buffer += data;
        for (;;) {
            if (c.length < 0) {
                const int end = c.buffer.indexOf("\r\n\r\n");
                if (end < 0)
                    return;
                head = c.buffer.left(end + 2);
                c.length = header("Content-Length").toLongLong();
                c.buffer.remove(0, end + 4);
                body.clear();
                c.answered = false;
                ++requests;
                if (++c.requests == 2 && dropSecondRequest) {
                    socket->abort();
                    return;
                }
            }
            const int n = int(qMin<qint64>(c.length - body.size(), c.buffer.size()));
            body += c.buffer.left(n);
            c.buffer.remove(0, n);
            if (closeAfterBodyBytes >= 0 && body.size() >= closeAfterBodyBytes) {
                socket->abort();
                return;
            }
            if (neverAnswer)
                return;
            if (!c.answered && (answerAtOnce || body.size() >= c.length)) {
                c.answered = true;
                socket->write(answer);
                if (closeAfterAnswer) {
                    socket->disconnectFromHost();
                    return;
                }
                if (closeWhenIdle)
                    QTimer::singleShot(50, socket, [socket] { socket->disconnectFromHost(); });
            }
            if (body.size() < c.length)
                return;
            c.length = -1;
        }
    }
};

} // namespace

class TestTransferPutSender : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_tmp;
    TestPki m_pki;
    QString m_file;
    QByteArray m_data;

    PartPutSender::Part part(const QString& base, qint64 offset, qint64 length, int timeoutMs = 10000) const
    {
        PartPutSender::Part p;
        p.url = QUrl(base + QStringLiteral("/upload/part/ab12?partNumber=2&sig=a%2Bb"));
        p.filePath = m_file;
        p.offset = offset;
        p.length = length;
        p.caFile = m_pki.caFile;
        p.timeoutMs = timeoutMs;
        return p;
    }

    // Sends and waits for the outcome.
    static PartPutSender::Outcome send(PartPutSender& sender, const PartPutSender::Part& p, int waitMs = 10000)
    {
        QSignalSpy done(&sender, &PartPutSender::finished);
        if (!sender.start(p))
            return PartPutSender::Outcome();
        if (!done.wait(waitMs))
            return PartPutSender::Outcome();
        return done.first().at(0).value<PartPutSender::Outcome>();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        QString error;
        QVERIFY2(m_pki.create(m_tmp.path(), &error), qPrintable(error));
        m_file = m_tmp.path() + QStringLiteral("/data.bin");
        m_data = patterned(2 * Piece + 12345);
        QFile f(m_file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(m_data), qint64(m_data.size()));
    }

    // The part's bytes and nothing else, whatever its place in the file and
    // however it falls on the pieces read from the file; the head as the
    // uploader has always sent it.
    void requestOnTheWire_data()
    {
        QTest::addColumn<qint64>("offset");
        QTest::addColumn<qint64>("length");
        QTest::addColumn<bool>("withToken");
        QTest::newRow("first part, one byte past a piece") << qint64(0) << Piece + 1 << false;
        QTest::newRow("middle part at an odd offset") << Piece + 1 << Piece - 1 << false;
        QTest::newRow("short last part") << 2 * Piece << qint64(12345) << false;
        QTest::newRow("last byte of the file") << 2 * Piece + 12344 << qint64(1) << false;
        QTest::newRow("whole file, with the token") << qint64(0) << 2 * Piece + 12345 << true;
    }
    void requestOnTheWire()
    {
        QFETCH(qint64, offset);
        QFETCH(qint64, length);
        QFETCH(bool, withToken);
        ScriptedPeer peer;
        QVERIFY(peer.start());
        PartPutSender sender;
        PartPutSender::Part p = part(peer.base(), offset, length);
        p.withToken = withToken;
        p.token = "tok-123";
        const PartPutSender::Outcome o = send(sender, p);
        QCOMPARE(o.error, QNetworkReply::NoError);
        QCOMPARE(o.httpStatus, 200);
        QCOMPARE(o.body, QByteArray("ok"));
        QVERIFY(peer.body == m_data.mid(int(offset), int(length)));
        QVERIFY(peer.head.startsWith("PUT /upload/part/ab12?partNumber=2&sig=a%2Bb HTTP/1.1\r\n"));
        QCOMPARE(peer.header("Host"), QByteArray("127.0.0.1:") + QByteArray::number(peer.serverPort()));
        QCOMPARE(peer.header("Content-Type"), QByteArray("application/octet-stream"));
        QCOMPARE(peer.header("Content-Length"), QByteArray::number(length));
        QCOMPARE(peer.hasHeader("X-auth-token"), withToken);
        if (withToken)
            QCOMPARE(peer.header("X-auth-token"), QByteArray("tok-123"));
        QVERIFY(!sender.isBusy());
        QCOMPARE(peer.connections, 1);
    }

    // Every way an answer can be delimited, interim answers, a refusal with
    // a body, and answers that are not HTTP or are cut short.
    void answers_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("close");
        QTest::addColumn<bool>("atOnce");
        QTest::addColumn<int>("error");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        const int none = QNetworkReply::NoError;
        QTest::newRow("Content-Length, connection left open")
            << QByteArray("HTTP/1.1 201 Created\r\nContent-Length: 5\r\nETag: \"2\"\r\n\r\nhello") << false << false
            << none << 201 << QByteArray("hello");
        QTest::newRow("chunked with an extension and a trailer")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;n=v\r\nhello\r\n"
                          "7\r\n, world\r\n0\r\nX-Trailer: 1\r\n\r\n")
            << false << false << none << 200 << QByteArray("hello, world");
        QTest::newRow("body until the close")
            << QByteArray("HTTP/1.0 200 OK\r\nServer: x\r\n\r\nall of it") << true << false << none << 200
            << QByteArray("all of it");
        QTest::newRow("interim 100 before the answer")
            << QByteArray("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n") << false
            << false << none << 200 << QByteArray();
        QTest::newRow("204 without a body")
            << QByteArray("HTTP/1.1 204 No Content\r\n\r\n") << false << false << none << 204 << QByteArray();
        QTest::newRow("refused with a body")
            << QByteArray("HTTP/1.1 507 Insufficient Storage\r\nContent-Length: 9\r\n\r\nno space!") << true
            << false << none << 507 << QByteArray("no space!");
        QTest::newRow("refused before the body is in")
            << QByteArray("HTTP/1.1 413 Too Large\r\nConnection: close\r\nContent-Length: 3\r\n\r\nbig") << true
            << true << none << 413 << QByteArray("big");
        QTest::newRow("not HTTP") << QByteArray("SSH-2.0-OpenSSH\r\n\r\n") << true << false
                                  << int(QNetworkReply::ProtocolFailure) << 0 << QByteArray();
        QTest::newRow("two different lengths")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nok") << false << false
            << int(QNetworkReply::ProtocolFailure) << 200 << QByteArray();
        QTest::newRow("cut in the body")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc") << true << false
            << int(QNetworkReply::RemoteHostClosedError) << 200 << QByteArray("abc");
        QTest::newRow("closed without an answer") << QByteArray() << true << false
                                                  << int(QNetworkReply::RemoteHostClosedError) << 0 << QByteArray();
    }
    void answers()
    {
        QFETCH(QByteArray, answer);
        QFETCH(bool, close);
        QFETCH(bool, atOnce);
        QFETCH(int, error);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        ScriptedPeer peer;
        peer.answer = answer;
        peer.closeAfterAnswer = close;
        peer.answerAtOnce = atOnce;
        QVERIFY(peer.start());
        PartPutSender sender;
        // A timeout far beyond the wait: an answer that is complete must
        // not wait for the close.
        const PartPutSender::Outcome o = send(sender, part(peer.base(), 0, atOnce ? 2 * Piece : 1000, 60000), 5000);
        QCOMPARE(int(o.error), error);
        QCOMPARE(o.httpStatus, status);
        QCOMPARE(o.body, body);
        QCOMPARE(o.refused, ZelTls::Failure::None);
    }

    // The answer reader on its own, fed whole and one byte at a time.
    void readerInPieces_data()
    {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<int>("state");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        const int complete = int(HttpResponseReader::State::Complete);
        const int malformed = int(HttpResponseReader::State::Malformed);
        const int incomplete = int(HttpResponseReader::State::Incomplete);
        QTest::newRow("chunked, upper-case size, folded header")
            << QByteArray("HTTP/1.1 200 OK\r\nX-A: 1\r\n  2\r\ntransfer-encoding: CHUNKED\r\n\r\n"
                          "1A\r\nabcdefghijklmnopqrstuvwxyz\r\n0\r\n\r\nHTTP/1.1 500 ignored")
            << complete << 200 << QByteArray("abcdefghijklmnopqrstuvwxyz");
        QTest::newRow("bare line feeds") << QByteArray("HTTP/1.1 202 Accepted\nContent-Length: 3\n\nabc") << complete
                                         << 202 << QByteArray("abc");
        QTest::newRow("length not reached") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nabc")
                                            << incomplete << 200 << QByteArray("abc");
        QTest::newRow("chunk size not hex") << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n")
                                            << malformed << 200 << QByteArray();
        QTest::newRow("chunk longer than its size")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabc\r\n") << malformed << 200
            << QByteArray("ab");
        QTest::newRow("negative length") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n") << malformed
                                         << 200 << QByteArray();
        QTest::newRow("status not a number") << QByteArray("HTTP/1.1 2x0 OK\r\n\r\n") << malformed << 0 << QByteArray();
    }
    void readerInPieces()
    {
        QFETCH(QByteArray, raw);
        QFETCH(int, state);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        for (const bool bytewise : {false, true}) {
            HttpResponseReader reader;
            if (bytewise) {
                for (const char c : raw)
                    reader.feed(&c, 1);
            } else {
                reader.feed(raw.constData(), raw.size());
            }
            QCOMPARE(int(reader.state()), state);
            QCOMPARE(reader.status(), status);
            QCOMPARE(reader.body(), body);
        }
        // A long body is counted whole, kept only in part.
        HttpResponseReader reader;
        const QByteArray longBody(HttpResponseReader::KeptBodyBytes + 10, 'x');
        const QByteArray head = "HTTP/1.1 500 Oops\r\nContent-Length: " + QByteArray::number(longBody.size()) + "\r\n\r\n";
        reader.feed(head.constData(), head.size());
        reader.feed(longBody.constData(), longBody.size());
        QCOMPARE(reader.state(), HttpResponseReader::State::Complete);
        QCOMPARE(reader.bodyLength(), qint64(longBody.size()));
        QCOMPARE(reader.body().size(), HttpResponseReader::KeptBodyBytes);
    }

    // The connection fails: the peer drops it mid-body, never answers (the
    // timeout without progress ends it), nobody listens, the host is unknown.
    void connectionFailures_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QList<int>>("errors");
        // A write into a connection the peer has reset may be reported
        // either way by the system.
        QTest::newRow("peer closes mid-body")
            << "cut" << QList<int>{QNetworkReply::RemoteHostClosedError, QNetworkReply::UnknownNetworkError};
        QTest::newRow("peer never answers") << "stall" << QList<int>{QNetworkReply::TimeoutError};
        QTest::newRow("connection refused") << "refused" << QList<int>{QNetworkReply::ConnectionRefusedError};
        QTest::newRow("host not found") << "unknown" << QList<int>{QNetworkReply::HostNotFoundError};
    }
    void connectionFailures()
    {
        QFETCH(QString, how);
        QFETCH(QList<int>, errors);
        ScriptedPeer peer;
        QVERIFY(peer.start());
        QString base = peer.base();
        int timeoutMs = 10000;
        if (how == QLatin1String("cut")) {
            peer.closeAfterBodyBytes = 64 * 1024;
        } else if (how == QLatin1String("stall")) {
            peer.neverAnswer = true;
            timeoutMs = 300;
        } else if (how == QLatin1String("refused")) {
            peer.close();
        } else {
            base = QStringLiteral("http://part-store.invalid");
        }
        PartPutSender sender;
        QElapsedTimer clock;
        clock.start();
        const PartPutSender::Outcome o = send(sender, part(base, 0, 2 * Piece + 12345, timeoutMs), 15000);
        QVERIFY2(errors.contains(int(o.error)), qPrintable(QStringLiteral("error %1: %2").arg(o.error).arg(o.errorText)));
        QCOMPARE(o.httpStatus, 0);
        if (how == QLatin1String("stall")) {
            // The whole body went through; then nothing came for the timeout.
            QTRY_COMPARE(peer.body.size(), m_data.size());
            QVERIFY(clock.elapsed() >= timeoutMs * 9 / 10);  // a coarse timer may fire a little early
            QTRY_VERIFY(peer.peerClosed);
        }
        QVERIFY(!sender.isBusy());
    }

    // A connection the answer leaves open carries the next part to the same
    // peer; one the answer closes, an HTTP/1.0 answer, or the peer closing it
    // in the meantime means a new one. A kept connection the peer drops as
    // the next part arrives costs nothing but a new connection: the part is
    // sent again there and reported once.
    void keptConnection_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("peer");
        QTest::addColumn<int>("connections");
        const QByteArray keep = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
        QTest::newRow("kept for the next part") << keep << "" << 1;
        QTest::newRow("answer closes it") << QByteArray("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\nok")
                                          << "" << 2;
        QTest::newRow("HTTP/1.0 answer") << QByteArray("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok") << "" << 2;
        QTest::newRow("peer closes it while idle") << keep << "idle close" << 2;
        QTest::newRow("peer drops the next part unanswered") << keep << "drop second" << 2;
    }
    void keptConnection()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QString, peer);
        QFETCH(int, connections);
        ScriptedPeer p;
        p.answer = answer;
        p.closeAfterAnswer = false;
        p.closeWhenIdle = peer == QLatin1String("idle close");
        p.dropSecondRequest = peer == QLatin1String("drop second");
        QVERIFY(p.start());
        PartPutSender sender;
        QSignalSpy done(&sender, &PartPutSender::finished);
        QVERIFY(sender.start(part(p.base(), 0, Piece + 1)));
        QTRY_COMPARE(done.count(), 1);
        QCOMPARE(done.last().at(0).value<PartPutSender::Outcome>().httpStatus, 200);
        if (p.closeWhenIdle)
            QTRY_VERIFY(p.peerClosed);
        QVERIFY(sender.start(part(p.base(), Piece + 1, Piece - 1)));
        QTRY_COMPARE(done.count(), 2);
        const PartPutSender::Outcome o = done.last().at(0).value<PartPutSender::Outcome>();
        QCOMPARE(o.error, QNetworkReply::NoError);
        QCOMPARE(o.httpStatus, 200);
        QVERIFY(p.body == m_data.mid(int(Piece + 1), int(Piece - 1)));
        QCOMPARE(p.connections, connections);
        QTest::qWait(50);
        QCOMPARE(done.count(), 2);
    }

    // A sender dropped (or aborted) mid-body closes its connection and
    // reports nothing; the file it read from may go at once.
    void droppedMidBody()
    {
        for (const bool destroy : {true, false}) {
            ScriptedPeer peer;
            peer.neverAnswer = true;
            QVERIFY(peer.start());
            auto sender = std::make_unique<PartPutSender>();
            QSignalSpy done(sender.get(), &PartPutSender::finished);
            QVERIFY(sender->start(part(peer.base(), 0, 2 * Piece + 12345)));
            QTRY_VERIFY(peer.body.size() > 0);
            if (destroy)
                sender.reset();
            else
                sender->abort();
            QTRY_VERIFY(peer.peerClosed);
            QVERIFY(peer.body.size() <= m_data.size());
            QTest::qWait(50);
            QCOMPARE(done.count(), 0);
        }
        // Nothing to read: refused before any connection.
        PartPutSender sender;
        QString error;
        PartPutSender::Part p = part(QStringLiteral("http://127.0.0.1:1"), 0, 1);
        p.filePath = m_tmp.path() + QStringLiteral("/missing.bin");
        QVERIFY(!sender.start(p, &error));
        QVERIFY(!error.isEmpty());
        QVERIFY(!sender.isBusy());
    }

    // A file that ends inside the part (cut while it was being sent) ends
    // the request with an error: the peer never sees a whole part, so a
    // short body can never pass for the part.
    void fileEndsInsideThePart_data()
    {
        QTest::addColumn<qint64>("offset");
        QTest::addColumn<qint64>("length");
        QTest::newRow("ends in the first piece") << qint64(0) << Piece + 20000;
        QTest::newRow("ends in a later piece") << Piece + 1 << 2 * Piece;
        QTest::newRow("part beyond the end") << 2 * Piece + 12345 << qint64(100);
    }
    void fileEndsInsideThePart()
    {
        QFETCH(qint64, offset);
        QFETCH(qint64, length);
        const QString path = m_tmp.path() + QStringLiteral("/short.bin");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(f.write(m_data.left(int(qMin<qint64>(m_data.size(), offset + length - 10000)))),
                 qMin<qint64>(m_data.size(), offset + length - 10000));
        f.close();
        ScriptedPeer peer;
        peer.closeAfterAnswer = false;
        QVERIFY(peer.start());
        PartPutSender sender;
        PartPutSender::Part p = part(peer.base(), offset, length);
        p.filePath = path;
        QSignalSpy done(&sender, &PartPutSender::finished);
        if (sender.start(p)) {
            QVERIFY(done.wait(10000));
            const PartPutSender::Outcome o = done.first().at(0).value<PartPutSender::Outcome>();
            QVERIFY(o.error != QNetworkReply::NoError);
            QVERIFY(!o.errorText.isEmpty());
        }
        QTest::qWait(50);
        QVERIFY(peer.body.size() < length);
        QVERIFY(!sender.isBusy());
    }

    // https with the client's trust: a certificate of the trusted authority
    // works; one it does not trust ends the connection before any byte of the
    // request (token included) is sent; a redirect to plain http is refused.
    void https_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<int>("error");
        QTest::addColumn<int>("refused");
        QTest::newRow("good certificate") << "good" << okAnswer << int(QNetworkReply::NoError)
                                          << int(ZelTls::Failure::None);
        QTest::newRow("untrusted certificate") << "untrusted" << okAnswer
                                               << int(QNetworkReply::SslHandshakeFailedError)
                                               << int(ZelTls::Failure::Certificate);
        QTest::newRow("certificate for another name") << "mismatch" << okAnswer
                                                      << int(QNetworkReply::SslHandshakeFailedError)
                                                      << int(ZelTls::Failure::Certificate);
        QTest::newRow("redirect to plain http")
            << "good" << QByteArray("HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:1/x\r\nContent-Length: 0\r\n\r\n")
            << int(QNetworkReply::InsecureRedirectError) << int(ZelTls::Failure::InsecureRedirect);
        QTest::newRow("redirect to https, not followed")
            << "good" << QByteArray("HTTP/1.1 307 Temporary\r\nLocation: /elsewhere\r\nContent-Length: 0\r\n\r\n")
            << int(QNetworkReply::NoError) << int(ZelTls::Failure::None);
    }
    void https()
    {
        QFETCH(QString, server);
        QFETCH(QByteArray, answer);
        QFETCH(int, error);
        QFETCH(int, refused);
        const TestPki::ServerFiles files = server == QLatin1String("good")        ? m_pki.good
                                           : server == QLatin1String("untrusted") ? m_pki.untrusted
                                                                                  : m_pki.mismatch;
        ScriptedPeer peer;
        peer.certFile = files.cert;
        peer.keyFile = files.key;
        peer.answer = answer;
        QVERIFY(peer.start());
        PartPutSender sender;
        PartPutSender::Part p = part(peer.base(), Piece - 7, Piece + 7);
        p.withToken = true;
        p.token = "secret-token";
        const PartPutSender::Outcome o = send(sender, p);
        QCOMPARE(int(o.error), error);
        QCOMPARE(int(o.refused), refused);
        if (refused == int(ZelTls::Failure::Certificate)) {
            QCOMPARE(o.httpStatus, 0);
            QVERIFY(peer.received.isEmpty());
        } else {
            QVERIFY(peer.body == m_data.mid(int(Piece - 7), int(Piece + 7)));
            QCOMPARE(peer.header("X-auth-token"), QByteArray("secret-token"));
        }
        QCOMPARE(peer.connections, 1);
    }
};

QTEST_GUILESS_MAIN(TestTransferPutSender)
#include "test_transfer_putsender.moc"
