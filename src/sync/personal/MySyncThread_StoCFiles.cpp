// Server-to-client file passes: files this client knows (moved, renamed,
// changed or deleted on the service) and files new to it.
//
// A local copy that may hold work not yet uploaded is never overwritten or
// removed: a local edit (recorded, or seen now as a size or time that differs
// from the record) goes to the conflict folder before the server version is
// asked for, and a server deletion of such a file puts it there as well.
// Nothing is deleted outright; records change only after the disk did.

#include "sync/personal/MySyncThread.h"
#include "core/UserLogText.h"

#include "core/RandInt.h"
#include "core/ZelFileUtil.h"
#include "platform/FileMover.h"
#include "store/SyncStoreRules.h"
#include "sync/personal/MySyncThread_StoCRules.h"

#include <QDateTime>
#include <QDebug>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using StoCRules::FileAction;
using StoCRules::JoinPath;

namespace {

// On failure this logs the error text and both paths, and the caller still has to decide what to
// keep. A false return must stop the caller from recording the new place.
bool moveItem(const QString& from, const QString& to)
{
    QString error;
    if (FileMover::movePath(from, to, &error))
        return true;
    qCDebug(lcPersonalSync) << "移动文件失败:" << from << to << error;
    return false;
}

} // namespace

// False does not prove the file is unchanged: a missing path, a folder or a recorded time of 0 or
// less gives false too. A negative recorded size skips the size half and leaves the time to
// decide. With size 100 and time 1700000000 on record, a 100-byte file stamped 1700000001 counts
// as edited.
bool MySyncThread::LocalFileDiffersFromRecord(const QString& localPath, qint64 recordedSize, int recordedTime)
{
    // Only a record that was taken from the local file itself (it has the
    // file's time) is compared; then a different size or time is an edit.
    const QFileInfo info(localPath);
    if (!info.isFile() || recordedTime <= 0)
        return false;
    return (recordedSize >= 0 && info.size() != recordedSize)
           || info.lastModified().toSecsSinceEpoch() != recordedTime;
}

// Call this after the disk step has succeeded, with the name the file really has there, which may
// be a temporary one. The same item feeds the list and the user log, so both tell the same story.
void MySyncThread::QueueStoCListRow(const QString& name, const QString& folder, int kind, const QString& fileId)
{
    listItemMes item;
    item.m_strFileName = name;
    item.m_strDirPath = folder;
    item.m_nChangeType = kind;
    item.m_strFileId = fileId;
    QueueListItemMes(item);
    qCInfo(lcPersonalSync).noquote() << UserLogText::Received(item);
}

// True means the local path has been vacated and the caller may fetch a new version or drop the
// record. On false the file is still where it was, so callers must keep the staging row for
// another try.
bool MySyncThread::MoveToConflictFolder(const QString& localPath, const QString& name, const QString& fileId)
{
    const QString conflict = StoCConflictDir();
    if (conflict.isEmpty())
        return false;
    if (!QFileInfo(conflict).isDir())
        Make_Dir_Path(conflict);
    // The folder is looked at again because the result of Make_Dir_Path is not used. Without a
    // folder the method leaves before any mark is written.
    if (!QFileInfo(conflict).isDir()) {
        qCDebug(lcPersonalSync) << "11.19  移动冲突文件夹出错222" << "冲突文件夹无法创建:" << conflict;
        return false;
    }
    const QString target = LocalPaths::UniqueLocalName(JoinPath(conflict, name));
    // The mark 11 is written before the file moves and becomes 10 if the move fails. Failing to
    // write it is logged but does not hold up the move, since keeping the edited copy apart
    // matters more than the mark.
    if (!m_store.Update_TSyncFiles_c_edit_down(11, fileId, StoCUser(), StoCGroup()))
        qCDebug(lcPersonalSync) << "11.22 update TSyncFiles c_edit_down  失败 比较严重  098763" << " fileID: " << fileId;
    if (!moveItem(localPath, target)) {
        qCDebug(lcPersonalSync) << "11.19  移动冲突文件夹出错222";
        m_store.Update_TSyncFiles_c_edit_down(10, fileId, StoCUser(), StoCGroup());
        return false;
    }
    qCDebug(lcPersonalSync) << "11.19 fileNewPath :" << target;
    qCInfo(lcPersonalSync).noquote() << UserLogText::ConflictCopy(localPath, target);
    return true;
}

