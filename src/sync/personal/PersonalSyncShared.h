#pragma once
// What the personal engine shares with the rest of the process besides its
// context (store, session, settings, network state, offline-check board):
// the request counter, the failed downloads the user asked to retry, the
// pending-download map of the folder choosers, the record of the last
// folder listing parsed, and the flags of the full update and folder jobs.
//
// The engine gets one through its constructor and never reaches a process-
// wide object itself. This base class keeps everything in memory under its
// own mutex (the harness and tests use it as it is); the main window hands
// the engine a subclass that forwards to the process's shared state.

#include "core/CloudFileInfo.h"
#include "core/ZelCodes.h"

#include <QMap>
#include <QMutex>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>

#include <atomic>

// Pending downloads: parent folder number -> files.
using PendingDownMap = QMap<QString, QVector<CloudFileInfo>>;
// Failed downloads to retry: file number -> (user number, group number).
using FailDownMap = QMap<QString, QPair<QString, int>>;
// Folder selection of the personal space: (folder id, scope) -> stored state
// (scope 1 the folder, 2 its plain files, 3 the root's plain files).
using SyncFolderSelection = QMap<QPair<QString, int>, int>;
// File number -> (client digest, server digest) recorded at the last sync.
using FileDigestMap = QMap<QString, QPair<QString, QString>>;

// The record of the last folder listing parsed by the main window.
struct FolderListingRecord
{
    int m_nOperationVersion = 0;
    QString m_strUserNum;
    QString m_strGroupId; // decimal text
};

class PersonalSyncShared
{
public:
    PersonalSyncShared() = default;
    virtual ~PersonalSyncShared() = default;
    PersonalSyncShared(const PersonalSyncShared&) = delete;
    PersonalSyncShared& operator=(const PersonalSyncShared&) = delete;

    // Next number of the process-wide request and task sequence.
    virtual int NextNumber();

    // A copy of the failed downloads of that user and group.
    virtual FailDownMap GetFailDownFiles(bool& nonEmpty, const QString& userNum, int groupNum);
    virtual bool DeleteFailDownFile(const QString& userNum, int groupNum, const QString& fileId);
    virtual void AddFailDownFile(const QString& userNum, int groupNum, const QString& fileId);

    // A copy of the pending downloads.
    virtual PendingDownMap GetDownFileMap();
    virtual void SetDownFileMap(const PendingDownMap& map);

    virtual FolderListingRecord GetFolderListingRecord();
    virtual void SetFolderListingRecord(const FolderListingRecord& record);

    // A full update runs; a folder job (moving the cloud folder) runs.
    virtual bool IsFullUpdateRunning();
    virtual bool IsFolderJobRunning();

    // Test hooks for the in-memory state.
    void SetFullUpdateRunning(bool value) { m_bFullUpdate = value; }
    void SetFolderJobRunning(bool value) { m_bFolderJob = value; }

    // ---- full sync: listings, folder trees and the folder selection ---- begin
    // The readers of the content listings (HttpType 13 to 16), which leave
    // the search numbers, the collected items and the folder trees in the
    // process's listing state; the in-memory base has no reader (every reply
    // reads as a failure) and keeps trees that tests put in.
    virtual int ParseSearchFileNumber(const QString& body, QString& errorText, HttpType type);
    // The search number of the cloud disk (backup false) or the backup disk.
    virtual QString SearchFileNumber(bool backup);
    virtual int ParseFolderListing(const QString& body, QString& errorText, int mode);
    // Empties the collected items and clears both read marks.
    virtual void ResetFolderListing();
    // Builds the folder tree of the key from the collected items when both
    // listings were read; true when it was built.
    virtual bool BuildFolderTreeIf(const QString& key, bool cloudRead, bool backupRead);
    // Whether a tree of the key exists; its folders (sort key -> folder,
    // the root "0" included) and, per folder path, its files.
    virtual bool HasFolderTree(const QString& key);
    virtual QMap<QString, CloudFileInfo> CloudFolders(const QString& key);
    virtual QMap<QString, QList<CloudFileInfo>> CloudTree(const QString& key);
    void SetFolderTree(const QString& key, const QMap<QString, CloudFileInfo>& folders,
                       const QMap<QString, QList<CloudFileInfo>>& tree);

    // The user's stored selection read into the selection of space "0"
    // (the in-memory base keeps what SetSyncFolderState put in).
    virtual bool LoadSyncFolderStates(const QString& userNum, int groupNum);
    // A copy of the selection; false when there is none.
    virtual bool GetSyncFolderSelection(SyncFolderSelection& out);
    // 0 no entry, 1 selected, 2 not selected.
    virtual int SyncFolderState(const QString& folderId, int scope);
    void SetSyncFolderState(const QString& folderId, int scope, int state);
    // The number of synced top-level folders the panel shows.
    virtual void SetSyncedFolderCount(int count);
    // The listing guard of the personal space: a full update or the
    // downloads of a selection run.
    virtual bool IsListingGuardSet();
    virtual void SetListingGuard(bool value);
    virtual void SetFullSyncRunningFlag(bool value);
    // Records a local folder the sync removed.
    virtual void AddDeletedDir(const QString& path);
    QStringList DeletedDirs();
    // Saves the pending downloads as the download queue, with the digests
    // recorded at the last sync copied in by file number.
    virtual void SaveDownFileMap_AllUpdate(const FileDigestMap& digests);
    // ---- full sync ---- end

private:
    QMutex m_mutex;
    std::atomic<bool> m_bFullUpdate{false};
    std::atomic<bool> m_bFolderJob{false};
    QMap<QString, FailDownMap> m_map_FailDown;
    PendingDownMap m_map_Pending;
    FolderListingRecord m_listing;
    // Full sync (in-memory base).
    QMap<QString, QMap<QString, CloudFileInfo>> m_map_TreeFolders;
    QMap<QString, QMap<QString, QList<CloudFileInfo>>> m_map_Tree;
    SyncFolderSelection m_map_Selection;
    bool m_bSelectionLoaded = false;
    std::atomic<bool> m_bListingGuard{false};
    QStringList m_list_DeletedDirs;
};
