#pragma once
// The server-to-client folder passes: folders new to this client, known
// folders the service moved, renamed or deleted, the removal of the folders
// the service deleted (into the recycle folder), and the restore of a
// locally deleted folder the service brings something into. Each pass reads
// its staged rows, gathers the facts of a row, asks StoCPlanner what to do
// and carries it out: disk first, then the records, then the staging row.
// Owns no state of its own between passes.

#include "sync/common/FolderCreationAdoption.h"
#include "sync/common/StoCFolderMake.h"
#include "sync/common/StoCFolderMove.h"
#include "sync/common/StoCFolderRecords.h"
#include "sync/common/StoCPlanner.h"
#include "sync/personal/PersonalFolderDiskPlaces.h"
#include "sync/personal/MySyncThread_StoCRows.h"

#include <QString>

#include <functional>

class LocalPaths;
class MySyncThread;
class OwnWrites;
class PersonalSyncStore;
class RecycleFolder;
class StoCPlaces;

class StoCFolderPass
{
public:
    // engine: the log signal, own-rename notes and free temporary names.
    StoCFolderPass(PersonalSyncStore& store, StoCPlaces& places, RecycleFolder& recycle, LocalPaths& paths,
                   OwnWrites& writes, MySyncThread& engine);

    // New folders; known folders (moved, renamed, deleted on the service).
    void SyncStepOne_1_1();
    void SyncStepOne_1_2();
    // Folders deleted on the service go to the recycle folder.
    void SyncStepOne_3();

    // A folder deleted locally while the service still has it comes back
    // (with its deleted ancestors), on disk first; true when it is present.
    bool RestoreDeletedFolder(const QString& folderId);
    // A folder not synced so far, moved on the service into a synced one,
    // is created there; false keeps the staging row for the next cycle.
    bool CreateMissingLocalFolder(const StoC_NewFolderRow& f, const StoC_FolderJoinRow& r);

    // One row of each pass: true when its staging row (or queue row) may go.
    bool HandleNewFolder(const StoC_NewFolderRow& r);
    bool HandleKnownFolder(StoC_FolderJoinRow& r);
    // One staged row in a transaction of its own: handle() runs its steps
    // (true when the staging row may go).
    void InRowTransaction(const QString& folderId, const std::function<bool()>& handle);
    bool RemoveDeletedFolder(const QString& folderId);

    static StoCPlanner::ItemState StateOf(const StoC_FolderJoinRow& r);

private:
    QString StoCUser() const;
    int StoCGroup() const;
    bool CreateRecordedFolder(const QString& folderId, const QString& name, const QString& parentId,
                              const QString& parentRel);
    bool KnownFolderMove(StoC_FolderJoinRow& r);
    bool KnownFolderRename(StoC_FolderJoinRow& r);

    PersonalSyncStore& m_store;
    StoCPlaces& m_places;
    LocalPaths& m_paths;
    OwnWrites& m_writes;
    RecycleFolder& m_recycle;
    MySyncThread& m_engine;
    StoCFolderRecords m_records;
    PersonalFolderDiskPlaces m_diskPlaces;
    // The disk steps of a moved folder and of a folder made here, shared
    // with the group engine.
    StoCFolderMove m_move;
    StoCFolderMake m_make;
    FolderCreationAdoption m_adoption;
};
