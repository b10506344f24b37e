// Changed files: the third step of the client-to-server pass. It carries to
// the service the staged changes of files the service already knows, one
// request at a time; the reply of a rename, move or delete, or the end of a
// content upload, runs the next step. Every step scans the rows from the
// front in a fixed order and acts on the first row that qualifies:
//   deletions, then renames, moves, moves with a new name, and last new
//   content,
// so a file renamed and edited is renamed first and uploaded later in the
// same pass. A row stays in the list after its rename or move (its content
// may still have to go up) and leaves it with a deletion or an upload.
//
// The end of a content upload of a known file, as the upload worker reports
// it: the new version and digests are recorded and the changed-files step
// goes on. A failure is never taken for a success: it is written to the
// upload failure table, and the edit is sent again by a later cycle while
// the file is still there.

#include "sync/personal/CtoSChangedFiles.h"

#include "core/UserLogText.h"
#include "store/BestEffort.h"
#include "store/CheckedByTransaction.h"
#include "store/SqlTransaction.h"
#include "sync/common/SyncSpace.h"
#include "sync/personal/CtoSNewFiles.h"
#include "sync/personal/CtoSRequests.h"
#include "sync/personal/CtoSUploads.h"
#include "sync/personal/MySyncThread.h"
#include "sync/personal/PersonalSyncStore.h"

#include <QDateTime>
#include <QDebug>
#include <QFileInfo>

namespace {

const QString kTempFileId = QStringLiteral("client_temp_FileId");
const QString kTempDirId = QStringLiteral("client_temp_DirId");

} // namespace

CtoSChangedFiles::CtoSChangedFiles(PersonalSyncStore& store, const SyncSpace& space, CtoSRequests& requests,
                                   CtoSUploads& uploads, CtoSNewFiles& next, MySyncThread& engine)
    : m_store(store), m_space(space), m_requests(requests), m_uploads(uploads), m_next(next), m_engine(engine)
{
}

void CtoSChangedFiles::Sync3CtoS_2_one(const QString& userNum, int groupNum)
{
    m_engine.SetCtoSStatus(QStringLiteral("同步 Step3    3CtoS_2_one  "));
    vec_EditFile_CtoS.clear();
    // A failed read leaves the list empty: the rows stay staged for the
    // next cycle and the pass goes on.
    if (!m_store.upload().Load_CtoS_EditFiles(vec_EditFile_CtoS, userNum, groupNum))
        qCWarning(lcPersonalSync) << "changed files not read, kept for the next cycle";
    Sync3CtoS_2_one_Next();
}

void CtoSChangedFiles::Sync3CtoS_2_one_Next()
{
    if (SendEditDelete() || SendEditRename() || SendEditMove() || SendEditMoveRename() || SendEditContent())
        return;
    FinishEditFiles();
}

bool CtoSChangedFiles::EditRowWaits(const CtoS_EditFileRow& r, bool parentMatters) const
{
    return r.file_id.contains(kTempFileId) || (parentMatters && r.c_pid.contains(kTempDirId));
}

bool CtoSChangedFiles::SendEditDelete()
{
    for (int i = 0; i < vec_EditFile_CtoS.size(); ++i) {
        const CtoS_EditFileRow r = vec_EditFile_CtoS.at(i);
        if (EditRowWaits(r, false) || r.c_status != 2 || r.s_status != 1)
            continue;
        Sync_FileOpInfo op(m_space.root);
        op.m_strAction = QStringLiteral("delete");
        op.m_strItemNumber = r.file_id;
        op.m_nKind = 0;
        op.m_strName = r.c_name;
        op.m_strParent = r.c_pid;
        vec_EditFile_CtoS.remove(i);
        m_requests.HttpMoveDelete(op, Replies());
        return true;
    }
    return false;
}

CtoS_EditFileRow* CtoSChangedFiles::NextEditRelocation(bool renamed, bool moved)
{
    // A row whose request went out, or whose rename or move the service
    // has confirmed already (s_pid emptied), is not sent again.
    for (CtoS_EditFileRow& r : vec_EditFile_CtoS) {
        if (EditRowWaits(r, true) || r.requestSent || r.s_pid.isEmpty())
            continue;
        if ((r.s_name != r.c_name) == renamed && (r.s_pid != r.c_pid) == moved) {
            r.requestSent = true;
            return &r;
        }
    }
    return nullptr;
}

bool CtoSChangedFiles::SendEditRename()
{
    const CtoS_EditFileRow* r = NextEditRelocation(true, false);
    if (!r)
        return false;
    Sync_RenameInfo info;
    info.m_strName = r->c_name;
    info.m_strNumber = r->file_id;
    info.m_nKind = 0;
    info.m_strParent = r->c_pid;
    if (!m_requests.HttpRename(info, Replies()))
        Sync3CtoS_2_one_Next();
    return true;
}

