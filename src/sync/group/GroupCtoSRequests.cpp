// The group chain's requests and the replies to renames, moves, deletes and
// emptied-folder deletions, with the take-over of the service's name.

#include "sync/group/GroupCtoSRequests.h"

#include "store/BestEffort.h"
#include "store/CheckedByTransaction.h"
#include "store/SafeName.h"
#include "store/SqlTransaction.h"
#include "sync/common/CtoSReplyReader.h"
#include "sync/common/CtoSRequestBodies.h"
#include "sync/common/SyncSpace.h"
#include "sync/group/GroupCtoSChain.h"
#include "sync/group/GroupCtoSContext.h"
#include "sync/group/GroupLocalPaths.h"
#include "sync/group/GroupSyncStore.h"

#include <QDebug>

namespace {

// The service's status for an item it does not have.
constexpr int kStatusNotFound = 4041;


// Handed to CtoSReplyReader::Read by the rename, move-with-rename and emptied-folder handlers
// alike, so the tag alone does not tell which of the three replies it belongs to.
const char* const kRenameTag = "标识5  %1  %2";
const char* const kMoveDeleteTag = "标识6  %1  %2";

// The name the service answered, or the name sent when it answered none.
QString AnsweredName(const CtoSServedName& answer, const QString& sent)
{
    // Presence alone is not enough: an item answered with an empty name also falls back to the
    // name sent, so a missing name is not recorded as an empty one.
    return answer.present && !answer.name.isEmpty() ? answer.name : sent;
}

} // namespace

GroupCtoSRequests::GroupCtoSRequests(GroupCtoSContext& context)
    : m_ctx(context)
{
}

QString GroupCtoSRequests::GroupWord() const
{
    return QString::number(m_ctx.space.group);
}

// Common path of the requests that carry a body. The builder supplies type, path and body, the
// channel makes the request object, and fill adds the details the reply handler needs later, such
// as the ids and names that the body of the answer may not repeat.
void GroupCtoSRequests::Send(const CtoSRequestText& text, const std::function<void(Sync_HttpInfo&)>& fill,
                             ReplyHandler onReply)
{
    qCDebug(lcGroupCtoS).noquote() << QStringLiteral("   ") + text.body;
    Sync_HttpInfo info = m_ctx.channel.NewHttpInfo(text.type, text.path, text.body);
    // Runs before this method returns, which is why the callers' lambdas may capture their
    // arguments by reference. It must come before SendHttp, so that the request goes out with its
    // details attached.
    fill(info);
    m_ctx.channel.SendHttp(info, std::move(onReply));
}

void GroupCtoSRequests::HttpRename(const Sync_RenameInfo& info, ReplyHandler onReply)
{
    Send(CtoSRequestBodies::Rename(info, m_ctx.space.group), [&info](Sync_HttpInfo& h) { h.m_RenameInfo = info; },
         std::move(onReply));
}

// Moves and deletes share this request; m_strAction in the stored info is what Handle_MoveDelete
// uses to tell them apart when the answer arrives.
void GroupCtoSRequests::HttpMoveDelete(const Sync_FileOpInfo& info, ReplyHandler onReply)
{
    Send(CtoSRequestBodies::MoveDelete(info, GroupWord()), [&info](Sync_HttpInfo& h) { h.m_FileOpInfo = info; },
         std::move(onReply));
}

void GroupCtoSRequests::HttpMoveRename(const Sync_MoveRenameInfo& info, ReplyHandler onReply)
{
    Send(CtoSRequestBodies::MoveRename(info), [&info](Sync_HttpInfo& h) { h.m_MoveRenameInfo = info; },
         std::move(onReply));
}

void GroupCtoSRequests::HttpDelEmptyFolder(const QString& folderId, ReplyHandler onReply)
{
    Send(CtoSRequestBodies::DelEmptyFolder(folderId, m_ctx.space.group),
         [&folderId](Sync_HttpInfo& h) { h.m_strDelFolderNumber = folderId; }, std::move(onReply));
}

