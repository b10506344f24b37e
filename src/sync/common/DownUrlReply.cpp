/*
 * Reads download-address replies into one entry per file id and writes the bodies that ask for
 * them. Read checks the JSON, then the overall status, then walks the entity. A file that cannot
 * be had is still listed, with valid false, so a hit from Find does not yet mean there is an
 * address to use.
 */
#include "sync/common/DownUrlReply.h"

#include "core/ZelCodes.h"
#include "sync/common/SyncReplyStatus.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <cmath>

namespace DownUrlReply {

bool Read(const QString& body, QString& errorText, int& result, QList<DownUrlMember>& members)
{
    members.clear();
    // Without a numeric status_code this value stands and the members are still read, so a return
    // of true does not by itself mean a success result.
    result = Reply_OtherFailure;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(body.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        result = Reply_NotJson;
        return false;
    }
    const QJsonObject root = doc.object();
    const QJsonValue status = root.value(QStringLiteral("status_code"));
    if (status.isDouble() && !CheckSyncReplyStatus(status.toInt(), result, root, errorText))
        return false;

    const QJsonObject entity = root.value(QStringLiteral("entity")).toObject();
    // The keys come in text order, so "10" precedes "9".
    for (auto it = entity.constBegin(); it != entity.constEnd(); ++it) {
        // For a bare address string this is an empty object: name and digest stay empty, version
        // and size are 0, and the code is set to 200 below.
        const QJsonObject item = it.value().toObject();
        const QJsonObject fileInfo = item.value(QStringLiteral("file_info")).toObject();
        DownUrlMember m;
        m.number = it.key();
        // A one-file reply may carry the address alone as the member's value.
        m.url = it.value().isString() ? it.value().toString() : item.value(QStringLiteral("download_url")).toString();
        m.name = fileInfo.value(QStringLiteral("file_name")).toString();
        m.version = fileInfo.value(QStringLiteral("version")).toInt();
        m.size = qint64(std::llround(fileInfo.value(QStringLiteral("file_size")).toDouble()));
        m.digest = fileInfo.value(QStringLiteral("hash")).toString();
        m.code = it.value().isString() ? 200 : fileInfo.value(QStringLiteral("code")).toInt();
        m.valid = m.code == 200 && !m.url.isEmpty();
        members.append(m);
    }
    return true;
}

// The pointer leads into the caller's list, so it must not be used after that list is changed or
// destroyed.
const DownUrlMember* Find(const QList<DownUrlMember>& members, const QString& fileId)
{
    for (const DownUrlMember& m : members)
        if (m.number == fileId)
            return &m;
    return nullptr;
}

QString ListBody(const QStringList& fileIds)
{
    if (fileIds.isEmpty())
        return QStringLiteral(" {     \"files_list\": [],      \"keep_right\": 1    }");
    QString body = QStringLiteral(" {     \"files_list\": [ ");
    // Wrapping the id in an array leaves quoting and escaping to Qt; cutting the first and last
    // character then turns ["12"] into "12".
    for (const QString& id : fileIds) {
        // A file id is digits; anything else is written as a JSON string.
        body += QString::fromUtf8(QJsonDocument(QJsonArray{ id }).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
        body += QLatin1Char(',');
    }
    // The early return above ensures at least one id, so the character removed is the last comma.
    body.chop(1);
    body += QStringLiteral("], \"keep_right\": 1   }");
    return body;
}

QString FileBody(const QString& fileId)
{
    QJsonObject body;
    body.insert(QStringLiteral("files_list"), QJsonArray{ fileId });
    return QString::fromUtf8(QJsonDocument(body).toJson(QJsonDocument::Compact));
}

} // namespace DownUrlReply
