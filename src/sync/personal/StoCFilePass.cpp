/*
 * Applies the file part of a server listing to the local folder, working through the rows staged
 * in TSyncfile_tempStoC. SyncStepOne_2_1 takes the files that have a record in TSyncFiles through
 * move, rename and content steps; SyncStepOne_2_2 takes those without one. Facts are gathered
 * here, planner functions turn them into an action, and the action is carried out on disk first
 * and in the records after. A staging row stands for unfinished work: it goes when the change is
 * settled or refused, and otherwise stays for the next cycle. Content is only requested here; the
 * replies are handed to the download scheduler.
 */
#include "sync/personal/StoCFilePass.h"

#include "core/RandInt.h"
#include "core/UserLogText.h"
#include "core/ZelFileUtil.h"
#include "platform/FileMover.h"
#include "store/CheckedByTransaction.h"
#include "store/SqlTransaction.h"
#include "store/SyncStoreRules.h"
#include "sync/common/ConflictFolder.h"
#include "sync/common/ListRowQueue.h"
#include "sync/personal/MySyncThread.h"
#include "sync/personal/OwnWrites.h"
#include "sync/personal/MySyncThread_StoCRows.h"
#include "sync/common/StoCRules.h"
#include "sync/personal/PersonalSyncStore.h"
#include "sync/personal/DownloadScheduler.h"
#include "sync/personal/ServiceContentMatch.h"
#include "sync/personal/RecycleFolder.h"
#include "sync/personal/StoCFolderPass.h"
#include "sync/personal/StoCPlaces.h"

#include <QDateTime>
#include <QDebug>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using StoCRules::JoinPath;
using namespace StoCPlanner;

namespace {

// Failure is only logged and returned. Callers must test the result before they touch the records,
// or a record would name a place the file never reached.
bool moveItem(const QString& from, const QString& to)
{
    QString error;
    if (FileMover::movePath(from, to, &error))
        return true;
    qCDebug(lcPersonalSync) << "移动文件失败:" << from << to << error;
    return false;
}

} // namespace

StoCFilePass::StoCFilePass(PersonalSyncStore& store, StoCPlaces& places, StoCFolderPass& folders,
                           RecycleFolder& recycle, ListRowQueue& listRows, MySyncThread& engine)
    : m_store(store), m_places(places), m_folders(folders), m_recycle(recycle), m_listRows(listRows),
      m_engine(engine)
{
}

QString StoCFilePass::StoCUser() const
{
    return m_places.StoCUser();
}

int StoCFilePass::StoCGroup() const
{
    return m_places.StoCGroup();
}

// Worked out afresh from the row at each call. The steps change the row's names, parents and
// status as they go, so a state kept from before a step would be stale.
ItemState StoCFilePass::StateOf(const StoC_FileJoinRow& r)
{
    return ItemStateOfRow(r, StoCRules::IsSafeName(r.name));
}

// True means the file on disk was edited since it was recorded. With a record of size 100 and time
// 5000, a file of 100 bytes with time 5000 is unchanged, and one of 120 bytes or with time 5001 is
// an edit. A negative recorded size leaves the size out and the time alone decides. A missing file
// is not an edit.
bool StoCFilePass::LocalFileDiffersFromRecord(const QString& localPath, qint64 recordedSize, int recordedTime)
{
    // Only a record that was taken from the local file itself (it has the
    // file's time) is compared; then a different size or time is an edit.
    const QFileInfo info(localPath);
    if (!info.isFile() || recordedTime <= 0)
        return false;
    return (recordedSize >= 0 && info.size() != recordedSize)
           || info.lastModified().toSecsSinceEpoch() != recordedTime;
}

// The item goes to the list and to the user's log from the same data, so both tell the same story.
// Callers queue it only after the disk operation has succeeded.
void StoCFilePass::QueueStoCListRow(const QString& name, const QString& folder, int kind, const QString& fileId)
{
    listItemMes item;
    item.m_strFileName = name;
    item.m_strDirPath = folder;
    item.m_nChangeType = kind;
    item.m_strFileId = fileId;
    m_listRows.QueueListItemMes(item);
    qCInfo(lcPersonalSync).noquote() << UserLogText::Received(item);
}

// Sets an edited local copy aside so that a download or a deletion can go ahead without losing it.
// On true nothing of the edit is left at localPath; on false the file was not moved aside and the
// caller must not replace or remove it.
bool StoCFilePass::MoveToConflictFolder(const QString& localPath, const QString& name, const QString& fileId)
{
    // The write is noted before the move, so that the note already stands when the file vanishes
    // from its place. A note that cannot be stored is logged and does not stop the move; one whose
    // move then fails is taken back below.
    if (!m_engine.Parts().Writes().NoteOwnFileWrite(fileId, StoCUser(), StoCGroup()))
        qCDebug(lcPersonalSync) << "11.22 update TSyncFiles c_edit_down  失败 比较严重  098763" << " fileID: " << fileId;
    QString target;
    QString error;
    if (!ConflictFolder::MoveAside(m_places.StoCConflictDir(), localPath, name, &target, &error)) {
        qCDebug(lcPersonalSync) << "11.19  移动冲突文件夹出错222" << error;
        m_engine.Parts().Writes().ForgetOwnFileWrite(fileId, StoCUser(), StoCGroup());
        return false;
    }
    qCDebug(lcPersonalSync) << "11.19 fileNewPath :" << target;
    qCInfo(lcPersonalSync).noquote() << UserLogText::ConflictCopy(localPath, target);
    return true;
}

