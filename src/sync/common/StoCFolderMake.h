#pragma once
// The disk step of a folder of the service made here, the same in every
// space: the name it is made under in its parent (its own, or a free
// temporary name when that is taken, parked until the parked names are
// settled), the folder made through the space's FolderDiskPlaces, and only
// then its records (StoCFolderRecords); when they cannot be written the
// folder just made is taken back (only while empty) so that disk and
// records agree. Holds only its view of the space's tables and of its disk.

#include <QString>

class FolderDiskPlaces;
class StoCFolderRecords;
class SyncFolderRecords;

class StoCFolderMake
{
public:
    StoCFolderMake(SyncFolderRecords& folders, StoCFolderRecords& records, FolderDiskPlaces& places);

    // Makes the folder (service name `name`) in parentId (stored at
    // parentRel) and records it; the stored paths under movedFrom (when
    // given) move to its new place. False when nothing was recorded: the
    // staged row stays for the next cycle.
    bool MakeAndRecord(const QString& folderId, const QString& name, const QString& parentId,
                       const QString& parentRel, const QString& user, int group,
                       const QString& movedFrom = QString());

private:
    SyncFolderRecords& m_folders;
    StoCFolderRecords& m_records;
    FolderDiskPlaces& m_places;
};
