// Rules kept throughout: a name from the service becomes a path component
// only when it is one plain name; every local path comes from
// GroupLocalPaths (inside the group folder or nothing); records follow the
// disk only once the disk operation succeeded (or there was nothing on disk
// to change); a row that cannot be settled stays staged.

#include "sync/group/GroupFolderPass.h"

#include "core/ZelLog.h"
#include "platform/FileMover.h"
#include "store/CheckedByTransaction.h"
#include "store/SafeName.h"
#include "store/SqlTransaction.h"
#include "store/SyncStoreRules.h"
#include "sync/common/FolderCreationAdoption.h"
#include "sync/common/StoCFolderRecords.h"
#include "sync/common/StoCFolderMake.h"
#include "sync/common/StoCFolderMove.h"
#include "sync/common/StoCPlanner.h"
#include "sync/common/StoCRules.h"
#include "sync/group/GroupFolderDiskPlaces.h"
#include "sync/group/GroupFolderPlanner.h"
#include "sync/group/GroupFolderRecovery.h"
#include "sync/group/GroupLocalPaths.h"
#include "sync/group/GroupSyncStore.h"
#include "sync/group/GroupTempNames.h"

#include <QDir>
#include <QFileInfo>

using namespace StoCPlanner;

namespace {

// QFileInfo::isDir() follows links, so a link to a folder needs the extra isSymLink() test to be
// turned away. An empty or missing path gives false as well, which KnownFolderRename relies on to
// skip the disk step.
bool isRealDir(const QString& path)
{
    const QFileInfo fi(path);
    return !path.isEmpty() && fi.isDir() && !fi.isSymLink();
}

// Both listing queries must select f_id, name, pid, path and status as their first five columns,
// in this order, because the values are taken by position. A template serves the two row types,
// which carry the same five field names.
template <typename Row>
void fillStaged(Row& r, const QVariantList& v)
{
    r.f_id = v.value(0).toString();
    r.name = v.value(1).toString();
    r.pid = v.value(2).toString();
    r.path = v.value(3).toString();
    r.status = v.value(4).toInt();
}

} // namespace

// The members are built in the order the header declares them, not the order written here. m_move
// and m_make dereference m_diskPlaces, and m_make also m_records, so those two must stay declared
// first. The store, space, paths, recovery and temp names are held by reference and must outlive
// the pass.
GroupFolderPass::GroupFolderPass(GroupSyncStore& store, const SyncSpace& space, GroupLocalPaths& paths,
                                 GroupFolderRecovery& recovery, GroupTempNames& tempNames)
    : m_store(store)
    , m_space(space)
    , m_paths(paths)
    , m_recovery(recovery)
    , m_tempNames(tempNames)
    , m_records(std::make_unique<StoCFolderRecords>(store.Runner(), store.folders(), store.folderMap(), store.staging(),
                                                    store.states()))
    , m_diskPlaces(std::make_unique<GroupFolderDiskPlaces>(paths, space))
    , m_move(std::make_unique<StoCFolderMove>(store.folders(), store.folderMap(), store.staging(), *m_diskPlaces))
    , m_make(std::make_unique<StoCFolderMake>(store.folders(), *m_records, *m_diskPlaces))
    , m_adoption(std::make_unique<FolderCreationAdoption>(
          store.Runner(), store.staging(), store.folders(),
          [&store](const QString& number, const QString& tempId, const QString& user, int group) {
              // The lambda holds the store by reference and is kept inside m_adoption, so the
              // store has to live as long as the adoption object.
              return store.Rekey_TempFolderId(number, tempId, user, group);
          }))
{
}

// Defined here, where the helper classes are complete types. The header only forward-declares
// them, and a unique_ptr cannot delete an incomplete type.
GroupFolderPass::~GroupFolderPass() = default;

void GroupFolderPass::SetRenameFailed(RenameFailed callback)
{
    // The disk places get a copy before the callback is moved into the member. In the other order
    // they could receive an emptied function. Both places need it: m_diskPlaces serves moves and
    // creations, m_renameFailed the rename in KnownFolderRename.
    m_diskPlaces->SetRenameFailed(callback);
    m_renameFailed = std::move(callback);
}