// ---- download-address requests ------------------------------------------------

void StoCFilePass::HttpGetDownUrl_NewFile(const QString& fileId, const StoC_NewFileRow& row)
{
    const QJsonObject body{ { QStringLiteral("files_list"), QJsonArray{ fileId } },
                            { QStringLiteral("keep_right"), 1 } };
    Sync_HttpInfo info = m_engine.Parts().Channel().NewHttpInfo(HT_DownUrl_NewFile, QStringLiteral("/api/v2/download_new"),
                                                        QString::fromUtf8(QJsonDocument(body).toJson(QJsonDocument::Compact)));
    // The row travels inside the request, because the reply arrives after the caller's row is
    // gone. The handler reads sent.m_NewFileRow and never the row passed in here, which includes
    // the temporary name HandleNewFile may have set.
    info.m_NewFileRow = row;
    info.m_nDownRequestKind = 1;
    m_engine.Parts().Channel().SendHttp(info, [this](const Sync_HttpInfo& sent, const QString& reply, QString& errorText) {
        const StoC_NewFileRow& r = sent.m_NewFileRow;
        bool dropRow = false;
        const int result = m_engine.Parts().Downloads().Handle_DownUrl_NewFile(reply, errorText, r, sent.m_nHttpNum, dropRow);
        // The scheduler's handler decides through dropRow whether the staging row has served its
        // purpose. Left false, the row stays and the next cycle sees the file again.
        if (dropRow)
            // A staging row left behind is taken again next cycle.
            bestEffort(m_store.staging().Delete_TSyncfile_tempStoC_By_f_id(r.f_id, r.user_number, r.group_number));
        return result;
    });
}

void StoCFilePass::HttpGetDownUrl_ChangedFile(const QString& fileId, const StoC_FileJoinRow& row)
{
    const QJsonObject body{ { QStringLiteral("files_list"), QJsonArray{ fileId } },
                            { QStringLiteral("keep_right"), 1 } };
    Sync_HttpInfo info = m_engine.Parts().Channel().NewHttpInfo(HT_DownUrl_ChangedFile, QStringLiteral("/api/v2/download_new"),
                                                        QString::fromUtf8(QJsonDocument(body).toJson(QJsonDocument::Compact)));
    // As for a new file, the row is carried by the request. Its fields must be final before this
    // call: KnownFileContent sets c_status, in_step_size and in_step_time first, since later
    // changes would not reach the reply handler.
    info.m_FileJoinRow = row;
    info.m_nDownRequestKind = 2;
    m_engine.Parts().Channel().SendHttp(info, [this](const Sync_HttpInfo& sent, const QString& reply, QString& errorText) {
        const StoC_FileJoinRow& r = sent.m_FileJoinRow;
        bool dropRow = false;
        const int result = m_engine.Parts().Downloads().Handle_DownUrl_ChangedFile(reply, errorText, r, sent.m_nHttpNum, dropRow);
        if (dropRow)
            // A staging row left behind is taken again next cycle.
            bestEffort(m_store.staging().Delete_TSyncfile_tempStoC_By_f_id(r.f_id, r.user_number, r.group_number));
        return result;
    });
}

// ---- known files ------------------------------------------------------------------

void StoCFilePass::SyncStepOne_2_1()
{
    // Handles the staged rows whose file already has a record; the INNER JOIN leaves out the
    // others, which SyncStepOne_2_2 takes. Rows are ordered by level, then by size, so smaller
    // files of a level come first. They are all read before the first is handled, because handling
    // deletes from the table the query reads.
    m_places.StoCBeginPass(" 同步 StepOne_2_1 ");
    QList<QVariantList> rows;
    if (!m_places.StoCReadRows(
            QStringLiteral("SELECT t.f_id, t.name, t.pid, t.path, t.status, f.c_name, f.c_pid, f.c_status, "
                           "f.s_name, f.s_pid, f.s_status, t.version, f.c_version, f.s_version, t.file_size, "
                           "t.hash, f.c_edit, f.c_file_size, f.c_last_modify_time FROM TSyncfile_tempStoC t "
                           "INNER JOIN TSyncFiles f ON f.file_id = t.f_id AND f.user_number = t.user_number AND "
                           "f.group_number = t.group_number WHERE t.user_number = ? AND t.group_number = ? "
                           "ORDER BY t.level ASC, t.file_size ASC, t.id ASC"),
            rows, { StoCUser(), StoCGroup() }))
        return;
    for (const QVariantList& v : qAsConst(rows)) {
        // Columns are read by position in the SELECT: t.version is 11, t.hash 15, f.c_edit 16,
        // f.c_last_modify_time 18. A column added in the middle shifts all that follow, here and
        // in the Fill helpers; add new ones at the end.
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
        if (m_engine.Parts().Downloads().CycleDownloadUnderWay(r.f_id))
            continue;
        KnownFileStamp stamp;
        stamp.c_edit = v.value(16).toInt();
        // A NULL size becomes -1 and a NULL time 0, the values LocalFileDiffersFromRecord takes as
        // not recorded. A plain toLongLong() would give size 0, and a file with content would then
        // look edited.
        stamp.size = v.value(17).isNull() ? -1 : v.value(17).toLongLong();
        stamp.time = v.value(18).isNull() ? 0 : v.value(18).toInt();
        HandleKnownFileRow(r, stamp);
    }
}

