#pragma once
// The staging tables of a group sync cycle: the service's changes
// (TSyncfolder_tempStoC, TSyncfile_tempStoC, TSync_folder_del_temp_StoC),
// items parked under a temporary name (TSync_Temp_FolderName_StoC,
// TSync_Temp_FileName_StoC) and the local changes copied for upload
// (TSync_folder_tempForClient_CtoS, TSync_file_tempForClient_CtoS,
// TSync_folder_del_tempforclient_CtoS). Rows are keyed by user number, group
// number and their id; a REPLACE updates the keyed row in place or adds it.

#include "core/StoC_FileListRow.h"
#include "core/StoC_FolderListRow.h"
#include "sync/group/GroupStoreCore.h"

#include <QList>
#include <QString>

// One item parked under a temporary name: under temp_name in the folder
// parentId, to be named name.
struct GroupParkedName
{
    QString id;
    QString tempName;
    QString name;
    QString parentId;
};

class GroupStaging
{
public:
    explicit GroupStaging(GroupStoreCore& core) : m_core(core) {}

    // ---- server to client (the two REPLACEs use the own user and group) ----
    [[nodiscard]] bool Replace_TSyncfile_tempStoC(const StoC_FileListRow& row);
    [[nodiscard]] bool Replace_TSyncfolder_tempStoC(const StoC_FolderListRow& row);
    // The items of one listing reply in one transaction: all or none.
    [[nodiscard]] bool StageListing(const QList<StoC_FolderListRow>& folders, const QList<StoC_FileListRow>& files);
    [[nodiscard]] bool Delete_TSyncfile_tempStoC_By_f_id(const QString& fId, const QString& user, int group);
    bool Delete_TSyncfile_tempStoC_By_f_id_2(const QString& user, int group, const QString& fId);
    [[nodiscard]] bool Delete_TSyncfolder_tempStoC_By_f_id(const QString& fId, const QString& user, int group);
    [[nodiscard]] bool Replace_TSync_folder_del_temp_StoC(const QString& folderId, int level, const QString& user, int group);
    [[nodiscard]] bool Delete_TSync_folder_del_temp_StoC_By_folder_id(const QString& user, int group, const QString& folderId);

    // ---- temporary names ----
    [[nodiscard]] bool Replace_TSync_Temp_FileName_StoC(const QString& fileId, const QString& parentId, const QString& path,
                                          const QString& user, int group, const QString& name,
                                          const QString& tempName);
    [[nodiscard]] bool Replace_TSync_Temp_FolderName_StoC(const QString& folderId, const QString& parentId, const QString& path,
                                            const QString& user, int group, const QString& name,
                                            const QString& tempName);
    // True with the parked name; false with "" when there is none.
    [[nodiscard]] bool Select_TSync_Temp_FileName_StoC_temp_name_By_file_id(QString& tempName, const QString& fileId,
                                                              const QString& user, int group);
    // The parked folders or files of the user and group, in the order they
    // were parked; false when the query failed.
    [[nodiscard]] bool Select_TSync_Temp_FolderName_StoC_Rows(QList<GroupParkedName>& rows, const QString& user, int group);
    [[nodiscard]] bool Select_TSync_Temp_FileName_StoC_Rows(QList<GroupParkedName>& rows, const QString& user, int group);
    [[nodiscard]] bool Delete_TSync_Temp_FileName_StoC_By_file_id(const QString& fileId, const QString& user, int group);
    [[nodiscard]] bool Delete_TSync_Temp_FolderName_StoC_By_folder_id(const QString& user, int group, const QString& folderId);

    // ---- client to server ----
    // Copies the folder rows whose c_sn lies in (lower, upper] (level from
    // s_level, state 11).
    [[nodiscard]] bool Insert_TSync_folder_tempForClient_CtoS_FromTSyncFolders(int lowerSn, int upperSn, const QString& user,
                                                                 int group);
    [[nodiscard]] bool Delete_TSync_folder_tempForClient_CtoS_By_folder_id(const QString& folderId, const QString& user,
                                                             int group);
    [[nodiscard]] bool Delete_TSync_file_tempForClient_CtoS_By_file_id(const QString& fileId, const QString& user, int group);
    // Spares the files the service does not know yet ("client_temp_FileId...").
    [[nodiscard]] bool Delete_TSync_file_tempForClient_CtoS_By_s_pid(const QString& folderId, const QString& user, int group);
    // Removes the row unless a local edit waits (c_edit 1); that row keeps
    // its place with an empty server name and parent.
    [[nodiscard]] bool Delete_TSync_file_tempForClient_CtoS_Unless_Edited(const QString& fileId, const QString& user, int group);
    [[nodiscard]] bool Delete_TSync_file_tempForClient_CtoS_By_file_id_c_name_c_pid(const QString& fileId, const QString& name,
                                                                      const QString& parentId, const QString& user,
                                                                      int group);
    [[nodiscard]] bool Replace_TSync_folder_del_tempforclient_CtoS(const QString& folderId, int level, const QString& user,
                                                     int group);
    [[nodiscard]] bool Delete_TSync_folder_del_tempforclient_CtoS_By_folder_id(const QString& folderId, const QString& user,
                                                                 int group);

private:
    GroupStoreCore& m_core;
};