void GroupFolderPass::Status(const QString& text) const
{
    qCDebug(lcSyncGroup).noquote() << text;
    if (m_status)
        m_status(text);
}

bool GroupFolderPass::ReadRows(const QString& sql, QList<QVariantList>& rows, const QVariantList& binds) const
{
    return m_store.Runner().QueryRows(sql, rows, binds);
}

// Writes rel only on success, so after a false the caller's string still holds what it held
// before. A stored path that is not made of plain names counts as unknown, which keeps it from
// being used to build other paths.
bool GroupFolderPass::RelPath(const QString& folderId, QString& rel) const
{
    QString path;
    if (!m_store.folderMap().Select_TSync_Folder_IdPath_Map_path_By_folder_id(path, folderId, m_space.user,
                                                                              m_space.group)
        || !IsSafeRelativePath(path))
        return false;
    rel = path;
    return true;
}

// Two answers come back: the return value says whether a state is stored, synced says what it is.
// It is cleared first, so callers must look at the return value to tell "not selected" from "not
// known".
bool GroupFolderPass::IsSynced(bool& synced, const QString& folderId) const
{
    synced = false;
    return m_store.states().Select_TPersonalSyncFolderState_IsSynced(synced, folderId, 1, m_space.user, m_space.group);
}

// Asks for records with c_status 1, so a folder deleted here (c_status 2) does not hold its name.
// This looks at the records alone; what is on disk under the name is checked separately through
// LocalDirExists.
QString GroupFolderPass::FolderHolder(const QString& parentId, const QString& name) const
{
    return m_store.folders().Select_TSyncFolders_folder_id_By_c_name_c_pid_c_status(parentId, name, 1);
}

// ---- new folders ---------------------------------------------------------------------

void GroupFolderPass::Sync_StepOne_1_1()
{
    Status(QStringLiteral("同步  StepOne_1_1  "));
    // A listed folder that is one of ours whose creation went unanswered
    // is taken over first: it is no new folder to bring down.
    m_adoption->AdoptListed(m_space.user, m_space.group);
    QList<QVariantList> rows;
    // NOT EXISTS leaves the staged folders that have no record, the opposite set to the join in
    // Sync_StepOne_1_2. Sorting by level brings a parent up before its children, so the path and
    // state stored for the parent by its own row are there when HandleNewFolder looks them up for
    // the child. User and group are bound twice, once for the staged row and once for the
    // subquery.
    if (!ReadRows(QStringLiteral("SELECT t.f_id, t.name, t.pid, t.path, t.status FROM TSyncfolder_tempStoC t "
                                 "WHERE t.user_number = ? AND t.group_number = ? AND NOT EXISTS (SELECT 1 FROM "
                                 "TSyncFolders f WHERE f.folder_id = t.f_id AND f.user_number = ? AND "
                                 "f.group_number = ?) ORDER BY t.level ASC, t.id ASC"),
                  rows, { m_space.user, m_space.group, m_space.user, m_space.group })) {
        qCDebug(lcSyncGroup).noquote() << QStringLiteral("提示  同步 新增文件夹 8.4 445 456421");
        return;
    }
    for (const QVariantList& v : qAsConst(rows)) {
        StoC_NewFolderRow r;
        fillStaged(r, v);
        // The records follow what the row's steps did on disk, and the
        // staged row ends, in one transaction: when a statement fails the
        // records keep what they held and the row is taken again next cycle.
        SqlTransaction tx(m_store.Runner());
        // Without a transaction the row is passed over before anything is touched on disk. It
        // stays staged, and the rows after it are still tried.
        if (!tx.isActive())
            continue;
        // True means the row is settled, which includes refused and dropped rows, not just folders
        // that were made. After false the commit still runs, so records written on the way are
        // kept and just the staged row remains.
        if (HandleNewFolder(r))
            checkedByTransaction(m_store.staging().Delete_TSyncfolder_tempStoC_By_f_id(r.f_id, m_space.user, m_space.group));
        if (!tx.commitIfAllSucceeded())
            qCWarning(lcSyncGroup) << "new folder's staged row kept, taken again next cycle:" << r.f_id;
    }
}

