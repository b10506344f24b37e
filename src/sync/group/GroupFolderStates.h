#pragma once
// The group space's folder choice: TPersonalSyncFolderState (mode 1, the one
// the group engine uses) and TPersonalVisibleFolderState (mode 0). The reads
// and single-row writes are the personal store's; the root folder "0"
// answers for itself (scope 1 selected, scope 2 read as scope 3).

#include "sync/group/GroupStoreCore.h"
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

class GroupFolderStates
{
public:
    enum Mode { ModeVisible = 0, ModeSync = 1 };

    GroupFolderStates(GroupStoreCore& core, GroupStoreSchema& schema) : m_core(core), m_schema(schema) {}

    // Called with the group key after the selection rows were deleted (the
    // main database layer empties its in-memory copy of that group's choice).
    void SetOnSelectionCleared(std::function<void(const QString& groupKey)> callback);

    // 0 no row (or failure), else visible + 1.
    unsigned Select_TPersonalSyncFolderState_visible(const QString& folderId, int scope, const QString& user,
                                                     int group);
    // As above for the folder stored at that path (":" put in front).
    unsigned Select_TPersonalSyncFolderState_visible_By_Path(const QString& path, int scope, const QString& user,
                                                             int group);
    // True when the answer is known; synced then says whether it is selected.
    [[nodiscard]] bool Select_TPersonalSyncFolderState_IsSynced(bool& synced, const QString& folderId, int scope,
                                                  const QString& user, int group);
    [[nodiscard]] bool Delete_TPersonalSyncFolderState_By_folder_Id(const QString& folderId, const QString& user, int group);
    [[nodiscard]] bool Update_TPersonalSyncFolderState_folder_id(const QString& newFolderId, const QString& oldFolderId,
                                                   const QString& user, int group);
    [[nodiscard]] bool Replace_TPersonalSyncFolderState(const QString& folderId, int scope, int visible, const QString& user,
                                          int group);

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
    GroupStoreCore& m_core;
    GroupStoreSchema& m_schema;
    std::function<void(const QString&)> m_onSelectionCleared;
};
