#pragma once
// The folder records of a space (TSyncFolders), whose layout the personal
// and the group stores share, and the making of a folder on disk below the
// space's local folder (nothing outside it is ever created).
//
// "user, group" arguments are the rows' user number and group number; the
// methods marked "own" use the core's identity. Writes answer true when the
// statement ran, also when it matched no row; the root folder "0" has no
// row and answers for itself.

#include "core/SyncFolder_IdRow.h"
#include "core/SyncFolder_Info.h"
#include "sync/common/SyncStoreCore.h"

#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>

class SyncFolderRecords
{
public:
    explicit SyncFolderRecords(SyncStoreCore& core)
        : m_core(core)
    {
    }

    [[nodiscard]] bool Replace_TSyncFolders(const SyncFolder_Info& row, const QString& user, int group);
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
    [[nodiscard]] bool Update_TSyncFolders_c_pid_By_c_pid(const QString& newFolderId, const QString& oldFolderId,
                                            const QString& user, int group);
    // Own user and group; each pair is (folder id, path); reports nothing.
    [[nodiscard]] bool Update_TSyncFolders_c_status_To_1(const QList<QPair<QString, QString>>& folders);
    [[nodiscard]] bool Delete_TSyncFolders_All(const QString& user, int group);
    [[nodiscard]] bool Delete_TSyncFolders_By_folder_id(const QString& folderId, const QString& user, int group);
    [[nodiscard]] bool Select_TSyncFolders_Row(SyncFolder_Info& row, const QString& folderId, const QString& user, int group);
    [[nodiscard]] QString Select_TSyncFolders_folder_id_By_c_name_c_pid_c_status(const QString& c_pid, const QString& c_name,
                                                                   int c_status); // own
    [[nodiscard]] bool Select_TSyncFolders_id_By_c_name_c_pid(bool& exists, const QString& c_name, const QString& c_pid,
                                                const QString& user, int group);
    [[nodiscard]] QStringList Select_TSyncFolders_folder_id_By_c_pid(const QString& folderId, const QString& user, int group);
    [[nodiscard]] bool Select_TSyncFolders_c_pid_By_folder_id(QString& c_pid, const QString& folderId, const QString& user, int group);
    [[nodiscard]] bool Select_TSyncFolders_c_name_By_folder_id(QString& c_name, const QString& folderId, const QString& user,
                                                 int group);
    [[nodiscard]] bool Load_TSyncFolders_ForCheck(QMap<QString, SyncFolder_IdRow>& out, const QString& user, int group);
    // Creates the folder (absolute inside the sync root, or relative to it).
    void EnsureSyncDir(const QString& path);

private:
    // One column of a folder's row (last row when several).
    [[nodiscard]] bool selectFolderColumn(QString& value, const char* column, const QString& folderId, const QString& user,
                            int group) const;

    SyncStoreCore& m_core;
};
