// Replies to the rename, move, move-and-rename and empty-folder deletion
// requests. A handled reply brings the item's row, and where the service
// chose another name the local item, in line with the service:
//   - the service kept the name sent: only the server's view is recorded;
//   - it chose another name that is free in the folder (rows and disk): the
//     local item takes that name;
//   - that name is taken: the local item takes a free temporary name with a
//     new change number, so the next cycle sends a rename to it.
// A row's local name changes only after the local rename succeeded; when it
// fails the row stays as it was and the change stays staged. A name from
// the service that is not a single safe component fails the reply.

#include "sync/personal/MySyncThread.h"
#include "core/UserLogText.h"

#include "store/SafeName.h"
#include "store/SqlTransaction.h"
#include "sync/personal/SyncReplyStatus.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

namespace {

// Parses the reply into an object; on failure sets the error text from the
// handler's tag and answers false.
bool ParseReply(const QString& body, const char* tag, QJsonObject& reply, QString& errorText)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(body.toUtf8(), &error);
    if (error.error == QJsonParseError::NoError && doc.isObject()) {
        reply = doc.object();
        return true;
    }
    const int code = error.error == QJsonParseError::NoError ? int(QJsonParseError::IllegalValue) : int(error.error);
    errorText = QString::fromUtf8(tag).arg(code).arg(QStringLiteral("解析json文件错误！"));
    qCDebug(lcPersonalSync).noquote() << errorText;
    return false;
}

// The service's status for an item it does not have.
constexpr int kStatusNotFound = 4041;

// The status check of every reply: false (result set) when it failed.
bool StatusOk(const QJsonObject& reply, int& result, QString& errorText)
{
    return CheckSyncReplyStatus(reply.value(QStringLiteral("status_code")).toInt(), result, reply, errorText);
}

// The start every handler shares: the reply parsed and its status checked.
// False when the handler stops there, with result set (1 not JSON, or the
// status check's 0, 3 or 4); otherwise entity holds the reply's entity and
// result 2 or 5.
bool ReplyStart(const QString& body, const char* tag, QJsonObject& entity, int& result, QString& errorText)
{
    QJsonObject reply;
    result = Reply_NotJson;
    if (!ParseReply(body, tag, reply, errorText))
        return false;
    if (!StatusOk(reply, result, errorText))
        return false;
    entity = reply.value(QStringLiteral("entity")).toObject();
    return true;
}

// A file's name on the service: name, then "." and the extension when the
// extension is not empty.
QString FileNameOf(const QString& name, const QString& ext)
{
    return ext.isEmpty() ? name : name + QLatin1Char('.') + ext;
}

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

int MySyncThread::TakeCtoSSerial()
{
    return m_store.NextClientSn();
}

bool MySyncThread::LocalNameTaken(bool folder, const QString& parentId, const QString& name, const QString& itemId)
{
    if (m_store.PresentNameTakenByOther(folder, parentId, name, itemId, m_store.OwnUser(), m_store.OwnGroup()))
        return true;
    return folder ? Paths().LocalDirExists(parentId, name) : Paths().LocalFileExists(parentId, name);
}

void MySyncThread::QueueCtoSListRow(const QString& parentId, const QString& name, int changeType,
                                    const QString& fileId, const char* missingLine)
{
    QString folder;
    if (!m_store.Get_Folder_LocalPath(folder, parentId, m_store.OwnUser(), m_store.OwnGroup())) {
        qCDebug(lcPersonalSync).noquote() << QString::fromUtf8(missingLine);
        return;
    }
    listItemMes item;
    item.m_strFileName = name;
    item.m_strDirPath = folder;
    item.m_nChangeType = changeType;
    item.m_strFileId = fileId;
    QueueListItemMes(item);
    qCInfo(lcPersonalSync).noquote() << UserLogText::Sent(item);
}

bool MySyncThread::ServiceKeptName(const QString& sent, const QString& served)
{
    return served == sent || (sent.endsWith(QLatin1Char('.')) && sent.chopped(1) == served);
}

bool MySyncThread::TakeUsersNameBack(bool folder, const QString& number, HttpType type, const QString& served)
{
    if (type != HT_Rename)
        return true;
    // A rename that the service answers with the same other name as before
    // meets a name that is really taken there: the item then takes it.
    const QString user = m_store.OwnUser();
    const int group = m_store.OwnGroup();
    if (folder) {
        SyncFolder_Info row;
        return !m_store.Select_TSyncFolders_Row(row, number, user, group) || row.s_name != served;
    }
    SyncFile_Info row;
    bool found = false;
    return !m_store.Select_TSyncFiles_Row(row, found, number, user, group) || !found || row.s_name != served;
}