// Collects the facts, lets PlanNewFolder choose, and carries the choice out. The return value
// decides the staged row's fate in Sync_StepOne_1_1: true deletes it, false brings it back next
// cycle.
bool GroupFolderPass::HandleNewFolder(const StoC_NewFolderRow& r)
{
    NewFolderFacts f;
    f.status = r.status;
    f.nameSafe = SafeName::isSafeComponent(r.name);
    QString parentRel;
    SyncFolder_Info parent;
    // The lookups are made just for a present folder (status 1) with a usable name. For other rows
    // the facts keep their defaults and the plan rests on status and nameSafe.
    if (f.status == 1 && f.nameSafe) {
        bool parentSynced = false;
        bool folderSynced = false;
        f.parentPathKnown = RelPath(r.pid, parentRel);
        f.parentStateKnown = IsSynced(parentSynced, r.pid);
        f.folderStateKnown = IsSynced(folderSynced, r.f_id);
        f.parentSynced = parentSynced;
        f.parentRecorded = m_store.folders().Select_TSyncFolders_Row(parent, r.pid, m_space.user, m_space.group);
        // c_status may be read only when the parent has a record; without one the struct was not
        // filled from the store.
        f.parentDeletedHere = f.parentRecorded && parent.c_status == 2;
    }
    switch (PlanNewFolder(f)) {
    case NewFolderAction::DropRow:
    case NewFolderAction::ParentNotOnRecord:
        return true;
    case NewFolderAction::RefuseName:
        qCWarning(lcSyncGroup) << "new folder's name is not a plain name, refused:" << r.f_id << r.name;
        return true;
    case NewFolderAction::WaitForParent:
        qCDebug(lcSyncGroup).noquote() << QStringLiteral("提示8.4 ") << r.f_id << r.pid;
        return false;
    case NewFolderAction::AlreadyKnown:
        qCDebug(lcSyncGroup) << "new folder already has selection states, row dropped:" << r.f_id;
        return true;
    case NewFolderAction::ParentStateMissing:
        // The parent's choice may still be stored (a re-selection): the row waits.
        qCDebug(lcSyncGroup).noquote() << QStringLiteral("10.11 未发现 Pid 同步信息 ，出现错误") << r.f_id;
        return false;
    case NewFolderAction::RecordUnselected: {
        // Nothing on disk: the states and the path together, or the row stays.
        const bool ok = m_records->RecordUnselectedFolder(r.f_id, StoCRules::JoinRelPath(parentRel, r.name), m_space.user,
                                                          m_space.group);
        if (!ok)
            qCWarning(lcSyncGroup) << "unselected new folder not recorded, tried again next cycle:" << r.f_id;
        return ok;
    }
    // A parent deleted here has to exist again before a child can be made in it. When the chain is
    // restored, the break leads on to the same creation as the Create case.
    case NewFolderAction::RestoreParent:
        if (!m_recovery.RestoreDeletedFolderChain(r.pid)) {
            qCDebug(lcSyncGroup).noquote() << QStringLiteral("有不能恢复的文件夹") << r.pid;
            return false;
        }
        break;
    case NewFolderAction::Create:
        break;
    }
    // The last argument is empty because a new folder has no earlier stored paths that would have
    // to follow it.
    return CreateFolder(r.f_id, r.name, r.pid, parentRel, QString());
}

bool GroupFolderPass::CreateFolder(const QString& folderId, const QString& name, const QString& parentId,
                                   const QString& parentRel, const QString& movedFrom)
{
    return m_make->MakeAndRecord(folderId, name, parentId, parentRel, m_space.user, m_space.group, movedFrom);
}

