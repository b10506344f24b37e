// Rules kept throughout: a name from the service becomes a path component
// only when it is one plain name; the records and the id-path map follow the
// disk only once the disk operation has succeeded (or there was nothing on
// disk to change); a row that cannot be settled stays for the next cycle;
// temporary names stay local (parked, finished by the parked-name pass) and
// are never sent to the service.

#include "sync/personal/StoCFolderPass.h"

#include "core/UserLogText.h"
#include "platform/RenameDir.h"
#include "store/SqlRunner.h"
#include "store/CheckedByTransaction.h"
#include "store/SqlTransaction.h"
#include "store/SyncStoreRules.h"
#include "sync/common/StoCFolderRecords.h"
#include "sync/personal/MySyncThread.h"
#include "sync/personal/OwnWrites.h"
#include "sync/common/StoCRules.h"
#include "sync/personal/PersonalSyncStore.h"
#include "sync/personal/RecycleFolder.h"
#include "sync/personal/StoCPlaces.h"

#include <QDebug>

#include <functional>
#include <QDir>
#include <QFileInfo>

using StoCRules::JoinPath;
using namespace StoCPlanner;

namespace {

// Builds the tail of the log messages in the order their text announces: id, name, parent id,
// path. The path is the staged one from the service, not a local path.
QString idLine(const StoC_NewFolderRow& r)
{
    return r.f_id + QLatin1Char(',') + r.name + QLatin1Char(',') + r.pid + QLatin1Char(',') + r.path;
}

} // namespace

// The helpers are wired to the store's tables and to the same m_diskPlaces, so moves and new
// folders go through one object for their places on disk. The pass keeps references to its
// arguments, which must outlive it.
StoCFolderPass::StoCFolderPass(PersonalSyncStore& store, StoCPlaces& places, RecycleFolder& recycle,
                               LocalPaths& paths, OwnWrites& writes, MySyncThread& engine)
    : m_store(store), m_places(places), m_paths(paths), m_writes(writes), m_recycle(recycle), m_engine(engine),
      m_records(store.Runner(), store.folders(), store.folderMap(), store.staging(), store.states()),
      m_diskPlaces(store, places, paths, writes, engine),
      m_move(store.folders(), store.folderMap(), store.staging(), m_diskPlaces),
      m_make(store.folders(), m_records, m_diskPlaces),
      m_adoption(store.Runner(), store.staging(), store.folders(),
                 [&store](const QString& number, const QString& tempId, const QString& user, int group) {
                     // The store is captured by reference and this callback lives as long as
                     // m_adoption, so it must not be called once the store is gone.
                     return store.Rekey_TempFolderId(number, tempId, user, group);
                 })
{
}

QString StoCFolderPass::StoCUser() const
{
    return m_places.StoCUser();
}

int StoCFolderPass::StoCGroup() const
{
    return m_places.StoCGroup();
}

// The name judged here is the server's name, not the local c_name: a folder that is parked locally
// is still tested on the name it is meant to get.
ItemState StoCFolderPass::StateOf(const StoC_FolderJoinRow& r)
{
    return ItemStateOfRow(r, StoCRules::IsSafeName(r.name));
}

// ---- new folders -------------------------------------------------------------

