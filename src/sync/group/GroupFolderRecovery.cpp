/*
 * Works on folder records in two directions: it brings locally deleted folders back for a server
 * change, and it records the local deletion of a whole tree. Restoring walks up through c_pid,
 * makes the folders on disk and then writes records and paths. Deleting walks down through the
 * subfolders and files, and the sync state decides for each whether the row goes or is marked with
 * c_status 2. Both walks keep a set of seen ids, so parents that form a loop cannot hold them
 * forever.
 */
#include "sync/group/GroupFolderRecovery.h"

#include "core/ZelLog.h"
#include "store/SqlTransaction.h"
#include "store/SyncStoreRules.h"
#include "sync/group/GroupLocalPaths.h"
#include "sync/group/GroupSyncStore.h"

#include <QDir>
#include <QFileInfo>

#include <optional>

GroupFolderRecovery::GroupFolderRecovery(GroupSyncStore& store, const SyncSpace& space, GroupLocalPaths& paths)
    : m_store(store)
    , m_space(space)
    , m_paths(paths)
{
}

bool GroupFolderRecovery::IsTempFolderId(const QString& folderId)
{
    // The marker may stand anywhere in the id, not just at its start.
    return folderId.contains(QLatin1String("client_temp_DirId"));
}

bool GroupFolderRecovery::IsTempFileId(const QString& fileId)
{
    return fileId.contains(QLatin1String("client_temp_FileId"));
}

bool GroupFolderRecovery::RestoreDeletedFolderChain(const QString& folderId)
{
    QString path;
    if (!m_store.folderMap().Select_TSync_Folder_IdPath_Map_path_By_folder_id(path, folderId, m_space.user,
                                                                              m_space.group)) {
        qCDebug(lcSyncGroup).noquote() << QStringLiteral("提示8.10 ");
        return false;
    }
    SyncFolder_Info row;
    if (!m_store.folders().Select_TSyncFolders_Row(row, folderId, m_space.user, m_space.group))
        return false;
    // Only c_status 2 means deleted here; a folder in another state is taken as present and
    // nothing is made or written.
    if (row.c_status != 2)
        return true;
    // The chain starts with the folder itself and grows upwards. With C in B in A, where C and B
    // are deleted and A is present, it ends as C, B.
    FolderChain chain{{folderId, path}};
    if (!CollectDeletedParents(row, chain)) {
        qCDebug(lcSyncGroup).noquote() << QStringLiteral("有不能恢复的文件夹");
        return false;
    }
    // The folders on disk first (parents with them); the records follow
    // only when the whole chain is there.
    const QString local = m_paths.FolderLocalPath(folderId);
    if (local.isEmpty()) {
        qCWarning(lcSyncGroup) << "deleted folder has no usable local path, not restored:" << folderId;
        return false;
    }
    // mkpath also succeeds for a folder that is already there, so a new try after failed recording
    // gets past this step. The inside test is repeated because the parents now exist and can be
    // resolved.
    if (!QDir().mkpath(local) || !QFileInfo(local).isDir() || !m_paths.IsInsideRoot(local)) {
        qCWarning(lcSyncGroup) << "deleted folder not made again on disk, not restored:" << folderId;
        return false;
    }
    FolderChain stored;
    for (const auto& link : qAsConst(chain))
        stored.append({link.first, StoredFolderPath(link.second)});
    // The chain's records and paths together: a part of the caller's
    // transaction when one is open, else one of their own.
    std::optional<SqlTransaction> tx;
    // tx stays empty inside a caller's transaction. No commit is made here then, and the records
    // last only if the caller commits.
    if (!m_store.Runner().inTransaction())
        tx.emplace(m_store.Runner());
    const bool recorded = (!tx || tx->isActive()) && m_store.folders().Update_TSyncFolders_c_status_To_1(chain)
        && m_store.folderMap().Replace_TSync_Folder_IdPath_Map_List(stored, m_space.user, m_space.group)
        && (!tx || tx->commit());
    if (!recorded)
        qCWarning(lcSyncGroup) << "restored folder not recorded, tried again next cycle:" << folderId;
    return recorded;
}

// Climbs one parent per round, working on a copy of the row, and appends each deleted parent to
// the chain. On false the chain may already hold some parents, so the caller must not use it.
bool GroupFolderRecovery::CollectDeletedParents(const SyncFolder_Info& row, FolderChain& chain)
{
    SyncFolder_Info at = row;
    // Every folder of the chain is seen once: a loop of parents in the
    // records ends the walk instead of running forever.
    QSet<QString> seen;
    for (const auto& link : qAsConst(chain))
        seen.insert(link.first);
    for (;;) {
        const QString parentId = at.c_pid;
        if (parentId == QLatin1String("0"))
            return true;
        SyncFolder_Info parent;
        if (parentId.isEmpty() || !m_store.folders().Select_TSyncFolders_Row(parent, parentId, m_space.user, m_space.group))
            return false;
        // A present parent ends the climb before its path is looked up, so a missing path matters
        // only for deleted parents.
        if (parent.c_status != 2)
            return true;
        QString parentPath;
        if (!m_store.folderMap().Select_TSync_Folder_IdPath_Map_path_By_folder_id(parentPath, parentId, m_space.user,
                                                                                  m_space.group)
            || parentPath.isEmpty()) {
            // Without its path the folder could only be recorded at the
            // root's place: it cannot be restored.
            qCDebug(lcSyncGroup).noquote() << QStringLiteral("提示8.5 ");
            return false;
        }
        // With A under B and B under A, the second visit to A ends here with false.
        if (seen.contains(parentId))
            return false;
        seen.insert(parentId);
        chain.append({parentId, parentPath});
        at = parent;
    }
}

