/*
 * Answers lookups of folder paths and recorded names by passing each one to the personal store,
 * which is asked for its user, group and sync root anew at the time of the call. FolderAtPath
 * differs in that its caller names the user and group.
 */
#include "sync/personal/PersonalFolderLookup.h"

#include "sync/personal/PersonalSyncStore.h"

QString PersonalFolderLookup::Root() const
{
    return m_store.SyncRoot();
}

bool PersonalFolderLookup::FolderPath(const QString& folderId, QString& relative) const
{
    return m_store.Select_TSync_Folder_IdPath_Map_path_By_folder_id(relative, folderId, m_store.OwnUser(),
                                                                    m_store.OwnGroup());
}

bool PersonalFolderLookup::FolderAtPath(QString& folderId, const QString& key, const QString& user, int group) const
{
    return m_store.Select_TSync_Folder_IdPath_Map_folder_id_By_path(folderId, key, user, group);
}

bool PersonalFolderLookup::FolderNameRecorded(const QString& parentId, const QString& name) const
{
    // A name counts under status 1 or 0; a row with status 2, a local delete still to be sent, is
    // not looked at. The second query runs only when the first finds nothing.
    return !m_store.Select_TSyncFolders_folder_id_By_c_name_c_pid_c_status(parentId, name, 1).isEmpty()
           || !m_store.Select_TSyncFolders_folder_id_By_c_name_c_pid_c_status(parentId, name, 0).isEmpty();
}

bool PersonalFolderLookup::FileNameRecorded(const QString& parentId, const QString& name) const
{
    const QString user = m_store.OwnUser();
    const int group = m_store.OwnGroup();
    return !m_store.Select_TSyncFiles_file_id_By_c_name_c_pid_c_status(parentId, name, 1, user, group).isEmpty()
           || !m_store.Select_TSyncFiles_file_id_By_c_name_c_pid_c_status(parentId, name, 0, user, group).isEmpty();
}
