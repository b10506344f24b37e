#pragma once
// The records the server-to-client folder pass writes for a folder, the
// same in every space: a folder made on disk (its record as the service has
// it, its stored path, its parked name when it was made under a temporary
// one, and its choice as selected), and a folder whose parent is not synced
// (its choice as not selected and its stored path, nothing on disk). Each is
// written in one transaction: all of it or nothing, so that a failure
// leaves the staged row to be taken again. Holds only its view of the
// space's tables.

#include "store/SqlTransaction.h"

#include <QString>

#include <optional>

class SqlRunner;
class SyncFolderMap;
class SyncFolderRecords;
class SyncFolderStates;
class SyncStaging;

class StoCFolderRecords
{
public:
    StoCFolderRecords(const SqlRunner& runner, SyncFolderRecords& folders, SyncFolderMap& folderMap,
                      SyncStaging& staging, SyncFolderStates& states);

    // The folder made on disk as `made` (its service name is `name`) at the
    // relative path rel in parentId; the stored paths under movedFrom (when
    // given) move to rel in the same step.
    [[nodiscard]] bool RecordMadeFolder(const QString& folderId, const QString& name, const QString& made, const QString& parentId,
                          const QString& rel, const QString& user, int group, const QString& movedFrom = QString());
    // A folder under a parent that is not synced: not selected, its path stored.
    [[nodiscard]] bool RecordUnselectedFolder(const QString& folderId, const QString& rel, const QString& user, int group);
    // The folder's choice, scopes 1 and 2.
    [[nodiscard]] bool WriteStates(const QString& folderId, int visible, const QString& user, int group);
    // Each record step above is one transaction of its own, or a part of
    // the caller's when one is open (which then checks its statements).

private:
    bool Begin(std::optional<SqlTransaction>& tx) const;

    const SqlRunner& m_runner;
    SyncFolderRecords& m_folders;
    SyncFolderMap& m_folderMap;
    SyncStaging& m_staging;
    SyncFolderStates& m_states;
};
