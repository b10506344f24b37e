#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for the sender tests: it records every
// request and answers with what the test set for the path (or never answers).

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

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
    QList<MiniRequest> requests;

signals:
    void requestReceived(int index);

private:
    void onNewConnection();
    void onReadyRead(QTcpSocket* socket);

    QTcpServer* m_server = nullptr;
    QMap<QByteArray, MiniAnswer> m_answers;
    QMap<QTcpSocket*, QByteArray> m_buffers;
};