// Runs one known file as a unit, so that a failure costs only this row and the pass goes on with
// the next. Only the outcome Drop removes the staging row; Keep and Requested both leave it, the
// latter until the reply handler decides.
void StoCFilePass::HandleKnownFileRow(StoC_FileJoinRow& r, const KnownFileStamp& stamp)
{
    // The records follow what the steps did on disk, and the staging row
    // ends, in one transaction. When a statement fails the records keep
    // what they held and the staging row stays for the next cycle; a rename
    // made on disk meanwhile is undone, so that disk and records agree (see
    // OwnWrites::UndoRenamesSince).
    SqlTransaction tx(m_store.Runner());
    if (!tx.isActive())
        return;
    OwnWrites& writes = m_engine.Parts().Writes();
    // Taken before the first step, so that an undo reaches back exactly to the renames of this row
    // and leaves those of earlier rows, already committed, alone.
    const OwnWrites::Mark mark = writes.NoteMark();
    if (HandleKnownFile(r, stamp) == KnownFileOutcome::Drop)
        checkedByTransaction(m_store.staging().Delete_TSyncfile_tempStoC_By_f_id(r.f_id, StoCUser(), StoCGroup()));
    // The statements inside the steps are not tested one by one; the transaction gathers their
    // results and this call gives the verdict for the whole row. A step that returned Keep also
    // ends here, and whatever earlier steps wrote is still committed: a file moved but not renamed
    // keeps its move.
    if (tx.commitIfAllSucceeded())
        return;
    writes.UndoRenamesSince(mark);
    qCWarning(lcPersonalSync) << "a server change of a file not recorded, taken again next cycle:" << r.f_id;
}

// Drives the steps in the order the planner gives, asking again after each with the changed row. A
// step that returns Continue passes the row on; another outcome ends the work at once. A file
// moved to another folder whose rename then fails returns Keep, and the next cycle finds only the
// rename and what follows it left to do.
StoCFilePass::KnownFileOutcome StoCFilePass::HandleKnownFile(StoC_FileJoinRow& r, const KnownFileStamp& stamp)
{
    // Each step sees the row as the steps before left it; the content step
    // decides what becomes of the staging row.
    for (KnownStep step = NextKnownFileStep(StateOf(r), KnownStep::Start); step != KnownStep::Done;
         step = NextKnownFileStep(StateOf(r), step)) {
        KnownFileOutcome out = KnownFileOutcome::Continue;
        switch (step) {
        case KnownStep::Move:
            out = KnownFileMove(r);
            break;
        case KnownStep::RefuseName:
            // A refused name does not end the row. The file keeps its local name and the loop goes
            // on, so a content change or a deletion sent along with the bad name is still
            // considered.
            emit m_engine.sig_Log_From_mySync(QStringLiteral("Error 文件重命名 名称不能用作本地名称, id name : ")
                                              + r.f_id + QLatin1Char(',') + r.name);
            break;
        case KnownStep::Rename:
            out = KnownFileRename(r);
            break;
        case KnownStep::Content:
            return KnownFileContent(r, stamp);
        default:
            break;
        }
        if (out != KnownFileOutcome::Continue)
            return out;
    }
    return KnownFileOutcome::Keep;
}

