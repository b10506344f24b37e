#pragma once
// The group space's folder id-path map (TSync_Folder_IdPath_Map): the path
// of every known folder relative to the group folder, stored with the root
// marker ":" in front (":" alone is the root, id "0"), and the absolute local
// paths built from it. The map has the personal table's layout, so the
// statements and path rules are the personal store's: a subtree rewrite
// compares whole names on "/" boundaries (never LIKE), replaces only the
// leading part, and an old path of ":" rewrites nothing.

#include "sync/group/GroupStoreCore.h"

#include <QList>
#include <QPair>
#include <QString>

class GroupFolderMap
{
public:
    explicit GroupFolderMap(GroupStoreCore& core) : m_core(core) {}

    // The path is stored in its normal form (":" in front, "::" and "//" made single).
    [[nodiscard]] bool Replace_TSync_Folder_IdPath_Map(const QString& folderId, const QString& path, const QString& user,
                                         int group);
    // One statement per (folder id, path) pair; false when any failed.
    [[nodiscard]] bool Replace_TSync_Folder_IdPath_Map_List(const QList<QPair<QString, QString>>& pairs, const QString& user,
                                              int group);
    // The path parent path + "/" + name, stored in its normal form.
    [[nodiscard]] bool Replace_TSync_Folder_IdPath_Map_ByName(const QString& parentPath, const QString& name,
                                                const QString& folderId, const QString& user, int group);
    // ":" gives "0" without a statement.
    [[nodiscard]] bool Select_TSync_Folder_IdPath_Map_folder_id_By_path(QString& folderId, const QString& path,
                                                          const QString& user, int group);
    // The stored path without its root marker; "0" gives "" without a statement.
    [[nodiscard]] bool Select_TSync_Folder_IdPath_Map_path_By_folder_id(QString& path, const QString& folderId,
                                                          const QString& user, int group);
    [[nodiscard]] bool Delete_TSync_Folder_IdPath_Map_By_folder_id(const QString& folderId, const QString& user, int group);
    [[nodiscard]] bool Update_TSync_Folder_IdPath_Map_folder_id(const QString& newFolderId, const QString& oldFolderId,
                                                  const QString& user, int group);
    // The folder at the old path and everything below it, in one transaction.
    void Update_TSync_Folder_IdPath_Map_PathPrefix(const QString& oldPath, const QString& newPath,
                                                   const QString& user, int group);
    // After a folder moved or got a new name: its subtree follows it.
    void Update_TSync_Folder_IdPath_Map_MovedFolder(const QString& folderId, const QString& newParentId,
                                                    const QString& newName, const QString& user, int group);
    // Group folder + "/" + stored path; the root gives the group folder with
    // a trailing "/". False (out value untouched) without a stored path.
    [[nodiscard]] bool Get_Folder_LocalPath(QString& localPath, const QString& folderId, const QString& user, int group);
    [[nodiscard]] bool Get_File_LocalPath(QString& localPath, const QString& parentId, const QString& fileName,
                            const QString& user, int group);

private:
    GroupStoreCore& m_core;
};