void StoCFolderPass::SyncStepOne_1_1()
{
    // Each of the three passes makes this call before it reads the user, the group or any path.
    m_places.StoCBeginPass("同步  StepOne_1_1  ");
    // A listed folder that is one of ours whose creation went unanswered
    // is taken over first: it is no new folder to bring down.
    m_adoption.AdoptListed(StoCUser(), StoCGroup());
    QList<QVariantList> rows;
    {
        // The lock covers only the read. Rows are copied into a list and the lock is released
        // before they are handled, because each row then writes to the staging table in a
        // transaction of its own.
        SqlRunner::Lock lock;
        // The record join is restricted to this user and group like the staging rows.
        if (!m_store.Runner().QueryRows(
                QStringLiteral("SELECT t.f_id, t.name, t.pid, t.path, t.status FROM TSyncfolder_tempStoC t "
                               "WHERE t.user_number = ? AND t.group_number = ? AND NOT EXISTS (SELECT 1 FROM "
                               "TSyncFolders f WHERE f.folder_id = t.f_id AND f.user_number = ? AND "
                               "f.group_number = ?) ORDER BY t.level ASC, t.id ASC"),
                rows, { StoCUser(), StoCGroup(), StoCUser(), StoCGroup() })) {
            qCDebug(lcPersonalSync) << "StepOne_1_1 读取暂存表出错";
            return;
        }
    }
    // Parents come first because the query sorts by level. With new folders A and A/B, the row of
    // A has already written its path to the map when the row of B looks up its parent's path.
    for (const QVariantList& v : qAsConst(rows)) {
        StoC_NewFolderRow r;
        // Columns are taken by position, so the SELECT must begin with f_id, name, pid, path,
        // status. The query in SyncStepOne_1_2 starts with the same five and puts the record
        // columns after them.
        FillStagedColumns(r, v);
        InRowTransaction(r.f_id, [&] { return HandleNewFolder(r); });
    }
}

// The result of handle decides only whether the staging row ends. Returning false does not roll
// back: whatever the steps wrote successfully is still committed, and just the staging row stays.
// Rollback comes from a failed statement or commit.
void StoCFolderPass::InRowTransaction(const QString& folderId, const std::function<bool()>& handle)
{
    // The records follow what the row's steps did on disk, and the staging
    // row ends (when the steps say it may), in one transaction. When a
    // statement fails the records keep what they held and the staging row
    // stays for the next cycle; a move or rename made on disk meanwhile is
    // undone, so that disk and records agree (see
    // OwnWrites::UndoRenamesSince).
    SqlTransaction tx(m_store.Runner());
    // Without a transaction handle is not run at all, so neither disk nor records change and the
    // staging row is still there next cycle.
    if (!tx.isActive())
        return;
    // Taken before the steps run, so that a later undo reaches back only over the renames noted
    // for this row and leaves those of earlier rows alone.
    const OwnWrites::Mark mark = m_writes.NoteMark();
    if (handle())
        checkedByTransaction(m_store.staging().Delete_TSyncfolder_tempStoC_By_f_id(folderId, StoCUser(), StoCGroup()));
    if (tx.commitIfAllSucceeded())
        return;
    m_writes.UndoRenamesSince(mark);
    qCWarning(lcPersonalSync) << "a server change of a folder not recorded, taken again next cycle:" << folderId;
}

