/*
 * Writes the several records of one service folder as a unit. The statements are chained with &&,
 * so the first failure skips the rest and the commit. Begin opens a transaction only when the
 * runner has none; otherwise the statements join the caller's, and the caller must not commit
 * after a false.
 */
#include "sync/common/StoCFolderRecords.h"

#include "store/SqlTransaction.h"
#include "store/SyncStoreRules.h"
#include "sync/common/SyncFolderMap.h"
#include "sync/common/SyncFolderRecords.h"
#include "sync/common/SyncFolderStates.h"
#include "sync/common/SyncStaging.h"

StoCFolderRecords::StoCFolderRecords(const SqlRunner& runner, SyncFolderRecords& folders, SyncFolderMap& folderMap,
                                     SyncStaging& staging, SyncFolderStates& states)
    : m_runner(runner)
    , m_folders(folders)
    , m_folderMap(folderMap)
    , m_staging(staging)
    , m_states(states)
{
}

bool StoCFolderRecords::WriteStates(const QString& folderId, int visible, const QString& user, int group)
{
    // Two state rows are written with the same visible value, and the second is skipped when the
    // first fails.
    return m_states.Replace_TPersonalSyncFolderState(folderId, 1, visible, user, group)
           && m_states.Replace_TPersonalSyncFolderState(folderId, 2, visible, user, group);
}

bool StoCFolderRecords::RecordMadeFolder(const QString& folderId, const QString& name, const QString& made,
                                         const QString& parentId, const QString& rel, const QString& user, int group,
                                         const QString& movedFrom)
{
    std::optional<SqlTransaction> tx;
    bool ok = Begin(tx);
    // The paths under the old place are rewritten first; the folder's own path row is then written
    // for the same new place.
    if (ok && !movedFrom.isEmpty())
        ok = m_folderMap.Update_TSync_Folder_IdPath_Map_PathPrefix(movedFrom, StoredFolderPath(rel), user, group);
    return ok && m_folders.Replace_TSyncFolders(ServerFolderRow(folderId, made, name, parentId, Path_Level(rel)), user, group)
           && m_folderMap.Replace_TSync_Folder_IdPath_Map(folderId, StoredFolderPath(rel), user, group)
           && (made == name
               || m_staging.Replace_TSync_Temp_FolderName_StoC(folderId, parentId, rel, user, group, name, made))
           && WriteStates(folderId, 2, user, group) && (!tx || tx->commit());
}

bool StoCFolderRecords::RecordUnselectedFolder(const QString& folderId, const QString& rel, const QString& user,
                                               int group)
{
    // Declared here so that a transaction opened by Begin lasts until the whole chain has run. It
    // stays empty when the caller already has one, and the commit is then the caller's.
    std::optional<SqlTransaction> tx;
    return Begin(tx) && WriteStates(folderId, 0, user, group)
           && m_folderMap.Replace_TSync_Folder_IdPath_Map(folderId, StoredFolderPath(rel), user, group)
           && (!tx || tx->commit());
}

bool StoCFolderRecords::Begin(std::optional<SqlTransaction>& tx) const
{
    if (m_runner.inTransaction())
        return true;
    tx.emplace(m_runner);
    // False when the transaction could not be started; both callers then write nothing.
    return tx->isActive();
}
