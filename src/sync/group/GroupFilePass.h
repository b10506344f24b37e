#pragma once
// The server-to-client file passes of a group cycle, between the folder
// passes and the server folder deletes: files this client knows that the
// service moved, renamed, changed or deleted (Sync_StepOne_2_1), and files
// new to it (Sync_StepOne_2_2). Each staged row's facts go to the shared
// plans (StoCPlanner) and the group's rules (GroupFileRules); the pass
// carries out the answer: the disk first, then the records, then a row of
// the recent-operations list. Changed and new files are asked of the
// group's downloads, which record them when they have landed.
//
// A local copy that may hold work not yet uploaded is never overwritten or
// removed: it goes to the conflict folder under a free name first, and when
// that cannot be done the staging row stays and nothing is fetched. A disk
// step that failed leaves the records and the staging row as they were, so
// the next cycle tries again. Owns no state between passes.

#include "core/StoC_FileJoinRow.h"
#include "core/StoC_NewFileRow.h"
#include "core/listItemMes.h"
#include "sync/common/LocalContentMatch.h"
#include "sync/common/SyncSpace.h"
#include "sync/group/GroupDownloadRequests.h"

#include <QString>

#include <functional>

class GroupFolderRecovery;
class GroupLocalPaths;
class GroupSyncStore;

class GroupFilePass
{
public:
    // The local change as this pass last recorded it, beside a known file's
    // staging row.
    struct LocalStamp
    {
        int c_edit = 2;     // 1: a local edit waits for upload
        qint64 size = -1;   // s_file_size: the local file's recorded size
        qint64 time = 0;    // c_last_modify_time, 0 unknown
    };
    enum class Outcome { Continue, DropRow, KeepRow };

    // conflictFolder: the client's conflict folder (empty: none known);
    // listRow: a row for the window's recent-operations list.
    GroupFilePass(GroupSyncStore& store, const SyncSpace& space, GroupLocalPaths& paths, GroupFolderRecovery& recovery,
                  GroupDownloadRequests requests, std::function<QString()> conflictFolder,
                  std::function<void(const listItemMes&)> listRow);

    // The group's downloads (none: changed and new files wait in staging).
    void SetRequests(const GroupDownloadRequests& requests) { m_requests = requests; }

    void Sync_StepOne_2_1();
    void Sync_StepOne_2_2();

    // One known file's row, its steps in turn (move, rename, content).
    Outcome HandleKnownFile(StoC_FileJoinRow& r, const LocalStamp& stamp);
    // One new file's row; true when its staging row is done with.
    bool HandleNewFile(StoC_NewFileRow& r);

    // Moves a local file into the conflict folder under a free name (made
    // when missing), marking its record as the engine's own write first;
    // false when the file stays where it is.
    // A file deleted on the service, in step here: into the recycle folder.
    bool MoveToRecycleFolder(const QString& localPath);
    bool MoveToConflictFolder(const QString& localPath, const QString& name, const QString& fileId);
    // An edited copy that holds the listed version's content is recorded
    // as in step with it (in the row's transaction) instead of being kept
    // apart as a conflict copy.
    SameContent SettleSameContent(const StoC_FileJoinRow& r, const QString& local);
    // A new service file whose name a local file with its content holds
    // (unrecorded, or recorded under a temporary id): recorded as the
    // service's file (Recorded; NotRecorded when the records could not be
    // written: nothing is fetched beside it and the row is taken again).
    SameContent AdoptIdenticalLocalFile(const StoC_NewFileRow& r, const QString& rel);
    // A path at which nothing exists: the path itself, or name(N).ext.
    static QString UniqueLocalName(const QString& path);
    // Whether the local file differs from what its record took from it.
    static bool DiffersFromRecord(const QString& localPath, const LocalStamp& stamp);

private:
    Outcome KnownFileMove(StoC_FileJoinRow& r);
    Outcome KnownFileRename(StoC_FileJoinRow& r);
    Outcome KnownFileContent(StoC_FileJoinRow& r, const LocalStamp& stamp);
    // The stored path of a folder ("" for the root); false when none or unusable.
    bool FolderRel(const QString& folderId, QString& rel) const;
    QString FolderFull(const QString& rel) const;
    // Asks the downloads for the service's version of a known file.
    void AskChangedFile(const StoC_FileJoinRow& r);
    void QueueRow(const QString& name, const QString& rel, int kind, const QString& fileId);

    GroupSyncStore& m_store;
    const SyncSpace& m_space;
    GroupLocalPaths& m_paths;
    GroupFolderRecovery& m_recovery;
    GroupDownloadRequests m_requests;
    std::function<QString()> m_conflictFolder;
    std::function<void(const listItemMes&)> m_listRow;
};