void GroupCtoSRequests::HttpCreateFolder(const QString& parentId, const QString& name, const QString& tempId,
                                         ReplyHandler onReply)
{
    qCDebug(lcGroupCtoS) << "上传的文件夹信息 : " << parentId << "   : " << name;
    Send(CtoSRequestBodies::CreateFolder(parentId, name, GroupWord()),
         [&](Sync_HttpInfo& h) {
             h.m_CreateDirInfo.m_strParentNumber = parentId;
             h.m_CreateDirInfo.m_strName = name;
             // The temporary id is not passed to the body builder. It travels only in the request
             // object, so that the reply's new number can be tied back to the local folder waiting
             // for it.
             h.m_CreateDirInfo.m_strTempId = tempId;
         },
         std::move(onReply));
}

void GroupCtoSRequests::HttpGetUploadUrl(const Sync_UpFileInfo& info, ReplyHandler onReply)
{
    // Bypasses Send because everything the service needs is in the path and the body stays empty.
    Sync_HttpInfo request =
        m_ctx.channel.NewHttpInfo(HT_Upload_Url, CtoSRequestBodies::UploadUrlPath(info, GroupWord()), QString());
    request.m_UploadInfo = info;
    // Must follow the assignment above, which copies the whole upload info and would otherwise
    // overwrite this request's number with the one the caller's info held.
    request.m_UploadInfo.m_nHttpNum = request.m_nHttpNum;
    m_ctx.channel.SendHttp(request, std::move(onReply));
}

void GroupCtoSRequests::QueueRow(const QString& parentId, const QString& name, int changeType, const QString& fileId,
                                 const char* missingLine)
{
    QString folder;
    // The list shows a local directory, so a parent id without a known path yields no row, just
    // the caller's log line. The records are not touched here, so a missing row does not affect
    // the sync itself.
    if (!m_ctx.store.folderMap().Get_Folder_LocalPath(folder, parentId, m_ctx.space.user, m_ctx.space.group)) {
        qCDebug(lcGroupCtoS).noquote() << QString::fromUtf8(missingLine);
        return;
    }
    listItemMes item;
    item.m_strFileName = name;
    item.m_strDirPath = folder;
    item.m_nChangeType = changeType;
    item.m_strFileId = fileId;
    if (m_ctx.queueRow)
        m_ctx.queueRow(item);
}

bool GroupCtoSRequests::SameName(const QString& sent, const QString& served)
{
    // One trailing dot is forgiven, and in one direction: "x." sent and "x" served match, but
    // "x.." against "x" does not (one dot is left after the chop), nor does "x" sent and "x."
    // served.
    return served == sent || (sent.endsWith(QLatin1Char('.')) && sent.chopped(1) == served);
}