// Reached from the CreateHere case of KnownFolderMove, so it makes its own checks instead of going
// through PlanNewFolder. True also covers cases where nothing is made, such as an unselected
// parent or a refused name; false is kept for what may succeed later, such as a parent path not
// stored yet.
bool GroupFolderPass::CreateLocalFolderFromServer(const StoC_NewFolderRow& folder, const StoC_FolderJoinRow& row)
{
    Q_UNUSED(row)
    if (folder.status == 2)
        return true;
    // Status 1 and 2 are dealt with around this line. Of the rest, 0 gives false and keeps the row
    // staged, while a value such as 3 gives true and lets it go.
    if (folder.status != 1)
        return folder.status != 0;
    if (!SafeName::isSafeComponent(folder.name)) {
        qCWarning(lcSyncGroup) << "folder's name is not a plain name, refused:" << folder.f_id << folder.name;
        return true;
    }
    QString parentRel;
    if (!RelPath(folder.pid, parentRel)) {
        qCDebug(lcSyncGroup).noquote() << QStringLiteral("提示10.11 出现错误, 找不到pid  路径  2394756");
        return false;
    }
    bool synced = false;
    if (!IsSynced(synced, folder.pid)) {
        qCDebug(lcSyncGroup).noquote() << QStringLiteral("10.11 未发现 Pid 同步信息 ，出现错误");
        return false;
    }
    if (!synced)
        return true;
    SyncFolder_Info parent;
    if (!m_store.folders().Select_TSyncFolders_Row(parent, folder.pid, m_space.user, m_space.group))
        return true;
    // The restore runs only when the parent's record reads deleted, since && stops at the first
    // false. A parent that cannot be restored ends the row here, unlike in HandleNewFolder, where
    // it waits.
    if (parent.c_status == 2 && !m_recovery.RestoreDeletedFolderChain(folder.pid)) {
        qCDebug(lcSyncGroup).noquote() << QStringLiteral("有不能恢复的文件夹");
        return true;
    }
    // The folder's old stored paths (it and what lies below it, nothing of
    // which is on disk) follow it to the place made.
    QString oldRel;
    // An empty relative path stands for the group folder itself, which must not be taken as a
    // moved subtree. In that case, and when no path is stored, CreateFolder gets an empty
    // movedFrom and no old paths follow.
    const bool hadPath = RelPath(folder.f_id, oldRel) && !oldRel.isEmpty();
    if (CreateFolder(folder.f_id, folder.name, folder.pid, parentRel, hadPath ? StoredFolderPath(oldRel) : QString()))
        return true;
    qCDebug(lcSyncGroup).noquote() << QStringLiteral("提示10.11  创建文件夹出错  6574");
    return false;
}

// ---- known folders -----------------------------------------------------------------------

void GroupFolderPass::Sync_StepOne_1_2()
{
    Status(QStringLiteral("同步  StepOne_1_2"));
    QList<QVariantList> rows;
    // The join keeps staged folders that have a record. Columns 0 to 4 come from the staged row
    // and 5 to 10 from the record, and the loop below reads them by these positions. Level order
    // again puts parents before children.
    if (!ReadRows(QStringLiteral("SELECT t.f_id, t.name, t.pid, t.path, t.status, f.c_name, f.c_pid, f.c_status, "
                                 "f.s_name, f.s_pid, f.s_status FROM TSyncfolder_tempStoC t INNER JOIN TSyncFolders f "
                                 "ON f.folder_id = t.f_id AND f.user_number = t.user_number AND "
                                 "f.group_number = t.group_number WHERE t.user_number = ? AND t.group_number = ? "
                                 "ORDER BY t.level ASC, t.id ASC"),
                  rows, { m_space.user, m_space.group })) {
        qCDebug(lcSyncGroup).noquote() << QStringLiteral("提示  找 已存在的文件夹 8.5  出错  1334");
        return;
    }
    for (const QVariantList& v : qAsConst(rows)) {
        StoC_FolderJoinRow r;
        r.type = QStringLiteral("folder");
        fillStaged(r, v);
        r.c_name = v.value(5).toString();
        r.c_pid = v.value(6).toString();
        r.c_status = v.value(7).toInt();
        r.s_name = v.value(8).toString();
        r.s_pid = v.value(9).toString();
        r.s_status = v.value(10).toInt();
        // The records follow what the row's steps did on disk, and the
        // staged row ends, in one transaction: when a statement fails the
        // records keep what they held and the row is taken again next cycle.
        SqlTransaction tx(m_store.Runner());
        if (!tx.isActive())
            continue;
        // A false from a later step does not undo an earlier one. If the move succeeded and the
        // rename could not be done, the move's records are still committed and the staged row
        // stays for the rename.
        if (HandleKnownFolder(r))
            checkedByTransaction(m_store.staging().Delete_TSyncfolder_tempStoC_By_f_id(r.f_id, m_space.user, m_space.group));
        if (!tx.commitIfAllSucceeded())
            qCWarning(lcSyncGroup) << "changed folder's staged row kept, taken again next cycle:" << r.f_id;
    }
}

