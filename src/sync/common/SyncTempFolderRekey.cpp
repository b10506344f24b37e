/*
 * Moves a folder id to its new value through five chained updates: the first one that fails stops
 * the rest, and the commit is not reached.
 */
#include "sync/common/SyncTempFolderRekey.h"

bool RekeyTempFolderId(const SyncStoreCore& core, SyncFolderRecords& folders, SyncFileRecords& files,
                       SyncFolderMap& folderMap, SyncFolderStates& states, const QString& newFolderId,
                       const QString& oldFolderId, const QString& user, int group)
{
    std::optional<SqlTransaction> tx;
    if (!core.BeginUnlessInTransaction(tx))
        return false;
    const bool ok = folders.Update_TSyncFolders_folder_id(newFolderId, oldFolderId, user, group)
        && folders.Update_TSyncFolders_c_pid_By_c_pid(newFolderId, oldFolderId, user, group)
        && files.Update_TSyncFiles_c_pid_By_c_pid(newFolderId, oldFolderId, user, group)
        && folderMap.Update_TSync_Folder_IdPath_Map_folder_id(newFolderId, oldFolderId, user, group)
        && states.Update_TPersonalSyncFolderState_folder_id(newFolderId, oldFolderId, user, group);
    // With tx empty there is nothing to commit here, so true means only that the updates
    // succeeded; the outer transaction still decides whether they last.
    return ok && (!tx || tx->commit());
}
