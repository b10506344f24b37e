/*
 * Walks the list of new files by index and asks for an upload address for the next file that can
 * go. A refused address steps the walk from the reply handler, while a granted one leaves that to
 * UploadDone, so one upload is under way at a time. UploadDone writes the service's number to the
 * record and ends the staging, or has a failed file staged again. The members holding the upload's
 * file id and generation link the request to its later report. When the list is used up, the
 * folder deletes start.
 */
#include "sync/group/GroupCtoSNewFiles.h"

#include "store/BestEffort.h"
#include "store/SafeName.h"
#include "store/SqlTransaction.h"
#include "sync/common/SyncSpace.h"
#include "sync/group/GroupCtoSChain.h"
#include "sync/group/GroupCtoSContext.h"
#include "sync/group/GroupCtoSDeletedFolders.h"
#include "sync/group/GroupCtoSRequests.h"
#include "sync/group/GroupCtoSUploads.h"
#include "sync/group/GroupSyncStore.h"

#include <QDebug>

namespace {
const QString kTempDirIdMark = QStringLiteral("client_temp_DirId");
} // namespace

GroupCtoSNewFiles::GroupCtoSNewFiles(GroupCtoSContext& context, GroupCtoSRequests& requests, GroupCtoSUploads& uploads,
                                     GroupCtoSDeletedFolders& next)
    : m_ctx(context), m_requests(requests), m_uploads(uploads), m_next(next)
{
}

void GroupCtoSNewFiles::Sync3CtoS_2_two(const QString& userNum, int groupNum)
{
    vec_AddFile_CtoS.clear();
    m_nNextRow = 0;
    m_ctx.setStatus(QStringLiteral("同步 Step3    3CtoS_2_two  "));
    if (!m_ctx.store.upload().Load_CtoS_NewFiles(vec_AddFile_CtoS, userNum, groupNum))
        qCWarning(lcGroupCtoS) << "Database Error  11.3 676";
    Sync3CtoS_2_two_Next();
}

void GroupCtoSNewFiles::Sync3CtoS_2_two_Next()
{
    m_ctx.setStatus(QStringLiteral("11.5  ----- vec_AddFile_CtoS size:"));
    const QString user = m_ctx.space.user;
    const int group = m_ctx.space.group;
    // The list keeps its smallest-first order and is walked once: a row
    // passed over (deleted here, or its folder still without a number) waits
    // in its staging table for the next cycle instead of being looked at
    // again for every file sent.
    while (m_nNextRow < vec_AddFile_CtoS.size()) {
        // The index moves on before the row is judged, so neither a skipped nor a sent row is
        // looked at twice.
        CtoS_NewFileRow& r = vec_AddFile_CtoS[m_nNextRow++];
        // A file deleted here before it went up has nothing to send.
        if (r.c_status != 1)
            continue;
        if (r.c_pid.contains(kTempDirIdMark)) {
            // Its folder may have been numbered in this pass.
            QString parent;
            // When the lookup fails, the row keeps its temporary parent and the second check
            // passes it over, so a temporary id is never sent as the parent.
            if (m_ctx.store.files().Select_TSyncFiles_c_pid_By_file_id(parent, r.file_id, user, group))
                r.c_pid = parent;
            if (r.c_pid.contains(kTempDirIdMark))
                continue;
        }
        // Set before the request goes out: UploadDone recognises the report by this id and checks
        // the chain with this generation.
        m_strUploadFileId = r.file_id;
        m_nUploadGeneration = m_ctx.chain.Generation();
        // The 0 stands where a changed file passes its s_version; a new file has none yet.
        m_requests.HttpGetUploadUrl(m_uploads.UploadRecordOf(true, r.file_id, r.c_pid, r.c_name, r.file_size,
                                                             r.c_version, 0, r.c_last_modify_time, r.c_sn),
                                    Replies());
        return;
    }
    m_next.Sync3CtoS_3(user, group);
}