// Brings the file under its new parent on disk and in the records, still under its local name; the
// server's name is left to the rename step. A parent deleted on this side is restored first. When
// the paths cannot be found the row is kept, and when the new parent is outside the selection the
// file is passed on as a deletion.
StoCFilePass::KnownFileOutcome StoCFilePass::KnownFileMove(StoC_FileJoinRow& r)
{
    SyncFolder_Info target;
    QString newRel;
    QString oldRel;
    bool restored = false;
    MoveAction action = MoveAction::Keep;
    // The facts are read again after a restore, because the parent's record, path and state may
    // all have changed. The restored flag then holds newParentDeletedHere at false, so the same
    // folder is not restored over and over.
    for (;;) {
        MoveFacts f;
        f.newParentRecorded = m_store.folders().Select_TSyncFolders_Row(target, r.pid, StoCUser(), StoCGroup());
        f.newParentPathKnown = m_places.StoCRelPath(r.pid, newRel);
        f.newParentDeletedHere = !restored && f.newParentRecorded && target.c_status == 2;
        f.newParentStatus = target.c_status;
        // Both start as true and may be left so by a failed lookup. The two StateKnown facts tell
        // the planner whether the values can be relied on.
        bool oldSynced = true;
        bool newSynced = true;
        f.itemStateKnown = m_places.StoCIsSynced(oldSynced, r.c_pid, 2, false);
        f.newParentStateKnown = m_places.StoCIsSynced(newSynced, r.pid, 2, false);
        f.itemSynced = oldSynced;
        f.newParentSynced = newSynced;
        f.oldPathKnown = m_places.StoCRelPath(r.c_pid, oldRel);
        action = PlanFileMove(f);
        if (action != MoveAction::RestoreParent)
            break;
        if (!m_folders.RestoreDeletedFolder(r.pid)) {
            qCDebug(lcPersonalSync) << "3.31 恢复失败";
            return KnownFileOutcome::Keep;
        }
        restored = true;
    }
    switch (action) {
    case MoveAction::Keep:
        qCDebug(lcPersonalSync) << "3.31 移动文件，找不到目标或原目录路径" << r.f_id << r.pid << r.c_pid;
        return KnownFileOutcome::Keep;
    case MoveAction::OutOfSelection:
        // Moved out of the selection: removed locally like a deletion.
        r.status = 2;
        // The changed status takes effect in KnownFileContent, which reads r.status into its
        // facts; nothing has been moved or recorded yet.
        return KnownFileOutcome::Continue;
    case MoveAction::MoveOnDisk:
        break;
    default:
        qCDebug(lcPersonalSync) << "10.12  移动 不在此处进行:" << r.f_id << r.pid;
        return KnownFileOutcome::Continue;
    }
    // Built from the recorded parent and the recorded local name, since that is where the file
    // stands. r.name and r.pid are what the server wants and may differ from the disk.
    const QString source = m_places.StoCFull(JoinPath(oldRel, r.c_name));
    NameFacts nf;
    nf.itemOnDisk = StoCRules::ExistsAt(source);
    QString madeName = r.c_name;
    if (nf.itemOnDisk) {
        // The name may be taken by another record in the new folder even when no file stands
        // there, so records and disk are both asked. The file's own id goes along, to tell its own
        // record from another file's.
        nf.recordHolder = m_store.files().Select_TSyncFiles_file_id_By_c_name_c_pid_c_status(r.pid, r.c_name, 1, StoCUser(),
                                                                                     StoCGroup());
        nf.self = r.f_id;
        nf.diskTaken = StoCRules::ExistsAt(m_places.StoCFull(JoinPath(newRel, r.c_name)));
        if (ChooseName(nf) == NameChoice::Parked) {
            // Parked under a temporary name until the parked-name pass.
            do {
                // The number has six digits, from 100000 to 999999: draws of 457 and 32 give
                // 457032. It is drawn again until the name is free in the old folder and in the
                // new one.
                madeName = StoCRules::FileMoveTempName(r.c_name, RandInt(100, 999) * 1000 + RandInt(0, 999));
            } while (StoCRules::ExistsAt(m_places.StoCFull(JoinPath(oldRel, madeName)))
                     || StoCRules::ExistsAt(m_places.StoCFull(JoinPath(newRel, madeName))));
        }
        if (!QFileInfo(m_places.StoCFull(newRel)).isDir())
            m_store.folders().EnsureSyncDir(m_places.StoCFull(newRel));
        // A failed move returns before the records are written, so they go on naming the old
        // folder, where the file still is.
        if (!moveItem(source, m_places.StoCFull(JoinPath(newRel, madeName)))) {
            qCDebug(lcPersonalSync) << "云端到客户端，处理已有文件， 移动 出错";
            emit m_engine.sig_Log_From_mySync(QStringLiteral("Error 文件移动失败, 下次再试: ") + source);
            return KnownFileOutcome::Keep;
        }
        // Noted only once the move is done. If the row's transaction fails later, this note is
        // what lets UndoRenamesSince put the file back.
        m_engine.Parts().Writes().NoteOwnRename(source, m_places.StoCFull(JoinPath(newRel, madeName)));
        QueueStoCListRow(madeName, m_places.StoCFull(newRel), List_Move, r.f_id);
    } else {
        qCDebug(lcPersonalSync) << "资源管理器没有文件存在";
    }
    // Both parents are set, also when no file was found on disk. With c_pid equal to s_pid no move
    // is pending, so the server's own move is not sent back to it.
    m_store.files().Update_TSyncFiles_c_pid_s_pid(r.pid, r.pid, r.f_id); // reports through the transaction
    r.c_pid = r.pid;
    r.s_pid = r.pid;
    // Parked case: if "a.txt" is taken in the new folder, the record's c_name becomes the
    // temporary name, while the staging table keeps "a.txt" beside it as the name wanted. r.c_name
    // follows, so the next steps look for the file where it now is.
    if (madeName != r.c_name) {
        checkedByTransaction(m_store.files().Update_TSyncFiles_c_name(madeName, r.f_id, StoCUser(), StoCGroup()));
        checkedByTransaction(m_store.staging().Replace_TSync_Temp_FileName_StoC(r.f_id, r.pid, StoredFolderPath(newRel), StoCUser(), StoCGroup(),
                                                 r.c_name, madeName));
        r.c_name = madeName;
    }
    return KnownFileOutcome::Continue;
}