// Works in three steps: choose a target name, rename on disk, then record what the disk really
// holds next to the service's name. Example: local "a.txt", served "b.txt". If "b.txt" is free,
// the file is renamed and both names are recorded as "b.txt". If it is taken, the file gets a free
// temporary name, s_name becomes "b.txt", and a change number is requested because the two differ.
QString GroupCtoSRequests::TakeOverServiceName(bool folder, const QString& id, const QString& parentId,
                                               const QString& local, const QString& served)
{
    const QString user = m_ctx.space.user;
    const int group = m_ctx.space.group;
    SyncFolderRecords& folders = m_ctx.store.folders();
    GroupFileRecords& files = m_ctx.store.files();
    // The answer's record writes are one transaction. When a statement
    // fails nothing of the answer is recorded (empty answer): the staged row
    // stays and a rename made on disk meanwhile reaches the records as a
    // local change reported by the watcher.
    SqlTransaction tx(m_ctx.store.Runner());
    // Leaving here comes before any disk rename, so without a transaction neither disk nor records
    // change.
    if (!tx.isActive())
        return QString();
    // The local name needs no change, so there is no disk rename and no change number. For "x."
    // kept as "x", s_name is written as "x."; writing "x" would make it differ from the local
    // name.
    if (SameName(local, served)) {
        // The records keep the name as sent, which is the service's.
        if (folder)
            checkedByTransaction(folders.Update_TSyncFolders_s_name_s_pid(local, parentId, id, user, group));
        else
            checkedByTransaction(files.Update_TSyncFiles_s_name_s_pid(local, parentId, id, user, group));
        return tx.commitIfAllSucceeded() ? local : NotRecorded(id);
    }
    // Stays empty when no rename should be tried: the served name is unsafe, or it is taken and no
    // free name was found.
    QString target;
    if (!SafeName::isSafeComponent(served)) {
        qCWarning(lcGroupCtoS) << "the service answered a name that is no single safe name; the local name stays:" << id;
    } else {
        // Both places are asked because they can disagree: a record may exist without its file on
        // disk, and a file on disk may not be recorded yet. Either one makes the name unusable
        // here.
        const bool taken =
            m_ctx.store.upload().PresentNameTakenByOther(folder, parentId, served, id, user, group)
            || (folder ? m_ctx.paths.LocalDirExists(parentId, served) : m_ctx.paths.LocalFileExists(parentId, served));
        target = served;
        if (taken) {
            const bool drawn = folder ? m_ctx.paths.FreeTempDirName(parentId, served, target)
                                      : m_ctx.paths.FreeTempFileName(parentId, served, target);
            // The target was preset to the served name, which is known to be taken; clearing it
            // keeps the rename below from trying that name.
            if (!drawn)
                target.clear();
        }
    }
    // The disk comes before the records because c_name must state the name the item really has,
    // and that is known only after the rename succeeded or failed.
    const bool renamed = !target.isEmpty()
        && (folder ? m_ctx.paths.Rename_Local_Folder(parentId, local, target)
                   : m_ctx.paths.Rename_Local_File(parentId, local, target));
    if (!target.isEmpty() && !renamed)
        qCDebug(lcGroupCtoS) << (folder ? "8.20 未能更新文件夹成功" : "9.18 未能更新文件名称");
    const QString localName = renamed ? target : local;
    // A local name other than the service's goes to the service next cycle.
    int sn = SyncSerials::NoClientSn;
    // True after a temporary name was used, and also when the rename failed or was skipped: with
    // "a.txt" still on disk and "b.txt" served, the names differ and a number is requested.
    if (localName != served) {
        sn = m_ctx.store.serials().NextClientSnOf(user, group);
        if (sn == SyncSerials::NoClientSn)
            qCWarning(lcGroupCtoS) << "no change number for the name the service lacks:" << id;
    }
    if (folder) {
        // The number decides the statement: with one, c_sn is written along with the names;
        // without one, the names and parent are still recorded and c_sn is not part of the update.
        if (sn != SyncSerials::NoClientSn)
            checkedByTransaction(
                folders.Update_TSyncFolders_c_name_s_name_s_pid_c_sn(localName, served, parentId, sn, id, user, group));
        else
            checkedByTransaction(folders.Update_TSyncFolders_c_name_s_name_s_pid(localName, served, parentId, id, user, group));
        // The directory now has another name, so the id-to-path map has to follow, or later
        // Get_Folder_LocalPath lookups would answer the old path. Files need no such step.
        if (renamed)
            m_ctx.store.folderMap().Update_TSync_Folder_IdPath_Map_MovedFolder(id, parentId, localName, user, group);
    } else if (sn != SyncSerials::NoClientSn) {
        checkedByTransaction(files.Update_TSyncFiles_c_name_s_name_s_pid_c_sn(localName, served, parentId, sn, id, user, group));
    } else {
        checkedByTransaction(files.Update_TSyncFiles_c_name_s_name_s_pid(localName, served, parentId, id, user, group));
    }
    if (!tx.commitIfAllSucceeded())
        return NotRecorded(id);
    // Placed after the commit, so the list does not report a rename whose records were rolled
    // back. A folder's row carries -1 where a file's row carries its id.
    if (renamed) {
        listItemMes item;
        QString dir;
        if (m_ctx.store.folderMap().Get_Folder_LocalPath(dir, parentId, user, group)) {
            item.m_strFileName = localName;
            item.m_strDirPath = dir;
            item.m_nChangeType = List_ClientRename;
            item.m_strFileId = folder ? QStringLiteral("-1") : id;
            item.m_strHtml = QStringLiteral("云端已有同名的项目: %1 → %2").arg(local, localName);
            if (m_ctx.queueRow)
                m_ctx.queueRow(item);
        }
    }
    // May differ from both the name sent and the name served, so callers that go on to show the
    // item must use this value.
    return localName;
}

