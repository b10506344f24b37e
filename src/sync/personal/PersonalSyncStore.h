#pragma once
// The personal sync engine's bookkeeping over the sync tables of
// "Storage.db", on the engine's own keyed connection, composed of one part
// per concern:
//   serials()   SyncGroupsSN and the engine's copy of it
//   files()     the file records (with the main file's sizes and digests)
//   folders()   the folder records and folders made on disk
//   folderMap() the folder id-path map and local paths
//   staging()   the staging tables of a cycle and parked temporary names
//   queue()     the download queue
//   states()    the folder choice
//   upload()    the client-to-server pass's staging and typed reads
//   fullSync()  the full sync's pending rows and rebuild
// plus the few statements that span several parts or whose tables only the
// main file has (init state, last full update).
//
// Every statement binds all of its values; the statements that hold the
// process-wide database lock across several steps take it because the
// connection is the main file's. On a database failure a statement logs its
// own line and reports false, or for a read that nothing was found. No part
// calls back into the engine; the store knows no window and no service, so
// it can be driven on its own.
//
// "user, group" arguments are the user number and the group number of the
// rows; the methods marked "own" use the identity set with SetOwnIdentity().

#include "store/BestEffort.h"
#include "store/CheckedByTransaction.h"
#include "sync/common/SyncDownQueue.h"
#include "sync/common/SyncFolderMap.h"
#include "sync/common/SyncFolderRecords.h"
#include "sync/common/SyncSerials.h"
#include "sync/common/SyncStoreCore.h"
#include "sync/personal/PersonalFileRecords.h"
#include "sync/personal/PersonalFolderStates.h"
#include "sync/personal/PersonalFullSyncRows.h"
#include "sync/personal/PersonalStaging.h"
#include "sync/personal/PersonalUploadRows.h"

#include <QLoggingCategory>
#include <QMap>
#include <QPair>
#include <QString>

#include <memory>

Q_DECLARE_LOGGING_CATEGORY(lcPersonalStore)

class PersonalSyncStore
{
public:
    // What NextClientSnOf answers when no number can be handed out.
    static constexpr int NoClientSn = SyncSerials::NoClientSn;
    // c_edit of a new file whose name the service refused.
    static constexpr int EditNameRefused = SyncFileRecords::EditNameRefused;
    using PendingLocalRow = PersonalFullSyncRows::PendingLocalRow;

    // The engine's own connection to the main database file (kept alive by
    // the store); without one every statement fails.
    explicit PersonalSyncStore(std::shared_ptr<SqlStore> store);
    PersonalSyncStore(const PersonalSyncStore&) = delete;
    PersonalSyncStore& operator=(const PersonalSyncStore&) = delete;

    void SetOwnIdentity(const QString& userNumber, int groupNumber) { m_core.SetOwnIdentity(userNumber, groupNumber); }
    void SetSyncRoot(const QString& root) { m_core.SetSyncRoot(root); }
    QString OwnUser() const { return m_core.OwnUser(); }
    int OwnGroup() const { return m_core.OwnGroup(); }
    QString SyncRoot() const { return m_core.SyncRoot(); }
    const SqlRunner& Runner() const { return m_core.Runner(); }

    SyncSerials& serials() { return m_serials; }
    PersonalFileRecords& files() { return m_files; }
    SyncFolderRecords& folders() { return m_folders; }
    SyncFolderMap& folderMap() { return m_folderMap; }
    PersonalStaging& staging() { return m_staging; }
    SyncDownQueue& queue() { return m_queue; }
    PersonalFolderStates& states() { return m_states; }
    PersonalUploadRows& upload() { return m_upload; }
    PersonalFullSyncRows& fullSync() { return m_fullSync; }
    const SyncSerials& serials() const { return m_serials; }
    const PersonalFileRecords& files() const { return m_files; }
    const SyncFolderRecords& folders() const { return m_folders; }
    const SyncFolderMap& folderMap() const { return m_folderMap; }
    const PersonalStaging& staging() const { return m_staging; }
    const SyncDownQueue& queue() const { return m_queue; }
    const PersonalFolderStates& states() const { return m_states; }
    const PersonalUploadRows& upload() const { return m_upload; }
    const PersonalFullSyncRows& fullSync() const { return m_fullSync; }

    // The five rewrites of a numbered temporary folder id (the folder's row,
    // its subfolders, its files, its id-path row, its state rows) in one
    // transaction: all of them or none (inside a transaction the caller has
    // begun on this thread, as part of that one).
    [[nodiscard]] bool Rekey_TempFolderId(const QString& newFolderId, const QString& oldFolderId, const QString& user, int group);

    // ---- init state and last full update (main file only) ----
    [[nodiscard]] bool Replace_TZelInit(int initState, const QString& user, int group);
    [[nodiscard]] bool Replace_TSync_Personal_RecentUpdate(qint64 minutes, const QString& user, int group);
    // Writes the minutes unless this run already wrote the same value.
    void Save_RecentUpdate(qint64 minutes, const QString& user, int group);

private:
    SyncStoreCore m_core;
    SyncSerials m_serials;
    PersonalFileRecords m_files;
    SyncFolderRecords m_folders;
    SyncFolderMap m_folderMap;
    PersonalStaging m_staging;
    SyncDownQueue m_queue;
    PersonalFolderStates m_states;
    PersonalUploadRows m_upload;
    PersonalFullSyncRows m_fullSync;
    QMap<QPair<QString, int>, qint64> m_map_RecentUpdate;
};