// ---- download-address requests ------------------------------------------------

void MySyncThread::HttpGetDownUrl_NewFile(const QString& fileId, const StoC_NewFileRow& row)
{
    const QJsonObject body{ { QStringLiteral("files_list"), QJsonArray{ fileId } },
                            { QStringLiteral("keep_right"), 1 } };
    Sync_HttpInfo info = Channel().NewHttpInfo(HT_DownUrl_NewFile, QStringLiteral("/api/v2/download_new"),
                                     QString::fromUtf8(QJsonDocument(body).toJson(QJsonDocument::Compact)));
    // The row travels inside the request, because the caller's own row is a loop variable that is
    // gone when the reply arrives. The callback therefore reads it from sent and captures nothing
    // but this.
    info.m_NewFileRow = row;
    // IsSyncSettled looks for kinds 1 and 2 among the pending requests, so the label does not say
    // "all synced" while this one is out.
    info.m_nDownRequestKind = 1;
    Channel().SendHttp(info, [this](const Sync_HttpInfo& sent, const QString& reply, QString& errorText) {
        const StoC_NewFileRow& r = sent.m_NewFileRow;
        // The handler sets this through a reference. While it stays false the staging row
        // survives, and the next cycle can ask again.
        bool dropRow = false;
        const int result = m_pDownloads->Handle_DownUrl_NewFile(reply, errorText, r, sent.m_nHttpNum, dropRow);
        if (dropRow)
            // A staging row left behind is taken again next cycle.
            bestEffort(m_store.Delete_TSyncfile_tempStoC_By_f_id(r.f_id, r.user_number, r.group_number));
        return result;
    });
}

void MySyncThread::HttpGetDownUrl_ChangedFile(const QString& fileId, const StoC_FileJoinRow& row)
{
    const QJsonObject body{ { QStringLiteral("files_list"), QJsonArray{ fileId } },
                            { QStringLiteral("keep_right"), 1 } };
    Sync_HttpInfo info = Channel().NewHttpInfo(HT_DownUrl_ChangedFile, QStringLiteral("/api/v2/download_new"),
                                     QString::fromUtf8(QJsonDocument(body).toJson(QJsonDocument::Compact)));
    // The copy is taken here, so in_step_size and in_step_time must be set on the row before this
    // method is called.
    info.m_FileJoinRow = row;
    info.m_nDownRequestKind = 2;
    Channel().SendHttp(info, [this](const Sync_HttpInfo& sent, const QString& reply, QString& errorText) {
        const StoC_FileJoinRow& r = sent.m_FileJoinRow;
        bool dropRow = false;
        const int result = m_pDownloads->Handle_DownUrl_ChangedFile(reply, errorText, r, sent.m_nHttpNum, dropRow);
        if (dropRow)
            // A staging row left behind is taken again next cycle.
            bestEffort(m_store.Delete_TSyncfile_tempStoC_By_f_id(r.f_id, r.user_number, r.group_number));
        return result;
    });
}

// ---- known files ------------------------------------------------------------------

