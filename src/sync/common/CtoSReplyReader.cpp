/*
 * Turns reply bodies and their JSON entities into plain structs. Read comes first and fills a
 * CtoSReply; the handler then passes its entity, or the whole reply for a created folder, to the
 * answer function that fits the request. ParseUploadParts works separately on an array the caller
 * has taken out.
 */
#include "sync/common/CtoSReplyReader.h"

#include "core/ZelCodes.h"
#include "sync/common/SyncReplyStatus.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QVariant>

namespace {

QString textOf(const QJsonObject& o, const char* key)
{
    // Going through QVariant lets an id sent as a number come out as text too, 42 as "42"; a
    // missing key gives an empty string.
    return o.value(QLatin1String(key)).toVariant().toString();
}

} // namespace

bool CtoSReplyReader::Read(const QString& body, const char* tag, CtoSReply& out, QString& errorText)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(body.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        // Valid JSON that is not an object, such as an array, carries no parse error, so
        // IllegalValue stands in to keep the message from showing code 0.
        const int code = error.error == QJsonParseError::NoError ? int(QJsonParseError::IllegalValue) : int(error.error);
        errorText = QString::fromUtf8(tag).arg(code).arg(QStringLiteral("解析json文件错误！"));
        out.result = Reply_NotJson;
        return false;
    }
    // Filled before the status check, so the caller can still look into the reply when Read
    // answers false. A missing or non-numeric status_code reads as 0.
    out.reply = doc.object();
    out.status = out.reply.value(QStringLiteral("status_code")).toInt();
    out.entity = out.reply.value(QStringLiteral("entity")).toObject();
    return CheckSyncReplyStatus(out.status, out.result, out.reply, errorText);
}

QString CtoSReplyReader::FileNameOf(const QString& name, const QString& ext)
{
    return ext.isEmpty() ? name : name + QLatin1Char('.') + ext;
}

CtoSServedName CtoSReplyReader::RenameAnswer(const QJsonObject& entity, bool file)
{
    CtoSServedName out;
    out.id = textOf(entity, "number");
    // Presence depends on the key alone: an empty new_name still counts as an answer, with an
    // empty name.
    out.present = entity.contains(QStringLiteral("new_name"));
    out.count = out.present ? 1 : 0;
    out.name = file ? FileNameOf(textOf(entity, "new_name"), textOf(entity, "new_file_ext"))
                    : textOf(entity, "new_name");
    return out;
}

CtoSServedName CtoSReplyReader::MoveDeleteAnswer(const QJsonObject& entity, bool file)
{
    CtoSServedName out;
    const QJsonArray names = entity.value(file ? QStringLiteral("file_names") : QStringLiteral("folder_names")).toArray();
    out.count = names.size();
    if (names.isEmpty())
        return out;
    // Later elements are not read; count lets the caller notice that there were more.
    const QJsonObject first = names.at(0).toObject();
    out.present = true;
    out.id = textOf(first, "id");
    out.name = file ? FileNameOf(textOf(first, "file_name"), textOf(first, "file_ext")) : textOf(first, "folder_name");
    return out;
}

CtoSServedName CtoSReplyReader::MoveRenameAnswer(const QJsonObject& entity, bool file)
{
    CtoSServedName out;
    out.id = textOf(entity, "id");
    out.present = entity.contains(file ? QStringLiteral("file_name") : QStringLiteral("folder_name"));
    out.count = out.present ? 1 : 0;
    out.name = file ? FileNameOf(textOf(entity, "file_name"), textOf(entity, "file_ext")) : textOf(entity, "folder_name");
    return out;
}

CtoSServedName CtoSReplyReader::CreateFolderAnswer(const QJsonObject& reply, QString& parentId)
{
    CtoSServedName out;
    // Here "entity" is an array, which Read leaves as an empty object in CtoSReply::entity, so
    // this function needs the whole reply.
    const QJsonArray created = reply.value(QStringLiteral("entity")).toArray();
    out.count = created.size();
    // parentId keeps the caller's value when nothing was created.
    if (created.isEmpty())
        return out;
    const QJsonObject first = created.at(0).toObject();
    out.present = true;
    out.id = textOf(first, "number");
    out.name = textOf(first, "new_name");
    parentId = textOf(first, "parent_number");
    return out;
}

QMap<int, UpLoadPart_Info> CtoSReplyReader::ParseUploadParts(const QJsonArray& params, qint64& partCount)
{
    QMap<int, UpLoadPart_Info> parts;
    partCount = 1;
    const QString mark = QStringLiteral("partNumber=");
    for (const QJsonValue& group : params) {
        const QJsonArray entries = group.toArray();
        for (const QJsonValue& entry : entries) {
            const QJsonObject object = entry.toObject();
            if (object.value(QStringLiteral("key")).toString() != QLatin1String("url"))
                continue;
            // The address carries the service's signature: it is not logged.
            const QString url = object.value(QStringLiteral("value")).toString();
            int number = 1;
            const int at = url.indexOf(mark);
            // For "...?partNumber=3&x=y" the text after the mark is "3&x=y", cut at "&" to give 3.
            // Text that is not a number gives 0: the part is stored under 0 and partCount does not
            // grow.
            if (at >= 0)
                number = url.mid(at + mark.size()).section(QLatin1Char('&'), 0, 0).toInt();
            UpLoadPart_Info part;
            part.m_strURL = url;
            parts.insert(number, part);
            // Holds the highest number, not the map's size: parts 1 and 3 give 3 with two entries,
            // so a caller counting up to it can meet gaps.
            partCount = qMax<qint64>(partCount, number);
        }
    }
    return parts;
}