SyncRequestChannel::ReplyHandler GroupCtoSNewFiles::Replies()
{
    const int generation = m_ctx.chain.Generation();
    return [this, generation](const Sync_HttpInfo& info, const QString& body, QString& errorText) {
        const int result = m_uploads.Handle_UploadUrl(body, errorText, info.m_UploadInfo);
        // The upload is still to come, and its report steps the chain. Stepping here too would ask
        // for a second file and overwrite the remembered id.
        if (result == Reply_Success)
            return result;
        if (result != Reply_Conflict && result != Reply_TokenExpired)
            qCDebug(lcGroupCtoS) << "11.22 上传文件错误 ，可能过期 ，可能其它原因";
        if (m_ctx.chain.Continues(generation, result)) {
            qCDebug(lcGroupCtoS) << "9.17 进入 CtoS_2_two";
            Sync3CtoS_2_two_Next();
        }
        return result;
    };
}

void GroupCtoSNewFiles::StageAgain(const QString& fileId)
{
    const QString user = m_ctx.space.user;
    const int group = m_ctx.space.group;
    if (m_ctx.store.staging().Exists_TSync_file_tempForClient_CtoS(fileId, user, group))
        return; // read again by the next cycle
    // A new change number gets the file staged again. If none can be had, the record is left
    // untouched instead of taking the NoClientSn marker as its number.
    const int sn = m_ctx.store.serials().NextClientSnOf(user, group);
    if (sn != SyncSerials::NoClientSn)
        bestEffort(m_ctx.store.files().Update_TSyncFiles_Unsent_c_sn(sn, fileId, user, group));
}

void GroupCtoSNewFiles::UploadDone(const UpNewFile_BackInfo& info)
{
    const QString user = m_ctx.space.user;
    const int group = m_ctx.space.group;
    const bool ours = info.m_strFileId == m_strUploadFileId;
    // Generations count up from 0, so -1 matches no chain: a report on another file is still
    // recorded but moves nothing.
    const int generation = ours ? m_nUploadGeneration : -1;
    // Forgotten at once, so a repeated report on the same file cannot step the chain twice.
    if (ours)
        m_strUploadFileId.clear();
    // The number becomes the file's id in the record, so a report without an all-digit number is
    // treated as a failed upload.
    if (info.m_bFailed || !SafeName::isDigits(info.m_strNumber)) {
        qCWarning(lcGroupCtoS) << "new file not uploaded, sent again next cycle:" << info.m_strFileId;
        StageAgain(info.m_strFileId);
    } else {
        const QString served = info.m_strSName.isEmpty() ? info.m_strFileName : info.m_strSName;
        // The number and the service's view in one go with the end of the
        // staging: all or nothing.
        SqlTransaction tx(m_ctx.store.Runner());
        // The staging row is deleted only if the record was written, since && stops at the first
        // failure.
        const bool written =
            m_ctx.store.files().Update_TSyncFiles_UploadedNewFile(info.m_strNumber, info.m_nVersion, 1, info.m_nVersion, 2,
                                                                  info.m_strFileName, info.m_strParentNumber,
                                                                  info.m_strFileId, user, group)
            && m_ctx.store.staging().Delete_TSync_file_tempForClient_CtoS_By_file_id(info.m_strFileId, user, group);
        // If no transaction could be opened, the statements ran without one and their own result
        // decides; otherwise the commit must succeed too.
        const bool recorded = tx.isActive() ? (written && tx.commit()) : written;
        if (!recorded) {
            qCWarning(lcGroupCtoS) << "uploaded file not recorded, its staging stays:" << info.m_strFileId;
        } else {
            listItemMes item;
            item.m_strFileName = info.m_strFileName;
            item.m_strDirPath = info.m_strDirPath;
            item.m_nChangeType = List_UploadNew;
            // The record now goes by the service's number, so the list row carries that and not
            // the id the file was uploaded under.
            item.m_strFileId = info.m_strNumber;
            if (m_ctx.queueRow)
                m_ctx.queueRow(item);
            if (!GroupCtoSRequests::SameName(info.m_strFileName, served))
                m_requests.TakeOverServiceName(false, info.m_strNumber, info.m_strParentNumber, info.m_strFileName,
                                               served);
        }
    }
    // Reached after a success, a failed upload and a failed recording alike, so one bad file does
    // not stop the rest. Reply_Success is passed to leave the decision to the generation and the
    // running flag.
    if (m_ctx.chain.Continues(generation, Reply_Success))
        Sync3CtoS_2_two_Next();
}