// Collects what is known about the folder and its parent, lets PlanNewFolder choose, and carries
// out the choice. True ends the staging row, false keeps it for the next cycle.
bool StoCFolderPass::HandleNewFolder(const StoC_NewFolderRow& r)
{
    NewFolderFacts f;
    f.status = r.status;
    f.nameSafe = StoCRules::IsSafeName(r.name);
    QString parentRel;
    SyncFolder_Info parent;
    // Lookups are made only for a row with status 1 and a usable name. For other rows the
    // remaining facts keep their defaults, and parentRel stays empty.
    if (f.status == 1 && f.nameSafe) {
        bool parentSynced = false;
        bool folderSynced = false;
        f.parentPathKnown = m_places.StoCRelPath(r.pid, parentRel);
        f.parentStateKnown = m_places.StoCIsSynced(parentSynced, r.pid, 1, true);
        f.folderStateKnown = m_places.StoCIsSynced(folderSynced, r.f_id, 1, false);
        f.parentSynced = parentSynced;
        f.parentRecorded = m_store.folders().Select_TSyncFolders_Row(parent, r.pid, StoCUser(), StoCGroup());
        // A c_status of 2 means deleted on this side. It counts only when the row was found, since
        // parent holds no real record otherwise.
        f.parentDeletedHere = f.parentRecorded && parent.c_status == 2;
    }
    switch (PlanNewFolder(f)) {
    case NewFolderAction::DropRow:
    case NewFolderAction::ParentNotOnRecord:
        return true;
    case NewFolderAction::RefuseName:
        emit m_engine.sig_Log_From_mySync(QStringLiteral("Error 新增文件夹 名称不能用作本地名称, id name pid path : ")
                                          + idLine(r));
        return true;
    // The parent's row may still be waiting itself, so this row is kept and looked at again next
    // cycle.
    case NewFolderAction::WaitForParent:
        qCDebug(lcPersonalSync) << "提示8.4 ";
        emit m_engine.sig_Log_From_mySync(QStringLiteral("Error 新增文件夹 找不到父目录  id name pid path : ")
                                          + idLine(r));
        return false;
    case NewFolderAction::AlreadyKnown:
        emit m_engine.sig_Log_From_mySync(QStringLiteral("Check 新增文件夹有同步信息 , id name pid path : ")
                                          + idLine(r));
        return true;
    case NewFolderAction::ParentStateMissing:
        qCDebug(lcPersonalSync) << "10.11 未发现 Pid 同步信息 ，出现错误";
        emit m_engine.sig_Log_From_mySync(QStringLiteral("Error 新增文件夹  父目录没有同步信息 , id name pid path : ")
                                          + idLine(r));
        return true;
    case NewFolderAction::RecordUnselected: {
        // Nothing on disk: the states and the path are written together, or
        // the staging row stays for the next cycle.
        const bool ok = m_records.RecordUnselectedFolder(r.f_id, JoinPath(parentRel, r.name), StoCUser(),
                                                                  StoCGroup());
        if (!ok)
            qCWarning(lcPersonalSync) << "unselected new folder not recorded, tried again next cycle:" << r.f_id;
        return ok;
    }
    // The service put a folder into one that was deleted here, so the parent has to stand again
    // before anything can be made in it. Restoring uses the path already on the map, which keeps
    // parentRel valid for the creation below.
    case NewFolderAction::RestoreParent:
        if (!RestoreDeletedFolder(r.pid)) {
            qCDebug(lcPersonalSync) << "有不能恢复的文件夹";
            return true;
        }
        break;
    case NewFolderAction::Create:
        break;
    }
    // Only a plain creation or a restored parent gets here; the other choices have returned by
    // now.
    return CreateRecordedFolder(r.f_id, r.name, r.pid, parentRel);
}

bool StoCFolderPass::CreateRecordedFolder(const QString& folderId, const QString& name, const QString& parentId,
                                          const QString& parentRel)
{
    // Made under its name, or parked under a free temporary name when that
    // is taken; records and map carry the name made on disk.
    return m_make.MakeAndRecord(folderId, name, parentId, parentRel, StoCUser(), StoCGroup());
}

// ---- known folders -------------------------------------------------------------

void StoCFolderPass::SyncStepOne_1_2()
{
    m_places.StoCBeginPass("同步  StepOne_1_2");
    QList<QVariantList> rows;
    // The inner join picks only staged folders that already have a record, the opposite of the
    // filter in SyncStepOne_1_1. Ascending level matters here too: paths are looked up when a row
    // is handled, so after A is renamed to A2, the row of its child B finds A2/B.
    if (!m_places.StoCReadRows(
            QStringLiteral("SELECT t.f_id, t.name, t.pid, t.path, t.status, f.c_name, f.c_pid, f.c_status, "
                           "f.s_name, f.s_pid, f.s_status FROM TSyncfolder_tempStoC t INNER JOIN TSyncFolders f "
                           "ON f.folder_id = t.f_id AND f.user_number = t.user_number AND "
                           "f.group_number = t.group_number WHERE t.user_number = ? AND t.group_number = ? "
                           "ORDER BY t.level ASC, t.id ASC"),
            rows, { StoCUser(), StoCGroup() }))
        return;
    for (const QVariantList& v : qAsConst(rows)) {
        StoC_FolderJoinRow r;
        r.type = QStringLiteral("folder");
        FillStagedColumns(r, v);
        FillRecordColumns(r, v);
        InRowTransaction(r.f_id, [&] { return HandleKnownFolder(r); });
    }
}

