#pragma once
// One HTTP request as the dev service's routes see it.

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>

struct DevRequest
{
    QString method;                  // "GET", "POST", ...
    QString path;                    // decoded path without query
    QString rawQuery;                // the query text as sent
    QList<QPair<QString, QString>> query;  // percent-decoded, "+" kept literally
    QMap<QByteArray, QByteArray> headers;  // names in lower case
    QByteArray body;
    qint64 bodyLength = 0;           // length as received (the log keeps at most 64 KiB)
    QStringList captures;            // groups of the route's path pattern
    QString kind;                    // the route's name (counters, faults)
    qint64 serial = 0;               // running number of the request

    bool hasQuery(const QString& key) const;
    QString queryValue(const QString& key) const;
    QByteArray header(const QByteArray& name) const { return headers.value(name.toLower()); }
    // Body parsed as one JSON object; ok=false when it is not one.
    QJsonObject jsonBody(bool* ok) const;
};
