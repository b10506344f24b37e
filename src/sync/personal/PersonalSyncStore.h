#pragma once
// The personal sync engine's bookkeeping: one method per statement over the
// sync tables of "Storage.db", run on the engine's own keyed connection.
//
// Every method binds all of its values, holds the database lock for its own
// statement (a method of several statements holds it for all of them) and,
// on a database failure, logs its own line and reports false, or for a read
// reports that nothing was found. No method calls back into the engine; the
// store knows no window and no service, so it can be driven on its own.
//
// "user, group" arguments are the user number and the group number of the
// rows; the methods marked "own" use the identity set with SetOwnIdentity().
//
// Implementation by concern: serial numbers (PersonalSyncStore_Serials.cpp),
// file and folder records (_Records.cpp), folder id-path map and local paths
// (_FolderMap.cpp), pass staging tables (_Staging.cpp), download queue,
// folder states, init state and last full update (_Queue.cpp).

#include "core/StoC_FileListRow.h"
#include "core/StoC_FolderListRow.h"
#include "core/SyncFile_IdRow.h"
#include "core/SyncFile_Info.h"
#include "core/SyncFolder_IdRow.h"
#include "core/SyncFolder_Info.h"
#include "core/SyncSn_Info.h"
#include "sync/personal/CtoS_FolderRows.h"
#include "sync/personal/CtoS_FileRows.h"
#include "store/BestEffort.h"
#include "store/CheckedByTransaction.h"
#include "store/SqlRunner.h"
#include "store/SqlStatements.h"
#include "store/SqlStore.h"
#include "store/SqlTransaction.h"

#include <QList>
#include <QLoggingCategory>
#include <QMap>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVector>

#include <memory>
#include <optional>

Q_DECLARE_LOGGING_CATEGORY(lcPersonalStore)

class PersonalSyncStore : public SqlReadKinds
{
public:
    // What NextClientSnOf answers when no number can be handed out (the
    // group's sequence row cannot be read). It is never a
    // real change number and no method of this store writes it into c_sn.
    static constexpr int NoClientSn = -1000;
    // c_edit of a new file whose name the service refused: it is not sent
    // again until the user renames or changes it.
    static constexpr int EditNameRefused = 3;

    // The engine's own connection to the main database file (kept alive by
    // the store); without one every statement fails.
    explicit PersonalSyncStore(std::shared_ptr<SqlStore> store);

    void SetOwnIdentity(const QString& userNumber, int groupNumber);
    void SetSyncRoot(const QString& root);
    QString OwnUser() const { return m_strUser; }
    int OwnGroup() const { return m_nGroup; }
    QString SyncRoot() const { return m_strSyncRoot; }
    const SqlRunner& Runner() const { return m_runner; }

    // ---- serial numbers (SyncGroupsSN) ----------------------------------------
    [[nodiscard]] bool Update_SyncGroupsSN_c_snAlready(const QString& user, int group, int value);
    [[nodiscard]] bool Update_SyncGroupsSN_c_snNow(const QString& user, int group, int value);
    [[nodiscard]] bool Update_SyncGroupsSN_s_sn(const QString& user, int group, int value);
    // Reads the row into the serial map, creating it (0, 0, 0) when missing.
    // c_snAlready becomes the highest of the stored value, the value already
    // in memory and the highest c_sn of the group's file and folder rows.
    // False when the row could not be read (the map is left unchanged).
    [[nodiscard]] bool Load_SyncGroupsSN(const QString& user, int group);
    bool Lower_SyncGroupsSN_s_sn(const QString& user, int group, int version);
    // Next client change number of the own user and group.
    int NextClientSn();
    // Next client change number of that user and group; a group not loaded
    // yet is loaded first (its row created when missing). NoClientSn when
    // the row cannot be read: the caller keeps its change, logs, and does not
    // stamp the value.
    int NextClientSnOf(const QString& user, int group);
    // The serial map, keyed by user and group.
    // Puts the cached numbers of the group back as they were (after a
    // rollback took back numbers the cache had counted); without a cached
    // entry then, the next use reads them again.
    void RestoreSn(const QString& user, int group, const std::optional<SyncSn_Info>& before);
    [[nodiscard]] bool HasSn(const QString& user, int group) const;
    SyncSn_Info Sn(const QString& user, int group) const; // zeros when absent
    void SetSn_s_sn(const QString& user, int group, int value);
    void SetSn_c_snNow(const QString& user, int group, int value);