// StateOf is computed anew before each choice because the steps change r: a move can turn the row
// into a deletion, and a rename updates its names. A step that returns false ends the sequence and
// keeps the staging row.
bool StoCFolderPass::HandleKnownFolder(StoC_FolderJoinRow& r)
{
    // Each step sees the row as the steps before left it.
    for (KnownStep step = NextKnownFolderStep(StateOf(r), KnownStep::Start); step != KnownStep::Done;
         step = NextKnownFolderStep(StateOf(r), step)) {
        switch (step) {
        case KnownStep::Move:
            if (!KnownFolderMove(r))
                return false;
            break;
        // A refused name is only logged. The loop goes on with the steps that remain, and the
        // folder keeps its local name.
        case KnownStep::RefuseName:
            emit m_engine.sig_Log_From_mySync(QStringLiteral("Error 文件夹重命名 名称不能用作本地名称, id name : ")
                                              + r.f_id + QLatin1Char(',') + r.name);
            break;
        case KnownStep::Rename:
            if (!KnownFolderRename(r))
                return false;
            break;
        // Nothing is removed here. The folder is queued with the depth of its path, and
        // SyncStepOne_3 takes the queue deepest first, so A/B is dealt with before A. A folder
        // without a known path is not queued.
        case KnownStep::QueueDeletion: {
            QString rel;
            if (!m_places.StoCRelPath(r.f_id, rel))
                qCDebug(lcPersonalSync) << "没有发现文件夹 地址 ";
            else
                checkedByTransaction(m_store.staging().Replace_TSync_folder_del_temp_StoC(r.f_id, Path_Level(rel), StoCUser(), StoCGroup()));
            break;
        }
        default:
            break;
        }
    }
    return true;
}

// Gathers the facts of the move, restores the new parent first if it was deleted here, and then
// acts on PlanFolderMove's answer. The row r is updated along the way so that the caller's next
// step sees the result.
bool StoCFolderPass::KnownFolderMove(StoC_FolderJoinRow& r)
{
    QString newParentRel;
    QString oldRel;
    SyncFolder_Info parent;
    bool restored = false;
    MoveAction action = MoveAction::Keep;
    // Facts are read again after a restore, because it changes the parent's record and map entry.
    for (;;) {
        MoveFacts f;
        f.newParentPathKnown = m_places.StoCRelPath(r.pid, newParentRel);
        f.newParentRecorded = m_store.folders().Select_TSyncFolders_Row(parent, r.pid, StoCUser(), StoCGroup());
        // Once the parent has been restored this fact stays false, even if its record still reads
        // 2 because the update failed. The restore is therefore not requested over and over.
        f.newParentDeletedHere = !restored && f.newParentRecorded && parent.c_status == 2;
        f.newParentStatus = parent.c_status;
        bool folderSynced = false;
        bool parentSynced = false;
        f.itemStateKnown = m_places.StoCIsSynced(folderSynced, r.f_id, 1, false);
        f.newParentStateKnown = m_places.StoCIsSynced(parentSynced, r.pid, 1, false);
        f.itemSynced = folderSynced;
        f.newParentSynced = parentSynced;
        f.oldPathKnown = m_places.StoCRelPath(r.f_id, oldRel);
        action = PlanFolderMove(f);
        if (action != MoveAction::RestoreParent)
            break;
        if (!RestoreDeletedFolder(r.pid)) {
            qCDebug(lcPersonalSync) << "10.11 无法恢复 文件夹 ";
            return false;
        }
        restored = true;
    }
    switch (action) {
    case MoveAction::Keep:
        qCDebug(lcPersonalSync) << "提示8.4  StoC  文件夹移动 出现错误, 无法确定路径或同步信息" << r.f_id << r.pid;
        return false;
    case MoveAction::Skip:
    // RestoreParent cannot arrive here, since the loop above leaves only with another action; it
    // is listed to complete the switch.
    case MoveAction::RestoreParent:
        return true;
    // Setting the status to 2 is the whole action: HandleKnownFolder's next StateOf sees a deleted
    // folder, and the disk is left to SyncStepOne_3.
    case MoveAction::OutOfSelection:
        // Moved out of the selection: removed locally like a deletion.
        r.status = 2;
        return true;
    // The path map alone follows the move; the entry goes under the new parent with the local name
    // c_name, and the disk is not touched.
    case MoveAction::MapOnly:
        qCDebug(lcPersonalSync) << "10.11 进入错误 不可能进入111";
        m_store.folderMap().Update_TSync_Folder_IdPath_Map_MovedFolder(r.f_id, r.pid, r.c_name, StoCUser(), StoCGroup()); // reports through the transaction
        return true;
    case MoveAction::CreateHere: {
        qCDebug(lcPersonalSync) << "10.11 进入错误  不可能进入222";
        StoC_NewFolderRow f;
        f.f_id = r.f_id;
        f.name = r.name;
        f.pid = r.pid;
        f.status = r.status;
        if (!CreateMissingLocalFolder(f, r))
            return false;
        // Both parent ids now name the new parent, so the following steps, such as a rename that
        // looks up c_pid, work from the new place.
        r.c_pid = r.pid;
        r.s_pid = r.pid;
        return true;
    }
    case MoveAction::MoveOnDisk:
        break;
    }
    return m_move.MoveIntoParent(r, newParentRel, oldRel, StoCUser(), StoCGroup());
}

