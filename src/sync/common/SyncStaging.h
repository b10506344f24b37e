#pragma once
// The staging tables of a sync cycle, in the layout both stores share: the
// service's folder changes (TSyncfolder_tempStoC) and the removals of its
// file changes (TSyncfile_tempStoC), folders the service deleted
// (TSync_folder_del_temp_StoC), items parked under a temporary name
// (TSync_Temp_FolderName_StoC, TSync_Temp_FileName_StoC) and the local
// changes copied for upload (TSync_folder_tempForClient_CtoS,
// TSync_file_tempForClient_CtoS, TSync_folder_del_tempforclient_CtoS). Rows
// are keyed by user number, group number and their id; a REPLACE updates
// the keyed row in place or adds it. The whole-row write of a listed file
// depends on the layout and belongs to the store's own part.

#include "core/StoC_FolderListRow.h"
#include "sync/common/SyncSerials.h"
#include "sync/common/SyncStoreCore.h"

#include <QList>
#include <QString>
#include <QStringList>

class SyncStaging
{
public:
    explicit SyncStaging(SyncStoreCore& core)
        : m_core(core)
    {
    }

    // The opening step of the client-to-server pass: the file and folder
    // rows recorded since the last pass (c_sn above c_snNow, at most
    // c_snAlready; files of every size, an empty one included) are copied
    // into the upload staging tables and c_snNow moves to c_snAlready, in
    // one transaction; the serials' copy follows once it committed. False
    // (nothing staged, c_snNow kept) when the numbers could not be read or a
    // statement failed: the next pass stages the same window again.
    [[nodiscard]] bool CopyChangesToCtoS(SyncSerials& serials, const QString& user, int group);
    // The rows of the window (low, high] and c_snNow := high, in one
    // transaction (inside the caller's when one is open).
    [[nodiscard]] bool StageClientChanges(SyncSerials& serials, const QString& user, int group, int low, int high);

    [[nodiscard]] bool Replace_TSyncfolder_tempStoC(const StoC_FolderListRow& row); // own
    [[nodiscard]] bool Delete_TSyncfolder_tempStoC_By_f_id(const QString& fId, const QString& user, int group);
    [[nodiscard]] bool Delete_TSyncfile_tempStoC_By_f_id(const QString& fId, const QString& user, int group);
    [[nodiscard]] bool Replace_TSync_folder_del_temp_StoC(const QString& folderId, int level, const QString& user, int group);
    [[nodiscard]] bool Delete_TSync_folder_del_temp_StoC_By_folder_id(const QString& user, int group, const QString& folderId);
    [[nodiscard]] bool Replace_TSync_Temp_FolderName_StoC(const QString& folderId, const QString& parentId, const QString& path,
                                            const QString& user, int group, const QString& name,
                                            const QString& tempName);
    [[nodiscard]] bool Replace_TSync_Temp_FileName_StoC(const QString& fileId, const QString& parentId, const QString& path,
                                          const QString& user, int group, const QString& name,
                                          const QString& tempName);
    [[nodiscard]] bool Select_TSync_Temp_FileName_StoC_temp_name_By_file_id(QString& tempName, const QString& fileId,
                                                              const QString& user, int group);
    [[nodiscard]] bool Delete_TSync_Temp_FolderName_StoC_By_folder_id(const QString& user, int group, const QString& folderId);
    [[nodiscard]] bool Delete_TSync_Temp_FileName_StoC_By_file_id(const QString& fileId, const QString& user, int group);
    [[nodiscard]] bool Delete_TSync_folder_tempForClient_CtoS_By_folder_id(const QString& folderId, const QString& user, int group);
    [[nodiscard]] bool Delete_TSync_file_tempForClient_CtoS_By_file_id(const QString& fileId, const QString& user, int group);
    // Staged known files that have nothing to send (name, place and
    // content as on the service, not deleted).
    [[nodiscard]] bool Delete_TSync_file_tempForClient_CtoS_NothingToSend(const QString& user, int group);
    [[nodiscard]] bool Delete_TSync_file_tempForClient_CtoS_By_s_pid(const QString& folderId, const QString& user, int group);
    [[nodiscard]] bool Delete_TSync_file_tempForClient_CtoS_Unless_Edited(const QString& fileId, const QString& user, int group);
    // The file's staged rows of a present file (a staged deletion stays).
    [[nodiscard]] bool Delete_TSync_file_tempForClient_CtoS_Present_By_file_id(const QString& fileId, const QString& user,
                                                                 int group);
    [[nodiscard]] bool Replace_TSync_folder_del_tempforclient_CtoS(const QString& folderId, int level, const QString& user, int group);
    [[nodiscard]] bool Delete_TSync_folder_del_tempforclient_CtoS_By_folder_id(const QString& folderId, const QString& user,
                                                                 int group);
    // Staged rows that name a new folder as their parent take its server
    // number (both staging tables).
    [[nodiscard]] bool Update_CtoS_Staging_c_pid(const QString& newFolderId, const QString& oldFolderId, const QString& user,
                                   int group);
    // The level of a staged folder (the last staging row); false when none.
    [[nodiscard]] bool Select_TSync_folder_tempForClient_CtoS_level(int& level, const QString& folderId, const QString& user,
                                                      int group);
    // Files with staged rows whose s_pid is empty (empty list when the read failed).
    [[nodiscard]] QStringList Select_TSync_file_tempForClient_CtoS_file_id_Empty_s_pid(const QString& user, int group);
    // Whether a staged row of the file is left; a failed query answers true.
    [[nodiscard]] bool Exists_TSync_file_tempForClient_CtoS(const QString& fileId, const QString& user, int group);

    // ---- creations whose answer was never read --------------------------------
    // The staged rows of a new folder that carry the name and parent a
    // creation was sent with: state 2 while that creation's outcome is
    // unknown (the service may have carried it out), state 1 again once the
    // service refused it.
    [[nodiscard]] bool Mark_CtoS_FolderCreationSent(const QString& tempId, const QString& name, const QString& parentId,
                                                    bool sent, const QString& user, int group);
    // A folder the service lists that no record claims, standing where a
    // present new folder's unanswered creation would have put it: same
    // parent, same name, as sent.
    struct ListedCreation
    {
        QString number; // the service's folder
        QString tempId; // the new folder here
        QString name;
        QString parentId;
    };
    // Parents first; false when the read failed.
    [[nodiscard]] bool Select_ListedUnansweredCreations(QList<ListedCreation>& out, const QString& user, int group) const;

private:
    // The parking of an item under a temporary name, keyed by its own id.
    [[nodiscard]] bool replaceTempName(const char* table, const char* idColumn, const char* type, const char* failLine,
                         const QString& itemId, const QString& parentId, const QString& path, const QString& user,
                         int group, const QString& name, const QString& tempName) const;

    SyncStoreCore& m_core;
};
