#include "sync/group/GroupFolderLookup.h"

#include "sync/group/GroupSyncStore.h"

GroupFolderLookup::GroupFolderLookup(GroupSyncStore& store, const SyncSpace& space)
    : m_store(store)
    , m_space(space)
{
}

QString GroupFolderLookup::Root() const
{
    return m_space.root;
}

bool GroupFolderLookup::FolderPath(const QString& folderId, QString& relative) const
{
    return m_store.folderMap().Select_TSync_Folder_IdPath_Map_path_By_folder_id(relative, folderId, m_space.user,
                                                                                m_space.group);
}

bool GroupFolderLookup::FolderAtPath(QString& folderId, const QString& key, const QString& user, int group) const
{
    // The group folder itself is the group's folder 0, whether or not a
    // folder choice put it on the map: without this a new item at the top of
    // the group folder found no parent and was never sent.
    if (key == QLatin1String(":/")) {
        if (!m_store.folderMap().Select_TSync_Folder_IdPath_Map_folder_id_By_path(folderId, key, user, group)
            || folderId.isEmpty())
            folderId = QStringLiteral("0");
        return true;
    }
    return m_store.folderMap().Select_TSync_Folder_IdPath_Map_folder_id_By_path(folderId, key, user, group);
}

bool GroupFolderLookup::FolderNameRecorded(const QString& parentId, const QString& name) const
{
    SyncFolderRecords& folders = m_store.folders();
    return !folders.Select_TSyncFolders_folder_id_By_c_name_c_pid_c_status(parentId, name, 1).isEmpty()
           || !folders.Select_TSyncFolders_folder_id_By_c_name_c_pid_c_status(parentId, name, 0).isEmpty();
}

bool GroupFolderLookup::FileNameRecorded(const QString& parentId, const QString& name) const
{
    GroupFileRecords& files = m_store.files();
    return !files.Select_TSyncFiles_file_id_By_c_name_c_pid_c_status(parentId, name, 1, m_space.user, m_space.group)
                .isEmpty()
           || !files.Select_TSyncFiles_file_id_By_c_name_c_pid_c_status(parentId, name, 0, m_space.user, m_space.group)
                   .isEmpty();
}
