#pragma once
// The staging tables of a group sync cycle: the shared statements
// (SyncStaging) and those of the group file's layout, whose listed files
// carry no digest, with the group cycle's own steps: a listing reply staged
// in one transaction, the copy of changed folders for upload and the
// removal of a staged file by its name and place.

#include "core/StoC_FileListRow.h"
#include "core/StoC_FolderListRow.h"
#include "sync/common/SyncStaging.h"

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

class GroupStaging : public SyncStaging
{
public:
    explicit GroupStaging(SyncStoreCore& core) : SyncStaging(core), m_core(core) {}

    // The service's file change, with the own user and group.
    [[nodiscard]] bool Replace_TSyncfile_tempStoC(const StoC_FileListRow& row);
    // The service's file change staged again (a download that did not
    // land), with the own user and group, unless a newer listing has staged
    // the file meanwhile.
    [[nodiscard]] bool Restage_TSyncfile_tempStoC(const StoC_FileListRow& row);
    // The items of one listing reply in one transaction: all or none.
    [[nodiscard]] bool StageListing(const QList<StoC_FolderListRow>& folders, const QList<StoC_FileListRow>& files);
    // Delete_TSyncfile_tempStoC_By_f_id with the arguments in the other order.
    [[nodiscard]] bool Delete_TSyncfile_tempStoC_By_f_id_2(const QString& user, int group, const QString& fId);
    // Copies the folder rows whose c_sn lies in (lower, upper] (level from
    // s_level, state 11).
    [[nodiscard]] bool Insert_TSync_folder_tempForClient_CtoS_FromTSyncFolders(int lowerSn, int upperSn, const QString& user,
                                                                 int group);
    [[nodiscard]] bool Delete_TSync_file_tempForClient_CtoS_By_file_id_c_name_c_pid(const QString& fileId, const QString& name,
                                                                      const QString& parentId, const QString& user,
                                                                      int group);

    // Every item parked under a temporary name, folders and files apart, in
    // the order they were parked.
    [[nodiscard]] bool Select_TSync_Temp_FolderName_StoC_Rows(QList<GroupParkedName>& rows, const QString& user, int group);
    [[nodiscard]] bool Select_TSync_Temp_FileName_StoC_Rows(QList<GroupParkedName>& rows, const QString& user, int group);

private:
    [[nodiscard]] bool ReadParked(const QString& sql, QList<GroupParkedName>& rows, const QString& user, int group);
    SyncStoreCore& m_core;
};
