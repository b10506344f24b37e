// Requests that tell the service about a local rename, move, move with
// rename or deletion of an item it already knows, and the deletion of a
// folder that has become empty. Each builder sends one request; the reply
// handlers (MySyncThread_CtoS_OpsReplies.cpp) settle the service's answer.

#include "sync/personal/MySyncThread.h"

#include "store/SafeName.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

QString typeWordOf(int kind)
{
    return kind == 1 ? QStringLiteral("folder") : QStringLiteral("file");
}

QString compact(const QJsonObject& body)
{
    return QString::fromUtf8(QJsonDocument(body).toJson(QJsonDocument::Compact));
}

// After the reply of a rename or a move: the pass of the item's kind goes
// on, unless the token expired (then the reply of the request sent again
// after the refresh continues it, once).
int continuePass(MySyncThread& engine, int result, bool folder)
{
    if (result == Reply_TokenExpired)
        return result;
    if (folder)
        engine.Sync3CtoS_1_two_Next();
    else
        engine.Sync3CtoS_2_one_Next();
    return result;
}

} // namespace

void MySyncThread::SendCtoSRequest(HttpType type, const QString& path, const QString& body,
                                   const std::function<void(Sync_HttpInfo&)>& fill,
                                   SyncRequestChannel::ReplyHandler onReply)
{
    qCDebug(lcPersonalSync).noquote() << QStringLiteral("   ") + body;
    Sync_HttpInfo info = Channel().NewHttpInfo(type, path, body);
    fill(info);
    Channel().SendHttp(info, std::move(onReply));
}

bool MySyncThread::NameRefusedBeforeSending(bool folder, const QString& number, const QString& parent,
                                            const QString& name)
{
    if (!SetAsideIfNameRefused(folder, number, parent, name))
        return false;
    if (folder)
        Sync3CtoS_1_two_Next();
    else
        Sync3CtoS_2_one_Next();
    return true;
}

bool MySyncThread::SetAsideIfNameRefused(bool folder, const QString& number, const QString& parent,
                                         const QString& name)
{
    if (SafeName::isSafeComponent(name))
        return false;
    // A name the service takes from no one: not sent, and not staged again
    // until the user renames the item once more.
    const QString user = CtoSUser();
    const int group = CtoSGroup();
    if (folder)
        // A staging row left behind is taken again next cycle.
        bestEffort(m_store.Delete_TSync_folder_tempForClient_CtoS_By_folder_id(number, user, group));
    else
        // A staging row left behind is taken again next cycle.
        bestEffort(m_store.Delete_TSync_file_tempForClient_CtoS_By_file_id(number, user, group));
    qCWarning(lcPersonalSync) << "a local name the service refuses is not sent:" << number;
    QueueRefusedNameRow(parent, name, QStringLiteral("名称中含有云端不接受的字符（\\ 或控制字符）"));
    return true;
}

void MySyncThread::HttpRename(const Sync_RenameInfo& info)
{
    if (NameRefusedBeforeSending(info.m_nKind == 1, info.m_strNumber, info.m_strParent, info.m_strName))
        return;
    // Folders go to rename with their type word, files to rename_ext; the
    // group number travels as a quoted number.
    const QString group = QString::number(m_spaceNow.group);
    QJsonObject body{ { QStringLiteral("name"), info.m_strName },
                      { QStringLiteral("number"), info.m_strNumber },
                      { QStringLiteral("group_number"), group } };
    QString path = QStringLiteral("/api/v2/rename_ext");
    if (info.m_nKind == 1) {
        body.insert(QStringLiteral("type"), typeWordOf(1));
        path = QStringLiteral("/api/v2/rename");
    }
    SendCtoSRequest(HT_Rename, path, compact(body), [&info](Sync_HttpInfo& h) { h.m_RenameInfo = info; },
                    [this](const Sync_HttpInfo& sent, const QString& reply, QString& errorText) {
                        const int result = Handle_Rename(reply, errorText, sent.m_RenameInfo);
                        return continuePass(*this, result, sent.m_RenameInfo.m_nKind == 1);
                    });
}

void MySyncThread::HttpMoveDelete(const Sync_FileOpInfo& info)
{
    // The group number goes out empty in a move or delete.
    const QJsonObject item{ { QStringLiteral("number"), info.m_strItemNumber },
                            { QStringLiteral("type"), typeWordOf(info.m_nKind) } };
    const QJsonObject body{ { QStringLiteral("group_number"), QString() },
                            { QStringLiteral("action"), info.m_strAction },
                            { QStringLiteral("number"), info.m_strTargetNumber },
                            { QStringLiteral("disk_type"), QStringLiteral("cloud") },
                            { QStringLiteral("files_list"), QJsonArray{ item } } };
    SendCtoSRequest(HT_MoveDelete, QStringLiteral("/api/v2/operationFileOrFolder"), compact(body),
                    [&info](Sync_HttpInfo& h) { h.m_FileOpInfo = info; },
                    [this](const Sync_HttpInfo& sent, const QString& reply, QString& errorText) {
                        const int result = Handle_MoveDelete(reply, errorText, sent.m_FileOpInfo);
                        return continuePass(*this, result, sent.m_FileOpInfo.m_nKind == 1);
                    });
}

void MySyncThread::HttpMoveRename(const Sync_MoveRenameInfo& info)
{
    const bool folder = info.m_nKind == 1;
    if (NameRefusedBeforeSending(folder, info.m_strItemNumber, info.m_strTarget, info.m_strNewName))
        return;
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
    SendCtoSRequest(HT_MoveRename, QStringLiteral("/api/v2/operationFileOrFolder"), compact(body),
                    [&info](Sync_HttpInfo& h) { h.m_MoveRenameInfo = info; },
                    [this](const Sync_HttpInfo& sent, const QString& reply, QString& errorText) {
                        const int result = Handle_MoveRename(reply, errorText, sent.m_MoveRenameInfo);
                        return continuePass(*this, result, sent.m_MoveRenameInfo.m_nKind == 1);
                    });
}

void MySyncThread::HttpDelEmptyFolder(const QString& folderId)
{
    // Here the group number is a bare number.
    const QJsonObject body{ { QStringLiteral("number"), folderId },
                            { QStringLiteral("group_number"), m_spaceNow.group } };
    SendCtoSRequest(HT_DelEmptyFolder, QStringLiteral("/api/v2/folder/del_empty_folder"), compact(body),
                    [&folderId](Sync_HttpInfo& h) { h.m_strDelFolderNumber = folderId; },
                    [this](const Sync_HttpInfo& sent, const QString& reply, QString& errorText) {
                        const int result = Handle_DelEmptyFolder(reply, errorText, sent.m_strDelFolderNumber);
                        // An expired token stops the pass until the request
                        // sent again after the refresh is answered.
                        if (result != Reply_TokenExpired)
                            Sync3CtoS_3_Next();
                        return result;
                    });
}
