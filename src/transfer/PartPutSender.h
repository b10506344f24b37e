#pragma once
// Sends one part of a file with HTTP/1.1 PUT and reads the answer, in the
// thread it lives in.
//
// Qt's network access manager hands a request body to its connection thread
// in 16 KiB pieces, each fetched by a round trip between the threads, which
// holds a large upload to less than half of what the link carries. Here the
// part is read from the file in 1 MiB pieces and written as the connection
// drains.
//
// Over plain TCP the body bypasses the socket's own buffer: each piece is
// sent straight to the connection (a duplicate of its descriptor, watched for
// room by a notifier of its own), which saves a copy of every byte and the
// buffer's allocations; the answer is read through the socket as usual. Over
// TLS the pieces go through the socket, at most a few MiB waiting in it.
//
// https goes over QSslSocket with the client's TLS configuration
// (ZelTls::configuration: peer verification, the system's authorities plus
// the CA file); a certificate error ends the connection before a byte of the
// request is sent. Redirects are not followed. No progress (connecting,
// sending or receiving) for the timeout ends the request as timed out.
//
// A connection whose answer leaves it open is kept for the next part to the
// same scheme, host and port: a new connection starts with a small receive
// window at the peer, which holds a part of a few MiB well below the link's
// speed. A kept connection the peer has closed in the meantime fails before
// any answer; the part is then sent again, once, on a new connection.

#include <QByteArray>
#include <QFile>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <memory>

#include "core/ZelTls.h"
#include "transfer/HttpResponseReader.h"

class QTcpSocket;

class PartPutSender : public QObject
{
    Q_OBJECT
public:
    // What to send.
    struct Part
    {
        QUrl url;                // absolute http(s)
        QString filePath;
        qint64 offset = 0;       // of the part in the file
        qint64 length = 0;
        bool withToken = false;  // whether X-auth-token is sent
        QByteArray token;
        QString caFile;          // the tls_ca_file setting
        int timeoutMs = 0;       // without progress; 0: none
    };

    // How it ended. A response read whole has error NoError whatever its
    // status; a connection or TLS failure, a timeout or a cut answer has an
    // error and status 0 (or the status of an answer cut in its body).
    struct Outcome
    {
        int httpStatus = 0;
        QNetworkReply::NetworkError error = QNetworkReply::NoError;
        ZelTls::Failure refused = ZelTls::Failure::None;
        QByteArray body;         // the start of the answer's body
        QString errorText;
    };

    static constexpr qint64 PieceBytes = 1024 * 1024;    // read from the file at once
    static constexpr qint64 InFlightBytes = 4 * 1024 * 1024;  // most bytes waiting in the socket

    explicit PartPutSender(QObject* parent = nullptr);
    ~PartPutSender() override;

    // Starts sending; a request still on its way is dropped first. False
    // (and no finished()) when the file cannot be opened. A file that ends
    // before the part does ends the request with an error, never a short part.
    bool start(const Part& part, QString* error = nullptr);
    // Drops the request on its way, if any, and the connection; finished()
    // is not emitted.
    void abort();
    bool isBusy() const { return m_active; }

signals:
    void finished(const PartPutSender::Outcome& outcome);

private:
    void onConnected();
    void onBytesWritten();
    void onReadyRead();
    void onDisconnected();
    void onSocketError();
    void onTimeout();
    QByteArray head() const;
    void fillSocket();
    // Reads the part's next piece (at most PieceBytes) into `piece`; a file
    // that ends early ends the request with an error and gives false.
    bool readPiece(QByteArray& piece);
    // Plain TCP: sends what is pending and the pieces that follow straight
    // to the connection until it has no room or the body is out.
    void pumpDirect();
    void stopDirect();
    void progressed();
    // Ends the request with this outcome: the connection is kept or closed,
    // then finished() is emitted (last, so that a handler may start the next).
    void end(Outcome outcome, bool keepConnection = false);
    // Stops the request's timer, file and direct sending.
    void finishRequest();
    void dropConnection();
    bool canReuse(const Part& part) const;
    // Whether the whole request has left this side.
    bool bodySent() const;
    void endWithError(QNetworkReply::NetworkError error, const QString& text);
    // The status and body the answer has given so far (status 0 before its
    // status line).
    Outcome answerSoFar() const;
    bool isSecure() const;

    Part m_part;
    QPointer<QTcpSocket> m_socket;
    QFile m_file;
    QTimer m_idle;
    QTimer m_kick;  // starts a request on a kept connection
    HttpResponseReader m_reader;
    qint64 m_queued = 0;   // body bytes read from the file
    bool m_headSent = false;
    bool m_active = false;         // a request is on its way
    bool m_reused = false;         // on a kept connection
    bool m_freshNext = false;      // the next request takes a new connection
    bool m_answerStarted = false;  // bytes of the answer have come
    bool m_direct = false;         // the request goes straight to the connection
    bool m_directDone = false;     // ... and all of it went
    int m_directFd = -1;   // duplicate descriptor of a plain connection, or -1
    std::unique_ptr<QSocketNotifier> m_room;  // room to send on m_directFd
    QByteArray m_pending;  // head or piece being sent straight
    int m_pendingPos = 0;
};

Q_DECLARE_METATYPE(PartPutSender::Outcome)
