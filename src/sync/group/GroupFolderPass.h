#pragma once
// The server-to-client folder pass of a group space: folders the service
// has that this client does not know yet (Sync_StepOne_1_1) and known
// folders the service moved, renamed or deleted (Sync_StepOne_1_2; a
// deletion is only queued for GroupFolderDeletes), with the creation of a
// local folder under its name or a free temporary name
// (CreateLocalFolderFromServer). Each row's facts go to the shared planner
// (StoCPlanner) and, where the group's rules differ, to GroupFolderPlanner;
// the pass carries the action out: disk first, then the records, then the
// staged row. A row that cannot be settled stays staged for the next cycle.
//
// Group rules: a service rename whose name is taken in the folder renames
// the occupant aside (it then counts as a local rename) and applies the
// service's rename; an occupant that the service moves, renames or deletes
// in the same listing (two names swapped) is only parked until its own row. Names from the service are single plain names and every
// path is resolved through GroupLocalPaths, so nothing lands outside the
// group folder. Owns no state between rows.

#include "core/StoC_FolderJoinRow.h"
#include "core/StoC_NewFolderRow.h"
#include "sync/common/SyncSpace.h"

#include <QList>
#include <QString>
#include <QVariantList>

#include <functional>
#include <memory>

class FolderCreationAdoption;
class GroupFolderDiskPlaces;
class GroupFolderRecovery;
class GroupLocalPaths;
class GroupSyncStore;
class GroupTempNames;
class StoCFolderMake;
class StoCFolderMove;
class StoCFolderRecords;

class GroupFolderPass
{
public:
    // A folder rename or move on disk failed (the folder watcher may do it).
    using RenameFailed = std::function<void(const QString& from, const QString& to)>;
    // The pass's label, for the engine's status text.
    using StatusText = std::function<void(const QString& text)>;

    GroupFolderPass(GroupSyncStore& store, const SyncSpace& space, GroupLocalPaths& paths,
                    GroupFolderRecovery& recovery, GroupTempNames& tempNames);
    ~GroupFolderPass();
    void SetRenameFailed(RenameFailed callback);
    void SetStatusText(StatusText callback) { m_status = std::move(callback); }

    // New server folders, parents before children.
    void Sync_StepOne_1_1();
    // Known folders the service changed: move, rename, deletion, in this order.
    void Sync_StepOne_1_2();

    // One row of each part: true when its staged row may go.
    bool HandleNewFolder(const StoC_NewFolderRow& r);
    bool HandleKnownFolder(StoC_FolderJoinRow& r);

    // A folder that was not synced, moved by the service into a synced one,
    // is made there (row: the changed folder it is made for). False keeps
    // the staged row for the next cycle.
    bool CreateLocalFolderFromServer(const StoC_NewFolderRow& folder, const StoC_FolderJoinRow& row);

private:
    // The creation steps: made on disk under its name (or a free temporary
    // name when that is taken), then recorded all together; its old stored
    // paths (movedFrom, when given) follow. False when nothing was recorded.
    bool CreateFolder(const QString& folderId, const QString& name, const QString& parentId, const QString& parentRel,
                      const QString& movedFrom);
    bool KnownFolderMove(StoC_FolderJoinRow& r);
    bool KnownFolderRename(StoC_FolderJoinRow& r);
    // Whatever holds the name in the folder goes aside (renamed on disk,
    // recorded as a local rename); false when it stays.
    bool MoveOccupantAside(const QString& parentId, const QString& parentRel, const QString& name,
                           const QString& selfId);

    // The recorded folder holding a name is staged with another name or
    // place, or as deleted.
    bool HolderLeaves(const QString& holderId, const QString& parentId, const QString& name) const;
    // Parks such a folder under a temporary name until its own row.
    bool ParkLeavingOccupant(const QString& holderId, const QString& parentId, const QString& parentRel,
                             const QString& name);

    bool ReadRows(const QString& sql, QList<QVariantList>& rows, const QVariantList& binds) const;
    // The stored path of a folder ("" for the root); false when unknown or
    // not made of plain names.
    bool RelPath(const QString& folderId, QString& rel) const;
    // True when the state is known; synced then says whether it is selected.
    bool IsSynced(bool& synced, const QString& folderId) const;
    // The present folder on record under that name in the parent ("": none).
    QString FolderHolder(const QString& parentId, const QString& name) const;
    void Status(const QString& text) const;

    GroupSyncStore& m_store;
    const SyncSpace& m_space;
    GroupLocalPaths& m_paths;
    GroupFolderRecovery& m_recovery;
    GroupTempNames& m_tempNames;
    std::unique_ptr<StoCFolderRecords> m_records;
    std::unique_ptr<GroupFolderDiskPlaces> m_diskPlaces;
    // The disk step of a moved folder, shared with the personal engine.
    std::unique_ptr<StoCFolderMove> m_move;
    // The disk step of a folder made here, shared with the personal engine.
    std::unique_ptr<StoCFolderMake> m_make;
    std::unique_ptr<FolderCreationAdoption> m_adoption;
    RenameFailed m_renameFailed;
    StatusText m_status;
};