void MySyncThread::SyncStepOne_2_1()
{
    // The inner join picks the staged files that already have a record; SyncStepOne_2_2 takes the
    // rest with NOT EXISTS. StoCBeginPass comes before the first use of StoCUser and StoCGroup,
    // which both the query and the handlers depend on.
    StoCBeginPass(" 同步 StepOne_2_1 ");
    QList<QVariantList> rows;
    // The rows are collected in full before the loop starts, because handling a row may delete it
    // from the staging table. The columns are read by position, so a column added to the SELECT
    // anywhere but at its end shifts the numbers used below.
    if (!StoCReadRows(
            QStringLiteral("SELECT t.f_id, t.name, t.pid, t.path, t.status, f.c_name, f.c_pid, f.c_status, "
                           "f.s_name, f.s_pid, f.s_status, t.version, f.c_version, f.s_version, t.file_size, "
                           "t.hash, f.c_edit, f.c_file_size, f.c_last_modify_time FROM TSyncfile_tempStoC t "
                           "INNER JOIN TSyncFiles f ON f.file_id = t.f_id AND f.user_number = t.user_number AND "
                           "f.group_number = t.group_number WHERE t.user_number = ? AND t.group_number = ? "
                           "ORDER BY t.level ASC, t.file_size ASC, t.id ASC"),
            rows, { StoCUser(), StoCGroup() }))
        return;
    for (const QVariantList& v : qAsConst(rows)) {
        StoC_FileJoinRow r;
        r.type = QStringLiteral("file");
        FillStagedColumns(r, v);
        FillRecordColumns(r, v);
        r.version = v.value(11).toInt();
        r.c_version = v.value(12).toInt();
        r.s_version = v.value(13).toInt();
        r.file_size = v.value(14).toLongLong();
        r.hash = v.value(15).toString();
        r.user_number = StoCUser();
        r.group_number = StoCGroup();
        // Fetched by an earlier cycle's request still under way: handled
        // when it ends, neither asked for nor listed a second time.
        if (m_pDownloads->CycleDownloadUnderWay(r.f_id))
            continue;
        KnownFileStamp stamp;
        stamp.c_edit = v.value(16).toInt();
        // A null size becomes -1 and a null time 0, the values that LocalFileDiffersFromRecord
        // treats as not comparable. A recorded size of 0 stays a real size, that of an empty file.
        stamp.size = v.value(17).isNull() ? -1 : v.value(17).toLongLong();
        stamp.time = v.value(18).isNull() ? 0 : v.value(18).toInt();
        // Drop is the one outcome that removes the staging row here. Keep leaves it for the next
        // cycle, and Requested leaves it to the reply callback, so a lost request loses no work.
        const KnownFileOutcome out = HandleKnownFile(r, stamp);
        if (out == KnownFileOutcome::Drop)
            // A staging row left behind is taken again next cycle.
            bestEffort(m_store.Delete_TSyncfile_tempStoC_By_f_id(r.f_id, StoCUser(), StoCGroup()));
    }
}

MySyncThread::KnownFileOutcome MySyncThread::HandleKnownFile(StoC_FileJoinRow& r, const KnownFileStamp& stamp)
{
    // A server move is applied just when both sides of the record agree on the folder. With s_pid
    // A and c_pid A, a staged pid B moves the file; with c_pid C the client side already differs
    // and the move is left alone. Move, rename and content run in this order, and each step
    // updates r so that the next one builds its path from the new place.
    if (r.pid != r.s_pid && r.status != 2 && r.c_pid == r.s_pid) {
        const KnownFileOutcome out = KnownFileMove(r);
        if (out != KnownFileOutcome::Continue)
            return out;
    }
    // The same rule for names. A file parked under a temporary name has a c_name unlike its
    // s_name, so it is not renamed here again.
    if (r.name != r.s_name && r.status != 2 && r.c_name == r.s_name) {
        const KnownFileOutcome out = KnownFileRename(r);
        if (out != KnownFileOutcome::Continue)
            return out;
    }
    return KnownFileContent(r, stamp);
}