// Starts with an empty set of seen ids, which the private overload then shares through the whole
// recursion.
void GroupFolderRecovery::DeleteDirRecursive(const QString& folderId, int state, const QString& user, int group)
{
    QSet<QString> seen;
    DeleteDirRecursive(folderId, state, user, group, seen);
}

void GroupFolderRecovery::DeleteDirRecursive(const QString& folderId, int state, const QString& user, int group,
                                             QSet<QString>& seen)
{
    // The root is never deleted, and a folder met a second time is skipped with everything below
    // it.
    if (folderId.isEmpty() || folderId == QLatin1String("0") || seen.contains(folderId))
        return;
    seen.insert(folderId);
    const bool temp = IsTempFolderId(folderId);
    const bool selected = SyncFolderStates::IsSelectedState(unsigned(state));
    // A temporary id outranks the state: its row is removed even when the folder is selected,
    // since the service has nothing to be told about.
    if (temp) {
        if (!m_store.folders().Delete_TSyncFolders_By_folder_id(folderId, user, group))
            qCWarning(lcSyncGroup) << "deleted folder's row kept:" << folderId;
    } else if (selected) {
        // Each selected folder draws its own change number. Without one the mark is left out, but
        // the walk still goes on to the contents.
        const int sn = m_store.serials().NextClientSnOf(user, group);
        if (sn == SyncSerials::NoClientSn
            || !m_store.folders().Update_TSyncFolders_c_status_c_sn(2, sn, folderId, user, group))
            qCWarning(lcSyncGroup) << "deleted folder not marked deleted:" << folderId;
    } else if (state == 1) {
        if (!m_store.folders().Delete_TSyncFolders_By_folder_id(folderId, user, group))
            qCWarning(lcSyncGroup) << "deleted folder's row kept:" << folderId;
    }
    // The subfolders are found by their own c_pid, so this works although the folder's row may be
    // gone by now.
    const QStringList subfolders = m_store.folders().Select_TSyncFolders_folder_id_By_c_pid(folderId, user, group);
    for (const QString& sub : subfolders) {
        if (temp)
            qCDebug(lcSyncGroup).noquote() << QStringLiteral("10.15  进入这种情况 ，待测试");
        // State 1 is handed down to the whole subtree. Under other states each subfolder's own
        // scope 1 state is read, so an unselected subfolder of a selected folder loses its row
        // while its parent is only marked.
        const int subState = state == 1
            ? 1
            : int(m_store.states().Select_TPersonalSyncFolderState_visible(sub, 1, user, group));
        DeleteDirRecursive(sub, subState, user, group, seen);
    }
    const QStringList files = m_store.files().Select_TSyncFiles_file_id_By_c_pid(folderId, user, group);
    for (const QString& file : files)
        DeleteFileRecord(file, folderId, state, user, group);
    // The choice goes last, because DeleteFileRecord reads this folder's scope 2 state for each
    // file. A folder with state 1 or 0 and an uploaded id keeps its choice row.
    if (temp) {
        if (!m_store.states().Delete_TPersonalSyncFolderState_By_folder_Id(folderId, user, group)
            || !m_store.folderMap().Delete_TSync_Folder_IdPath_Map_By_folder_id(folderId, user, group))
            qCWarning(lcSyncGroup) << "deleted folder's choice or path kept:" << folderId;
    } else if (selected) {
        if (!m_store.states().Delete_TPersonalSyncFolderState_By_folder_Id(folderId, user, group))
            qCWarning(lcSyncGroup) << "deleted folder's choice kept:" << folderId;
    }
}

// folderState is the folder's scope 1 state. Value 1 removes the file's row at once, as does a
// temporary file id; otherwise the scope 2 state, which stands for the folder's files, decides.
void GroupFolderRecovery::DeleteFileRecord(const QString& fileId, const QString& folderId, int folderState,
                                           const QString& user, int group)
{
    if (IsTempFileId(fileId) || folderState == 1) {
        if (!m_store.files().Delete_TSyncFiles_By_file_id(fileId, user, group))
            qCWarning(lcSyncGroup) << "deleted file's row kept:" << fileId;
        return;
    }
    const int state = int(m_store.states().Select_TPersonalSyncFolderState_visible(folderId, 2, user, group));
    if (state == 1) {
        if (!m_store.files().Delete_TSyncFiles_By_file_id(fileId, user, group))
            qCWarning(lcSyncGroup) << "deleted file's row kept:" << fileId;
    } else if (SyncFolderStates::IsSelectedState(unsigned(state))) {
        const int sn = m_store.serials().NextClientSnOf(user, group);
        if (sn == SyncSerials::NoClientSn || !m_store.files().Update_TSyncFiles_c_status_c_sn(2, sn, fileId, user, group))
            qCWarning(lcSyncGroup) << "deleted file not marked deleted:" << fileId;
    } else {
        // Any other state, such as 0 for no stored choice, leaves the file's row as it is.
        qCDebug(lcSyncGroup).noquote() << QStringLiteral("10.15 出现错误  删除文件  同步信息查不到 需要处理: ")
                                              + QString::number(state);
    }
}
