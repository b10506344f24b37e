#pragma once
// The bookkeeping of one group space: its own database file
// "<group number>.db" on the group engine's named Qt SQL connection, with
// one part per concern:
//   schema()    the fifteen tables and their creation
//   serials()   SyncGroupsSN and the engine's copy of it
//   states()    the group's folder choice
//   queue()     the download queue and finished downloads
//   staging()   the staging tables of a cycle and parked temporary names
//   folderMap() the folder id-path map and local paths
//   files()     the file records
//   folders()   the folder records and folders made on disk
//   upload()    the staged local changes as the client-to-server pass reads them
// plus the few operations that span several of them. The parts that both
// stores have are the shared ones (sync/common); the group file's layout and
// the group's own steps are the group parts'. Everything runs on the
// engine's thread and takes no lock of the main database file (a group file
// is its own database); no window, service or engine is needed to drive it.
//
// The file is an ordinary SQLite file (the driver takes no key): it is
// created readable by its owner only and the database password never
// reaches it or the log.

#include "core/CreateDir_SaveTSyncFolder.h"
#include "sync/common/SyncFolderMap.h"
#include "sync/common/SyncFolderRecords.h"
#include "sync/common/SyncSerials.h"
#include "sync/common/SyncStoreCore.h"
#include "sync/common/SyncUploadRows.h"
#include "sync/group/GroupDownQueue.h"
#include "sync/group/GroupFileRecords.h"
#include "sync/group/GroupFolderStates.h"
#include "sync/group/GroupStaging.h"
#include "sync/group/GroupStoreSchema.h"

#include <QLoggingCategory>

#include <memory>

Q_DECLARE_LOGGING_CATEGORY(lcGroupStore)

class GroupSyncStore
{
public:
    // The engine's own connection (kept alive by the store); without one
    // every statement fails.
    explicit GroupSyncStore(std::shared_ptr<SqlStore> store);
    GroupSyncStore(const GroupSyncStore&) = delete;
    GroupSyncStore& operator=(const GroupSyncStore&) = delete;

    // Opens the connection from the calling thread (the engine's), keeps
    // the file private to its owner and creates the missing tables. False
    // when the file cannot be opened (every statement then fails) or a
    // table could not be created.
    [[nodiscard]] bool Open(QString* error = nullptr);
    void Close();
    [[nodiscard]] bool IsOpen() const;

    // The rows the own-identity operations touch, and the group folder.
    void SetOwnIdentity(const QString& userNumber, int groupNumber) { m_core.SetOwnIdentity(userNumber, groupNumber); }
    void SetSyncRoot(const QString& root) { m_core.SetSyncRoot(root); }
    QString OwnUser() const { return m_core.OwnUser(); }
    int OwnGroup() const { return m_core.OwnGroup(); }
    QString SyncRoot() const { return m_core.SyncRoot(); }
    const SqlRunner& Runner() const { return m_core.Runner(); }

    GroupStoreSchema& schema() { return m_schema; }
    SyncSerials& serials() { return m_serials; }
    GroupFolderStates& states() { return m_states; }
    GroupDownQueue& queue() { return m_queue; }
    GroupStaging& staging() { return m_staging; }
    SyncFolderMap& folderMap() { return m_folderMap; }
    GroupFileRecords& files() { return m_files; }
    SyncFolderRecords& folders() { return m_folders; }
    SyncUploadRows& upload() { return m_upload; }
    const SyncSerials& serials() const { return m_serials; }
    const GroupFolderStates& states() const { return m_states; }
    const GroupDownQueue& queue() const { return m_queue; }
    const GroupStaging& staging() const { return m_staging; }
    const SyncFolderMap& folderMap() const { return m_folderMap; }
    const GroupFileRecords& files() const { return m_files; }
    const SyncFolderRecords& folders() const { return m_folders; }

    // A temporary folder id numbered by the service: the folder's row, its
    // subfolders, its files (deleted ones included), its id-path row and its
    // folder-state rows take the new id, in one transaction.
    [[nodiscard]] bool Rekey_TempFolderId(const QString& newFolderId, const QString& oldFolderId, const QString& user, int group);

    // A folder created locally: its row (client and server view alike,
    // c_sn -1) and its path (":" + parent path + "/" + name), in one
    // transaction.
    [[nodiscard]] bool RecordCreatedDir(const CreateDir_SaveTSyncFolder& dir);

private:
    SyncStoreCore m_core;
    GroupStoreSchema m_schema;
    SyncSerials m_serials;
    SyncFolderMap m_folderMap;
    GroupFolderStates m_states;
    GroupFileRecords m_files;
    SyncFolderRecords m_folders;
    GroupDownQueue m_queue;
    GroupStaging m_staging;
    SyncUploadRows m_upload;
};