// Gives the folder the server's name under its current parent, or a temporary name when that one
// is taken. The order is disk, records, map, then the parked-name row; a failed disk rename
// returns before any of the records change.
bool StoCFolderPass::KnownFolderRename(StoC_FolderJoinRow& r)
{
    RenameFacts f;
    QString parentRel;
    QString oldRel;
    f.parentPathKnown = m_places.StoCRelPath(r.c_pid, parentRel);
    // A folder whose selection state cannot be found is treated as selected.
    bool synced = true;
    f.stateKnown = m_places.StoCIsSynced(synced, r.f_id, 1, false);
    if (!f.stateKnown) {
        qCDebug(lcPersonalSync) << "10.12  文件夹 StoC 重命名  查不到文件夹同步信息";
        synced = true;
    }
    f.synced = synced;
    f.itemPathKnown = m_places.StoCRelPath(r.f_id, oldRel);
    switch (PlanFolderRename(f)) {
    // Only the stored paths change, and only when both the old path and the parent's path are
    // known. No free name is needed, as nothing is made on disk.
    case RenameAction::MapOnly:
        qCDebug(lcPersonalSync) << "10.12  StoC  Dir 不同步 ，进入这里是不可能的";
        if (f.itemPathKnown && f.parentPathKnown)
            checkedByTransaction(m_store.folderMap().Update_TSync_Folder_IdPath_Map_PathPrefix(
                StoredFolderPath(oldRel), StoredFolderPath(JoinPath(parentRel, r.name)), StoCUser(), StoCGroup()));
        return true;
    case RenameAction::Keep:
        qCDebug(lcPersonalSync) << "10.12 StoC 文件夹重命名 找不到父目录或文件夹路径" << r.f_id;
        return false;
    case RenameAction::Skip:
        return true;
    case RenameAction::Rename:
        break;
    }
    const QString source = m_places.StoCFull(oldRel);
    NameFacts nf;
    // A name can be taken in two ways: by the record of another folder under the same parent, or
    // by something standing on disk. Both are checked, because either may exist without the other.
    nf.recordHolder = m_places.StoCFolderHolder(r.c_pid, r.name);
    nf.self = r.f_id; // the current name of the folder itself never counts as taken
    nf.diskTaken = StoCRules::ExistsAt(m_places.StoCFull(JoinPath(parentRel, r.name)));
    nf.itemOnDisk = QFileInfo(source).isDir();
    QString madeName = r.name;
    // For example, if Docs becomes Work on the service while another Work exists here, madeName is
    // replaced by a free temporary name and r.name keeps Work.
    if (ChooseName(nf) == NameChoice::Parked)
        m_paths.FreeTempDirName(r.c_pid, r.name, madeName);
    const QString targetRel = JoinPath(parentRel, madeName);
    // A folder missing from disk skips the rename, and its records and map still take the new
    // name.
    if (nf.itemOnDisk) {
        if (!RenameDir_TwoAttempts(source, m_places.StoCFull(targetRel))) {
            qCDebug(lcPersonalSync) << "重命名失败 9.27 :  huge" << source << m_places.StoCFull(targetRel);
            emit m_engine.sig_Log_From_mySync(QStringLiteral("Error 文件夹重命名失败, 下次再试: ") + source);
            return false;
        }
        qCDebug(lcPersonalSync) << "重命名成功   9.29    --------";
        // Noted only after the rename succeeded. InRowTransaction relies on this note to put the
        // folder back if the records cannot be committed.
        m_writes.NoteOwnRename(source, m_places.StoCFull(targetRel));
    }
    // The local and server names are stored separately and differ exactly when the folder is
    // parked. In the Docs example c_name gets the temporary name and s_name gets Work.
    checkedByTransaction(m_store.folders().Update_TSyncFolders_c_name_s_name(madeName, r.name, r.f_id, StoCUser(), StoCGroup()));
    // The change applies to the path as a prefix, so entries below the folder follow it: with
    // A/Docs renamed to A/Work, A/Docs/x becomes A/Work/x.
    checkedByTransaction(m_store.folderMap().Update_TSync_Folder_IdPath_Map_PathPrefix(StoredFolderPath(oldRel), StoredFolderPath(targetRel),
                                                      StoCUser(), StoCGroup()));
    r.c_name = madeName;
    r.s_name = r.name;
    // A folder that got its real name needs no parked-name row any more. Otherwise the row is
    // written with both names, so that the parked-name pass can finish the rename later.
    if (madeName == r.name)
        checkedByTransaction(m_store.staging().Delete_TSync_Temp_FolderName_StoC_By_folder_id(StoCUser(), StoCGroup(), r.f_id));
    else
        checkedByTransaction(m_store.staging().Replace_TSync_Temp_FolderName_StoC(r.f_id, r.c_pid, targetRel, StoCUser(), StoCGroup(), r.name,
                                                   madeName));
    return true;
}

