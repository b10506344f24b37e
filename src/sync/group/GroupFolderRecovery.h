#pragma once
// Folder recovery and the records of local deletions in a group space.
// RestoreDeletedFolderChain brings back the chain of local folders that the
// user deleted (their deletion not yet sent to the service) when a server
// change has to land inside one of them: the folders are made on disk first
// and only then recorded as present again. DeleteDirRecursive and
// DeleteFileRecord record the local deletion of a folder tree (the intake
// of local changes calls them): rows of never-uploaded items go, synced
// ones are marked deleted with a fresh client change number for the
// client-to-server pass, unselected ones lose their rows. Nothing here
// removes anything from disk.

#include "core/SyncFolder_Info.h"
#include "sync/common/SyncSpace.h"

#include <QList>
#include <QPair>
#include <QSet>
#include <QString>

class GroupSyncStore;
class GroupLocalPaths;

class GroupFolderRecovery
{
public:
    // (folder id, stored path without its ":"), from a folder up to its
    // highest deleted ancestor.
    using FolderChain = QList<QPair<QString, QString>>;

    GroupFolderRecovery(GroupSyncStore& store, const SyncSpace& space, GroupLocalPaths& paths);

    // True when the folder can take a server change: it is present, or it
    // and its deleted ancestors were made on disk and recorded present.
    bool RestoreDeletedFolderChain(const QString& folderId);
    // Extends the chain with the row's deleted ancestors; true when it ends
    // at a present folder (the root always is one). An ancestor without a
    // row or without a stored path ends it with false.
    bool CollectDeletedParents(const SyncFolder_Info& row, FolderChain& chain);

    // state: the folder's sync state (scope 1): 0 none, 1 not selected, 2 or 3 selected.
    void DeleteDirRecursive(const QString& folderId, int state, const QString& user, int group);
    void DeleteFileRecord(const QString& fileId, const QString& folderId, int folderState, const QString& user,
                          int group);

    // Ids made locally that never reached the service.
    static bool IsTempFolderId(const QString& folderId);
    static bool IsTempFileId(const QString& fileId);

private:
    void DeleteDirRecursive(const QString& folderId, int state, const QString& user, int group, QSet<QString>& seen);

    GroupSyncStore& m_store;
    const SyncSpace& m_space;
    GroupLocalPaths& m_paths;
};
