#include "sync/group/GroupCtoSNewFolders.h"

#include "store/BestEffort.h"
#include "store/CheckedByTransaction.h"
#include "store/SafeName.h"
#include "store/SqlTransaction.h"
#include "sync/common/CtoSReplyReader.h"
#include "sync/common/SyncSpace.h"
#include "sync/group/GroupCtoSChain.h"
#include "sync/group/GroupCtoSChangedFolders.h"
#include "sync/group/GroupCtoSContext.h"
#include "sync/group/GroupCtoSRequests.h"
#include "sync/group/GroupCtoSScan.h"
#include "sync/group/GroupSyncStore.h"

#include <QDebug>

GroupCtoSNewFolders::GroupCtoSNewFolders(GroupCtoSContext& context, GroupCtoSRequests& requests,
                                         GroupCtoSChangedFolders& next)
    : m_ctx(context), m_requests(requests), m_next(next),
      m_adoption(context.store.Runner(), context.store.staging(), context.store.folders(),
                 [&store = context.store](const QString& number, const QString& tempId, const QString& user,
                                          int group) { return store.Rekey_TempFolderId(number, tempId, user, group); })
{
}

void GroupCtoSNewFolders::Sync3CtoS_1_one(const QString& userNum, int groupNum)
{
    m_ctx.chain.Begin();
    vec_AddDir_CtoS.clear();
    m_ctx.setStatus(QStringLiteral("同步 Step3  3CtoS_1_one  "));
    if (!m_ctx.store.upload().Load_CtoS_NewFolders(vec_AddDir_CtoS, userNum, groupNum))
        qCWarning(lcGroupCtoS) << "Database Error   11.18 345";
    Sync3CtoS_1_one_Next();
}

void GroupCtoSNewFolders::Sync3CtoS_1_one_Next()
{
    const CtoSNextRequest next = GroupCtoSScan::NextNewFolder(vec_AddDir_CtoS);
    if (next.kind == CtoSRequestKind::None) {
        m_next.Sync3CtoS_1_two(m_ctx.space.user, m_ctx.space.group);
        return;
    }
    const CtoS_NewFolderRow row = vec_AddDir_CtoS.takeAt(next.index);
    // Until its answer is read the service may hold the folder: a lost
    // answer then leads to taking that folder over, not to a second one.
    m_adoption.NoteSent(row.folder_id, row.c_name, row.c_pid, m_ctx.space.user, m_ctx.space.group);
    m_requests.HttpCreateFolder(row.c_pid, row.c_name, row.folder_id, Replies());
}

SyncRequestChannel::ReplyHandler GroupCtoSNewFolders::Replies()
{
    const int generation = m_ctx.chain.Generation();
    return [this, generation](const Sync_HttpInfo& info, const QString& body, QString& errorText) {
        const int result = Handle_CreateFolder(body, errorText, info.m_CreateDirInfo);
        if (m_ctx.chain.Continues(generation, result))
            Sync3CtoS_1_one_Next();
        return result;
    };
}