// ---- shared operations ---------------------------------------------------------

bool StoCFolderPass::CreateMissingLocalFolder(const StoC_NewFolderRow& f, const StoC_FolderJoinRow& r)
{
    Q_UNUSED(r)
    if (f.status == 2)
        return true;
    // From here on the status is 1. A status of 0 returns false and keeps the staging row; other
    // values have nothing to create and let it end.
    if (f.status != 1)
        return f.status != 0;
    if (!StoCRules::IsSafeName(f.name)) {
        emit m_engine.sig_Log_From_mySync(QStringLiteral("Error 文件夹 名称不能用作本地名称, id name : ") + f.f_id
                                 + QLatin1Char(',') + f.name);
        return true;
    }
    QString parentRel;
    if (!m_places.StoCRelPath(f.pid, parentRel)) {
        qCDebug(lcPersonalSync) << "提示10.11 出现错误, 找不到pid  路径  2394756";
        return false;
    }
    bool synced = false;
    // A missing selection state keeps the row for another try, whereas a parent known to be
    // unselected settles it: nothing is made below such a folder.
    if (!m_places.StoCIsSynced(synced, f.pid, 1, false)) {
        qCDebug(lcPersonalSync) << "10.11 未发现 Pid 同步信息 ，出现错误";
        return false;
    }
    if (!synced)
        return true;
    SyncFolder_Info parent;
    if (!m_store.folders().Select_TSyncFolders_Row(parent, f.pid, StoCUser(), StoCGroup()))
        return true;
    // The restore is attempted only for a parent deleted here; for other parents the condition
    // stops at the status.
    if (parent.c_status == 2 && !RestoreDeletedFolder(f.pid)) {
        qCDebug(lcPersonalSync) << "有不能恢复的文件夹";
        return true;
    }
    // The folder's old map entry (and anything under it) moves to the place
    // made on disk; its record and states follow.
    QString oldRel;
    // Must be read before MakeAndRecord, which moves the map entry away from this path. Without an
    // old entry a null string is passed.
    const bool hadPath = m_places.StoCRelPath(f.f_id, oldRel);
    return m_make.MakeAndRecord(f.f_id, f.name, f.pid, parentRel, StoCUser(), StoCGroup(),
                                hadPath ? StoredFolderPath(oldRel) : QString());
}