    // ---- file and folder records (TSyncFiles, TSyncFolders) ----------------------
    bool Replace_TSyncFolders(const SyncFolder_Info& row, const QString& user, int group);
    bool Replace_TSyncFiles(const SyncFile_Info& row, const QString& user, int group);

    [[nodiscard]] bool Update_TSyncFiles_c_pid_c_sn(const QString& c_pid, int c_sn, const QString& fileId, const QString& user, int group);
    void Update_TSyncFiles_c_pid_s_pid(const QString& c_pid, const QString& s_pid, const QString& fileId); // own
    bool Update_TSyncFiles_Versions(int c_version, int s_version, const QString& c_md5, const QString& s_md5,
                                    const QString& fileId, const QString& user, int group);
    [[nodiscard]] bool Update_TSyncFiles_LocalEdit(int c_edit, qint64 c_file_size, qint64 s_file_size, int c_sn,
                                     int c_last_modify_time, const QString& fileId, const QString& user, int group);
    bool Update_TSyncFiles_c_edit_c_sn(int c_edit, int c_sn, const QString& fileId, const QString& user, int group);
    bool Update_TSyncFiles_s_pid(const QString& s_pid, const QString& fileId, const QString& user, int group);
    bool Update_TSyncFiles_s_name(const QString& s_name, const QString& fileId, const QString& user, int group);
    bool Update_TSyncFiles_s_name_s_pid(const QString& s_name, const QString& s_pid, const QString& fileId,
                                        const QString& user, int group);
    bool Update_TSyncFiles_c_name_s_name_s_pid(const QString& c_name, const QString& s_name, const QString& s_pid,
                                               const QString& fileId, const QString& user, int group);
    bool Update_TSyncFiles_c_name_s_name(const QString& c_name, const QString& s_name, const QString& fileId,
                                         const QString& user, int group);
    bool Update_TSyncFiles_c_name_s_name_s_pid_c_sn(const QString& c_name, const QString& s_name,
                                                    const QString& s_pid, int c_sn, const QString& fileId,
                                                    const QString& user, int group);
    bool Update_TSyncFiles_c_name_s_name_c_sn(const QString& c_name, const QString& s_name, int c_sn,
                                              const QString& fileId, const QString& user, int group);
    bool Update_TSyncFiles_c_name_c_sn(const QString& c_name, int c_sn, const QString& fileId, const QString& user,
                                       int group);
    bool Update_TSyncFiles_c_edit_down(int c_edit_down, const QString& fileId, const QString& user, int group);
    bool Update_TSyncFiles_c_status_c_sn(int c_status, int c_sn, const QString& fileId, const QString& user, int group);
    bool Update_TSyncFiles_c_status_s_status(int c_status, int s_status, const QString& fileId, const QString& user,
                                             int group);
    bool Update_TSyncFiles_Downloaded(const QString& user, int group, const QString& fileId, int c_version,
                                      int s_version, qint64 c_file_size, qint64 s_file_size, int c_edit,
                                      int c_last_modify_time, const QString& c_md5, const QString& s_md5);