// Continue means the later steps may go on, even if no move was made; Keep ends the handling and
// leaves the staging row for a retry. The record is touched after the disk move, so a failed move
// looks the same to the next cycle.
MySyncThread::KnownFileOutcome MySyncThread::KnownFileMove(StoC_FileJoinRow& r)
{
    SyncFolder_Info target;
    if (!m_store.Select_TSyncFolders_Row(target, r.pid, StoCUser(), StoCGroup())) {
        qCDebug(lcPersonalSync) << "9.28 ---  移动 目标目录查找不到 ";
        return KnownFileOutcome::Continue;
    }
    QString newRel;
    if (!StoCRelPath(r.pid, newRel)) {
        qCDebug(lcPersonalSync) << "3.31 移动文件，找不到目标目录id";
        return KnownFileOutcome::Keep;
    }
    // A folder deleted locally has to be brought back before a file can go into it.
    if (target.c_status == 2 && !RestoreDeletedFolder(r.pid)) {
        qCDebug(lcPersonalSync) << "3.31 恢复失败";
        return KnownFileOutcome::Keep;
    }
    // Read again because the restore may have changed the status, and the move below goes ahead
    // for a folder with c_status 1 only.
    const bool reread = m_store.Select_TSyncFolders_Row(target, r.pid, StoCUser(), StoCGroup());
    bool oldSynced = true;
    bool newSynced = true;
    // If either lookup fails, the selection is not used as a reason to skip, and the file is
    // treated as an ordinary move.
    const bool oldKnown = StoCIsSynced(oldSynced, r.c_pid, 2, false);
    const bool newKnown = StoCIsSynced(newSynced, r.pid, 2, false);
    if (!oldKnown)
        qCDebug(lcPersonalSync) << "10.12 出错 找不到文件  原地址同步信息 ";
    if (!newKnown)
        qCDebug(lcPersonalSync) << "10.12 出错 找不到文件  目标地址同步信息 ";
    if (oldKnown && newKnown) {
        // This changes the row in memory, not the staged one. Status 2 makes HandleKnownFile pass
        // over the rename, and KnownFileContent then decides as for a server deletion, still using
        // the old folder because c_pid is untouched.
        if (oldSynced && !newSynced) {
            // Moved out of the selection: removed locally like a deletion.
            r.status = 2;
            if (!reread)
                qCDebug(lcPersonalSync) << "10.12  移动 目标目录查找不到  68542";
            return KnownFileOutcome::Continue;
        }
        if (!oldSynced) {
            qCDebug(lcPersonalSync) << (newSynced ? "StoC  文件移动  不同步 到 同步  不可能 2222"
                                   : "StoC  文件移动  不同步到 不同步  不可能 11111");
            if (!reread)
                qCDebug(lcPersonalSync) << "10.12  移动 目标目录查找不到  68542";
            return KnownFileOutcome::Continue;
        }
    }
    if (!reread) {
        qCDebug(lcPersonalSync) << "10.12  移动 目标目录查找不到  68542";
        return KnownFileOutcome::Continue;
    }
    if (target.c_status != 1)
        return KnownFileOutcome::Continue;
    QString oldRel;
    if (!StoCRelPath(r.c_pid, oldRel)) {
        qCDebug(lcPersonalSync) << "9.28 待处理1";
        return KnownFileOutcome::Keep;
    }
    const QString source = StoCFull(JoinPath(oldRel, r.c_name));
    QString madeName = r.c_name;
    // With no file at the source there is nothing to move, but the record below still takes the
    // new folder, so the content step looks in the right place.
    if (StoCRules::ExistsAt(source)) {
        // The name can be held by another file's record or by something on disk that has no
        // record, so both are checked. This file's own id does not count as a holder.
        const QString holder = m_store.Select_TSyncFiles_file_id_By_c_name_c_pid_c_status(r.pid, r.c_name, 1,
                                                                                          StoCUser(), StoCGroup());
        if ((!holder.isEmpty() && holder != r.f_id) || StoCRules::ExistsAt(StoCFull(JoinPath(newRel, r.c_name)))) {
            // Parked under a temporary name until the two-step rename pass.
            do {
                // The two draws are joined into one number: 123 and 45 give 123045. The name must
                // be free in the old folder as well as the new one, and the loop draws again until
                // it is.
                madeName = StoCRules::FileMoveTempName(r.c_name, RandInt(100, 999) * 1000 + RandInt(0, 999));
            } while (StoCRules::ExistsAt(StoCFull(JoinPath(oldRel, madeName))) || StoCRules::ExistsAt(StoCFull(JoinPath(newRel, madeName))));
        }
        if (!QFileInfo(StoCFull(newRel)).isDir())
            m_store.EnsureSyncDir(StoCFull(newRel));
        if (!moveItem(source, StoCFull(JoinPath(newRel, madeName)))) {
            qCDebug(lcPersonalSync) << "云端到客户端，处理已有文件， 移动 出错";
            emit sig_Log_From_mySync(QStringLiteral("Error 文件移动失败, 下次再试: ") + source);
            return KnownFileOutcome::Keep;
        }
        Writes().NoteOwnRename(source, StoCFull(JoinPath(newRel, madeName)));
        QueueStoCListRow(madeName, StoCFull(newRel), List_Move, r.f_id);
    } else {
        qCDebug(lcPersonalSync) << "资源管理器没有文件存在";
    }
    // Both sides get the same folder, so the file does not look like a local move still to be
    // sent. The copies in r follow, because the rename and content steps read them.
    m_store.Update_TSyncFiles_c_pid_s_pid(r.pid, r.pid, r.f_id);
    r.c_pid = r.pid;
    r.s_pid = r.pid;
    // The client name alone becomes the temporary one. The pair of real and temporary name is
    // stored before r.c_name is overwritten, since r.c_name still supplies the real name here.
    if (madeName != r.c_name) {
        m_store.Update_TSyncFiles_c_name(madeName, r.f_id, StoCUser(), StoCGroup());
        m_store.Replace_TSync_Temp_FileName_StoC(r.f_id, r.pid, StoredFolderPath(newRel), StoCUser(), StoCGroup(),
                                                 r.c_name, madeName);
        r.c_name = madeName;
    }
    return KnownFileOutcome::Continue;
}

