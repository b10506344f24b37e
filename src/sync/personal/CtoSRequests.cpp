// Requests that tell the service about a local rename, move, move with
// rename or deletion of an item it already knows, the deletion of a folder
// that has become empty and the creation of a new folder, and the replies to
// the first four. A handled reply brings the item's row, and where the
// service chose another name the local item, in line with the service
// (CtoSNameSettling). A name from the service that is not a single safe
// component fails the reply.

#include "sync/personal/CtoSRequests.h"

#include "core/UserLogText.h"
#include "store/SafeName.h"
#include "store/SqlTransaction.h"
#include "sync/common/SyncSpace.h"
#include "sync/personal/CtoSNameSettling.h"
#include "sync/personal/MySyncThread.h"
#include "sync/personal/PersonalSyncStore.h"
#include "sync/common/CtoSReplyReader.h"
#include "sync/common/CtoSRequestBodies.h"
#include "sync/common/SyncReplyStatus.h"

#include <QDebug>
#include <QJsonObject>

namespace {

// The start every handler shares: the reply parsed and its status checked.
// False when the handler stops there, with result set (1 not JSON, or the
// status check's 0, 3 or 4); otherwise entity holds the reply's entity and
// result 2 or 5.
bool ReplyStart(const QString& body, const char* tag, QJsonObject& entity, int& result, QString& errorText)
{
    CtoSReply reply;
    const bool ok = CtoSReplyReader::Read(body, tag, reply, errorText);
    if (reply.result == Reply_NotJson)
        qCDebug(lcPersonalSync).noquote() << errorText;
    result = reply.result;
    entity = reply.entity;
    return ok;
}

// The service's status for an item it does not have.
constexpr int kStatusNotFound = 4041;

// A service name that may become a local name.
bool UsableName(const QString& name, QString& errorText)
{
    if (SafeName::isSafeComponent(name))
        return true;
    errorText = QStringLiteral("unusable name from the service: \"%1\"").arg(name);
    qCWarning(lcPersonalSync).noquote() << errorText;
    return false;
}

const char* const kRenameTag = "标识5  %1  %2";
const char* const kMoveDeleteTag = "标识6  %1  %2";

} // namespace

CtoSRequests::CtoSRequests(PersonalSyncStore& store, const SyncSpace& space, const SyncSpace& spaceNow,
                           CtoSNameSettling& naming, MySyncThread& engine)
    : m_store(store), m_space(space), m_spaceNow(spaceNow), m_naming(naming), m_engine(engine)
{
}

void CtoSRequests::SendCtoSRequest(HttpType type, const QString& path, const QString& body,
                                   const std::function<void(Sync_HttpInfo&)>& fill, ReplyHandler onReply)
{
    qCDebug(lcPersonalSync).noquote() << QStringLiteral("   ") + body;
    Sync_HttpInfo info = m_engine.Parts().Channel().NewHttpInfo(type, path, body);
    fill(info);
    m_engine.Parts().Channel().SendHttp(info, std::move(onReply));
}

bool CtoSRequests::SetAsideIfNameRefused(bool folder, const QString& number, const QString& parent, const QString& name)
{
    if (SafeName::isSafeComponent(name))
        return false;
    // A name the service takes from no one: not sent, and not staged again
    // until the user renames the item once more.
    const QString user = m_space.user;
    const int group = m_space.group;
    if (folder)
        // A staging row left behind is taken again next cycle.
        bestEffort(m_store.staging().Delete_TSync_folder_tempForClient_CtoS_By_folder_id(number, user, group));
    else
        // A staging row left behind is taken again next cycle.
        bestEffort(m_store.staging().Delete_TSync_file_tempForClient_CtoS_By_file_id(number, user, group));
    qCWarning(lcPersonalSync) << "a local name the service refuses is not sent:" << number;
    m_engine.QueueRefusedNameRow(parent, name, QStringLiteral("名称中含有云端不接受的字符（\\ 或控制字符）"));
    return true;
}

bool CtoSRequests::HttpRename(const Sync_RenameInfo& info, ReplyHandler onReply)
{
    if (SetAsideIfNameRefused(info.m_nKind == 1, info.m_strNumber, info.m_strParent, info.m_strName))
        return false;
    const CtoSRequestText text = CtoSRequestBodies::Rename(info, m_spaceNow.group);
    SendCtoSRequest(text.type, text.path, text.body, [&info](Sync_HttpInfo& h) { h.m_RenameInfo = info; },
                    std::move(onReply));
    return true;
}