    bool Update_TSyncFolders_s_name(const QString& s_name, const QString& folderId, const QString& user, int group);
    bool Update_TSyncFolders_s_name_s_pid(const QString& s_name, const QString& s_pid, const QString& folderId,
                                          const QString& user, int group);
    bool Update_TSyncFolders_c_name_s_name_s_pid(const QString& c_name, const QString& s_name, const QString& s_pid,
                                                 const QString& folderId, const QString& user, int group);
    bool Update_TSyncFolders_c_name_s_name(const QString& c_name, const QString& s_name, const QString& folderId,
                                           const QString& user, int group);
    bool Update_TSyncFolders_c_name_s_name_s_pid_c_sn(const QString& c_name, const QString& s_name,
                                                      const QString& s_pid, int c_sn, const QString& folderId,
                                                      const QString& user, int group);
    [[nodiscard]] bool Update_TSyncFolders_c_name_s_name_c_sn(const QString& c_name, const QString& s_name, int c_sn,
                                                const QString& folderId, const QString& user, int group);
    bool Update_TSyncFolders_s_name_s_pid_s_status(const QString& s_name, const QString& s_pid, int s_status,
                                                   const QString& folderId); // own
    bool Update_TSyncFolders_c_name(const QString& c_name, const QString& folderId); // own
    bool Update_TSyncFolders_c_name_c_sn(const QString& c_name, int c_sn, const QString& folderId,
                                         const QString& user, int group);
    bool Update_TSyncFolders_s_pid(const QString& s_pid, const QString& folderId, const QString& user, int group);
    [[nodiscard]] bool Update_TSyncFolders_c_pid_c_sn(const QString& c_pid, int c_sn, const QString& folderId, const QString& user,
                                        int group);
    [[nodiscard]] bool Update_TSyncFolders_c_status_c_sn(int c_status, int c_sn, const QString& folderId, const QString& user,
                                           int group);
    void Update_TSyncFolders_c_pid_s_pid(const QString& c_pid, const QString& s_pid, const QString& folderId,
                                         const QString& user, int group);

    // A temporary id that the service has numbered.
    [[nodiscard]] bool Update_TSyncFiles_UploadedNewFile(const QString& newFileId, int c_version, int s_status, int s_version,
                                           int c_edit, const QString& s_name, const QString& s_pid,
                                           const QString& c_md5, const QString& s_md5, const QString& oldFileId,
                                           const QString& user, int group);
    [[nodiscard]] bool Update_TSyncFiles_c_pid_By_c_pid(const QString& newFolderId, const QString& oldFolderId, const QString& user,
                                          int group);
    [[nodiscard]] bool Update_TSyncFolders_c_pid_By_c_pid(const QString& newFolderId, const QString& oldFolderId,
                                            const QString& user, int group);
    [[nodiscard]] bool Update_TSyncFolders_folder_id(const QString& newFolderId, const QString& oldFolderId, const QString& user,
                                       int group);
    // The five rewrites of a numbered temporary folder id (the folder's row,
    // its subfolders, its files, its id-path row, its state rows) in one
    // transaction: all of them or none (inside a transaction the caller has
    // begun on this thread, as part of that one).
    bool Rekey_TempFolderId(const QString& newFolderId, const QString& oldFolderId, const QString& user, int group);

    [[nodiscard]] bool Delete_TSyncFiles_All(const QString& user, int group);
    bool Delete_TSyncFiles_By_file_id(const QString& fileId, const QString& user, int group);
    [[nodiscard]] bool Delete_TSyncFolders_All(const QString& user, int group);
    bool Delete_TSyncFolders_By_folder_id(const QString& folderId, const QString& user, int group);