// Climbs from the folder through c_pid, collecting deleted folders until one that is not deleted,
// then makes the path on disk and marks the collected ones present. With A present and A/B and
// A/B/C deleted, restoring C collects C and B and leaves A's record alone.
bool StoCFolderPass::RestoreDeletedFolder(const QString& folderId)
{
    QString rel;
    if (!m_places.StoCRelPath(folderId, rel)) {
        qCDebug(lcPersonalSync) << "提示8.10 " << "出现错误, 找不到folderID:  " << folderId;
        return false;
    }
    SyncFolder_Info x;
    if (!m_store.folders().Select_TSyncFolders_Row(x, folderId, StoCUser(), StoCGroup()))
        return false;
    // A folder not deleted here needs no work and counts as restored.
    if (x.c_status != 2)
        return true;
    QList<QPair<QString, QString>> chain{ qMakePair(folderId, rel) };
    // Guards against parent ids that form a loop, which would keep the climb from ending.
    QSet<QString> seen{ folderId };
    for (;;) {
        const QString y = x.c_pid;
        QString yRel;
        if (!m_places.StoCRelPath(y, yRel)) {
            qCDebug(lcPersonalSync) << "提示8.5 ";
            yRel.clear();
        }
        SyncFolder_Info yRow;
        // The climb has to end at a recorded folder that is not deleted. A missing record or a
        // repeated id fails here, before disk or records are touched.
        if (seen.contains(y) || !m_store.folders().Select_TSyncFolders_Row(yRow, y, StoCUser(), StoCGroup())) {
            qCDebug(lcPersonalSync) << "有不能恢复的文件夹";
            return false;
        }
        if (yRow.c_status != 2)
            break;
        seen.insert(y);
        chain.append(qMakePair(y, yRel));
        x = yRow;
    }
    // The folders come back on disk first; the records follow only when the
    // whole path stands.
    const QString full = m_places.StoCFull(rel);
    m_store.folders().EnsureSyncDir(full);
    // Success is judged by looking at the disk, since the records may only say present when the
    // directory really stands.
    if (!QFileInfo(full).isDir()) {
        qCDebug(lcPersonalSync) << "有不能恢复的文件夹" << "创建失败:" << full;
        return false;
    }
    // The map keeps paths in their stored form, while the status update below is given the chain
    // with the relative paths as looked up.
    QList<QPair<QString, QString>> stored;
    for (const auto& p : qAsConst(chain))
        stored.append(qMakePair(p.first, StoredFolderPath(p.second)));
    // Inside the row's transaction: a failed statement takes it all back.
    checkedByTransaction(m_store.folders().Update_TSyncFolders_c_status_To_1(chain));
    checkedByTransaction(m_store.folderMap().Replace_TSync_Folder_IdPath_Map_List(stored, StoCUser(), StoCGroup()));
    return true;
}

// ---- folders deleted on the service -----------------------------------------

void StoCFolderPass::SyncStepOne_3()
{
    // Works off the queue that HandleKnownFolder fills, so it has to come after SyncStepOne_1_2 to
    // act on deletions in the same cycle. Descending level puts subfolders before the folders that
    // contain them.
    m_places.StoCBeginPass(" 同步  StepOne_3  ");
    QStringList ids;
    {
        SqlRunner::Lock lock;
        if (!m_store.Runner().QueryTextColumn(
                QStringLiteral("SELECT folder_id FROM TSync_folder_del_temp_StoC WHERE user_number = ? AND "
                               "group_number = ? ORDER BY level DESC, id ASC"),
                ids, { StoCUser(), StoCGroup() })) {
            qCDebug(lcPersonalSync) << "提示  同步 新增文件 8.4 09  12345";
            return;
        }
    }
    for (const QString& id : qAsConst(ids)) {
        if (RemoveDeletedFolder(id))
            // A queue row left behind is dropped next cycle: its folder has
            // no records or path any more.
            bestEffort(m_store.staging().Delete_TSync_folder_del_temp_StoC_By_folder_id(StoCUser(), StoCGroup(), id));
    }
}