bool CtoSChangedFiles::SendEditMove()
{
    const CtoS_EditFileRow* r = NextEditRelocation(false, true);
    if (!r)
        return false;
    Sync_FileOpInfo op(m_space.root);
    op.m_strAction = QStringLiteral("move");
    op.m_strTargetNumber = r->c_pid;
    op.m_strItemNumber = r->file_id;
    op.m_nKind = 0;
    op.m_strName = r->c_name;
    op.m_strOldParent = r->s_pid;
    m_requests.HttpMoveDelete(op, Replies());
    return true;
}

bool CtoSChangedFiles::SendEditMoveRename()
{
    const CtoS_EditFileRow* r = NextEditRelocation(true, true);
    if (!r)
        return false;
    Sync_MoveRenameInfo op;
    op.m_nKind = 0;
    op.m_nGroupNum = m_space.group;
    op.m_strAction = QStringLiteral("move_rename_file");
    op.m_strTarget = r->c_pid;
    op.m_strDiskType = QStringLiteral("cloud");
    op.m_strItemNumber = r->file_id;
    op.m_strTypeWord = QStringLiteral("file");
    op.m_strNewName = r->c_name;
    if (!m_requests.HttpMoveRename(op, Replies()))
        Sync3CtoS_2_one_Next();
    return true;
}

bool CtoSChangedFiles::DropEditIfVanished(const QString& fileId, const QString& parentId, const QString& name)
{
    QString path;
    // A file whose folder has no stored path cannot be looked at here; its
    // upload reports the failure.
    if (!m_store.folderMap().Get_File_LocalPath(path, parentId, name, m_space.user, m_space.group) || QFileInfo(path).isFile())
        return false;
    // Nothing is left to send, and retrying would fail every cycle. A
    // staged deletion of the file still goes out.
    qCDebug(lcPersonalSync) << "edited file no longer there, its upload is dropped:" << fileId;
    // A staging row left behind is looked at again next cycle.
    bestEffort(m_store.staging().Delete_TSync_file_tempForClient_CtoS_Present_By_file_id(fileId, m_space.user,
                                                                                          m_space.group));
    return true;
}

bool CtoSChangedFiles::SendEditContent()
{
    for (int i = 0; i < vec_EditFile_CtoS.size();) {
        const CtoS_EditFileRow& first = vec_EditFile_CtoS.at(i);
        if (EditRowWaits(first, true) || first.c_edit != 1) {
            ++i;
            continue;
        }
        // A file staged in several cycles goes up once, as last staged.
        const QString fileId = first.file_id;
        CtoS_EditFileRow r = first;
        for (int j = vec_EditFile_CtoS.size() - 1; j > i; --j) {
            const CtoS_EditFileRow& later = vec_EditFile_CtoS.at(j);
            if (later.file_id == fileId && later.c_edit == 1 && !EditRowWaits(later, true)) {
                r = later;
                break;
            }
        }
        for (int j = vec_EditFile_CtoS.size() - 1; j >= i; --j) {
            if (vec_EditFile_CtoS.at(j).file_id == fileId && vec_EditFile_CtoS.at(j).c_edit == 1)
                vec_EditFile_CtoS.remove(j);
        }
        if (DropEditIfVanished(fileId, r.c_pid, r.c_name))
            continue;
        m_strEditUploadFileId = r.file_id;
        m_nEditUploadSn = r.c_sn;
        m_uploads.HttpGetUploadUrl(m_uploads.UploadRecordOf(r, false), Replies());
        return true;
    }
    return false;
}

void CtoSChangedFiles::FinishEditFiles()
{
    const QString user = m_space.user;
    const int group = m_space.group;
    // Rows whose rename or move the service confirmed while their content
    // still waited: the content that did not go up in this pass is staged
    // again from the file's record instead of being forgotten.
    // When that fails the rows stay and their content goes up next cycle.
    const QStringList waiting = m_store.staging().Select_TSync_file_tempForClient_CtoS_file_id_Empty_s_pid(user, group);
    bool restaged = true;
    for (const QString& fileId : waiting)
        restaged = RestageUnsent(fileId) && restaged;
    // Rows left behind by a failed statement are cleared by the next cycle's pass.
    if (restaged)
        bestEffort(m_store.staging().Delete_TSync_file_tempForClient_CtoS_By_s_pid(QString(), user, group));
    // A row staged as the file already stands on the service (an echo of
    // the engine's own work) sends nothing: left staged, it would keep the
    // client from ever counting as in step.
    bestEffort(m_store.staging().Delete_TSync_file_tempForClient_CtoS_NothingToSend(user, group));
    m_next.Sync3CtoS_2_two(user, group);
}

bool CtoSChangedFiles::RestageUnsent(const QString& fileId)
{
    const QString user = m_space.user;
    const int group = m_space.group;
    bool unsent = false;
    if (!m_store.files().Select_TSyncFiles_Unsent(unsent, fileId, user, group))
        return false;
    if (!unsent)
        return true;
    const int sn = m_store.serials().NextClientSn();
    return sn != PersonalSyncStore::NoClientSn && m_store.files().Update_TSyncFiles_Unsent_c_sn(sn, fileId, user, group);
}