// Gives the file the server's name within its present folder, which after a move step is already
// the new one. A name that is taken leads to a temporary name instead. The records take the
// outcome even when the file is missing on disk, but not when a rename on disk was tried and
// failed.
StoCFilePass::KnownFileOutcome StoCFilePass::KnownFileRename(StoC_FileJoinRow& r)
{
    RenameFacts f;
    QString rel;
    f.parentPathKnown = m_places.StoCRelPath(r.c_pid, rel);
    bool synced = true;
    f.stateKnown = m_places.StoCIsSynced(synced, r.c_pid, 2, false);
    // An unknown state is passed on as synced, with stateKnown false beside it; the planner sees
    // both and decides whether the rename goes ahead.
    if (!f.stateKnown) {
        qCDebug(lcPersonalSync) << "10.12 未发现文件 同步信息";
        synced = true;
    }
    f.synced = synced;
    switch (PlanFileRename(f)) {
    case RenameAction::Skip:
    case RenameAction::MapOnly:
        qCDebug(lcPersonalSync) << "10.12 StoC 存在已有文件 在 不同步中  这是不可能的  36963";
        return KnownFileOutcome::Continue;
    case RenameAction::Keep:
        qCDebug(lcPersonalSync) << "10.12 未找到   文件 父路径";
        return KnownFileOutcome::Keep;
    case RenameAction::Rename:
        break;
    }
    const QString source = m_places.StoCFull(JoinPath(rel, r.c_name));
    NameFacts nf;
    // The server's name is looked up here, not the local one: it is the name the file is about to
    // take. Another file's record or an item on disk under it makes it taken.
    nf.recordHolder = m_store.files().Select_TSyncFiles_file_id_By_c_name_c_pid_c_status(r.c_pid, r.name, 1, StoCUser(),
                                                                                 StoCGroup());
    nf.self = r.f_id;
    nf.diskTaken = StoCRules::ExistsAt(m_places.StoCFull(JoinPath(rel, r.name)));
    // The records take a parked name even when the file is not there now.
    nf.itemOnDisk = true;
    const bool taken = ChooseName(nf) == NameChoice::Parked;
    QString madeName = r.name;
    if (taken)
        m_engine.Parts().Paths().FreeTempFileName(r.c_pid, r.name, madeName);
    // A file the user removed or moved away cannot be renamed, and that is no failure. The records
    // are still updated below, so that the same rename does not come up again.
    if (StoCRules::ExistsAt(source)) {
        if (!moveItem(source, m_places.StoCFull(JoinPath(rel, madeName)))) {
            qCDebug(lcPersonalSync) << (taken ? "9.28  重命名文件失败1" : "9.28 重命名失败2");
            emit m_engine.sig_Log_From_mySync(QStringLiteral("Error 文件重命名失败, 下次再试: ") + source);
            return KnownFileOutcome::Keep;
        }
        m_engine.Parts().Writes().NoteOwnRename(source, m_places.StoCFull(JoinPath(rel, madeName)));
        QueueStoCListRow(madeName, m_places.StoCFull(rel), List_Rename, r.f_id);
    } else {
        qCDebug(lcPersonalSync) << "云端到客户端 ， 要重命名的文件不存在 ";
    }
    // A temporary name stays local: parked, never sent as a rename.
    checkedByTransaction(m_store.files().Update_TSyncFiles_c_name_s_name(madeName, r.name, r.f_id, StoCUser(), StoCGroup()));
    // Keeps the pair of wanted and temporary name, here r.name and madeName.
    // RemoveServerDeletedFile also looks here for a file it does not find under its recorded name.
    if (taken)
        checkedByTransaction(m_store.staging().Replace_TSync_Temp_FileName_StoC(r.f_id, r.c_pid, StoredFolderPath(rel), StoCUser(), StoCGroup(),
                                                 r.name, madeName));
    // KnownFileContent builds the local path from r.c_name; without this it would look under the
    // old name, find nothing there and miss an edit.
    r.c_name = madeName;
    r.s_name = r.name;
    return KnownFileOutcome::Continue;
}

