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

#include "sync/personal/MySyncThread.h"

#include <QDebug>
#include <QFileInfo>

namespace {

const QString kTempFileId = QStringLiteral("client_temp_FileId");
const QString kTempDirId = QStringLiteral("client_temp_DirId");

} // namespace

void MySyncThread::Sync3CtoS_2_one(const QString& userNum, int groupNum)
{
    SetCtoSStatus(QStringLiteral("同步 Step3    3CtoS_2_one  "));
    vec_EditFile_CtoS.clear();
    // A failed read leaves the list empty: the rows stay staged for the
    // next cycle and the pass goes on.
    if (!m_store.upload().Load_CtoS_EditFiles(vec_EditFile_CtoS, userNum, groupNum))
        qCWarning(lcPersonalSync) << "changed files not read, kept for the next cycle";
    Sync3CtoS_2_one_Next();
}

void MySyncThread::Sync3CtoS_2_one_Next()
{
    if (SendEditDelete() || SendEditRename() || SendEditMove() || SendEditMoveRename() || SendEditContent())
        return;
    FinishEditFiles();
}

bool MySyncThread::EditRowWaits(const CtoS_EditFileRow& r, bool parentMatters) const
{
    return r.file_id.contains(kTempFileId) || (parentMatters && r.c_pid.contains(kTempDirId));
}

bool MySyncThread::SendEditDelete()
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
        HttpMoveDelete(op);
        return true;
    }
    return false;
}

CtoS_EditFileRow* MySyncThread::NextEditRelocation(bool renamed, bool moved)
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

bool MySyncThread::SendEditRename()
{
    const CtoS_EditFileRow* r = NextEditRelocation(true, false);
    if (!r)
        return false;
    Sync_RenameInfo info;
    info.m_strName = r->c_name;
    info.m_strNumber = r->file_id;
    info.m_nKind = 0;
    info.m_strParent = r->c_pid;
    HttpRename(info);
    return true;
}

bool MySyncThread::SendEditMove()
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
    HttpMoveDelete(op);
    return true;
}

bool MySyncThread::SendEditMoveRename()
{
    const CtoS_EditFileRow* r = NextEditRelocation(true, true);
    if (!r)
        return false;
    Sync_MoveRenameInfo op;
    op.m_nKind = 0;
    op.m_nGroupNum = CtoSGroup();
    op.m_strAction = QStringLiteral("move_rename_file");
    op.m_strTarget = r->c_pid;
    op.m_strDiskType = QStringLiteral("cloud");
    op.m_strItemNumber = r->file_id;
    op.m_strTypeWord = QStringLiteral("file");
    op.m_strNewName = r->c_name;
    HttpMoveRename(op);
    return true;
}

bool MySyncThread::DropEditIfVanished(const QString& fileId, const QString& parentId, const QString& name)
{
    QString path;
    // A file whose folder has no stored path cannot be looked at here; its
    // upload reports the failure.
    if (!m_store.folderMap().Get_File_LocalPath(path, parentId, name, CtoSUser(), CtoSGroup()) || QFileInfo(path).isFile())
        return false;
    // Nothing is left to send, and retrying would fail every cycle. A
    // staged deletion of the file still goes out.
    qCDebug(lcPersonalSync) << "edited file no longer there, its upload is dropped:" << fileId;
    m_store.staging().Delete_TSync_file_tempForClient_CtoS_Present_By_file_id(fileId, CtoSUser(), CtoSGroup());
    return true;
}

bool MySyncThread::SendEditContent()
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
        HttpGetUploadUrl(UploadRecordOf(r, false));
        return true;
    }
    return false;
}

void MySyncThread::FinishEditFiles()
{
    const QString user = CtoSUser();
    const int group = CtoSGroup();
    // Rows whose rename or move the service confirmed while their content
    // still waited: the content that did not go up in this pass is staged
    // again from the file's record instead of being forgotten.
    // When that fails the rows stay and their content goes up next cycle.
    const QStringList waiting = m_store.staging().Select_TSync_file_tempForClient_CtoS_file_id_Empty_s_pid(user, group);
    bool restaged = true;
    for (const QString& fileId : waiting)
        restaged = RestageUnsent(fileId) && restaged;
    if (restaged)
        m_store.staging().Delete_TSync_file_tempForClient_CtoS_By_s_pid(QString(), user, group);
    // A row staged as the file already stands on the service (an echo of
    // the engine's own work) sends nothing: left staged, it would keep the
    // client from ever counting as in step.
    m_store.staging().Delete_TSync_file_tempForClient_CtoS_NothingToSend(user, group);
    Sync3CtoS_2_two(user, group);
}
