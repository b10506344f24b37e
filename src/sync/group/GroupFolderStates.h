#pragma once
// The group space's folder choice: TPersonalSyncFolderState (mode 1, the one
// the group engine uses) and TPersonalVisibleFolderState (mode 0). The reads
// and single-row writes are the shared ones (SyncFolderStates); the whole
// choice is stored here, in one transaction with the reset of s_sn.

#include "sync/common/SyncFolderStates.h"
#include "sync/common/SyncSerials.h"
#include "sync/group/GroupStoreSchema.h"

#include <QList>
#include <QString>

#include <functional>

// One folder's stored choice.
struct GroupFolderState
{
    QString folderId;
    int scope = 1;   // 1 the folder, 2 its files, 3 the files lying in the root
    int visible = 0; // 0 not selected, 1 or 2 selected
};

class GroupFolderStates : public SyncFolderStates
{
public:
    enum Mode { ModeVisible = 0, ModeSync = 1 };

    GroupFolderStates(SyncStoreCore& core, SyncFolderMap& folderMap, GroupStoreSchema& schema, SyncSerials& serials)
        : SyncFolderStates(core, folderMap), m_core(core), m_schema(schema), m_serials(serials)
    {
    }

    // Called with the group key after the selection rows were deleted (the
    // main database layer empties its in-memory copy of that group's choice).
    void SetOnSelectionCleared(std::function<void(const QString& groupKey)> callback);

    // Deletes every row of the user and group from the mode's table; false
    // for an empty user number, an unknown mode or a missing table.
    [[nodiscard]] bool DeleteFolderState(const QString& user, const QString& groupKey, int mode, int group);
    // Stores one row keyed by folder id (mode 0: the folderPath column) and
    // scope in the mode's table.
    [[nodiscard]] bool SaveFolderState(const QString& user, int group, const GroupFolderState& state, int mode);
    // A new choice of the group's folders in one transaction: the old rows
    // deleted, the new ones stored, s_sn set to 0 so that the next cycle
    // lists every operation again. All of it or nothing.
    [[nodiscard]] bool ReplaceSelection(const QString& user, const QString& groupKey, int group,
                          const QList<GroupFolderState>& states);

private:
    SyncStoreCore& m_core;
    GroupStoreSchema& m_schema;
    SyncSerials& m_serials;
    std::function<void(const QString&)> m_onSelectionCleared;
};