    [[nodiscard]] bool Select_TSyncFiles_c_pid_By_file_id(QString& c_pid, const QString& fileId, const QString& user, int group);
    [[nodiscard]] bool Select_TSyncFiles_c_edit_By_file_id(int& c_edit, const QString& user, const QString& fileId, int group);
    [[nodiscard]] bool Select_TSyncFolders_id_By_c_name_c_pid(bool& exists, const QString& c_name, const QString& c_pid,
                                                const QString& user, int group);
    [[nodiscard]] bool Select_TSyncFiles_id_file_id_c_edit_down_By_c_name_c_pid(bool& found, QString& fileId, int& c_edit_down,
                                                                  const QString& c_name, const QString& c_pid,
                                                                  const QString& user, int group);
    QStringList Select_TSyncFolders_folder_id_By_c_pid(const QString& folderId, const QString& user, int group);
    QStringList Select_TSyncFiles_file_id_By_c_pid(const QString& folderId, const QString& user, int group);

    // Own user and group; each pair is (folder id, path); reports nothing.
    void Update_TSyncFolders_c_status_To_1(const QList<QPair<QString, QString>>& folders);
    // The offline check's copies of the records; false when they could not be read.
    [[nodiscard]] bool Load_TSyncFiles_ForCheck(QMap<QString, SyncFile_IdRow>& out, const QString& user, int group);
    [[nodiscard]] bool Load_TSyncFolders_ForCheck(QMap<QString, SyncFolder_IdRow>& out, const QString& user, int group);
    bool Load_TSyncFiles_EditedMd5(QMap<QString, QPair<QString, QString>>& out, const QString& user, int group);

    // ---- folder id-path map and local paths ---------------------------------
    bool Replace_TSync_Folder_IdPath_Map(const QString& folderId, const QString& path, const QString& user, int group);
    bool Replace_TSync_Folder_IdPath_Map_List(const QList<QPair<QString, QString>>& pairs, const QString& user,
                                              int group);
    // Rewrites the folder at the old path and everything below it, in one
    // transaction (as Rekey_TempFolderId). False when the rows could not be
    // read or rewritten (nothing changed then, unless an outer transaction
    // is open: its owner rolls back).
    bool Update_TSync_Folder_IdPath_Map_PathPrefix(const QString& oldPath, const QString& newPath,
                                                   const QString& user, int group);
    void Update_TSync_Folder_IdPath_Map_MovedFolder(const QString& folderId, const QString& newParentId,
                                                    const QString& newName, const QString& user, int group);
    [[nodiscard]] bool Update_TSync_Folder_IdPath_Map_folder_id(const QString& newFolderId, const QString& oldFolderId,
                                                  const QString& user, int group);
    bool Delete_TSync_Folder_IdPath_Map_By_folder_id(const QString& folderId, const QString& user, int group);

    [[nodiscard]] bool Select_TSync_Folder_IdPath_Map_folder_id_By_path(QString& folderId, const QString& path, const QString& user,
                                                          int group);
    bool Select_TSync_Folder_IdPath_Map_path_By_folder_id(QString& path, const QString& folderId, const QString& user,
                                                          int group);
    [[nodiscard]] bool Get_Folder_LocalPath(QString& localPath, const QString& folderId, const QString& user, int group);
    [[nodiscard]] bool Get_File_LocalPath(QString& localPath, const QString& parentId, const QString& fileName,
                            const QString& user, int group);
    // Creates the folder (absolute inside the sync root, or relative to it).
    void EnsureSyncDir(const QString& path);
    [[nodiscard]] bool Load_TSync_Folder_IdPath_Map(QMap<QString, QString>& out, const QString& user, int group);
    bool Load_TSync_Folder_IdPath_Map_TwoWay(QMap<QString, QString>& idToPath, QMap<QString, QStringList>& pathToIds,
                                             const QString& user, int group);

