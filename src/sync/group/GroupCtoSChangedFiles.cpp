#include "sync/group/GroupCtoSChangedFiles.h"

#include "store/BestEffort.h"
#include "store/CheckedByTransaction.h"
#include "store/SqlTransaction.h"
#include "sync/common/SyncSpace.h"
#include "sync/group/GroupCtoSChain.h"
#include "sync/group/GroupCtoSContext.h"
#include "sync/group/GroupCtoSNewFiles.h"
#include "sync/group/GroupCtoSRequests.h"
#include "sync/group/GroupCtoSScan.h"
#include "sync/group/GroupCtoSUploads.h"
#include "sync/group/GroupSyncStore.h"

#include <QDebug>

GroupCtoSChangedFiles::GroupCtoSChangedFiles(GroupCtoSContext& context, GroupCtoSRequests& requests,
                                             GroupCtoSUploads& uploads, GroupCtoSNewFiles& next)
    : m_ctx(context), m_requests(requests), m_uploads(uploads), m_next(next)
{
}

void GroupCtoSChangedFiles::Sync3CtoS_2_one(const QString& userNum, int groupNum)
{
    vec_ChangeFile_CtoS.clear();
    m_ctx.setStatus(QStringLiteral("同步 Step3    3CtoS_2_one  "));
    if (!m_ctx.store.upload().Load_CtoS_EditFiles(vec_ChangeFile_CtoS, userNum, groupNum))
        qCWarning(lcGroupCtoS) << "Database Error  11.16";
    Sync3CtoS_2_one_Next();
}

void GroupCtoSChangedFiles::Sync3CtoS_2_one_Next()
{
    const QString user = m_ctx.space.user;
    const int group = m_ctx.space.group;
    const CtoSNextRequest next = GroupCtoSScan::NextChangedFile(vec_ChangeFile_CtoS);
    if (next.kind == CtoSRequestKind::None) {
        // Renames and moves confirmed while the content was still due.
        bestEffort(m_ctx.store.staging().Delete_TSync_file_tempForClient_CtoS_By_s_pid(QString(), user, group));
        // A row staged as the file already stands on the service (the
        // engine's own download after a conflict copy, or an edit that made
        // the service's content) sends nothing: left staged, the group would
        // never count as in step.
        bestEffort(m_ctx.store.staging().Delete_TSync_file_tempForClient_CtoS_NothingToSend(user, group));
        m_next.Sync3CtoS_2_two(user, group);
        return;
    }
    // A deletion or an upload ends the row's part in this pass; after a
    // rename or move it stays listed for its content, marked as sent.
    CtoS_EditFileRow& listed = vec_ChangeFile_CtoS[next.index];
    listed.requestSent = true;
    const CtoS_EditFileRow r = listed;
    if (next.kind == CtoSRequestKind::Delete || next.kind == CtoSRequestKind::Content)
        vec_ChangeFile_CtoS.removeAt(next.index);
    switch (next.kind) {
    case CtoSRequestKind::Delete: {
        Sync_FileOpInfo info(m_ctx.space.root);
        info.m_strAction = QStringLiteral("delete");
        info.m_strItemNumber = r.file_id;
        info.m_nKind = 0;
        info.m_strName = r.c_name;
        info.m_strParent = r.c_pid;
        m_requests.HttpMoveDelete(info, Replies());
        break;
    }
    case CtoSRequestKind::Rename: {
        Sync_RenameInfo info;
        info.m_strName = r.c_name;
        info.m_strNumber = r.file_id;
        info.m_nKind = 0;
        info.m_strParent = r.c_pid;
        m_requests.HttpRename(info, Replies());
        break;
    }
    case CtoSRequestKind::Move: {
        Sync_FileOpInfo info(m_ctx.space.root);
        info.m_strAction = QStringLiteral("move");
        info.m_strTargetNumber = r.c_pid;
        info.m_strItemNumber = r.file_id;
        info.m_nKind = 0;
        info.m_strName = r.c_name;
        info.m_strOldParent = r.s_pid;
        m_requests.HttpMoveDelete(info, Replies());
        break;
    }
    case CtoSRequestKind::MoveRename: {
        Sync_MoveRenameInfo info;
        info.m_nKind = 0;
        info.m_nGroupNum = group;
        info.m_strAction = QStringLiteral("move_rename_file");
        info.m_strTarget = r.c_pid;
        info.m_strItemNumber = r.file_id;
        info.m_strTypeWord = QStringLiteral("file");
        info.m_strNewName = r.c_name;
        m_requests.HttpMoveRename(info, Replies());
        break;
    }
    default:
        m_strUploadFileId = r.file_id;
        m_nUploadSn = r.c_sn;
        m_nUploadGeneration = m_ctx.chain.Generation();
        m_requests.HttpGetUploadUrl(m_uploads.UploadRecordOf(false, r.file_id, r.c_pid, r.c_name, r.file_size, r.c_version,
                                                             r.s_version, r.c_last_modify_time, r.c_sn),
                                    Replies());
        break;
    }
}