// Settles what is left once place and name are right: a new version, a deletion, or nothing. The
// choice rests on the version, the statuses, local edits and the folder's selection. With a staged
// version 7 and a recorded s_version 5 the content differs; whether it is fetched plainly or as a
// conflict depends on localEdited.
StoCFilePass::KnownFileOutcome StoCFilePass::KnownFileContent(StoC_FileJoinRow& r, const KnownFileStamp& stamp)
{
    FileFacts facts;
    facts.versionDiffers = r.version != r.s_version;
    facts.status = r.status;
    facts.s_status = r.s_status;
    facts.c_status = r.c_status;
    QString rel;
    facts.folderPathKnown = m_places.StoCRelPath(r.c_pid, rel);
    const QString local = m_places.StoCFull(JoinPath(rel, r.c_name));
    // An edit counts when it is recorded (c_edit 1) or only visible on disk, which covers one made
    // since the last report. The disk is compared only if the folder's path is known, since
    // otherwise the local path points nowhere useful.
    facts.localEdited = stamp.c_edit == 1
                        || (facts.folderPathKnown && LocalFileDiffersFromRecord(local, stamp.size, stamp.time));
    // The selection matters only where something could be downloaded. Deletions and unchanged
    // versions skip the lookup.
    if (r.status != 2 && facts.versionDiffers) {
        bool synced = true;
        if (!m_places.StoCIsSynced(synced, r.c_pid, 2, false)) {
            qCDebug(lcPersonalSync) << "10.12  -----  未找到 文件  地址 同步信息 ";
            synced = true;
        } else if (!synced) {
            qCDebug(lcPersonalSync) << "10.12 StoC 存在已有文件 在 不同步中  这是不可能的  3623163";
        }
        facts.folderSelected = synced;
    }
    const FileAction action = DecideFile(facts);
    switch (action) {
    case FileAction::WaitForFolder:
        qCDebug(lcPersonalSync) << "9.28 找不到文件的父目录路径, 下次再试:" << r.f_id << r.c_pid;
        return KnownFileOutcome::Keep;
    case FileAction::DropRow:
        return KnownFileOutcome::Drop;
    case FileAction::NotSelected:
        qCDebug(lcPersonalSync) << "提示8.9 ";
        return KnownFileOutcome::Drop;
    case FileAction::ConflictDownload:
        // An edit that made the file what the service now holds: nothing
        // to keep apart and nothing to fetch.
        switch (m_engine.Parts().ContentMatch().SettleSameContent(r.f_id, local, { { r.version, r.hash } }, StoCUser(), StoCGroup())) {
        // Recorded: the record took the server's version inside this row's transaction, so it and
        // the removal of the staging row stand or fall together. NotRecorded: the content matches
        // but the record could not be written, so the row waits and neither a conflict copy nor a
        // download is made. Only Differs goes on to the conflict.
        case SameContent::Recorded:
            return KnownFileOutcome::Drop;
        case SameContent::NotRecorded:
            return KnownFileOutcome::Keep;
        case SameContent::Differs:
            break;
        }
        // The edited file must be out of the way before the request is sent, because the download
        // is meant for its place. When nothing stands there, there is nothing to set aside and the
        // request goes out directly.
        if (StoCRules::ExistsAt(local) && !MoveToConflictFolder(local, r.c_name, r.f_id)) {
            // The edited copy stays; nothing is fetched over it.
            emit m_engine.sig_Log_From_mySync(QStringLiteral("Error 冲突文件无法移到冲突文件夹, 下次再试: ") + local);
            return KnownFileOutcome::Keep;
        }
        HttpGetDownUrl_ChangedFile(r.f_id, r);
        return KnownFileOutcome::Requested;
    case FileAction::UndeleteDownload:
        // The newer server version wins over the local delete not yet sent.
        checkedByTransaction(m_store.files().Update_TSyncFiles_c_status_c_sn(1, -1, r.f_id, StoCUser(), StoCGroup()));
        // A staging row left behind is taken again next cycle.
        bestEffort(m_store.staging().Delete_TSync_file_tempForClient_CtoS_By_file_id(r.f_id, StoCUser(), StoCGroup()));
        r.c_status = 1;
        HttpGetDownUrl_ChangedFile(r.f_id, r);
        return KnownFileOutcome::Requested;
    case FileAction::Download:
        // The local copy is the recorded one (not edited): the download may
        // replace that very copy, and nothing else it finds in its place.
        if (!facts.localEdited && stamp.size >= 0 && stamp.time > 0) {
            // Size and time are passed along only when both were recorded; a time of 0 stands for
            // a NULL column and describes no file.
            r.in_step_size = stamp.size;
            r.in_step_time = stamp.time;
        }
        HttpGetDownUrl_ChangedFile(r.f_id, r);
        return KnownFileOutcome::Requested;
    case FileAction::Recycle:
    case FileAction::ConflictRemove:
        return RemoveServerDeletedFile(r, rel, local, action == FileAction::ConflictRemove, stamp);
    }
    return KnownFileOutcome::Keep;
}

// Carries out a server deletion: an edited file goes to the conflict folder, an unedited one to
// the recycle folder, and a file found nowhere only loses its record. The disk comes first. If the
// file cannot be moved, the record must stay, or the file would look like a new local one.
StoCFilePass::KnownFileOutcome StoCFilePass::RemoveServerDeletedFile(const StoC_FileJoinRow& r, const QString& rel,
                                                                     const QString& local, bool edited,
                                                                     const KnownFileStamp& stamp)
{
    DeletedFileFacts f;
    f.edited = edited;
    f.atName = StoCRules::ExistsAt(local);
    QString path = local;
    QString shownName = r.c_name;
    QString tempName;
    // With nothing under the recorded name, the file may still stand under a temporary name from
    // an earlier rename. The stored name is checked with IsSafeName before it is joined to a path
    // that will be moved.
    if (!f.atName
        && m_store.staging().Select_TSync_Temp_FileName_StoC_temp_name_By_file_id(tempName, r.f_id, StoCUser(), StoCGroup())
        && !tempName.isEmpty() && StoCRules::IsSafeName(tempName)
        && StoCRules::ExistsAt(m_places.StoCFull(JoinPath(rel, tempName)))) {
        path = m_places.StoCFull(JoinPath(rel, tempName));
        shownName = tempName;
        f.atParkedName = true;
        // The parked copy is checked against the record like the named one:
        // one edited since goes to the conflict folder, not the recycle folder.
        f.edited = f.edited || LocalFileDiffersFromRecord(path, stamp.size, stamp.time);
    }
    const DeletedFileAction action = PlanDeletedFile(f);
    if (action != DeletedFileAction::Unrecord) {
        bool moved = false;
        if (action == DeletedFileAction::Conflict) {
            // The parked file is set aside under its recorded name, so the conflict copy does not
            // carry the temporary one.
            moved = MoveToConflictFolder(path, r.c_name, r.f_id);
            if (moved)
                emit m_engine.sig_Log_From_mySync(QStringLiteral("云端已删除的文件在本地有修改, 已移到冲突文件夹: ")
                                                  + path);
        } else {
            // Kind 2 selects the root and recycle folder of the running cycle, the same space the
            // local path was built from.
            moved = m_recycle.DeleteLocalToTrash(path, true, 2);
        }
        if (!moved) {
            // Left in place with its record and staging row: tried again next cycle.
            qCDebug(lcPersonalSync) << "文件删除失败1  9.28 ";
            emit m_engine.sig_Log_From_mySync(
                QStringLiteral("Error 云端已删除的文件无法移走, 保留并在下次同步时重试: ") + path);
            return KnownFileOutcome::Keep;
        }
        QueueStoCListRow(shownName, m_places.StoCFull(rel), List_Delete, r.f_id);
    }
    checkedByTransaction(m_store.files().Update_TSyncFiles_c_status_s_status(2, 2, r.f_id, StoCUser(), StoCGroup()));
    checkedByTransaction(m_store.files().Delete_TSyncFiles_By_file_id(r.f_id, StoCUser(), StoCGroup()));
    // The name is looked up only if nothing stood at the recorded place. A pair found then is
    // removed even if the parked file is gone too, so that no entry outlives its record.
    if (!tempName.isEmpty())
        checkedByTransaction(m_store.staging().Delete_TSync_Temp_FileName_StoC_By_file_id(r.f_id, StoCUser(), StoCGroup()));
    return KnownFileOutcome::Drop;
}