    [[nodiscard]] bool Select_TSyncFolders_Row(SyncFolder_Info& row, const QString& folderId, const QString& user, int group);
    [[nodiscard]] bool Select_TSyncFiles_file_id_By_c_name_c_pid(QString& fileId, const QString& c_pid, const QString& c_name,
                                                   const QString& user, int group);
    [[nodiscard]] bool Select_TSyncFiles_file_id_c_edit_down_By_c_name_c_pid_c_status(QString& fileId, int& c_edit_down,
                                                                        const QString& c_pid, const QString& c_name,
                                                                        int c_status, const QString& user, int group);
    QString Select_TSyncFiles_file_id_By_c_name_c_pid_c_status(const QString& c_pid, const QString& c_name,
                                                               int c_status, const QString& user, int group);
    QString Select_TSyncFolders_folder_id_By_c_name_c_pid_c_status(const QString& c_pid, const QString& c_name,
                                                                   int c_status); // own
    [[nodiscard]] bool Select_TSyncFolders_c_pid_By_folder_id(QString& c_pid, const QString& folderId, const QString& user, int group);
    [[nodiscard]] bool Select_TSyncFolders_c_name_By_folder_id(QString& c_name, const QString& folderId, const QString& user,
                                                 int group);

    // ---- pass staging tables ---------------------------------------------------
    [[nodiscard]] bool Replace_TSyncfolder_tempStoC(const StoC_FolderListRow& row); // own
    [[nodiscard]] bool Replace_TSyncfile_tempStoC(const StoC_FileListRow& row);     // own
    [[nodiscard]] bool Delete_TSyncfolder_tempStoC_By_f_id(const QString& fId, const QString& user, int group);
    [[nodiscard]] bool Delete_TSyncfile_tempStoC_By_f_id(const QString& fId, const QString& user, int group);
    bool Replace_TSync_folder_del_temp_StoC(const QString& folderId, int level, const QString& user, int group);
    bool Delete_TSync_folder_del_temp_StoC_By_folder_id(const QString& user, int group, const QString& folderId);

    bool Replace_TSync_Temp_FolderName_StoC(const QString& folderId, const QString& parentId, const QString& path,
                                            const QString& user, int group, const QString& name,
                                            const QString& tempName);
    bool Replace_TSync_Temp_FileName_StoC(const QString& fileId, const QString& parentId, const QString& path,
                                          const QString& user, int group, const QString& name,
                                          const QString& tempName);
    [[nodiscard]] bool Select_TSync_Temp_FileName_StoC_temp_name_By_file_id(QString& tempName, const QString& fileId,
                                                              const QString& user, int group);
    bool Delete_TSync_Temp_FolderName_StoC_By_folder_id(const QString& user, int group, const QString& folderId);
    bool Delete_TSync_Temp_FileName_StoC_By_file_id(const QString& fileId, const QString& user, int group);

    [[nodiscard]] bool Delete_TSync_folder_tempForClient_CtoS_By_folder_id(const QString& folderId, const QString& user, int group);
    [[nodiscard]] bool Delete_TSync_file_tempForClient_CtoS_By_file_id(const QString& fileId, const QString& user, int group);
    // Staged known files that have nothing to send (name, place and
    // content as on the service, not deleted).
    bool Delete_TSync_file_tempForClient_CtoS_NothingToSend(const QString& user, int group);
    bool Delete_TSync_file_tempForClient_CtoS_By_s_pid(const QString& folderId, const QString& user, int group);
    bool Delete_TSync_file_tempForClient_CtoS_Unless_Edited(const QString& fileId, const QString& user, int group);
    bool Replace_TSync_folder_del_tempforclient_CtoS(const QString& folderId, int level, const QString& user, int group);
    [[nodiscard]] bool Delete_TSync_folder_del_tempforclient_CtoS_By_folder_id(const QString& folderId, const QString& user,
                                                                 int group);
    bool Insert_TSyncUpFileFailRecord(const QString& user, int group, int fileType, const QString& filePath,
                                      const QString& upTime);

