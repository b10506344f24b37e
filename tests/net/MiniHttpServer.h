#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for the sender tests: it records every
// request and answers with what the test set for the path (or never answers).

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include <functional>

class QTcpServer;
class QTcpSocket;

struct MiniRequest
{
    QByteArray method;
    QByteArray target;              // path and query as sent
    QMap<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;
};

struct MiniAnswer
{
    int status = 200;
    QByteArray body;
    bool stall = false;             // keep the connection open without answering
};

class MiniHttpServer : public QObject
{
    Q_OBJECT
public:
    explicit MiniHttpServer(QObject* parent = nullptr);
    bool start();
    quint16 port() const;
    QString url(const QString& pathAndQuery) const;

    void setAnswer(const QByteArray& path, const MiniAnswer& answer);
    // When set, it answers every request (by its index in requests) instead
    // of the answers set by path.
    std::function<MiniAnswer(const MiniRequest& request, int index)> responder;
    // Answers a request that was held (stall); false when it was not held
    // or its connection is gone.
    bool answerHeld(int index, const MiniAnswer& answer);
    QList<int> heldRequests() const { return m_held.keys(); }
    QList<MiniRequest> requests;

signals:
    void requestReceived(int index);

private:
    void onNewConnection();
    void onReadyRead(QTcpSocket* socket);
    static void write(QTcpSocket* socket, const MiniAnswer& answer);

    QTcpServer* m_server = nullptr;
    QMap<QByteArray, MiniAnswer> m_answers;
    QMap<QTcpSocket*, QByteArray> m_buffers;
    QMap<int, QTcpSocket*> m_held;
};
