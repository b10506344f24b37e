#pragma once
// The folder id-path map of a space (TSync_Folder_IdPath_Map): the path of
// every known folder relative to the space's local folder, stored with the
// root marker ":" in front (":" alone is the root, id "0"), and the absolute
// local paths built from it. A subtree rewrite compares whole names on "/"
// boundaries (never LIKE), replaces only the leading part, and an old path
// of ":" rewrites nothing. A stored path that would lead outside the local
// folder is never used.

#include "sync/common/SyncStoreCore.h"

#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>

class SyncFolderMap
{
public:
    explicit SyncFolderMap(SyncStoreCore& core)
        : m_core(core)
    {
    }

    [[nodiscard]] bool Replace_TSync_Folder_IdPath_Map(const QString& folderId, const QString& path, const QString& user, int group);
    [[nodiscard]] bool Replace_TSync_Folder_IdPath_Map_List(const QList<QPair<QString, QString>>& pairs, const QString& user,
                                              int group);
    // Rewrites the folder at the old path and everything below it, in one
    // transaction (as Rekey_TempFolderId). False when the rows could not be
    // read or rewritten (nothing changed then, unless an outer transaction
    // is open: its owner rolls back).
    [[nodiscard]] bool Update_TSync_Folder_IdPath_Map_PathPrefix(const QString& oldPath, const QString& newPath,
                                                   const QString& user, int group);
    void Update_TSync_Folder_IdPath_Map_MovedFolder(const QString& folderId, const QString& newParentId,
                                                    const QString& newName, const QString& user, int group);
    [[nodiscard]] bool Update_TSync_Folder_IdPath_Map_folder_id(const QString& newFolderId, const QString& oldFolderId,
                                                  const QString& user, int group);
    [[nodiscard]] bool Delete_TSync_Folder_IdPath_Map_By_folder_id(const QString& folderId, const QString& user, int group);
    [[nodiscard]] bool Select_TSync_Folder_IdPath_Map_folder_id_By_path(QString& folderId, const QString& path, const QString& user,
                                                          int group);
    [[nodiscard]] bool Select_TSync_Folder_IdPath_Map_path_By_folder_id(QString& path, const QString& folderId, const QString& user,
                                                          int group);
    [[nodiscard]] bool Get_Folder_LocalPath(QString& localPath, const QString& folderId, const QString& user, int group);
    [[nodiscard]] bool Get_File_LocalPath(QString& localPath, const QString& parentId, const QString& fileName,
                            const QString& user, int group);
    [[nodiscard]] bool Load_TSync_Folder_IdPath_Map(QMap<QString, QString>& out, const QString& user, int group);
    [[nodiscard]] bool Load_TSync_Folder_IdPath_Map_TwoWay(QMap<QString, QString>& idToPath, QMap<QString, QStringList>& pathToIds,
                                             const QString& user, int group);
    // The path parent path + "/" + name, stored in its normal form.
    [[nodiscard]] bool Replace_TSync_Folder_IdPath_Map_ByName(const QString& parentPath, const QString& name,
                                                              const QString& folderId, const QString& user, int group);

private:
    // Writes the id-path rows under one hold of the lock.
    [[nodiscard]] bool replaceIdPath(const QString& folderId, const QString& path, const QString& user, int group,
                       const char* failLine, bool logBefore) const;

    SyncStoreCore& m_core;
};