SyncRequestChannel::ReplyHandler GroupCtoSChangedFiles::Replies()
{
    const int generation = m_ctx.chain.Generation();
    return [this, generation](const Sync_HttpInfo& info, const QString& body, QString& errorText) {
        if (info.m_nHttpType != HT_Upload_Url) {
            const int result = m_requests.HandleRelocation(info, body, errorText);
            if (m_ctx.chain.Continues(generation, result))
                Sync3CtoS_2_one_Next();
            return result;
        }
        const int result = m_uploads.Handle_UploadUrl(body, errorText, info.m_UploadInfo);
        // A granted upload goes on with the uploader's report; an expired
        // token with the reply of the request sent again.
        if (result == Reply_Success)
            return result;
        if (result != Reply_Conflict && result != Reply_TokenExpired)
            qCDebug(lcGroupCtoS) << "11.22 上传文件错误 ，可能过期 ，可能其它原因";
        if (m_ctx.chain.Continues(generation, result))
            Sync3CtoS_2_one_Next();
        return result;
    };
}

void GroupCtoSChangedFiles::UploadDone(const UpEditFile_BackInfo& info)
{
    const QString user = m_ctx.space.user;
    const int group = m_ctx.space.group;
    const bool ours = info.m_strFileId == m_strUploadFileId;
    const int generation = ours ? m_nUploadGeneration : -1;
    const int sn = ours ? m_nUploadSn : 0;
    if (ours)
        m_strUploadFileId.clear();
    if (info.m_bFailed) {
        // Not uploaded: the record keeps its edit, and when the uploader
        // dropped the staging a new change number stages it again.
        qCWarning(lcGroupCtoS) << "edited file not uploaded, sent again next cycle:" << info.m_strFileId;
        if (!m_ctx.store.staging().Exists_TSync_file_tempForClient_CtoS(info.m_strFileId, user, group)) {
            const int next = m_ctx.store.serials().NextClientSnOf(user, group);
            if (next != SyncSerials::NoClientSn)
                bestEffort(m_ctx.store.files().Update_TSyncFiles_Unsent_c_sn(next, info.m_strFileId, user, group));
        }
    } else {
        qCDebug(lcGroupCtoS) << "9.18 version: " << info.m_nVersion;
        // The new version, the end of the edit and of its staging together:
        // when a statement fails the record and the staged row stay as they
        // were and the content goes up again next cycle.
        SqlTransaction tx(m_ctx.store.Runner());
        if (tx.isActive()) {
            checkedByTransaction(m_ctx.store.files().Update_TSyncFiles_Versions(info.m_nVersion, info.m_nVersion,
                                                                                info.m_strFileId, user, group));
            // The content is in step, unless it was edited again since.
            checkedByTransaction(m_ctx.store.files().Update_TSyncFiles_c_edit_Uploaded(info.m_strFileId, sn, user, group));
            checkedByTransaction(
                m_ctx.store.staging().Delete_TSync_file_tempForClient_CtoS_By_file_id(info.m_strFileId, user, group));
        }
        if (!tx.commitIfAllSucceeded())
            qCWarning(lcGroupCtoS) << "uploaded edit not recorded, sent again next cycle:" << info.m_strFileId;
        listItemMes item;
        item.m_strFileName = info.m_strFileName;
        item.m_strDirPath = info.m_strDirPath;
        item.m_nChangeType = List_UploadEdit;
        item.m_strFileId = info.m_strFileId;
        if (m_ctx.queueRow)
            m_ctx.queueRow(item);
    }
    if (m_ctx.chain.Continues(generation, Reply_Success))
        Sync3CtoS_2_one_Next();
}