bool GroupFolderPass::HandleKnownFolder(StoC_FolderJoinRow& r)
{
    // Each step sees the row as the steps before left it.
    const auto stateOf = [&r] { return ItemStateOfRow(r, SafeName::isSafeComponent(r.name)); };
    // The state is worked out again before each choice because the steps change r. KnownFolderMove
    // may set status to 2, which makes the row a deletion for the steps after it, and
    // KnownFolderRename sets c_name to the name now reached. A step that returns false ends the
    // loop and keeps the staged row.
    for (KnownStep step = NextKnownFolderStep(stateOf(), KnownStep::Start); step != KnownStep::Done;
         step = NextKnownFolderStep(stateOf(), step)) {
        switch (step) {
        case KnownStep::Move:
            if (!KnownFolderMove(r))
                return false;
            break;
        case KnownStep::RefuseName:
            // A refused name breaks out of the switch, not out of the method, so the planner still
            // picks the next step and the row can end.
            qCWarning(lcSyncGroup) << "folder's new name is not a plain name, rename refused:" << r.f_id << r.name;
            break;
        case KnownStep::Rename:
            if (!KnownFolderRename(r))
                return false;
            break;
        case KnownStep::QueueDeletion: {
            QString rel;
            // Nothing is removed at this point; the folder is queued with the depth of its path.
            // Without a stored path there is no depth to queue, so that case is logged and the row
            // ends.
            if (!RelPath(r.f_id, rel))
                qCDebug(lcSyncGroup).noquote() << QStringLiteral("没有发现文件夹 地址 ") << r.f_id;
            else if (!m_store.staging().Replace_TSync_folder_del_temp_StoC(r.f_id, Path_Level(rel), m_space.user,
                                                                            m_space.group))
                return false; // not queued: the staged row comes back next cycle
            break;
        }
        default:
            break;
        }
    }
    return true;
}