// An unusable server name leaves the file under its old name and lets the content step go on. A
// failed disk rename returns Keep with the record unchanged.
MySyncThread::KnownFileOutcome MySyncThread::KnownFileRename(StoC_FileJoinRow& r)
{
    if (!StoCRules::IsSafeName(r.name)) {
        emit sig_Log_From_mySync(QStringLiteral("Error 文件重命名 名称不能用作本地名称, id name : ") + r.f_id
                                 + QLatin1Char(',') + r.name);
        return KnownFileOutcome::Continue;
    }
    QString rel;
    // The missing path is not acted on yet: in an unselected folder no rename is made and no path
    // is needed, while in a selected one the row has to wait.
    const bool hasRel = StoCRelPath(r.c_pid, rel);
    bool synced = true;
    if (!StoCIsSynced(synced, r.c_pid, 2, false)) {
        qCDebug(lcPersonalSync) << "10.12 未发现文件 同步信息";
        synced = true;
    }
    if (!synced) {
        qCDebug(lcPersonalSync) << "10.12 StoC 存在已有文件 在 不同步中  这是不可能的  36963";
        if (!hasRel)
            qCDebug(lcPersonalSync) << "10.12 未找到   文件 父路径";
        return KnownFileOutcome::Continue;
    }
    if (!hasRel) {
        qCDebug(lcPersonalSync) << "10.12 未找到   文件 父路径";
        return KnownFileOutcome::Keep;
    }
    const QString source = StoCFull(JoinPath(rel, r.c_name));
    const QString holder = m_store.Select_TSyncFiles_file_id_By_c_name_c_pid_c_status(r.c_pid, r.name, 1, StoCUser(),
                                                                                      StoCGroup());
    // Two files swapping the names a.txt and b.txt show why this is needed. The first finds b.txt
    // taken and is parked under a temporary name; the second then finds a.txt free and takes it
    // directly.
    const bool taken = (!holder.isEmpty() && holder != r.f_id) || StoCRules::ExistsAt(StoCFull(JoinPath(rel, r.name)));
    QString madeName = r.name;
    if (taken)
        Paths().FreeTempFileName(r.c_pid, r.name, madeName);
    if (StoCRules::ExistsAt(source)) {
        if (!moveItem(source, StoCFull(JoinPath(rel, madeName)))) {
            qCDebug(lcPersonalSync) << (taken ? "9.28  重命名文件失败1" : "9.28 重命名失败2");
            emit sig_Log_From_mySync(QStringLiteral("Error 文件重命名失败, 下次再试: ") + source);
            return KnownFileOutcome::Keep;
        }
        Writes().NoteOwnRename(source, StoCFull(JoinPath(rel, madeName)));
        QueueStoCListRow(madeName, StoCFull(rel), List_Rename, r.f_id);
    } else {
        qCDebug(lcPersonalSync) << "云端到客户端 ， 要重命名的文件不存在 ";
    }
    // A temporary name stays local: parked, never sent as a rename.
    m_store.Update_TSyncFiles_c_name_s_name(madeName, r.name, r.f_id, StoCUser(), StoCGroup());
    if (taken)
        m_store.Replace_TSync_Temp_FileName_StoC(r.f_id, r.c_pid, StoredFolderPath(rel), StoCUser(), StoCGroup(),
                                                 r.name, madeName);
    // KnownFileContent builds the local path from c_name, so it must be the name now on disk,
    // temporary or not.
    r.c_name = madeName;
    r.s_name = r.name;
    return KnownFileOutcome::Continue;
}