QString GroupCtoSRequests::NotRecorded(const QString& id)
{
    // The empty return value is the failure mark that callers of TakeOverServiceName test for; the
    // delete branches of Handle_MoveDelete call this just for the log line.
    qCWarning(lcGroupCtoS) << "the service's answer not recorded, sent again next cycle:" << id;
    return QString();
}

// Returns the service's verdict on the rename, not the outcome of the local writes. A failure to
// record shows in the staged row that is kept, not in the result.
int GroupCtoSRequests::Handle_Rename(const QString& body, QString& errorText, const Sync_RenameInfo& info)
{
    CtoSReply reply;
    if (!CtoSReplyReader::Read(body, kRenameTag, reply, errorText))
        return reply.result;
    const QString user = m_ctx.space.user;
    const int group = m_ctx.space.group;
    const bool folder = info.m_nKind == 1;
    const CtoSServedName answer = CtoSReplyReader::RenameAnswer(reply.entity, !folder);
    if (answer.id != info.m_strNumber) {
        qCDebug(lcGroupCtoS) << (folder ? "错误，文件number不一致44" : "错误，文件number不一致33");
    } else {
        const QString served = AnsweredName(answer, info.m_strName);
        // Queues the row for a file whose name the service kept. When the service chose another
        // name, TakeOverServiceName queues its own row after a successful local rename, so one
        // reply does not produce two rows. Folders get no row here.
        if (!folder && SameName(info.m_strName, served)) {
            qCDebug(lcGroupCtoS) << "9.18 未返回新名称 ,修改 s_name";
            QueueRow(info.m_strParent, info.m_strName, List_Rename, info.m_strNumber, "9.18：  未发现文件地址  ");
        }
        // Returning before the staged row is removed is what makes the rename go out again;
        // removing it first would lose the change while the records still show the old state.
        if (TakeOverServiceName(folder, info.m_strNumber, info.m_strParent, info.m_strName, served).isEmpty())
            return reply.result;
    }
    // A staging row left behind is taken again next cycle.
    if (folder)
        bestEffort(m_ctx.store.staging().Delete_TSync_folder_tempForClient_CtoS_By_folder_id(info.m_strNumber, user, group));
    else
        bestEffort(m_ctx.store.staging().Delete_TSync_file_tempForClient_CtoS_Unless_Edited(info.m_strNumber, user, group));
    qCDebug(lcGroupCtoS).noquote() << QStringLiteral("重命名9.18") << body << QStringLiteral("重命名9.18");
    return reply.result;
}