int GroupCtoSNewFolders::Handle_CreateFolder(const QString& body, QString& errorText, const Sync_CreateDirInfo& info)
{
    CtoSReply reply;
    if (!CtoSReplyReader::Read(body, "标识7  %1  %2", reply, errorText)) {
        if (reply.result == Reply_NotJson)
            qCDebug(lcGroupCtoS).noquote() << errorText;
        // Refused: nothing was made (an expired token's refusal is sent
        // again as it is; an unreadable answer may hide a folder made).
        else if (reply.result != Reply_TokenExpired)
            m_adoption.NoteRefused(info.m_strTempId, info.m_strName, info.m_strParentNumber, m_ctx.space.user,
                                   m_ctx.space.group);
        return reply.result;
    }
    const QString user = m_ctx.space.user;
    const int group = m_ctx.space.group;
    const QString tempId = info.m_strTempId;
    QString parentNumber;
    const CtoSServedName answer = CtoSReplyReader::CreateFolderAnswer(reply.reply, parentNumber);
    if (!answer.present || !SafeName::isDigits(answer.id)) {
        qCDebug(lcGroupCtoS).noquote() << QStringLiteral("上传文件夹返回的信息") << body << QStringLiteral("上传文件夹返回的信息");
        errorText = QStringLiteral("folder/tree answered no folder number");
        return Reply_OtherFailure;
    }
    const QString number = answer.id;
    SyncFolder_Info row;
    const bool found = m_ctx.store.folders().Select_TSyncFolders_Row(row, tempId, user, group);
    if (!found) {
        // Nothing here to give the number to (the service keeps the folder;
        // a later listing brings it down).
        bestEffort(m_ctx.store.staging().Delete_TSync_folder_tempForClient_CtoS_By_folder_id(tempId, user, group));
        return reply.result;
    }
    // The service may have created it under another name (often because it
    // still holds an item of ours deleted here, whose deletion goes later in
    // the pass). The folder is not renamed here on that guess: it keeps the
    // user's name, is recorded under the service's, and a new change number
    // sends the user's name as a rename next cycle; only a rename answered
    // with another name again renames the folder here.
    const QString served = answer.name.isEmpty() ? info.m_strName : answer.name;
    const bool otherName = !GroupCtoSRequests::SameName(info.m_strName, served);
    bool keepOwnName = otherName && SafeName::isSafeComponent(served) && row.c_status == 1
                       && row.c_name == info.m_strName && row.c_pid == info.m_strParentNumber;
    const int ownNameSn = keepOwnName ? m_ctx.store.serials().NextClientSnOf(user, group) : SyncSerials::NoClientSn;
    // Without a change number to send it with, the service's name is taken.
    keepOwnName = keepOwnName && ownNameSn != SyncSerials::NoClientSn;
    // The number replaces the temporary id in the records, paths, folder
    // choice and staged rows, and the folder is recorded as the service has
    // it, in one transaction; without that the folder stays staged as new.
    {
        SqlTransaction tx(m_ctx.store.Runner());
        bool recorded = tx.isActive() && m_ctx.store.Rekey_TempFolderId(number, tempId, user, group);
        if (recorded) {
            checkedByTransaction(m_ctx.store.staging().Update_CtoS_Staging_c_pid(number, tempId, user, group));
            checkedByTransaction(m_ctx.store.folders().Update_TSyncFolders_s_name_s_pid_s_status(
                keepOwnName ? served : info.m_strName, info.m_strParentNumber, 1, number));
            if (keepOwnName)
                checkedByTransaction(
                    m_ctx.store.folders().Update_TSyncFolders_c_name_c_sn(row.c_name, ownNameSn, number, user, group));
            if (row.c_status != 1) {
                // Deleted here meanwhile: the service's folder is deleted
                // there by the next cycle (a new change number stages the
                // deletion).
                const int sn = m_ctx.store.serials().NextClientSnOf(user, group);
                if (sn != SyncSerials::NoClientSn)
                    checkedByTransaction(
                        m_ctx.store.folders().Update_TSyncFolders_c_status_c_sn(row.c_status, sn, number, user, group));
            }
            checkedByTransaction(
                m_ctx.store.staging().Delete_TSync_folder_tempForClient_CtoS_By_folder_id(tempId, user, group));
            recorded = tx.commitIfAllSucceeded();
        }
        if (!recorded) {
            errorText = QStringLiteral("new folder number not recorded");
            return Reply_OtherFailure;
        }
    }
    if (parentNumber != info.m_strParentNumber)
        qCDebug(lcGroupCtoS) << "父目录编号不一致";
    if (keepOwnName)
        qCInfo(lcGroupCtoS) << "new folder created under another name on the service; its own name is asked "
                               "for again next cycle:"
                            << number;
    else if (row.c_status == 1 && otherName)
        m_requests.TakeOverServiceName(true, number, info.m_strParentNumber, info.m_strName, served);
    for (CtoS_NewFolderRow& queued : vec_AddDir_CtoS) {
        if (queued.c_pid == tempId) {
            qCDebug(lcGroupCtoS) << "11.4 enter " << number << tempId;
            queued.c_pid = number;
        }
    }
    return reply.result;
}