void CtoSRequests::HttpMoveDelete(const Sync_FileOpInfo& info, ReplyHandler onReply)
{
    // The group number goes out empty in a move or delete of the personal space.
    const CtoSRequestText text = CtoSRequestBodies::MoveDelete(info, QString());
    SendCtoSRequest(text.type, text.path, text.body, [&info](Sync_HttpInfo& h) { h.m_FileOpInfo = info; },
                    std::move(onReply));
}

bool CtoSRequests::HttpMoveRename(const Sync_MoveRenameInfo& info, ReplyHandler onReply)
{
    if (SetAsideIfNameRefused(info.m_nKind == 1, info.m_strItemNumber, info.m_strTarget, info.m_strNewName))
        return false;
    const CtoSRequestText text = CtoSRequestBodies::MoveRename(info);
    SendCtoSRequest(text.type, text.path, text.body, [&info](Sync_HttpInfo& h) { h.m_MoveRenameInfo = info; },
                    std::move(onReply));
    return true;
}

void CtoSRequests::HttpDelEmptyFolder(const QString& folderId, ReplyHandler onReply)
{
    const CtoSRequestText text = CtoSRequestBodies::DelEmptyFolder(folderId, m_spaceNow.group);
    SendCtoSRequest(text.type, text.path, text.body,
                    [&folderId](Sync_HttpInfo& h) { h.m_strDelFolderNumber = folderId; }, std::move(onReply));
}

void CtoSRequests::HttpCreateFolder(const QString& parentNumber, const QString& name, const QString& tempId,
                                    ReplyHandler onReply)
{
    qCDebug(lcPersonalSync) << "上传的文件夹信息 : " << parentNumber << "   : " << name;
    const CtoSRequestText text = CtoSRequestBodies::CreateFolder(parentNumber, name, QString());
    SendCtoSRequest(text.type, text.path, text.body,
                    [&](Sync_HttpInfo& h) {
                        h.m_CreateDirInfo.m_strParentNumber = parentNumber;
                        h.m_CreateDirInfo.m_strName = name;
                        h.m_CreateDirInfo.m_strTempId = tempId;
                    },
                    std::move(onReply));
}

void CtoSRequests::QueueCtoSListRow(const QString& parentId, const QString& name, int changeType,
                                    const QString& fileId, const char* missingLine)
{
    QString folder;
    if (!m_store.folderMap().Get_Folder_LocalPath(folder, parentId, m_store.OwnUser(), m_store.OwnGroup())) {
        qCDebug(lcPersonalSync).noquote() << QString::fromUtf8(missingLine);
        return;
    }
    listItemMes item;
    item.m_strFileName = name;
    item.m_strDirPath = folder;
    item.m_nChangeType = changeType;
    item.m_strFileId = fileId;
    m_engine.Parts().ListRows().QueueListItemMes(item);
    qCInfo(lcPersonalSync).noquote() << UserLogText::Sent(item);
}

int CtoSRequests::Handle_Rename(const QString& body, QString& errorText, const Sync_RenameInfo& info)
{
    QJsonObject entity;
    int result = Reply_OtherFailure;
    if (!ReplyStart(body, kRenameTag, entity, result, errorText))
        return result;
    const QString number = entity.value(QStringLiteral("number")).toVariant().toString();
    const QString user = m_store.OwnUser();
    const int group = m_store.OwnGroup();
    CtoSNameCase c;
    c.number = info.m_strNumber;
    c.parent = info.m_strParent;
    c.sent = info.m_strName;
    if (info.m_nKind == 0) {
        c.served = CtoSReplyReader::FileNameOf(entity.value(QStringLiteral("new_name")).toString(),
                              entity.value(QStringLiteral("new_file_ext")).toString());
        if (number != info.m_strNumber) {
            qCDebug(lcPersonalSync) << "错误，文件number不一致33";
        } else {
            if (!UsableName(c.served, errorText))
                return Reply_OtherFailure;
            // The rename that gives back the user's name is the client's
            // own and no rename of the user's.
            if (CtoSNameSettling::ServiceKeptName(c.sent, c.served) && !m_naming.TakeNameBackDone(c.number)) {
                qCDebug(lcPersonalSync) << "9.18 未返回新名称 ,修改 s_name";
                QueueCtoSListRow(c.parent, c.sent, List_Rename, c.number, "9.18：  未发现文件地址  ");
            }
            QString localName;
            if (m_naming.SettleFileName(c, HT_Rename, localName) == CtoSNameSettling::NameOutcome::Failed)
                return result;
        }
        // A staging row left behind is taken again next cycle.
        bestEffort(m_store.staging().Delete_TSync_file_tempForClient_CtoS_Unless_Edited(info.m_strNumber, user, group));
    } else if (info.m_nKind == 1) {
        c.folder = true;
        c.served = entity.value(QStringLiteral("new_name")).toString();
        if (number != info.m_strNumber) {
            qCDebug(lcPersonalSync) << "错误，文件number不一致44";
        } else {
            if (!UsableName(c.served, errorText))
                return Reply_OtherFailure;
            if (m_naming.SettleFolderName(c, HT_Rename) == CtoSNameSettling::NameOutcome::Failed)
                return result;
        }
        // A staging row left behind is taken again next cycle.
        bestEffort(m_store.staging().Delete_TSync_folder_tempForClient_CtoS_By_folder_id(info.m_strNumber, user, group));
    }
    qCDebug(lcPersonalSync).noquote() << QStringLiteral("重命名9.18") << body << QStringLiteral("重命名9.18");
    return result;
}