// Moves the local folder to the recycle folder and then erases its records. True tells
// SyncStepOne_3 that the queue row may go; false leaves it for the next cycle.
bool StoCFolderPass::RemoveDeletedFolder(const QString& folderId)
{
    DeletedFolderFacts f;
    QString rel;
    // An empty path counts as unknown, so it can never be taken for a folder to remove.
    f.pathKnown = m_places.StoCRelPath(folderId, rel) && !rel.isEmpty();
    bool synced = true;
    f.stateKnown = m_places.StoCIsSynced(synced, folderId, 1, false);
    if (!f.stateKnown) {
        qCDebug(lcPersonalSync) << "10.12 错误 未找到 文件夹同步信息 ";
        synced = true;
    }
    f.synced = synced;
    const QString local = m_places.StoCFull(rel);
    f.onDisk = f.pathKnown && QFileInfo(local).isDir();
    const DeletedFolderAction action = PlanDeletedFolder(f);
    // The queue row ends here with the folder's disk copy and records left as they are.
    if (action == DeletedFolderAction::DropQueueRow) {
        qCDebug(lcPersonalSync) << "10.12   StoC  删除文件夹   不同步或找不到文件夹地址:" << folderId;
        return true;
    }
    if (!m_store.files().Select_TSyncFiles_file_id_By_c_pid(folderId, StoCUser(), StoCGroup()).isEmpty())
        qCDebug(lcPersonalSync) << "9.30 要删除的文件夹 里 文件数量大于 等于 1 ， 错误";
    if (action == DeletedFolderAction::Unrecord)
        qCDebug(lcPersonalSync) << "9.30 删除文件夹失败 ，文件夹不存在: " << local;
    else if (MySyncThread::FirstNonEmptyFileSize(local) != 0)
        qCDebug(lcPersonalSync) << "9.30 要删除的 Dir 大小 大于 0 ，错误 ，需要处理  ";
    // The second call runs only if the first one failed, giving the move one more chance. A folder
    // that is not to be recycled skips both and goes straight to its records.
    if (action == DeletedFolderAction::Recycle && !m_recycle.DeleteLocalToTrash(local, false, 2)
        && !m_recycle.DeleteLocalToTrash(local, false, 2)) {
        // Left where it is, records and queue row included: the next cycle
        // tries again.
        qCDebug(lcPersonalSync) << "9.30 删除文件夹失败 ，需要查找原因: " << local;
        emit m_engine.sig_Log_From_mySync(QStringLiteral("Error 删除文件夹 无法移到回收站, 保留并在下次同步时重试: ")
                                          + local);
        return false;
    }
    // The folder's records go all together or not at all (a partial removal
    // would leave rows without their folder); kept, they are taken again.
    SqlTransaction tx(m_store.Runner());
    if (!tx.isActive()) {
        qCWarning(lcPersonalSync) << "deleted folder not unrecorded, taken again next cycle:" << folderId;
        return false;
    }
    checkedByTransaction(m_store.folders().Delete_TSyncFolders_By_folder_id(folderId, StoCUser(), StoCGroup()));
    checkedByTransaction(m_store.folderMap().Delete_TSync_Folder_IdPath_Map_By_folder_id(folderId, StoCUser(), StoCGroup()));
    checkedByTransaction(m_store.staging().Delete_TSync_Temp_FolderName_StoC_By_folder_id(StoCUser(), StoCGroup(), folderId));
    checkedByTransaction(m_store.states().Delete_TPersonalSyncFolderState_By_folder_Id(folderId, StoCUser(), StoCGroup()));
    if (tx.commitIfAllSucceeded())
        return true;
    qCWarning(lcPersonalSync) << "deleted folder not unrecorded, taken again next cycle:" << folderId;
    return false;
}