// Facts are gathered first, DecideFile picks the action from them, and the disk, store or network
// is touched after that. By now r holds the results of the move and rename steps.
MySyncThread::KnownFileOutcome MySyncThread::KnownFileContent(StoC_FileJoinRow& r, const KnownFileStamp& stamp)
{
    StoCRules::FileFacts facts;
    facts.versionDiffers = r.version != r.s_version;
    facts.status = r.status;
    facts.s_status = r.s_status;
    facts.c_status = r.c_status;
    QString rel;
    const bool hasRel = StoCRelPath(r.c_pid, rel);
    const QString local = StoCFull(JoinPath(rel, r.c_name));
    // Without a known folder path, local would point into the root and could match a different
    // file, so the disk is compared only when hasRel is true. The recorded edit flag counts either
    // way.
    facts.localEdited = stamp.c_edit == 1 || (hasRel && LocalFileDiffersFromRecord(local, stamp.size, stamp.time));
    if (r.status != 2 && facts.versionDiffers) {
        bool synced = true;
        if (!StoCIsSynced(synced, r.c_pid, 2, false)) {
            qCDebug(lcPersonalSync) << "10.12  -----  未找到 文件  地址 同步信息 ";
            synced = true;
        } else if (!synced) {
            qCDebug(lcPersonalSync) << "10.12 StoC 存在已有文件 在 不同步中  这是不可能的  3623163";
        }
        facts.folderSelected = synced;
    }
    const FileAction action = StoCRules::DecideFile(facts);
    // The two exempt actions touch no local path, so they can finish without one.
    if (!hasRel && action != FileAction::DropRow && action != FileAction::NotSelected) {
        // A folder path that is missing is not the root: wait for it.
        qCDebug(lcPersonalSync) << "9.28 找不到文件的父目录路径, 下次再试:" << r.f_id << r.c_pid;
        return KnownFileOutcome::Keep;
    }
    switch (action) {
    case FileAction::DropRow:
        return KnownFileOutcome::Drop;
    case FileAction::NotSelected:
        qCDebug(lcPersonalSync) << "提示8.9 ";
        return KnownFileOutcome::Drop;
    case FileAction::ConflictDownload:
        // An edit that made the file what the service now holds: nothing
        // to keep apart and nothing to fetch.
        switch (ContentMatch().SettleSameContent(r.f_id, local, { { r.version, r.hash } }, StoCUser(), StoCGroup())) {
        // Recorded means the store now agrees with the service and the row is done. NotRecorded
        // keeps the row so that the match is tried again, and Differs goes on to the conflict
        // copy.
        case SameContent::Recorded:
            return KnownFileOutcome::Drop;
        case SameContent::NotRecorded:
            return KnownFileOutcome::Keep;
        case SameContent::Differs:
            break;
        }
        // The edited copy must be out of the way before the address is requested. If no local file
        // exists, the download is requested straight away.
        if (StoCRules::ExistsAt(local) && !MoveToConflictFolder(local, r.c_name, r.f_id)) {
            // The edited copy stays; nothing is fetched over it.
            emit sig_Log_From_mySync(QStringLiteral("Error 冲突文件无法移到冲突文件夹, 下次再试: ") + local);
            return KnownFileOutcome::Keep;
        }
        HttpGetDownUrl_ChangedFile(r.f_id, r);
        return KnownFileOutcome::Requested;
    case FileAction::UndeleteDownload:
        // The newer server version wins over the local delete not yet sent.
        m_store.Update_TSyncFiles_c_status_c_sn(1, -1, r.f_id, StoCUser(), StoCGroup());
        // A staging row left behind is taken again next cycle.
        bestEffort(m_store.Delete_TSync_file_tempForClient_CtoS_By_file_id(r.f_id, StoCUser(), StoCGroup()));
        // The request carries a copy of r, so the row in memory has to show the restored status
        // too.
        r.c_status = 1;
        HttpGetDownUrl_ChangedFile(r.f_id, r);
        return KnownFileOutcome::Requested;
    case FileAction::Download:
        // The local copy is the recorded one (not edited): the download may
        // replace that very copy, and nothing else it finds in its place.
        if (!facts.localEdited && stamp.size >= 0 && stamp.time > 0) {
            // Both values must be known: a size of -1 or a time of 0 leaves the fields unset, and
            // the download gets no stamp to recognise the old copy by.
            r.in_step_size = stamp.size;
            r.in_step_time = stamp.time;
        }
        HttpGetDownUrl_ChangedFile(r.f_id, r);
        return KnownFileOutcome::Requested;
    case FileAction::Recycle:
    case FileAction::ConflictRemove:
        return RemoveServerDeletedFile(r, rel, local, action == FileAction::ConflictRemove);
    }
    return KnownFileOutcome::Keep;
}