void MySyncThread::KeepUsersName(const CtoSNameCase& c, HttpType type)
{
    const QString user = m_store.OwnUser();
    const int group = m_store.OwnGroup();
    // The service's item holds the other name until the rename that asks
    // for the user's name again; a name still held there by an item
    // deleted here is free once that deletion went out.
    if (c.folder) {
        if (type == HT_Rename)
            m_store.Update_TSyncFolders_s_name(c.served, c.number, user, group);
        else
            m_store.Update_TSyncFolders_s_name_s_pid(c.served, c.parent, c.number, user, group);
    } else if (type == HT_Rename) {
        m_store.Update_TSyncFiles_s_name(c.served, c.number, user, group);
    } else {
        m_store.Update_TSyncFiles_s_name_s_pid(c.served, c.parent, c.number, user, group);
    }
    const int sn = TakeCtoSSerial();
    if (sn != PersonalSyncStore::NoClientSn) {
        if (c.folder)
            m_store.Update_TSyncFolders_c_name_c_sn(c.sent, sn, c.number, user, group);
        else
            m_store.Update_TSyncFiles_c_name_c_sn(c.sent, sn, c.number, user, group);
    }
    m_set_NameTakenBack.insert(c.number);
    qCDebug(lcPersonalSync) << "the service named the item otherwise, the user's name is asked for again:" << c.sent
                            << "->" << c.served;
}

MySyncThread::NameOutcome MySyncThread::SettleFileName(const CtoSNameCase& c, HttpType type, QString& localName)
{
    const QString user = m_store.OwnUser();
    const int group = m_store.OwnGroup();
    localName = c.sent;
    if (ServiceKeptName(c.sent, c.served)) {
        // The records hold the name as sent, which is the service's.
        if (type == HT_Rename)
            m_store.Update_TSyncFiles_s_name(c.sent, c.number, user, group);
        else if (type == HT_MoveRename)
            m_store.Update_TSyncFiles_s_name_s_pid(c.sent, c.parent, c.number, user, group);
        else
            m_store.Update_TSyncFiles_s_pid(c.parent, c.number, user, group);
        m_set_NameTakenBack.remove(c.number);
        return NameOutcome::Equal;
    }
    if (TakeUsersNameBack(false, c.number, type, c.served)) {
        KeepUsersName(c, type);
        return NameOutcome::Kept;
    }
    m_set_NameTakenBack.remove(c.number);
    const QString reason = QStringLiteral("云端已有同名的项目");
    if (LocalNameTaken(false, c.parent, c.served, c.number)) {
        QString temp;
        Paths().FreeTempFileName(c.parent, c.served, temp);
        if (!Paths().Rename_Local_File(c.parent, c.sent, temp))
            return NameOutcome::Failed;
        localName = temp;
        QueueOwnRenameRow(c.parent, c.sent, temp, c.number, reason);
        const int sn = TakeCtoSSerial();
        if (sn == PersonalSyncStore::NoClientSn) {
            // No change number: the names still follow the disk.
            if (type == HT_Rename)
                m_store.Update_TSyncFiles_c_name_s_name(temp, c.served, c.number, user, group);
            else
                m_store.Update_TSyncFiles_c_name_s_name_s_pid(temp, c.served, c.parent, c.number, user, group);
        } else if (type == HT_Rename) {
            m_store.Update_TSyncFiles_c_name_s_name_c_sn(temp, c.served, sn, c.number, user, group);
        } else {
            m_store.Update_TSyncFiles_c_name_s_name_s_pid_c_sn(temp, c.served, c.parent, sn, c.number, user, group);
        }
        return NameOutcome::Temporary;
    }
    if (!Paths().Rename_Local_File(c.parent, c.sent, c.served))
        return NameOutcome::Failed;
    localName = c.served;
    QueueOwnRenameRow(c.parent, c.sent, c.served, c.number, reason);
    if (type == HT_Rename)
        m_store.Update_TSyncFiles_c_name_s_name(c.served, c.served, c.number, user, group);
    else
        m_store.Update_TSyncFiles_c_name_s_name_s_pid(c.served, c.served, c.parent, c.number, user, group);
    return NameOutcome::Served;
}

