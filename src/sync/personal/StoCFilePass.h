#pragma once
// The server-to-client file passes: files this client knows (moved, renamed,
// changed or deleted on the service) and files new to it. Each row's facts
// (its record, the local copy, the folders' paths and selection) go to
// StoCPlanner; the pass carries out the answer: the disk first, then the
// records, then a row of the recent-operations list. Changed and new files
// are asked for with a download-address request that carries the row.
//
// A local copy that may hold work not yet uploaded is never overwritten or
// removed: a local edit (recorded, or seen now as a size or time that
// differs from the record) goes to the conflict folder before the server
// version is asked for, and a server deletion of such a file puts it there
// as well. Owns no state between passes.

#include "sync/common/StoCPlanner.h"

#include "core/StoC_FileJoinRow.h"
#include "core/StoC_NewFileRow.h"

#include <QString>

class ListRowQueue;
class MySyncThread;
class PersonalSyncStore;
class RecycleFolder;
class StoCFolderPass;
class StoCPlaces;

class StoCFilePass
{
public:
    // engine: requests, the log signal, own-rename notes, free temporary
    // names, downloads under way and content the service already holds.
    StoCFilePass(PersonalSyncStore& store, StoCPlaces& places, StoCFolderPass& folders, RecycleFolder& recycle,
                 ListRowQueue& listRows, MySyncThread& engine);

    // Known files, new files.
    void SyncStepOne_2_1();
    void SyncStepOne_2_2();

    enum class KnownFileOutcome { Continue, Drop, Keep, Requested };
    // The record columns of a known file beside its staging row.
    struct KnownFileStamp
    {
        int c_edit = 2;
        qint64 size = -1; // recorded local size, -1 unknown
        int time = 0;     // recorded local modification time, 0 unknown
    };
    // One staged row of a known file in a transaction of its own.
    void HandleKnownFileRow(StoC_FileJoinRow& r, const KnownFileStamp& stamp);
    KnownFileOutcome HandleKnownFile(StoC_FileJoinRow& r, const KnownFileStamp& stamp);
    void HandleNewFile(StoC_NewFileRow& r);

    // Moves a local file into the conflict folder under a free name, marking
    // its record as the engine's own work while it does; false when it stays.
    bool MoveToConflictFolder(const QString& localPath, const QString& name, const QString& fileId);
    // Download-address requests of one new or changed server file, carrying
    // the pass's row (types 25 and 26).
    void HttpGetDownUrl_NewFile(const QString& fileId, const StoC_NewFileRow& row);
    void HttpGetDownUrl_ChangedFile(const QString& fileId, const StoC_FileJoinRow& row);

    // Whether a local file differs from what its record took from it.
    static bool LocalFileDiffersFromRecord(const QString& localPath, qint64 recordedSize, int recordedTime);
    static StoCPlanner::ItemState StateOf(const StoC_FileJoinRow& r);

private:
    QString StoCUser() const;
    int StoCGroup() const;
    KnownFileOutcome KnownFileMove(StoC_FileJoinRow& r);
    KnownFileOutcome KnownFileRename(StoC_FileJoinRow& r);
    KnownFileOutcome KnownFileContent(StoC_FileJoinRow& r, const KnownFileStamp& stamp);
    // A file the service deleted leaves here: into the recycle folder, or
    // into the conflict folder when edited here (checked again on the copy
    // found, which may be parked under its temporary name).
    KnownFileOutcome RemoveServerDeletedFile(const StoC_FileJoinRow& r, const QString& rel, const QString& local,
                                             bool edited, const KnownFileStamp& stamp);
    // A new server file already standing at its place: recorded as
    // downloaded when the local file at its name holds the same content and
    // no sent record claims it; false when it does not apply.
    bool AdoptIdenticalLocalFile(const StoC_NewFileRow& r, const QString& rel, const QString& holder);
    void QueueStoCListRow(const QString& name, const QString& folder, int kind, const QString& fileId);

    PersonalSyncStore& m_store;
    StoCPlaces& m_places;
    StoCFolderPass& m_folders;
    RecycleFolder& m_recycle;
    ListRowQueue& m_listRows;
    MySyncThread& m_engine;
};