    // ---- client-to-server passes (PersonalSyncStore_CtoS.cpp) ----------------------
    // Stages the file and folder rows whose c_sn lies above `low` and at most
    // `high` (files of any size) and writes `high` as c_snNow, all in one
    // transaction: either everything is staged and c_snNow moved, or nothing
    // changed. The caller then moves its in-memory c_snNow.
    [[nodiscard]] bool StageClientChanges(const QString& user, int group, int low, int high);
    // Staged new folders (temporary ids) by level, parents first; a folder
    // staged more than once appears once, as last staged.
    [[nodiscard]] bool Load_CtoS_NewFolders(QList<CtoS_NewFolderRow>& out, const QString& user, int group);
    // Staged folders with server numbers, in the order the database returns them.
    [[nodiscard]] bool Load_CtoS_ChangedFolders(QList<CtoS_FolderRow>& out, const QString& user, int group);
    // Folders set aside for deletion, deepest first.
    [[nodiscard]] bool Load_CtoS_DeletedFolders(QList<CtoS_DeletedFolder>& out, const QString& user, int group);
    // Staged rows that name a new folder as their parent take its server
    // number (both staging tables).
    bool Update_CtoS_Staging_c_pid(const QString& newFolderId, const QString& oldFolderId, const QString& user,
                                   int group);
    // The level of a staged folder (the last staging row); false when none.
    bool Select_TSync_folder_tempForClient_CtoS_level(int& level, const QString& folderId, const QString& user,
                                                      int group);

    // ---- changed files of the client-to-server pass (PersonalSyncStore_Edits.cpp) --
    // Staged rows of files the service knows, in staging order.
    [[nodiscard]] bool Load_CtoS_EditFiles(QVector<CtoS_EditFileRow>& out, const QString& user, int group);
    // Files with staged rows whose s_pid is empty (empty list when the read failed).
    QStringList Select_TSync_file_tempForClient_CtoS_file_id_Empty_s_pid(const QString& user, int group);
    // After an upload of new content: c_edit 2, unless c_sn moved on meanwhile.
    bool Update_TSyncFiles_c_edit_Uploaded(const QString& fileId, int c_sn, const QString& user, int group);
    // Whether the present file's record holds a change the service lacks
    // (content, name or folder); false when the read failed.
    [[nodiscard]] bool Select_TSyncFiles_Unsent(bool& unsent, const QString& fileId, const QString& user, int group);
    // Such a file takes the change number, so that the next pass stages it again.
    [[nodiscard]] bool Update_TSyncFiles_Unsent_c_sn(int c_sn, const QString& fileId, const QString& user, int group);
    // The file's staged rows of a present file (a staged deletion stays).
    bool Delete_TSync_file_tempForClient_CtoS_Present_By_file_id(const QString& fileId, const QString& user,
                                                                 int group);

    // ---- server-to-client passes -------------------------------------------------
    // The local name alone (a parked item's name on disk), leaving c_sn as it is.
    bool Update_TSyncFiles_c_name(const QString& c_name, const QString& fileId, const QString& user, int group);
    // The version and digest of a file as the last listing staged it
    // (present on the service); false without such a row.
    [[nodiscard]] bool Select_TSyncfile_tempStoC_version_hash_By_f_id(int& version, QString& hash, const QString& fId,
                                                        const QString& user, int group);

    // ---- rename, move and delete replies (PersonalSyncStore_CtoSOps.cpp) --------
    // Whether a present row (c_status 1) other than the item itself has the
    // name under the parent; a failed query answers true.
    [[nodiscard]] bool PresentNameTakenByOther(bool folder, const QString& c_pid, const QString& c_name, const QString& itemId,
                                 const QString& user, int group) const;
    // An item deleted here whose deletion has not reached the service yet
    // holds this name there.
    [[nodiscard]] bool ServiceNameHeldByLocalDeletion(const QString& s_pid, const QString& s_name, const QString& user,
                                        int group) const;

    // ---- download queue, folder states, init state, last full update ----------
    [[nodiscard]] bool Select_TDownFiles_By_number(bool& found, const QString& number, const QString& user, int group,
                                     QString& name, QString& parentNumber, QString& parentPathNumber,
                                     QString& hash, QString& fileExt, qint64& bytes, int& version);
    [[nodiscard]] bool Delete_TDownFiles_All(const QString& user, int group);
    [[nodiscard]] bool Delete_TDownFiles_By_number(const QString& number, const QString& user, int group);