bool GroupFolderPass::KnownFolderMove(StoC_FolderJoinRow& r)
{
    QString newParentRel;
    QString oldRel;
    SyncFolder_Info parent;
    bool restored = false;
    MoveAction action = MoveAction::Keep;
    // After a restore all facts are read again, since the parent's path, record and state may have
    // changed. The restored flag keeps the parent from counting as deleted a second time, even if
    // its record still reads 2, so the planner is not led into another restore.
    for (;;) {
        MoveFacts f;
        f.newParentPathKnown = RelPath(r.pid, newParentRel);
        f.newParentRecorded = m_store.folders().Select_TSyncFolders_Row(parent, r.pid, m_space.user, m_space.group);
        f.newParentDeletedHere = !restored && f.newParentRecorded && parent.c_status == 2;
        f.newParentStatus = parent.c_status;
        bool folderSynced = false;
        bool parentSynced = false;
        f.itemStateKnown = IsSynced(folderSynced, r.f_id);
        f.newParentStateKnown = IsSynced(parentSynced, r.pid);
        f.itemSynced = folderSynced;
        f.newParentSynced = parentSynced;
        f.oldPathKnown = RelPath(r.f_id, oldRel);
        action = PlanFolderMove(f);
        if (action != MoveAction::RestoreParent)
            break;
        if (!m_recovery.RestoreDeletedFolderChain(r.pid)) {
            qCDebug(lcSyncGroup).noquote() << QStringLiteral("10.11 无法恢复 文件夹 ") << r.pid;
            return false;
        }
        restored = true;
    }
    switch (action) {
    case MoveAction::Keep:
        qCDebug(lcSyncGroup).noquote() << QStringLiteral("提示8.4  StoC  文件夹移动 出现错误, 找不到pid  路径") << r.f_id
                                       << r.pid;
        return false;
    // RestoreParent cannot arrive here, because the loop above is left only with another action.
    // It is listed to complete the switch.
    case MoveAction::Skip:
    case MoveAction::RestoreParent:
        return true;
    case MoveAction::OutOfSelection:
        // Out of the selection: removed here like a deletion.
        r.status = 2;
        return true;
    // The path map alone is changed. The new path uses c_name, the name the folder has here,
    // because a new name from the service belongs to the separate Rename step.
    case MoveAction::MapOnly:
        qCDebug(lcSyncGroup).noquote() << QStringLiteral("10.11 进入错误 不可能进入111");
        m_store.folderMap().Update_TSync_Folder_IdPath_Map_MovedFolder(r.f_id, r.pid, r.c_name, m_space.user,
                                                                       m_space.group);
        return true;
    case MoveAction::CreateHere: {
        qCDebug(lcSyncGroup).noquote() << QStringLiteral("10.11 进入错误  不可能进入222");
        StoC_NewFolderRow f;
        f.f_id = r.f_id;
        f.name = r.name;
        f.pid = r.pid;
        f.status = r.status;
        if (!CreateLocalFolderFromServer(f, r))
            return false;
        // Brings the row in line with the folder's new place, so that the next state no longer
        // shows a move and a following rename looks up its parent through the new c_pid.
        r.c_pid = r.pid;
        r.s_pid = r.pid;
        return true;
    }
    case MoveAction::MoveOnDisk:
        break;
    }
    // newParentRel and oldRel are those of the last round of the loop, read after any restore of
    // the parent.
    return m_move->MoveIntoParent(r, newParentRel, oldRel, m_space.user, m_space.group);
}