void CtoSChangedFiles::RetryEditLater(const QString& fileId, const QString& parentId, const QString& name)
{
    if (DropEditIfVanished(fileId, parentId, name))
        return;
    // The worker may have removed the staged row already; the record
    // stages the edit again, once. Otherwise the staged row, if any, stays.
    if (RestageUnsent(fileId))
        // A staging row left behind is taken again next cycle.
        bestEffort(m_store.staging().Delete_TSync_file_tempForClient_CtoS_By_file_id(fileId, m_space.user, m_space.group));
}

void CtoSChangedFiles::UploadDone(const UpEditFile_BackInfo& info)
{
    const QString fileId = info.m_strFileId.isEmpty() ? m_strEditUploadFileId : info.m_strFileId;
    const bool current = !fileId.isEmpty() && fileId == m_strEditUploadFileId;
    const int sentSn = m_nEditUploadSn;
    if (current) {
        m_strEditUploadFileId.clear();
        m_nEditUploadSn = 0;
    }

    if (info.m_bFailed) {
        // The failure list is shown to the user only.
        bestEffort(m_store.upload().Insert_TSyncUpFileFailRecord(info.m_strUserNum, info.m_nGroupNum, 12, info.m_strDirPath,
                                             QDateTime::currentDateTime().toString(
                                                 QStringLiteral("yyyy.MM.dd hh:mm:ss.zzz ddd"))));
        qCDebug(lcPersonalSync) << "1.5 上传编辑出错,继续下一个";
        qCWarning(lcPersonalSync).noquote() << UserLogText::UploadNotDone(info.m_strDirPath, info.m_strFileName);
        if (!fileId.isEmpty())
            RetryEditLater(fileId, info.m_strParentNumber, info.m_strFileName);
    } else {
        qCDebug(lcPersonalSync) << "9.18 version: " << info.m_nVersion;
        const QString user = info.m_strUserNum;
        const int group = info.m_nGroupNum;
        // The new version, the end of the edit and of its staging are one
        // transaction: when a statement fails the record and the staged row
        // stay as they were and the content goes up again next cycle.
        SqlTransaction tx(m_store.Runner());
        if (tx.isActive()) {
            checkedByTransaction(m_store.files().Update_TSyncFiles_Versions(
                info.m_nVersion, info.m_nVersion, info.m_strMd5, info.m_strBackHash, fileId, user, group));
            // The content that went up is no local edit any more, unless the
            // file changed again meanwhile (a new change number).
            if (current)
                checkedByTransaction(m_store.files().Update_TSyncFiles_c_edit_Uploaded(fileId, sentSn, user, group));
            checkedByTransaction(m_store.staging().Delete_TSync_file_tempForClient_CtoS_By_file_id(fileId, user, group));
            // A rename or move of the file the service refused in this pass
            // is sent again by the next one.
            checkedByTransaction(RestageUnsent(fileId));
        }
        if (!tx.commitIfAllSucceeded())
            qCWarning(lcPersonalSync) << "an uploaded edit not recorded, sent again next cycle:" << fileId;
        listItemMes item;
        item.m_strFileName = info.m_strFileName;
        item.m_strDirPath = info.m_strDirPath;
        item.m_nChangeType = List_UploadEdit;
        item.m_strFileId = fileId;
        m_engine.Parts().ListRows().QueueListItemMes(item);
        qCInfo(lcPersonalSync).noquote() << UserLogText::Sent(item);
    }

    // A completion that arrives after its cycle was stopped moves nothing on.
    if (!m_engine.IsCycleRunning()) {
        qCDebug(lcPersonalSync) << "no cycle running: the changed files wait for the next one";
        return;
    }
    Sync3CtoS_2_one_Next();
}

int CtoSChangedFiles::Reply(const Sync_HttpInfo& info, const QString& body, QString& errorText)
{
    int result = Reply_OtherFailure;
    if (info.m_nHttpType == HT_Upload_Url) {
        result = m_uploads.Handle_UploadUrl(body, errorText, info.m_UploadInfo);
        // An upload under way goes on with the uploader's completion.
        if (result == Reply_Success || result == Reply_TokenExpired)
            return result;
        m_uploads.AfterUploadRefused(info.m_UploadInfo, result);
    } else {
        result = m_requests.HandleRelocation(info, body, errorText);
        // An expired token stops the pass: the reply of the request sent
        // again after the refresh continues it, once.
        if (result == Reply_TokenExpired)
            return result;
    }
    Sync3CtoS_2_one_Next();
    return result;
}

SyncRequestChannel::ReplyHandler CtoSChangedFiles::Replies()
{
    return [this](const Sync_HttpInfo& info, const QString& body, QString& errorText) {
        return Reply(info, body, errorText);
    };
}