// The file goes first, then the record, then the caller drops the staging row. If the file is
// already gone, the record is simply cleared; if it cannot be moved, nothing is cleared.
MySyncThread::KnownFileOutcome MySyncThread::RemoveServerDeletedFile(const StoC_FileJoinRow& r, const QString& rel,
                                                                     const QString& local, bool edited)
{
    QString shownName = r.c_name;
    QString path = local;
    QString tempName;
    bool parked = false;
    if (!StoCRules::ExistsAt(path)) {
        // The file may still lie under a temporary name from an earlier move or rename. The stored
        // name is checked before it is joined to a path, and tempName stays filled even if no such
        // file exists, so its row is cleared below.
        if (m_store.Select_TSync_Temp_FileName_StoC_temp_name_By_file_id(tempName, r.f_id, StoCUser(), StoCGroup())
            && !tempName.isEmpty() && StoCRules::IsSafeName(tempName)
            && StoCRules::ExistsAt(StoCFull(JoinPath(rel, tempName)))) {
            path = StoCFull(JoinPath(rel, tempName));
            shownName = tempName;
            parked = true;
        }
    }
    if (StoCRules::ExistsAt(path)) {
        bool moved = false;
        if (edited) {
            // The conflict copy is given the record's name, not the temporary one, while the list
            // row shows the name that was on disk.
            moved = MoveToConflictFolder(path, r.c_name, r.f_id);
            if (moved)
                emit sig_Log_From_mySync(QStringLiteral("云端已删除的文件在本地有修改, 已移到冲突文件夹: ") + path);
        } else {
            moved = DeleteLocalToTrash(path, true, 2);
        }
        if (!moved) {
            // Left in place with its record and staging row: tried again next cycle.
            qCDebug(lcPersonalSync) << "文件删除失败1  9.28 ";
            emit sig_Log_From_mySync(QStringLiteral("Error 云端已删除的文件无法移走, 保留并在下次同步时重试: ")
                                     + path);
            return KnownFileOutcome::Keep;
        }
        QueueStoCListRow(shownName, StoCFull(rel), List_Delete, r.f_id);
    }
    // The record is marked deleted on both sides before it is removed, so if the removal fails,
    // what is left still says 2.
    m_store.Update_TSyncFiles_c_status_s_status(2, 2, r.f_id, StoCUser(), StoCGroup());
    m_store.Delete_TSyncFiles_By_file_id(r.f_id, StoCUser(), StoCGroup());
    if (parked || !tempName.isEmpty())
        m_store.Delete_TSync_Temp_FileName_StoC_By_file_id(r.f_id, StoCUser(), StoCGroup());
    return KnownFileOutcome::Drop;
}

// ---- new files ----------------------------------------------------------------------

