/*
 * Looks up query parameters, where the first of several equal keys wins, and parses the body as
 * JSON.
 */
#include "DevRequest.h"

#include <QJsonDocument>
#include <QJsonParseError>

bool DevRequest::hasQuery(const QString& key) const
{
    for (const auto& kv : query)
        if (kv.first == key)
            return true;
    return false;
}

QString DevRequest::queryValue(const QString& key) const
{
    for (const auto& kv : query)
        if (kv.first == key)
            return kv.second;
    return QString();
}

QJsonObject DevRequest::jsonBody(bool* ok) const
{
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &err);
    // Valid JSON that is not an object, such as an array, also fails and yields an empty object.
    const bool good = err.error == QJsonParseError::NoError && doc.isObject();
    if (ok)
        *ok = good;
    return good ? doc.object() : QJsonObject();
}