int CtoSRequests::Handle_MoveRename(const QString& body, QString& errorText, const Sync_MoveRenameInfo& info)
{
    QJsonObject entity;
    int result = Reply_OtherFailure;
    if (!ReplyStart(body, kRenameTag, entity, result, errorText))
        return result;
    const QString user = m_store.OwnUser();
    const int group = m_store.OwnGroup();
    CtoSNameCase c;
    c.folder = info.m_nKind == 1;
    c.number = info.m_strItemNumber;
    c.parent = info.m_strTarget;
    c.sent = info.m_strNewName;
    if (!c.folder) {
        c.served = CtoSReplyReader::FileNameOf(entity.value(QStringLiteral("file_name")).toString(),
                              entity.value(QStringLiteral("file_ext")).toString());
        if (!UsableName(c.served, errorText))
            return Reply_OtherFailure;
        QString localName;
        if (m_naming.SettleFileName(c, HT_MoveRename, localName) == CtoSNameSettling::NameOutcome::Failed)
            return result;
        // A staging row left behind is taken again next cycle.
        bestEffort(m_store.staging().Delete_TSync_file_tempForClient_CtoS_Unless_Edited(c.number, user, group));
        return result;
    }
    if (entity.value(QStringLiteral("id")).toVariant().toString() != c.number)
        qCDebug(lcPersonalSync) << "返回的folderNumber 出错";
    c.served = entity.value(QStringLiteral("folder_name")).toString();
    if (!UsableName(c.served, errorText))
        return Reply_OtherFailure;
    if (m_naming.SettleFolderName(c, HT_MoveRename) == CtoSNameSettling::NameOutcome::Failed)
        return result;
    // A staging row left behind is taken again next cycle.
    bestEffort(m_store.staging().Delete_TSync_folder_tempForClient_CtoS_By_folder_id(c.number, user, group));
    return result;
}