MySyncThread::NameOutcome MySyncThread::SettleFolderName(const CtoSNameCase& c, HttpType type)
{
    const QString user = m_store.OwnUser();
    const int group = m_store.OwnGroup();
    if (c.served == c.sent) {
        if (type == HT_Rename)
            m_store.Update_TSyncFolders_s_name(c.served, c.number, user, group);
        else if (type == HT_MoveRename)
            m_store.Update_TSyncFolders_s_name_s_pid(c.served, c.parent, c.number, user, group);
        else
            m_store.Update_TSyncFolders_s_pid(c.parent, c.number, user, group);
        m_set_NameTakenBack.remove(c.number);
        return NameOutcome::Equal;
    }
    if (TakeUsersNameBack(true, c.number, type, c.served)) {
        KeepUsersName(c, type);
        return NameOutcome::Kept;
    }
    m_set_NameTakenBack.remove(c.number);
    // The folder's own row does not make the name taken.
    const bool taken = LocalNameTaken(true, c.parent, c.served, c.number);
    QString name = c.served;
    if (taken)
        Paths().FreeTempDirName(c.parent, c.served, name);
    if (!Paths().Rename_Local_Folder(c.parent, c.sent, name)) {
        qCDebug(lcPersonalSync) << "8.20 未能更新文件夹成功";
        return NameOutcome::Failed;
    }
    // A folder has no versions: its row offers no history.
    QueueOwnRenameRow(c.parent, c.sent, name, QStringLiteral("-1"), QStringLiteral("云端已有同名的项目"));
    // A rename to the service's name also takes a new change number; a
    // temporary name needs one so that the next cycle sends it.
    const bool withSn = taken || type == HT_Rename;
    const int sn = withSn ? TakeCtoSSerial() : PersonalSyncStore::NoClientSn;
    if (sn != PersonalSyncStore::NoClientSn)
        m_store.Update_TSyncFolders_c_name_s_name_s_pid_c_sn(name, c.served, c.parent, sn, c.number, user, group);
    else
        m_store.Update_TSyncFolders_c_name_s_name_s_pid(name, c.served, c.parent, c.number, user, group);
    // The stored paths of the folder and everything below it follow.
    m_store.Update_TSync_Folder_IdPath_Map_MovedFolder(c.number, c.parent, name, user, group);
    return taken ? NameOutcome::Temporary : NameOutcome::Served;
}

int MySyncThread::Handle_Rename(const QString& body, QString& errorText, const Sync_RenameInfo& info)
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
        c.served = FileNameOf(entity.value(QStringLiteral("new_name")).toString(),
                              entity.value(QStringLiteral("new_file_ext")).toString());
        if (number != info.m_strNumber) {
            qCDebug(lcPersonalSync) << "错误，文件number不一致33";
        } else {
            if (!UsableName(c.served, errorText))
                return Reply_OtherFailure;
            // The rename that gives back the user's name is the client's
            // own and no rename of the user's.
            if (ServiceKeptName(c.sent, c.served) && !m_set_NameTakenBack.remove(c.number)) {
                qCDebug(lcPersonalSync) << "9.18 未返回新名称 ,修改 s_name";
                QueueCtoSListRow(c.parent, c.sent, List_Rename, c.number, "9.18：  未发现文件地址  ");
            }
            QString localName;
            if (SettleFileName(c, HT_Rename, localName) == NameOutcome::Failed)
                return result;
        }
        m_store.Delete_TSync_file_tempForClient_CtoS_Unless_Edited(info.m_strNumber, user, group);
    } else if (info.m_nKind == 1) {
        c.folder = true;
        c.served = entity.value(QStringLiteral("new_name")).toString();
        if (number != info.m_strNumber) {
            qCDebug(lcPersonalSync) << "错误，文件number不一致44";
        } else {
            if (!UsableName(c.served, errorText))
                return Reply_OtherFailure;
            if (SettleFolderName(c, HT_Rename) == NameOutcome::Failed)
                return result;
        }
        // A staging row left behind is taken again next cycle.
        bestEffort(m_store.Delete_TSync_folder_tempForClient_CtoS_By_folder_id(info.m_strNumber, user, group));
    }
    qCDebug(lcPersonalSync).noquote() << QStringLiteral("重命名9.18") << body << QStringLiteral("重命名9.18");
    return result;
}

int MySyncThread::Handle_MoveRename(const QString& body, QString& errorText, const Sync_MoveRenameInfo& info)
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
        c.served = FileNameOf(entity.value(QStringLiteral("file_name")).toString(),
                              entity.value(QStringLiteral("file_ext")).toString());
        if (!UsableName(c.served, errorText))
            return Reply_OtherFailure;
        QString localName;
        if (SettleFileName(c, HT_MoveRename, localName) == NameOutcome::Failed)
            return result;
        m_store.Delete_TSync_file_tempForClient_CtoS_Unless_Edited(c.number, user, group);
        return result;
    }
    if (entity.value(QStringLiteral("id")).toVariant().toString() != c.number)
        qCDebug(lcPersonalSync) << "返回的folderNumber 出错";
    c.served = entity.value(QStringLiteral("folder_name")).toString();
    if (!UsableName(c.served, errorText))
        return Reply_OtherFailure;
    if (SettleFolderName(c, HT_MoveRename) == NameOutcome::Failed)
        return result;
    // A staging row left behind is taken again next cycle.
    bestEffort(m_store.Delete_TSync_folder_tempForClient_CtoS_By_folder_id(c.number, user, group));
    return result;
}