    [[nodiscard]] bool Replace_TPersonalSyncFolderState(const QString& folderId, int scope, int visible, const QString& user,
                                          int group);
    [[nodiscard]] bool Delete_TPersonalSyncFolderState_By_folder_Id(const QString& folderId, const QString& user, int group);
    [[nodiscard]] bool Update_TPersonalSyncFolderState_folder_id(const QString& newFolderId, const QString& oldFolderId,
                                                   const QString& user, int group);
    // 0 no row, else visible + 1; the root answers for itself (3 = selected).
    unsigned Select_TPersonalSyncFolderState_visible(const QString& folderId, int scope, const QString& user,
                                                     int group, bool rootFlag);
    unsigned Select_TPersonalSyncFolderState_visible_By_Path(const QString& path, int scope, const QString& user,
                                                             int group);
    // Whether the user chose to sync everything (the chooser's select-all).
    [[nodiscard]] bool Select_SyncEverything(const QString& user);
    // True when the answer is known; synced then says whether it is selected.
    [[nodiscard]] bool Select_TPersonalSyncFolderState_IsSynced(bool& synced, const QString& folderId, int scope,
                                                  const QString& user, int group, bool rootFlag);

    [[nodiscard]] bool Replace_TZelInit(int initState, const QString& user, int group);
    [[nodiscard]] bool Replace_TSync_Personal_RecentUpdate(qint64 minutes, const QString& user, int group);
    void Save_RecentUpdate(qint64 minutes, const QString& user, int group);

    // ---- full sync (PersonalSyncStore_FullSync.cpp) ----------------------------
    // A local item with changes not sent yet: its id, its local name and the
    // stored path of its local parent folder ("" for the root).
    struct PendingLocalRow
    {
        QString id;
        QString name;
        QString parentPath;
        bool folder = false;
    };
    // Rows with local changes not sent yet: a temporary id, a pending edit
    // or local delete, a change number above c_snNow, or a row waiting in
    // the client-to-server tables. False when the query failed.
    [[nodiscard]] bool Load_PendingLocalRows(QList<PendingLocalRow>& out, const QString& user, int group, int c_snNow);
    // Whether any such row exists; true also when the query failed (nothing
    // is then known to be sent). A new file whose name the service refused
    // waits for the user and counts as sent, and so does a new folder whose
    // name it refuses, with every new folder and file inside it.
    [[nodiscard]] bool Has_PendingLocalRows(const QString& user, int group, int c_snNow) const;
    // The relative local paths ("/A/b.txt") of every file and folder row of
    // the user and group. False when the query failed.
    bool Load_RecordedLocalPaths(QSet<QString>& out, const QString& user, int group);
    // Deletes every file and folder row of the user and group except the
    // pending ones above, in one transaction (all or none).
    [[nodiscard]] bool Delete_SyncRows_InStep(const QString& user, int group, int c_snNow);

    // ---- new files and uploads (PersonalSyncStore_Upload.cpp) ----------------------
    // Staged new files (temporary ids), smallest first; a file staged more
    // than once appears once, as last staged.
    [[nodiscard]] bool Load_CtoS_NewFiles(QVector<CtoS_NewFileRow>& out, const QString& user, int group);
    // The whole current row of a file; found is false when there is none.
    // False when the query failed.
    [[nodiscard]] bool Select_TSyncFiles_Row(SyncFile_Info& row, bool& found, const QString& fileId, const QString& user,
                               int group);
    // Whether a staged row of the file is left; a failed query answers true.
    [[nodiscard]] bool Exists_TSync_file_tempForClient_CtoS(const QString& fileId, const QString& user, int group);

private:
    // How many rows a read found.

