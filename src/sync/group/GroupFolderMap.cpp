/*
 * Gives the group store its folder map, the table that ties folder ids to stored paths, by passing
 * each call on to the shared implementation behind m_core. Nothing is cached here, so a lookup
 * sees what the shared map holds at that moment. User and group go along with every call and
 * select whose rows are meant. Deleting a folder depends on the order of use: its path has to be
 * read before its row is deleted.
 */
#include "sync/group/GroupFolderMap.h"


bool GroupFolderMap::Replace_TSync_Folder_IdPath_Map(const QString& folderId, const QString& path, const QString& user, int group)
{
    return m_core.Shared().Replace_TSync_Folder_IdPath_Map(folderId, path, user, group);
}

bool GroupFolderMap::Replace_TSync_Folder_IdPath_Map_List(const QList<QPair<QString, QString>>& pairs, const QString& user, int group)
{
    return m_core.Shared().Replace_TSync_Folder_IdPath_Map_List(pairs, user, group);
}

// Joins the parent path and the name with one slash, so "Docs" and "Plans" become "Docs/Plans".
// The id comes third here but first in the shared call.
bool GroupFolderMap::Replace_TSync_Folder_IdPath_Map_ByName(const QString& parentPath, const QString& name, const QString& folderId, const QString& user, int group)
{
    qCDebug(lcGroupStore) << "-----TSync_Folder_IdPath_Map REPLACE-----";
    // Stored in the same form as every other row, so that the lookups by
    // path find it.
    return m_core.Shared().Replace_TSync_Folder_IdPath_Map(folderId, parentPath + QLatin1Char('/') + name, user,
                                                           group);
}

// The result parameter comes first, here and in the reverse lookup below, where path and id change
// places.
bool GroupFolderMap::Select_TSync_Folder_IdPath_Map_folder_id_By_path(QString& folderId, const QString& path, const QString& user, int group)
{
    return m_core.Shared().Select_TSync_Folder_IdPath_Map_folder_id_By_path(folderId, path, user, group);
}

bool GroupFolderMap::Select_TSync_Folder_IdPath_Map_path_By_folder_id(QString& path, const QString& folderId, const QString& user, int group)
{
    return m_core.Shared().Select_TSync_Folder_IdPath_Map_path_By_folder_id(path, folderId, user, group);
}

bool GroupFolderMap::Delete_TSync_Folder_IdPath_Map_By_folder_id(const QString& folderId, const QString& user, int group)
{
    return m_core.Shared().Delete_TSync_Folder_IdPath_Map_By_folder_id(folderId, user, group);
}

// The new id comes before the old one; both are strings, so swapped arguments would still compile.
bool GroupFolderMap::Update_TSync_Folder_IdPath_Map_folder_id(const QString& newFolderId, const QString& oldFolderId, const QString& user, int group)
{
    return m_core.Shared().Update_TSync_Folder_IdPath_Map_folder_id(newFolderId, oldFolderId, user, group);
}

// Returns nothing, as does the moved-folder update below, so a caller cannot learn from either
// call whether the rows were changed.
void GroupFolderMap::Update_TSync_Folder_IdPath_Map_PathPrefix(const QString& oldPath, const QString& newPath, const QString& user, int group)
{
    m_core.Shared().Update_TSync_Folder_IdPath_Map_PathPrefix(oldPath, newPath, user, group);
}

void GroupFolderMap::Update_TSync_Folder_IdPath_Map_MovedFolder(const QString& folderId, const QString& newParentId, const QString& newName, const QString& user, int group)
{
    m_core.Shared().Update_TSync_Folder_IdPath_Map_MovedFolder(folderId, newParentId, newName, user, group);
}

bool GroupFolderMap::Get_Folder_LocalPath(QString& localPath, const QString& folderId, const QString& user, int group)
{
    return m_core.Shared().Get_Folder_LocalPath(localPath, folderId, user, group);
}

// Takes the id of the parent folder and a file name, so it can be asked about a file that has no
// id yet.
bool GroupFolderMap::Get_File_LocalPath(QString& localPath, const QString& parentId, const QString& fileName, const QString& user, int group)
{
    return m_core.Shared().Get_File_LocalPath(localPath, parentId, fileName, user, group);
}
