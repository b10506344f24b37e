#pragma once
// The personal folder choice: the shared statements (SyncFolderStates) and
// the account's choice to sync everything (TZelAccounts.syncAll), which
// decides whether a folder the service makes directly in the root is
// synced.

#include "sync/common/SyncFolderStates.h"

#include <QString>

class PersonalFolderStates : public SyncFolderStates
{
public:
    PersonalFolderStates(SyncStoreCore& core, SyncFolderMap& folderMap)
        : SyncFolderStates(core, folderMap), m_core(core)
    {
    }

    // Whether the user chose to sync everything (the chooser's select-all).
    [[nodiscard]] bool Select_SyncEverything(const QString& user);
    // As SyncFolderStates' answer; with rootFlag a folder directly in the
    // root (scope 1) is synced only when the user chose to sync everything.
    [[nodiscard]] bool Select_TPersonalSyncFolderState_IsSynced(bool& synced, const QString& folderId, int scope,
                                                                const QString& user, int group, bool rootFlag);

private:
    SyncStoreCore& m_core;
};