// Separates four cases in order: a file delete the service answers with "not found", any other
// failed reply, a confirmed file delete, and a move. A successful folder delete changes no records
// here.
int GroupCtoSRequests::Handle_MoveDelete(const QString& body, QString& errorText, const Sync_FileOpInfo& info)
{
    const bool folder = info.m_nKind == 1;
    qCDebug(lcGroupCtoS).noquote() << QStringLiteral("删除移动") << (folder ? QStringLiteral("文件夹") : QStringLiteral("文件"))
                                   << body << QStringLiteral("删除移动");
    CtoSReply reply;
    // The outcome is kept rather than acted on at once, because a "not found" status means a file
    // delete has already reached its goal and has to be looked at first.
    const bool read = CtoSReplyReader::Read(body, kMoveDeleteTag, reply, errorText);
    const QString user = m_ctx.space.user;
    const int group = m_ctx.space.group;
    // A file the service no longer has (deleted there as well, by another
    // member) is deleted: its records go, instead of the request going out
    // in every cycle.
    if (!folder && info.m_strAction == QLatin1String("delete") && reply.result != Reply_NotJson
        && reply.status == kStatusNotFound) {
        qCDebug(lcGroupCtoS) << "the service no longer has the deleted file, taken as deleted:" << info.m_strItemNumber;
        // Read may have left a message for the "not found" status; it would contradict the success
        // returned below.
        errorText.clear();
        // Record and staged row go together; when a statement fails both
        // stay and the delete goes out again next cycle.
        SqlTransaction tx(m_ctx.store.Runner());
        if (tx.isActive()) {
            checkedByTransaction(m_ctx.store.files().Delete_TSyncFiles_By_file_id(info.m_strItemNumber, user, group));
            checkedByTransaction(
                m_ctx.store.staging().Delete_TSync_file_tempForClient_CtoS_By_file_id(info.m_strItemNumber, user, group));
        }
        if (!tx.commitIfAllSucceeded())
            NotRecorded(info.m_strItemNumber);
        // Success is reported even when the records could not be removed: the service has nothing
        // left to do, and the remaining staged row brings the delete back next cycle.
        return Reply_Success;
    }
    if (!read)
        return reply.result;
    const CtoSServedName answer = CtoSReplyReader::MoveDeleteAnswer(reply.entity, !folder);
    if (answer.present && answer.id != info.m_strItemNumber)
        qCDebug(lcGroupCtoS) << "错误，文件number不一致55";
    const bool move = info.m_strAction == QLatin1String("move");
    // From here on, any action other than "move" is treated as a delete.
    if (!folder && !move) {
        // The records go after the service confirmed the delete, together
        // with the staged row; when a statement fails both stay and the
        // delete goes out again next cycle.
        SqlTransaction tx(m_ctx.store.Runner());
        if (tx.isActive()) {
            checkedByTransaction(m_ctx.store.files().Delete_TSyncFiles_By_file_id(info.m_strItemNumber, user, group));
            checkedByTransaction(
                m_ctx.store.staging().Delete_TSync_file_tempForClient_CtoS_By_file_id(info.m_strItemNumber, user, group));
        }
        if (!tx.commitIfAllSucceeded()) {
            NotRecorded(info.m_strItemNumber);
            // Leaves before QueueRow, so a delete that is still recorded locally is not listed as
            // done.
            return reply.result;
        }
        QueueRow(info.m_strParent, info.m_strName, List_Delete, info.m_strItemNumber, "9.22：  未发现文件夹地址  ");
        return reply.result;
    }
    if (!move)
        return reply.result; // folders are deleted by the emptied-folder requests
    if (folder && answer.count != 1)
        qCDebug(lcGroupCtoS) << "8.19  出错";
    // An answer without the item keeps the name it has.
    const QString served = AnsweredName(answer, info.m_strName);
    // The target folder is passed as the parent, since the item already counts as being there. For
    // a file moved from folder 3 to folder 5, s_pid becomes 5, and the checks for a taken name
    // look in folder 5, not in 3.
    const QString localName =
        TakeOverServiceName(folder, info.m_strItemNumber, info.m_strTargetNumber, info.m_strName, served);
    // The move was accepted but not recorded, so the staged row must survive for the next cycle,
    // and no move is listed.
    if (localName.isEmpty())
        return reply.result;
    // A staging row left behind is taken again next cycle.
    if (folder) {
        bestEffort(m_ctx.store.staging().Delete_TSync_folder_tempForClient_CtoS_By_folder_id(info.m_strItemNumber, user, group));
        return reply.result;
    }
    // Uses the name returned by the take-over, so the row matches the file on disk. If that step
    // also renamed the file, its rename row comes before this one.
    QueueRow(info.m_strTargetNumber, localName, List_Move, info.m_strItemNumber, "9.28：  未发现文件夹地址  569848 ");
    bestEffort(m_ctx.store.staging().Delete_TSync_file_tempForClient_CtoS_Unless_Edited(info.m_strItemNumber, user, group));
    return reply.result;
}

