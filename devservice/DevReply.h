#pragma once
// The answer a route builds. Small bodies are kept whole; large content is
// streamed from a source function, so that files of gigabytes need no memory.

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>

#include <functional>

struct DevReply
{
    int httpStatus = 200;
    QByteArray contentType = "application/json; charset=utf-8";
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // Streamed body: total length and a source of up to maxLen bytes at offset.
    qint64 streamLength = -1;
    std::function<QByteArray(qint64 offset, qint64 maxLen)> stream;

    // The service's JSON frame {status_code, message, entity}. The HTTP
    // status follows the code when that is an HTTP status, else 200.
    void json(int statusCode, const QString& message, const QJsonObject& entity = QJsonObject());
    void ok(const QJsonObject& entity = QJsonObject()) { json(200, QStringLiteral("ok"), entity); }
    void error(int statusCode, const QString& message) { json(statusCode, message); }
    void text(int status, const QByteArray& body, const QByteArray& type = "text/plain; charset=utf-8");
    void setStream(qint64 length, std::function<QByteArray(qint64, qint64)> source,
                   const QByteArray& type = "application/octet-stream");
    void addHeader(const QByteArray& name, const QByteArray& value) { headers.append(qMakePair(name, value)); }
    bool isError() const { return httpStatus >= 400 || m_statusCode != 200; }
    int statusCode() const { return m_statusCode; }

private:
    int m_statusCode = 200;
};
