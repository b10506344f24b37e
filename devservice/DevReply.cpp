/*
 * Fills a reply either with a whole body or with a stream; each setter clears what the other kind
 * left, so the last call wins.
 */
#include "DevReply.h"

#include <QJsonDocument>

void DevReply::json(int statusCode, const QString& message, const QJsonObject& entity)
{
    QJsonObject o;
    o.insert(QStringLiteral("status_code"), statusCode);
    o.insert(QStringLiteral("message"), message);
    o.insert(QStringLiteral("entity"), entity);
    body = QJsonDocument(o).toJson(QJsonDocument::Compact);
    contentType = "application/json; charset=utf-8";
    // 404 is sent as HTTP 404, while 1001 goes out as HTTP 200 and still counts as an error
    // through m_statusCode.
    httpStatus = (statusCode >= 100 && statusCode <= 599) ? statusCode : 200;
    m_statusCode = statusCode;
    streamLength = -1;
    stream = nullptr;
}

void DevReply::text(int status, const QByteArray& b, const QByteArray& type)
{
    httpStatus = status;
    m_statusCode = status;
    body = b;
    contentType = type;
    streamLength = -1;
    stream = nullptr;
}

void DevReply::setStream(qint64 length, std::function<QByteArray(qint64, qint64)> source,
                         const QByteArray& type)
{
    // Status and headers stay as they were.
    body.clear();
    streamLength = length;
    stream = std::move(source);
    contentType = type;
}