// ---- new files ----------------------------------------------------------------------

void StoCFilePass::SyncStepOne_2_2()
{
    // Handles the staged rows that have no record for this user and group, smallest files first.
    // The whole list is read before the loop, as handling a row can delete it from the staging
    // table and can add a record, which would change what the query selects.
    m_places.StoCBeginPass("同步  StepOne_2_2 ");
    QList<QVariantList> rows;
    if (!m_places.StoCReadRows(
            QStringLiteral("SELECT t.f_id, t.name, t.pid, t.path, t.status, t.version, t.file_size, t.hash "
                           "FROM TSyncfile_tempStoC t WHERE t.user_number = ? AND t.group_number = ? AND NOT "
                           "EXISTS (SELECT 1 FROM TSyncFiles f WHERE f.file_id = t.f_id AND f.user_number = ? "
                           "AND f.group_number = ?) ORDER BY t.file_size ASC, t.id ASC"),
            rows, { StoCUser(), StoCGroup(), StoCUser(), StoCGroup() }))
        return;
    m_engine.SetSyncStatus(QStringLiteral(" 9.27 m_vec_NewAdd_Files.size: %1").arg(rows.size()));
    qCDebug(lcPersonalSync) << m_engine.SyncStatus();
    for (const QVariantList& v : qAsConst(rows)) {
        StoC_NewFileRow r;
        FillStagedColumns(r, v);
        r.version = v.value(5).toInt();
        r.file_size = v.value(6).toLongLong();
        r.hash = v.value(7).toString();
        r.user_number = StoCUser();
        r.group_number = StoCGroup();
        HandleNewFile(r);
    }
}

// Decides whether a file new to the records is fetched, taken over where it stands, refused or
// left waiting. No record is written before a download; the staging row alone keeps the file in
// mind until its reply has been handled.
void StoCFilePass::HandleNewFile(StoC_NewFileRow& r)
{
    QString rel;
    QString holder;
    bool restored = false;
    NewFileAction action = NewFileAction::Skip;
    for (;;) {
        NewFileFacts f;
        f.status = r.status;
        f.underWay = m_engine.Parts().Downloads().CycleDownloadUnderWay(r.f_id);
        f.nameSafe = StoCRules::IsSafeName(r.name);
        // Paths and records are looked up only for a live row with a usable name that is not
        // already being fetched. This also keeps an unsafe name from being joined to a path; for
        // the other rows the planner decides on these three facts alone.
        if (f.status == 1 && !f.underWay && f.nameSafe) {
            bool synced = true;
            f.stateKnown = m_places.StoCIsSynced(synced, r.pid, 2, false);
            if (!f.stateKnown)
                qCDebug(lcPersonalSync) << "10.12 未发现文件 同步信息  要查找原因和处理办法    文件增加  147963";
            f.synced = synced;
            f.folderPathKnown = m_places.StoCRelPath(r.pid, rel);
            SyncFolder_Info parent;
            // After one restore the lookup is skipped and the fact stays false, so a parent that
            // still reads as deleted cannot keep the loop running.
            f.folderDeletedHere = !restored && m_store.folders().Select_TSyncFolders_Row(parent, r.pid, StoCUser(), StoCGroup())
                                  && parent.c_status == 2;
            holder = m_store.files().Select_TSyncFiles_file_id_By_c_name_c_pid_c_status(r.pid, r.name, 1, StoCUser(),
                                                                                StoCGroup());
            // A record without a file holds the name as well: that file may still be on its way,
            // and two records must not share a name in one folder.
            f.nameTaken = !holder.isEmpty() || StoCRules::ExistsAt(m_places.StoCFull(JoinPath(rel, r.name)));
        }
        action = PlanNewFile(f);
        if (action != NewFileAction::RestoreParent)
            break;
        if (!m_folders.RestoreDeletedFolder(r.pid)) {
            qCDebug(lcPersonalSync) << "3.31 fileAdd 恢复失败";
            return;
        }
        restored = true;
    }
    switch (action) {
    case NewFileAction::Skip:
    case NewFileAction::RestoreParent:
        return;
    case NewFileAction::RefuseName:
        emit m_engine.sig_Log_From_mySync(QStringLiteral("Error 新增文件 名称不能用作本地名称, id name pid : ")
                                          + r.f_id + QLatin1Char(',') + r.name + QLatin1Char(',') + r.pid);
        // A staging row left behind is taken again next cycle.
        bestEffort(m_store.staging().Delete_TSyncfile_tempStoC_By_f_id(r.f_id, StoCUser(), StoCGroup()));
        return;
    case NewFileAction::Wait:
        qCDebug(lcPersonalSync) << "10.12 新增文件 不同步或找不到父目录路径, 下次再试:" << r.f_id << r.pid;
        return;
    case NewFileAction::AdoptOrPark:
        // True also covers a match that could not be recorded, and then the row waits. Only false,
        // meaning another file holds the name, leads to a download under a temporary name.
        if (AdoptIdenticalLocalFile(r, rel, holder))
            return;
        m_engine.Parts().Paths().FreeTempFileName(r.pid, r.name, r.temp_name);
        // Both fields go out with the request, so the reply handler learns from the row which name
        // the file is to take.
        r.use_temp_name = true;
        break;
    case NewFileAction::Download:
        break;
    }
    HttpGetDownUrl_NewFile(r.f_id, r);
}