void MySyncThread::SyncStepOne_2_2()
{
    // User and group are bound twice, once for the staging rows and once for the subquery on the
    // records. Smaller files come first, and there is no order by level as in SyncStepOne_2_1.
    StoCBeginPass("同步  StepOne_2_2 ");
    QList<QVariantList> rows;
    if (!StoCReadRows(
            QStringLiteral("SELECT t.f_id, t.name, t.pid, t.path, t.status, t.version, t.file_size, t.hash "
                           "FROM TSyncfile_tempStoC t WHERE t.user_number = ? AND t.group_number = ? AND NOT "
                           "EXISTS (SELECT 1 FROM TSyncFiles f WHERE f.file_id = t.f_id AND f.user_number = ? "
                           "AND f.group_number = ?) ORDER BY t.file_size ASC, t.id ASC"),
            rows, { StoCUser(), StoCGroup(), StoCUser(), StoCGroup() }))
        return;
    m_strSyncStatus = QStringLiteral(" 9.27 m_vec_NewAdd_Files.size: %1").arg(rows.size());
    qCDebug(lcPersonalSync) << m_strSyncStatus;
    for (const QVariantList& v : qAsConst(rows)) {
        StoC_NewFileRow r;
        FillStagedColumns(r, v);
        // These positions belong to this shorter SELECT. Its first five columns must match those
        // of SyncStepOne_2_1, because FillStagedColumns reads both.
        r.version = v.value(5).toInt();
        r.file_size = v.value(6).toLongLong();
        r.hash = v.value(7).toString();
        r.user_number = StoCUser();
        r.group_number = StoCGroup();
        HandleNewFile(r);
    }
}

void MySyncThread::HandleNewFile(StoC_NewFileRow& r)
{
    // A deleted file without a record has nothing local to remove, so a status other than 1 ends
    // here. The early returns leave the staging row in place, except for the unusable name below.
    if (r.status != 1 || m_pDownloads->CycleDownloadUnderWay(r.f_id))
        return;
    if (!StoCRules::IsSafeName(r.name)) {
        emit sig_Log_From_mySync(QStringLiteral("Error 新增文件 名称不能用作本地名称, id name pid : ") + r.f_id
                                 + QLatin1Char(',') + r.name + QLatin1Char(',') + r.pid);
        // A staging row left behind is taken again next cycle.
        bestEffort(m_store.Delete_TSyncfile_tempStoC_By_f_id(r.f_id, StoCUser(), StoCGroup()));
        return;
    }
    bool synced = true;
    if (!StoCIsSynced(synced, r.pid, 2, false)) {
        qCDebug(lcPersonalSync) << "10.12 未发现文件 同步信息  要查找原因和处理办法    文件增加  147963";
        synced = true;
    }
    if (!synced)
        return;
    QString rel;
    if (!StoCRelPath(r.pid, rel)) {
        qCDebug(lcPersonalSync) << "10.12 新增文件 找不到父目录路径, 下次再试:" << r.f_id << r.pid;
        return;
    }
    SyncFolder_Info parent;
    // The restore runs only if the parent has a row and that row says deleted. A parent without a
    // row does not stop the download.
    if (m_store.Select_TSyncFolders_Row(parent, r.pid, StoCUser(), StoCGroup()) && parent.c_status == 2
        && !RestoreDeletedFolder(r.pid)) {
        qCDebug(lcPersonalSync) << "3.31 fileAdd 恢复失败";
        return;
    }
    // Rows of this pass have no record of their own, so a holder is another file and needs no
    // comparison with r.f_id.
    const QString holder = m_store.Select_TSyncFiles_file_id_By_c_name_c_pid_c_status(r.pid, r.name, 1, StoCUser(),
                                                                                      StoCGroup());
    if (!holder.isEmpty() || StoCRules::ExistsAt(StoCFull(JoinPath(rel, r.name)))) {
        // An identical file already in place can be taken over without a download, so this is
        // tried before a temporary name is chosen.
        if (AdoptIdenticalLocalFile(r, rel, holder))
            return;
        // The service's name stays in r.name and the temporary one goes beside it. Both must be
        // set before the request below copies the row.
        Paths().FreeTempFileName(r.pid, r.name, r.temp_name);
        r.use_temp_name = true;
    }
    HttpGetDownUrl_NewFile(r.f_id, r);
}