bool GroupFolderPass::KnownFolderRename(StoC_FolderJoinRow& r)
{
    RenameFacts f;
    QString parentRel;
    QString oldRel;
    // The parent is c_pid, where the folder is now, and not the service's pid. When a move came
    // first in the same row, c_pid already names the new parent.
    f.parentPathKnown = RelPath(r.c_pid, parentRel);
    bool synced = true;
    f.stateKnown = IsSynced(synced, r.f_id);
    // A missing state is handed on as selected together with stateKnown false, so the planner can
    // tell it from a folder that was really left out of the selection.
    if (!f.stateKnown) {
        qCDebug(lcSyncGroup).noquote() << QStringLiteral("10.12  文件夹 StoC 重命名  查不到文件夹同步信息");
        synced = true;
    }
    f.synced = synced;
    f.itemPathKnown = RelPath(r.f_id, oldRel);
    switch (PlanFolderRename(f)) {
    case RenameAction::MapOnly:
        qCDebug(lcSyncGroup).noquote() << QStringLiteral("10.12  StoC  Dir 不同步 ，进入这里是不可能的");
        // Both ends of the rewrite are needed. If either path is unknown, the map is left as it is
        // and the row still ends.
        if (f.itemPathKnown && f.parentPathKnown)
            checkedByTransaction(m_store.folderMap().Update_TSync_Folder_IdPath_Map_PathPrefix(
                StoredFolderPath(oldRel), StoredFolderPath(StoCRules::JoinRelPath(parentRel, r.name)), m_space.user, m_space.group));
        return true;
    case RenameAction::Keep:
        qCDebug(lcSyncGroup).noquote() << QStringLiteral("10.12 StoC 找不到文件 父目录 56756") << r.f_id;
        return false;
    case RenameAction::Skip:
        return true;
    case RenameAction::Rename:
        break;
    }
    const QString source = m_paths.FolderLocalPath(r.f_id);
    const QString target = m_paths.LocalItemPath(r.c_pid, r.name);
    // An empty target means the name has no usable place in the group folder. The source gets no
    // such check: an empty one fails isRealDir below, and the rename then changes records alone.
    if (target.isEmpty()) {
        qCWarning(lcSyncGroup) << "renamed folder's place is not usable, tried again next cycle:" << r.f_id;
        return false;
    }
    GroupFolderPlanner::RenameNameFacts nf;
    // A name can be taken on record, on disk or in both, and the two may disagree, for example
    // when a recorded folder is missing from disk. The planner therefore gets each fact on its
    // own.
    nf.recordHolder = FolderHolder(r.c_pid, r.name);
    nf.self = r.f_id;
    nf.diskTaken = m_paths.LocalDirExists(r.c_pid, r.name);
    // Cleaned paths are compared so that a doubled or trailing slash does not make one place look
    // like two. True means the folder found under the name is this folder itself.
    nf.selfAtName = !source.isEmpty() && QDir::cleanPath(source) == QDir::cleanPath(target);
    nf.holderLeaving = !nf.recordHolder.isEmpty() && HolderLeaves(nf.recordHolder, r.c_pid, r.name);
    bool occupantMoved = true;
    switch (GroupFolderPlanner::PlanRenameName(nf)) {
    case GroupFolderPlanner::RenameWay::Direct:
        break;
    case GroupFolderPlanner::RenameWay::OccupantAside:
        occupantMoved = MoveOccupantAside(r.c_pid, parentRel, r.name, r.f_id);
        break;
    // Example of a swap: folder 1 "A" becomes "B" and folder 2 "B" becomes "A". On row 1, folder 2
    // holds "B" but is staged as "A", so it is parked under "B" plus a suffix and folder 1 takes
    // "B". Row 2 then moves folder 2 from the parked place to "A", which is free by then.
    case GroupFolderPlanner::RenameWay::OccupantParked:
        occupantMoved = ParkLeavingOccupant(nf.recordHolder, r.c_pid, parentRel, r.name);
        break;
    }
    if (!occupantMoved) {
        qCDebug(lcSyncGroup).noquote() << QStringLiteral("重命名 错误  9.27  7686") << target;
        return false;
    }
    // With no real folder at the source there is nothing to rename, and the records below still
    // take the new name. The no-replace rename fails if something has appeared at the target since
    // the checks, so it is not overwritten; the row then waits for the next cycle.
    if (isRealDir(source) && FileMover::renameNoReplace(source, target) != 0) {
        qCDebug(lcSyncGroup).noquote() << QStringLiteral("重命名失败 9.27 :  huge") << source << target;
        if (m_renameFailed)
            m_renameFailed(source, target);
        return false;
    }
    const QString targetRel = StoCRules::JoinRelPath(parentRel, r.name);
    // Both names are set to the service's name, so the record shows no local rename. The map
    // rewrite then carries the whole subtree: when "A" becomes "B", the stored path of "A/x"
    // becomes that of "B/x". The folder's temporary name entry goes too, as it now bears its real
    // name.
    checkedByTransaction(m_store.folders().Update_TSyncFolders_c_name_s_name(r.name, r.name, r.f_id, m_space.user, m_space.group));
    checkedByTransaction(m_store.folderMap().Update_TSync_Folder_IdPath_Map_PathPrefix(StoredFolderPath(oldRel), StoredFolderPath(targetRel),
                                                                  m_space.user, m_space.group));
    checkedByTransaction(m_store.staging().Delete_TSync_Temp_FolderName_StoC_By_folder_id(m_space.user, m_space.group, r.f_id));
    // Updates the row for the next state in HandleKnownFolder, which would otherwise still see a
    // rename to do.
    r.c_name = r.name;
    r.s_name = r.name;
    return true;
}