int MySyncThread::Handle_MoveDelete(const QString& body, QString& errorText, const Sync_FileOpInfo& info)
{
    qCDebug(lcPersonalSync).noquote() << QStringLiteral("删除移动")
                                      << (info.m_nKind == 0 ? QStringLiteral("文件") : QStringLiteral("文件夹"))
                                      << body << QStringLiteral("删除移动");
    QJsonObject reply;
    if (!ParseReply(body, kMoveDeleteTag, reply, errorText))
        return Reply_NotJson;
    const QJsonObject entity = reply.value(QStringLiteral("entity")).toObject();
    const QJsonArray names =
        entity.value(info.m_nKind == 0 ? QStringLiteral("file_names") : QStringLiteral("folder_names")).toArray();
    QString id;
    QString served;
    if (!names.isEmpty()) {
        const QJsonObject first = names.at(0).toObject();
        id = first.value(QStringLiteral("id")).toVariant().toString();
        served = info.m_nKind == 0 ? FileNameOf(first.value(QStringLiteral("file_name")).toString(),
                                                first.value(QStringLiteral("file_ext")).toString())
                                   : first.value(QStringLiteral("folder_name")).toString();
    }
    const QString user = m_store.OwnUser();
    const int group = m_store.OwnGroup();
    const bool fileDelete = info.m_nKind == 0 && info.m_strAction == QLatin1String("delete");
    // A file the service no longer has (deleted there as well) is deleted:
    // its records go, instead of the request going out in every cycle.
    if (fileDelete && reply.value(QStringLiteral("status_code")).toInt() == kStatusNotFound) {
        qCDebug(lcPersonalSync) << "云端已没有要删除的文件, 视为已删除:" << info.m_strItemNumber;
        m_store.Delete_TSyncFiles_By_file_id(info.m_strItemNumber, user, group);
        // A staging row left behind is taken again next cycle.
        bestEffort(m_store.Delete_TSync_file_tempForClient_CtoS_By_file_id(info.m_strItemNumber, user, group));
        return Reply_Success;
    }
    if (id != info.m_strItemNumber)
        qCDebug(lcPersonalSync) << "错误，文件number不一致55";
    int result = Reply_OtherFailure;
    if (!StatusOk(reply, result, errorText))
        return result;

    const bool move = info.m_strAction == QLatin1String("move");
    if (fileDelete) {
        m_store.Delete_TSyncFiles_By_file_id(info.m_strItemNumber, user, group);
        // A staging row left behind is taken again next cycle.
        bestEffort(m_store.Delete_TSync_file_tempForClient_CtoS_By_file_id(info.m_strItemNumber, user, group));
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
    if (c.folder && names.size() != 1)
        qCDebug(lcPersonalSync) << "8.19  出错";
    if (!UsableName(c.served, errorText))
        return Reply_OtherFailure;
    if (c.folder) {
        if (SettleFolderName(c, HT_MoveDelete) != NameOutcome::Failed)
            // A staging row left behind is taken again next cycle.
            bestEffort(m_store.Delete_TSync_folder_tempForClient_CtoS_By_folder_id(c.number, user, group));
        return result;
    }
    QString localName;
    const NameOutcome outcome = SettleFileName(c, HT_MoveDelete, localName);
    QueueCtoSListRow(c.parent, localName, List_Move, c.number, "9.28：  未发现文件夹地址  569848 ");
    if (outcome != NameOutcome::Failed)
        m_store.Delete_TSync_file_tempForClient_CtoS_Unless_Edited(c.number, user, group);
    return result;
}

int MySyncThread::Handle_DelEmptyFolder(const QString& body, QString& errorText, const QString& folderNumber)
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
    checkedByTransaction(m_store.Delete_TSync_folder_del_tempforclient_CtoS_By_folder_id(folderNumber, user, group));
    checkedByTransaction(m_store.Delete_TSyncFolders_By_folder_id(folderNumber, user, group));
    checkedByTransaction(m_store.Delete_TSync_folder_tempForClient_CtoS_By_folder_id(folderNumber, user, group));
    checkedByTransaction(m_store.Delete_TPersonalSyncFolderState_By_folder_Id(folderNumber, user, group));
    if (!tx.commitIfAllSucceeded())
        qCWarning(lcPersonalSync) << "deleted folder not unrecorded, taken again next cycle:" << folderNumber;
    return result;
}
