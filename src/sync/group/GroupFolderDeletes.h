#pragma once
// The removal of the folders the service deleted from a group space
// (Sync_StepOne_3): the queued folders (TSync_folder_del_temp_StoC), the
// deepest first. Nothing is removed recursively on a guess: what lies in
// the folder is sorted out entry by entry (GroupFolderPlanner) - a recorded
// file in step with the service goes into the recycle folder, an
// unrecorded or edited file (or a link) into the conflict folder (the one
// every pass keeps its copies in, ConflictFolder),
// subfolders the same way - and the folder itself is removed only once it
// is empty; then its records go. When anything stayed, the folder, its
// records and its queue row stay and the next cycle tries again. Owns only
// the clock of the recycle folder's day folders.

#include "sync/common/SyncSpace.h"

#include <QDateTime>
#include <QString>

#include <functional>

class GroupLocalPaths;
class GroupSyncStore;

class GroupFolderDeletes
{
public:
    GroupFolderDeletes(GroupSyncStore& store, const SyncSpace& space, GroupLocalPaths& paths);

    // Removes the queued folders, the deepest first.
    void Sync_StepOne_3();
    // One queued folder; true when its queue row may go.
    bool RemoveDeletedFolder(const QString& folderId);

    // The pass's label, for the engine's status text.
    void SetStatusText(std::function<void(const QString&)> callback) { m_status = std::move(callback); }
    // The clock of the recycle folder's day folders (tests set one).
    void SetClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }

private:
    // Moves out what lies in the folder (recorded as folderId, "" when not
    // recorded); true when nothing was left behind by a failed move.
    bool SortOutFolder(const QString& folderId, const QString& localDir);
    // One file of a recorded folder: recycle or conflict folder, then its record.
    bool SortOutFile(const QString& folderId, const QString& path, bool isLink);
    // The records of a folder that is gone from disk, with the records of
    // the files that were in it; all together or none.
    bool UnrecordFolder(const QString& folderId);
    QString Label() const;
    QDateTime Now() const;

    GroupSyncStore& m_store;
    const SyncSpace& m_space;
    GroupLocalPaths& m_paths;
    std::function<QDateTime()> m_clock;
    std::function<void(const QString&)> m_status;
};
