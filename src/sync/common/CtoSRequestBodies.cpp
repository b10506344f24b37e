/*
 * Turns filled-in records into the request type, path and compact JSON text of client-to-server
 * calls. The body builders each assemble a QJsonObject, pass it through compact() and return the
 * three parts as one CtoSRequestText. UploadUrlPath returns a path alone, with its values in the
 * query string. Nothing is kept between calls, so their order does not matter here.
 */
#include "sync/common/CtoSRequestBodies.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

namespace {

QString compact(const QJsonObject& body)
{
    // QJsonObject keeps its members sorted by key, so the text does not follow the order a builder
    // lists them in: a rename goes out with group_number before name.
    return QString::fromUtf8(QJsonDocument(body).toJson(QJsonDocument::Compact));
}

QString typeWordOf(int kind)
{
    // 1 is the folder kind; any other value, 0 included, counts as a file.
    return kind == 1 ? QStringLiteral("folder") : QStringLiteral("file");
}

QString queryValue(const QString& value)
{
    // The encoded text is plain ASCII, so fromLatin1 loses nothing: "a b&c" becomes "a%20b%26c".
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

} // namespace

CtoSRequestText CtoSRequestBodies::Rename(const Sync_RenameInfo& info, int group)
{
    QJsonObject body{ { QStringLiteral("name"), info.m_strName },
                      { QStringLiteral("number"), info.m_strNumber },
                      { QStringLiteral("group_number"), QString::number(group) } };
    QString path = QStringLiteral("/api/v2/rename_ext");
    // Path and type member change together: a folder gets both, while a file keeps the path set
    // above and sends no type.
    if (info.m_nKind == 1) {
        body.insert(QStringLiteral("type"), typeWordOf(1));
        path = QStringLiteral("/api/v2/rename");
    }
    return { HT_Rename, path, compact(body) };
}

CtoSRequestText CtoSRequestBodies::MoveDelete(const Sync_FileOpInfo& info, const QString& groupWord)
{
    // The item acted on goes into the one-element files_list; the outer "number" below is the
    // target, not the item.
    const QJsonObject item{ { QStringLiteral("number"), info.m_strItemNumber },
                            { QStringLiteral("type"), typeWordOf(info.m_nKind) } };
    const QJsonObject body{ { QStringLiteral("group_number"), groupWord },
                            { QStringLiteral("action"), info.m_strAction },
                            { QStringLiteral("number"), info.m_strTargetNumber },
                            { QStringLiteral("disk_type"), QStringLiteral("cloud") },
                            { QStringLiteral("files_list"), QJsonArray{ item } } };
    return { HT_MoveDelete, QStringLiteral("/api/v2/operationFileOrFolder"), compact(body) };
}

CtoSRequestText CtoSRequestBodies::MoveRename(const Sync_MoveRenameInfo& info)
{
    const bool folder = info.m_nKind == 1;
    // A type word in the record wins over the kind. The key for the new name below still follows
    // m_nKind alone, so a caller that sets the word must keep the two in step.
    const QString word = info.m_strTypeWord.isEmpty() ? typeWordOf(folder ? 1 : 0) : info.m_strTypeWord;
    const QJsonObject item{ { QStringLiteral("number"), info.m_strItemNumber }, { QStringLiteral("type"), word } };
    const QJsonObject body{
        { QStringLiteral("group_number"), QString::number(info.m_nGroupNum) },
        { QStringLiteral("action"), info.m_strAction },
        { QStringLiteral("number"), info.m_strTarget },
        { QStringLiteral("disk_type"), info.m_strDiskType },
        { QStringLiteral("files_list"), QJsonArray{ item } },
        { folder ? QStringLiteral("new_folder_name") : QStringLiteral("new_file_name"), info.m_strNewName }
    };
    return { HT_MoveRename, QStringLiteral("/api/v2/operationFileOrFolder"), compact(body) };
}

CtoSRequestText CtoSRequestBodies::DelEmptyFolder(const QString& folderId, int group)
{
    const QJsonObject body{ { QStringLiteral("number"), folderId }, { QStringLiteral("group_number"), group } };
    return { HT_DelEmptyFolder, QStringLiteral("/api/v2/folder/del_empty_folder"), compact(body) };
}

CtoSRequestText CtoSRequestBodies::CreateFolder(const QString& parentId, const QString& name, const QString& groupWord)
{
    // "number" is the parent here; the new folder has no number yet and is given by its name in
    // paramslist.
    const QJsonObject body{ { QStringLiteral("group_number"), groupWord },
                            { QStringLiteral("number"), parentId },
                            { QStringLiteral("disk_type"), QStringLiteral("cloud") },
                            { QStringLiteral("paramslist"), QJsonArray{ name } } };
    return { HT_CreateFolder, QStringLiteral("/api/v2/folder/tree"), compact(body) };
}

// Encoded values are full of sequences like %20, which chained arg() calls would take for place
// markers; the single call with all five avoids that. A new 5-byte file "a b.txt" in parent 12
// gives
// /api/v2/file/12?storage=plim&file_name=a%20b.txt&byte=5&disk_type=cloud&file_number=0&version=0.
QString CtoSRequestBodies::UploadUrlPath(const Sync_UpFileInfo& info, const QString& groupWord)
{
    // Each value is put in once, encoded; none is read for placeholders again.
    QString path =
        QStringLiteral("/api/v2/file/%1?storage=plim&file_name=%2&byte=%3&disk_type=cloud&file_number=%4&version=%5")
            .arg(queryValue(info.m_strParentId), queryValue(info.m_strLocalName), QString::number(info.m_nFileSize),
                 info.m_bNewFile ? QStringLiteral("0") : queryValue(info.m_strFileId),
                 QString::number(info.m_bNewFile ? 0 : info.m_nLocalVersion));
    if (!groupWord.isEmpty())
        path += QStringLiteral("&group_number=") + queryValue(groupWord);
    return path;
}