int CtoSRequests::Handle_MoveDelete(const QString& body, QString& errorText, const Sync_FileOpInfo& info)
{
    qCDebug(lcPersonalSync).noquote() << QStringLiteral("删除移动")
                                      << (info.m_nKind == 0 ? QStringLiteral("文件") : QStringLiteral("文件夹"))
                                      << body << QStringLiteral("删除移动");
    CtoSReply reply;
    const bool ok = CtoSReplyReader::Read(body, kMoveDeleteTag, reply, errorText);
    if (reply.result == Reply_NotJson) {
        qCDebug(lcPersonalSync).noquote() << errorText;
        return Reply_NotJson;
    }
    const CtoSServedName answer = CtoSReplyReader::MoveDeleteAnswer(reply.entity, info.m_nKind == 0);
    const QString& id = answer.id;
    const QString& served = answer.name;
    const QString user = m_store.OwnUser();
    const int group = m_store.OwnGroup();
    const bool fileDelete = info.m_nKind == 0 && info.m_strAction == QLatin1String("delete");
    // A file the service no longer has (deleted there as well) is deleted:
    // its records go, instead of the request going out in every cycle.
    if (fileDelete && reply.status == kStatusNotFound) {
        qCDebug(lcPersonalSync) << "云端已没有要删除的文件, 视为已删除:" << info.m_strItemNumber;
        errorText.clear();
        // Not unrecorded: the deletion goes out again next cycle.
        UnrecordDeletedFile(info.m_strItemNumber);
        return Reply_Success;
    }
    if (id != info.m_strItemNumber)
        qCDebug(lcPersonalSync) << "错误，文件number不一致55";
    const int result = reply.result;
    if (!ok)
        return result;
    const int names = answer.count;

    const bool move = info.m_strAction == QLatin1String("move");
    if (fileDelete) {
        if (!UnrecordDeletedFile(info.m_strItemNumber))
            return result;
        QueueCtoSListRow(info.m_strParent, info.m_strName, List_Delete, info.m_strItemNumber,
                         "9.22：  未发现文件夹地址  ");
        return result;
    }
    if (!move || (info.m_nKind != 0 && info.m_nKind != 1))
        return result;

    CtoSNameCase c;
    c.folder = info.m_nKind == 1;
    c.number = info.m_strItemNumber;
    c.parent = info.m_strTargetNumber;
    c.sent = info.m_strName;
    c.served = served;
    if (c.folder && names != 1)
        qCDebug(lcPersonalSync) << "8.19  出错";
    if (!UsableName(c.served, errorText))
        return Reply_OtherFailure;
    if (c.folder) {
        if (m_naming.SettleFolderName(c, HT_MoveDelete) != CtoSNameSettling::NameOutcome::Failed)
            // A staging row left behind is taken again next cycle.
            bestEffort(m_store.staging().Delete_TSync_folder_tempForClient_CtoS_By_folder_id(c.number, user, group));
        return result;
    }
    QString localName;
    const CtoSNameSettling::NameOutcome outcome = m_naming.SettleFileName(c, HT_MoveDelete, localName);
    QueueCtoSListRow(c.parent, localName, List_Move, c.number, "9.28：  未发现文件夹地址  569848 ");
    if (outcome != CtoSNameSettling::NameOutcome::Failed)
        // A staging row left behind is taken again next cycle.
        bestEffort(m_store.staging().Delete_TSync_file_tempForClient_CtoS_Unless_Edited(c.number, user, group));
    return result;
}

bool CtoSRequests::UnrecordDeletedFile(const QString& fileId)
{
    // The record and the staged row go together, or both stay and the
    // deletion is sent again next cycle.
    SqlTransaction tx(m_store.Runner());
    if (tx.isActive()) {
        checkedByTransaction(m_store.files().Delete_TSyncFiles_By_file_id(fileId, m_store.OwnUser(), m_store.OwnGroup()));
        checkedByTransaction(
            m_store.staging().Delete_TSync_file_tempForClient_CtoS_By_file_id(fileId, m_store.OwnUser(), m_store.OwnGroup()));
    }
    if (tx.commitIfAllSucceeded())
        return true;
    qCWarning(lcPersonalSync) << "deleted file not unrecorded, taken again next cycle:" << fileId;
    return false;
}

int CtoSRequests::Handle_DelEmptyFolder(const QString& body, QString& errorText, const QString& folderNumber)
{
    QJsonObject entity;
    int result = Reply_OtherFailure;
    if (!ReplyStart(body, kRenameTag, entity, result, errorText))
        return result;
    const QString user = m_store.OwnUser();
    const int group = m_store.OwnGroup();
    // All of it or nothing: with any statement failed the staging row stays
    // and the next cycle asks again.
    SqlTransaction tx(m_store.Runner());
    if (!tx.isActive()) {
        qCWarning(lcPersonalSync) << "deleted folder not unrecorded, taken again next cycle:" << folderNumber;
        return result;
    }
    checkedByTransaction(m_store.staging().Delete_TSync_folder_del_tempforclient_CtoS_By_folder_id(folderNumber, user, group));
    checkedByTransaction(m_store.folders().Delete_TSyncFolders_By_folder_id(folderNumber, user, group));
    checkedByTransaction(m_store.staging().Delete_TSync_folder_tempForClient_CtoS_By_folder_id(folderNumber, user, group));
    checkedByTransaction(m_store.states().Delete_TPersonalSyncFolderState_By_folder_Id(folderNumber, user, group));
    if (!tx.commitIfAllSucceeded())
        qCWarning(lcPersonalSync) << "deleted folder not unrecorded, taken again next cycle:" << folderNumber;
    return result;
}

int CtoSRequests::HandleRelocation(const Sync_HttpInfo& info, const QString& body, QString& errorText)
{
    if (info.m_nHttpType == HT_Rename)
        return Handle_Rename(body, errorText, info.m_RenameInfo);
    if (info.m_nHttpType == HT_MoveDelete)
        return Handle_MoveDelete(body, errorText, info.m_FileOpInfo);
    return Handle_MoveRename(body, errorText, info.m_MoveRenameInfo);
}