// Works in two parts: first whatever is on disk under the name, then a record that still claims
// it. Either can exist without the other, and both must be out of the way before selfId can take
// the name.
bool GroupFolderPass::MoveOccupantAside(const QString& parentId, const QString& parentRel, const QString& name,
                                        const QString& selfId)
{
    if (m_paths.LocalDirExists(parentId, name)) {
        GroupParkedName occupied;
        // This is the id of the folder the name is being freed for, not that of the occupant.
        occupied.id = selfId;
        occupied.name = name;
        occupied.parentId = parentId;
        if (!m_tempNames.MoveHolderAside(occupied, parentRel))
            return false;
    }
    // A record still holding the name (its folder is not on disk, or not at
    // its stored place) takes an aside name too; it counts as a local rename.
    const QString holder = FolderHolder(parentId, name);
    // The lookup comes after the disk part, so a record that has already been given another name
    // there no longer matches. An empty holder, or the folder being renamed itself, leaves nothing
    // to do.
    if (holder.isEmpty() || holder == selfId)
        return true;
    QString suffix;
    if (!m_paths.FreeParkingSuffix(parentId, name, suffix))
        return false;
    const int sn = m_store.serials().NextClientSn();
    // Only c_name changes, with a fresh client serial number, while s_name stays. That difference
    // is what makes it a local rename, in contrast to ParkLeavingOccupant, which leaves the folder
    // record alone.
    if (!m_store.folders().Update_TSyncFolders_c_name_c_sn(name + suffix, sn, holder, m_space.user, m_space.group))
        return false;
    checkedByTransaction(m_store.folderMap().Update_TSync_Folder_IdPath_Map_PathPrefix(StoredFolderPath(StoCRules::JoinRelPath(parentRel, name)),
                                                                  StoredFolderPath(StoCRules::JoinRelPath(parentRel, name + suffix)),
                                                                  m_space.user, m_space.group));
    return true;
}

// Tells a holder that will give up the name by itself from one that has to be renamed. Rows
// already settled are gone from the staging table and no longer count; a failed read or no row
// gives false.
bool GroupFolderPass::HolderLeaves(const QString& holderId, const QString& parentId, const QString& name) const
{
    QList<QVariantList> rows;
    if (!ReadRows(QStringLiteral("SELECT name, pid, status FROM TSyncfolder_tempStoC WHERE f_id = ? AND "
                                 "user_number = ? AND group_number = ? ORDER BY id"),
                  rows, { holderId, m_space.user, m_space.group })
        || rows.isEmpty())
        return false;
    const QVariantList& staged = rows.last();
    // If a folder is staged more than once, the row with the highest id counts. For name "B" in
    // parent "5", a staged "B" in "5" with status 1 stays; "A" in "5", "B" in "7" or status 2
    // means it leaves.
    return staged.value(2).toInt() == 2 || staged.value(0).toString() != name || staged.value(1).toString() != parentId;
}

bool GroupFolderPass::ParkLeavingOccupant(const QString& holderId, const QString& parentId, const QString& parentRel,
                                          const QString& name)
{
    QString suffix;
    if (!m_paths.FreeParkingSuffix(parentId, name, suffix))
        return false;
    const QString aside = name + suffix;
    const QString from = m_paths.LocalItemPath(parentId, name);
    const QString to = m_paths.LocalItemPath(parentId, aside);
    if (from.isEmpty() || to.isEmpty())
        return false;
    // An occupant that is not on disk needs no rename, but its stored path is still changed below.
    // If the disk rename fails, the method returns before any record is touched.
    if (StoCRules::ExistsAt(from) && FileMover::renameNoReplace(from, to) != 0)
        return false;
    // Its record keeps its name; its own row takes it from the parked place.
    const QString asideRel = StoCRules::JoinRelPath(parentRel, aside);
    // The occupant's own row later finds its source through the stored path, so the map must point
    // to the parked place. Without this, that row would look under a name now used by another
    // folder.
    checkedByTransaction(m_store.folderMap().Update_TSync_Folder_IdPath_Map_PathPrefix(StoredFolderPath(StoCRules::JoinRelPath(parentRel, name)),
                                                                  StoredFolderPath(asideRel), m_space.user,
                                                                  m_space.group));
    // A failed write here is logged and does not fail the parking, because the folder has already
    // been moved aside and the name is free for the caller.
    if (!m_store.staging().Replace_TSync_Temp_FolderName_StoC(holderId, parentId, asideRel, m_space.user,
                                                              m_space.group, name, aside))
        qCWarning(lcSyncGroup) << "parked folder's name not recorded:" << holderId;
    return true;
}
