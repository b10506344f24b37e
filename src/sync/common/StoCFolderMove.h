#pragma once
// The disk step of a known folder the service moved into another folder,
// the same in every space: the name it takes in the new parent (its own, or
// parked under a free suffix until the parked names are settled), the move
// on disk through the space's FolderDiskPlaces, and only after that the
// records (stored paths below it, parent, parked name). Holds only its view
// of the space's tables and of its disk.

#include "core/StoC_FolderJoinRow.h"

#include <QString>

class FolderDiskPlaces;
class SyncFolderMap;
class SyncFolderRecords;
class SyncStaging;

class StoCFolderMove
{
public:
    StoCFolderMove(SyncFolderRecords& folders, SyncFolderMap& folderMap, SyncStaging& staging,
                   FolderDiskPlaces& places);

    // Moves the folder of r (stored at oldRel) into r.pid (stored at
    // newParentRel). True when disk and records now have it there (r's
    // record columns follow); false keeps the staged row for the next cycle.
    // Runs inside the caller's row transaction, which checks the statements.
    bool MoveIntoParent(StoC_FolderJoinRow& r, const QString& newParentRel, const QString& oldRel,
                        const QString& user, int group);

private:
    SyncFolderRecords& m_folders;
    SyncFolderMap& m_folderMap;
    SyncStaging& m_staging;
    FolderDiskPlaces& m_places;
};