// ---- a new server file already standing at its place ----------------------
//
// A file new to this client's records that already stands at its place
// with the service's content: a download whose file was put in place by a
// run that ended before recording it (killed, power lost), or the same file
// added on both sides. It is recorded as downloaded instead of being fetched
// again beside itself under a temporary name, and a local record of it that
// was never sent (a temporary id) gives way to the service's, so it is not
// uploaded back as a second copy.


bool StoCFilePass::AdoptIdenticalLocalFile(const StoC_NewFileRow& r, const QString& rel, const QString& holder)
{
    // A record the service already numbered is another file of its own.
    if (!holder.isEmpty() && !holder.contains(QLatin1String("client_temp_FileId")))
        return false;
    // Without a digest from the server there is nothing to compare with; equal name and size do
    // not prove equal content.
    if (r.hash.isEmpty())
        return false;
    const QString folder = StoCRules::JoinPath(m_places.StoCCloudDir(), rel);
    const QString full = StoCRules::JoinPath(folder, r.name);
    QFileInfo fi;
    QString digest;
    // The digest is the deciding test. A file that is absent, unreadable, of another size or of
    // other content returns false here, before a record has been touched.
    if (!ServiceContentMatch::LocalFileDigest(full, r.file_size, digest, fi) || digest != r.hash)
        return false;

    const QString user = StoCUser();
    const int group = StoCGroup();
    SyncFile_Info row;
    // The client and server columns get the same values, so the file starts with no rename, move
    // or edit pending: c_edit 2 means no edit and c_sn -1 nothing to send. The time comes from the
    // file on disk, because LocalFileDiffersFromRecord will compare against it later.
    row.file_id = r.f_id;
    row.c_name = row.s_name = r.name;
    row.c_pid = row.s_pid = r.pid;
    row.c_status = row.s_status = 1;
    row.c_version = row.s_version = r.version;
    row.c_edit = 2;
    row.c_file_size = row.s_file_size = r.file_size;
    row.c_md5 = row.s_md5 = r.hash;
    row.c_sn = -1;
    row.c_level = Path_Level(rel) + 1;
    row.c_edit_down = 10;
    row.c_last_modify_time = int(fi.lastModified().toSecsSinceEpoch());
    // The service's record replaces the unsent one in one step: never both,
    // never neither.
    SqlTransaction tx(m_store.Runner());
    bool ok = tx.isActive();
    // The unsent record goes together with its staged upload. Were the upload left, the same
    // content would be sent again under the temporary id.
    if (ok && !holder.isEmpty())
        ok = m_store.files().Delete_TSyncFiles_By_file_id(holder, user, group)
             && m_store.staging().Delete_TSync_file_tempForClient_CtoS_By_file_id(holder, user, group);
    // Each part runs only if those before it succeeded, and the commit comes last. On a failure
    // the transaction ends uncommitted, so the holder's record is back as it was.
    ok = ok && m_store.files().Replace_TSyncFiles(row, user, group)
         && m_store.staging().Delete_TSyncfile_tempStoC_By_f_id(r.f_id, user, group) && tx.commit();
    if (!ok) {
        qCWarning(lcPersonalSync) << "identical local file not recorded, tried again next cycle:" << r.f_id;
        return true; // the staging row stays; nothing is fetched beside the file
    }
    qCDebug(lcPersonalSync) << "new server file already in place with its content, recorded:" << full
                            << (holder.isEmpty() ? QString() : QStringLiteral("replacing ") + holder);
    // Queued only after the commit, so the list never shows a file whose record was not written.
    // It appears as a download although nothing was fetched.
    m_engine.Parts().Downloads().QueueStoCDownloadRow(r.name, folder, r.f_id);
    return true;
}
