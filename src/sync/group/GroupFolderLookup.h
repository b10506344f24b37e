#pragma once
// What the shared local path rules (sync/common/LocalPaths) ask of a space's
// records, answered from a group space's own store: the group folder of the
// running cycle, the stored path of a folder, the folder at a stored path,
// and whether a folder or file row of a parent holds a name.

#include "sync/common/LocalFolderLookup.h"
#include "sync/common/SyncSpace.h"

class GroupSyncStore;

class GroupFolderLookup : public LocalFolderLookup
{
public:
    GroupFolderLookup(GroupSyncStore& store, const SyncSpace& space);

    QString Root() const override;
    bool FolderPath(const QString& folderId, QString& relative) const override;
    bool FolderAtPath(QString& folderId, const QString& key, const QString& user, int group) const override;
    bool FolderNameRecorded(const QString& parentId, const QString& name) const override;
    bool FileNameRecorded(const QString& parentId, const QString& name) const override;

private:
    GroupSyncStore& m_store;
    const SyncSpace& m_space;
};