    // Runs one write; on failure logs failLine and answers false.
    [[nodiscard]] bool write(const char* failLine, const QString& sql, const QVariantList& binds) const;
    // Runs one query into rows.
    ReadResult read(const QString& sql, const QVariantList& binds, QList<QVariantList>& rows) const;
    // Runs a query and keeps its last row in `last`; true when there was a
    // row. Logs manyLine for several rows, failLine for a failed query and
    // noneLine for no row (each when given); *failed tells a failed query
    // from an empty answer.
    [[nodiscard]] bool readLast(const QString& sql, const QVariantList& binds, QVariantList& last, const char* manyLine,
                  const char* failLine = nullptr, const char* noneLine = nullptr, bool* failed = nullptr) const;
    // UPDATE <table> SET <columns> WHERE user, group and <keyColumn> match.
    [[nodiscard]] bool updateRow(const char* failLine, const char* table, const char* keyColumn, const QStringList& columns,
                   QVariantList values, const QString& key, const QString& user, int group) const;
    // DELETE FROM <table> WHERE user, group and <keyColumn> match.
    [[nodiscard]] bool deleteRows(const char* failLine, const char* table, const char* keyColumn, const QString& key,
                    const QString& user, int group) const;
    // Begins a transaction in tx unless this thread is inside one already
    // (the statements then join it). False when "begin" failed.
    [[nodiscard]] bool beginUnlessInTransaction(std::optional<SqlTransaction>& tx) const;
    // The ids of the new folders (not yet on the service) whose name the
    // service refuses, and of the new folders inside them. False when the
    // query failed.
    [[nodiscard]] bool heldBackNewFolders(QStringList& out, const QString& user, int group) const;
    // False, with a log line, for a c_sn that is no change number.
    static bool validSn(int c_sn);
    // Writes the id-path rows under one hold of the lock.
    [[nodiscard]] bool replaceIdPath(const QString& folderId, const QString& path, const QString& user, int group,
                       const char* failLine, bool logBefore) const;
    // One column of a folder's row (last row when several).
    [[nodiscard]] bool selectFolderColumn(QString& value, const char* column, const QString& folderId, const QString& user,
                            int group) const;
    // The parking of an item under a temporary name, keyed by its own id.
    [[nodiscard]] bool replaceTempName(const char* table, const char* idColumn, const char* type, const char* failLine,
                         const QString& itemId, const QString& parentId, const QString& path, const QString& user,
                         int group, const QString& name, const QString& tempName) const;
    unsigned lookupVisible(const QString& folderId, int scope, const QString& user, int group, const char* manyLine,
                           const char* failLine) const;
    // ---- staging rows of the client-to-server pass ---- begin
    // The whole staged rows of the file (folder) staging table that the
    // condition `where` (with its ORDER BY) picks; false when the read failed.
    [[nodiscard]] bool readStagedFiles(QVector<CtoS_FileRow>& out, const QString& where, const QVariantList& binds) const;
    [[nodiscard]] bool readStagedFolders(QList<CtoS_FolderRow>& out, const QString& where, const QVariantList& binds) const;
    // The condition that keeps, of the rows of the user and group (bound in
    // that order) that pass `filter`, only the last staging of each item.
    static QString lastStagingOnly(const char* table, const char* idColumn, const QString& filter);
    // ---- staging rows of the client-to-server pass ---- end

    QString absoluteLocal(const QString& relative) const;

    std::shared_ptr<SqlStore> m_store;
    const SqlRunner& m_runner;
    QString m_strUser;
    int m_nGroup = 0;
    QString m_strSyncRoot;
    QMap<QPair<QString, int>, SyncSn_Info> m_map_SyncGroupsSN;
    QSet<QPair<QString, int>> m_set_SnLoaded;
    QMap<QPair<QString, int>, qint64> m_map_RecentUpdate;
};
