#pragma once
// The group space's folder records (TSyncFolders) and the making of a
// folder on disk below the group folder. The table has the personal
// table's layout, so every statement is the personal store's.
//
// Writes answer true when the statement ran, also when it matched no row.

#include "core/SyncFolder_Info.h"
#include "sync/group/GroupStoreCore.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

class GroupFolderRecords
{
public:
    explicit GroupFolderRecords(GroupStoreCore& core) : m_core(core) {}

    // The row of (user, folder id, group) is replaced in place (keeping its
    // id) or added.
    [[nodiscard]] bool Replace_TSyncFolders(const SyncFolderRow_Info& row, const QString& user, int group);

    [[nodiscard]] bool Update_TSyncFolders_s_name(const QString& s_name, const QString& folderId, const QString& user, int group);
    [[nodiscard]] bool Update_TSyncFolders_s_name_s_pid(const QString& s_name, const QString& s_pid, const QString& folderId,
                                          const QString& user, int group);
    [[nodiscard]] bool Update_TSyncFolders_c_name_s_name_s_pid(const QString& c_name, const QString& s_name, const QString& s_pid,
                                                 const QString& folderId, const QString& user, int group);
    [[nodiscard]] bool Update_TSyncFolders_c_name_s_name(const QString& c_name, const QString& s_name, const QString& folderId,
                                           const QString& user, int group);
    [[nodiscard]] bool Update_TSyncFolders_c_name_s_name_s_pid_c_sn(const QString& c_name, const QString& s_name,
                                                      const QString& s_pid, int c_sn, const QString& folderId,
                                                      const QString& user, int group);
    [[nodiscard]] bool Update_TSyncFolders_c_name_s_name_c_sn(const QString& c_name, const QString& s_name, int c_sn,
                                                const QString& folderId, const QString& user, int group);
    [[nodiscard]] bool Update_TSyncFolders_s_name_s_pid_s_status(const QString& s_name, const QString& s_pid, int s_status,
                                                   const QString& folderId); // own
    [[nodiscard]] bool Update_TSyncFolders_c_name(const QString& c_name, const QString& folderId); // own
    [[nodiscard]] bool Update_TSyncFolders_c_name_c_sn(const QString& c_name, int c_sn, const QString& folderId,
                                         const QString& user, int group);
    [[nodiscard]] bool Update_TSyncFolders_s_pid(const QString& s_pid, const QString& folderId, const QString& user, int group);
    [[nodiscard]] bool Update_TSyncFolders_c_pid_c_sn(const QString& c_pid, int c_sn, const QString& folderId, const QString& user,
                                        int group);
    [[nodiscard]] bool Update_TSyncFolders_c_status_c_sn(int c_status, int c_sn, const QString& folderId, const QString& user,
                                           int group);
    void Update_TSyncFolders_c_pid_s_pid(const QString& c_pid, const QString& s_pid, const QString& folderId,
                                         const QString& user, int group);
    [[nodiscard]] bool Update_TSyncFolders_folder_id(const QString& newFolderId, const QString& oldFolderId, const QString& user,
                                       int group);
    // Every subfolder of the old parent (whatever its state) moves to the new id.
    [[nodiscard]] bool Update_TSyncFolders_c_pid_By_c_pid(const QString& newFolderId, const QString& oldFolderId,
                                            const QString& user, int group);
    // Own user and group; each pair is (folder id, path); one statement per
    // folder, a failed one is logged and the next follows.
    void Update_TSyncFolders_c_status_To_1(const QList<QPair<QString, QString>>& folders);
    [[nodiscard]] bool Delete_TSyncFolders_By_folder_id(const QString& folderId, const QString& user, int group);

    // "0" (the root) answers c_status = s_status = 1 without a statement.
    [[nodiscard]] bool Select_TSyncFolders_Row(SyncFolder_Info& row, const QString& folderId, const QString& user, int group);
    QString Select_TSyncFolders_folder_id_By_c_name_c_pid_c_status(const QString& c_pid, const QString& c_name,
                                                                   int c_status); // own
    // exists: a folder of that name under that parent, in any state.
    [[nodiscard]] bool Select_TSyncFolders_id_By_c_name_c_pid(bool& exists, const QString& c_name, const QString& c_pid,
                                                const QString& user, int group);
    QStringList Select_TSyncFolders_folder_id_By_c_pid(const QString& folderId, const QString& user, int group);

    // Creates the folder, parents first: a path inside the group folder, or
    // one relative to it. Nothing outside the group folder is created.
    void EnsureSyncDir(const QString& path);

private:
    GroupStoreCore& m_core;
};