// Handles a new parent and a new name in one answer, so a single take-over records both. Unlike a
// plain move, it queues no move row; a row appears only if the take-over renames the item again.
int GroupCtoSRequests::Handle_MoveRename(const QString& body, QString& errorText, const Sync_MoveRenameInfo& info)
{
    CtoSReply reply;
    if (!CtoSReplyReader::Read(body, kRenameTag, reply, errorText))
        return reply.result;
    const QString user = m_ctx.space.user;
    const int group = m_ctx.space.group;
    const bool folder = info.m_nKind == 1;
    const CtoSServedName answer = CtoSReplyReader::MoveRenameAnswer(reply.entity, !folder);
    if (folder && answer.id != info.m_strItemNumber)
        qCDebug(lcGroupCtoS) << "返回的folderNumber 出错";
    // The fallback is the new name that was requested, not the one the item had before, because a
    // successful reply without a name means the request was carried out as sent.
    const QString served = AnsweredName(answer, info.m_strNewName);
    if (TakeOverServiceName(folder, info.m_strItemNumber, info.m_strTarget, info.m_strNewName, served).isEmpty())
        return reply.result;
    // A staging row left behind is taken again next cycle.
    if (folder)
        bestEffort(m_ctx.store.staging().Delete_TSync_folder_tempForClient_CtoS_By_folder_id(info.m_strItemNumber, user, group));
    else
        bestEffort(m_ctx.store.staging().Delete_TSync_file_tempForClient_CtoS_Unless_Edited(info.m_strItemNumber, user, group));
    return reply.result;
}

int GroupCtoSRequests::Handle_DelEmptyFolder(const QString& body, QString& errorText, const QString& folderId)
{
    CtoSReply reply;
    const bool read = CtoSReplyReader::Read(body, kRenameTag, reply, errorText);
    // A folder the service no longer has (its deletion carried out after the
    // engine gave up waiting for the answer, or deleted there by another
    // member) is deleted: its records go, instead of the request going out
    // in every cycle.
    const bool gone = !read && reply.result != Reply_NotJson && reply.status == kStatusNotFound;
    // Other failures end here with all rows in place, so the deletion is asked for again. A body
    // that is not JSON is not counted as "not found", since no status can be relied on in it.
    if (!read && !gone)
        return reply.result;
    if (gone) {
        qCDebug(lcGroupCtoS) << "the service no longer has the deleted folder, taken as deleted:" << folderId;
        errorText.clear();
    }
    // Fixed before the records are written: for a folder already gone, the reader's failure code
    // is replaced by success, and a later database failure does not change it.
    const int result = gone ? int(Reply_Success) : reply.result;
    const QString user = m_ctx.space.user;
    const int group = m_ctx.space.group;
    // All of it or nothing: with any statement failed the rows stay and the
    // next cycle asks again.
    SqlTransaction tx(m_ctx.store.Runner());
    if (!tx.isActive()) {
        qCWarning(lcGroupCtoS) << "deleted folder not unrecorded, taken again next cycle:" << folderId;
        return result;
    }
    // These four deletions belong together. If only the deletion row went, the folder's record
    // would outlive the folder on the service; if only the record went, the remaining row would
    // keep asking to delete a folder no longer known here.
    checkedByTransaction(m_ctx.store.staging().Delete_TSync_folder_del_tempforclient_CtoS_By_folder_id(folderId, user, group));
    checkedByTransaction(m_ctx.store.folders().Delete_TSyncFolders_By_folder_id(folderId, user, group));
    checkedByTransaction(m_ctx.store.staging().Delete_TSync_folder_tempForClient_CtoS_By_folder_id(folderId, user, group));
    checkedByTransaction(m_ctx.store.states().Delete_TPersonalSyncFolderState_By_folder_Id(folderId, user, group));
    if (!tx.commitIfAllSucceeded())
        qCWarning(lcGroupCtoS) << "deleted folder not unrecorded, taken again next cycle:" << folderId;
    return result;
}

// Picks the handler together with the info member that the matching Http method filled when
// sending.
int GroupCtoSRequests::HandleRelocation(const Sync_HttpInfo& info, const QString& body, QString& errorText)
{
    if (info.m_nHttpType == HT_Rename)
        return Handle_Rename(body, errorText, info.m_RenameInfo);
    if (info.m_nHttpType == HT_MoveDelete)
        return Handle_MoveDelete(body, errorText, info.m_FileOpInfo);
    // Every remaining type lands here, so callers must pass only rename, move or delete, and
    // move-with-rename replies; another type would be read with move-with-rename details it does
    // not carry.
    return Handle_MoveRename(body, errorText, info.m_MoveRenameInfo);
}
