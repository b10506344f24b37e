#pragma once
// The full sync of the personal space (command 12: the first sync or a
// changed selection) and the full update (command 17: the 30-day rebuild).
//
// FullSyncPass owns what both share and runs the comparison of a full update
// once its listings are read (FullSync): which server folders and files the
// selection keeps, the download map rebuilt from the folder tree, the local
// items moved into a dated full-update folder, the records in step dropped
// for the folder walk to rebuild, and the end (FinishFullSync, reports 4, 5
// and the take-in of items made while the client was not running). It holds
// the three parts that do the rest:
//   FullSyncListing     the update's listing requests and their replies;
//   FullSyncFolderWalk  the folder walk and the batches of records it saves;
//   FullSyncMatch       local copies met before the downloads start.
//
// Nothing is deleted outright: what cannot be moved stays where it is. Rows
// with local changes not sent yet survive the rebuild, and their local items
// are neither moved away nor downloaded over.

#include "core/CloudFileInfo.h"
#include "store/EngineContext.h"
#include "sync/common/SyncSpace.h"
#include "sync/personal/PersonalSyncShared.h"

#include <QPair>
#include <QSet>
#include <QString>
#include <QVector>

#include <memory>

class FullSyncFolderWalk;
class FullSyncListing;
class FullSyncMatch;
class MySyncThread;
class PersonalSyncStore;

class FullSyncPass
{
public:
    FullSyncPass(PersonalSyncStore& store, const EngineContext& context, const PersonalSyncShared& shared,
                 MySyncThread& engine);
    ~FullSyncPass();
    FullSyncPass(const FullSyncPass&) = delete;
    FullSyncPass& operator=(const FullSyncPass&) = delete;

    FullSyncListing& Listing() { return *m_pListing; }
    FullSyncFolderWalk& Walk() { return *m_pWalk; }
    FullSyncMatch& Match() { return *m_pMatch; }

    // Whether a full update is under way, from the start of its listings to
    // its end (the listings' replies are handled only then).
    bool IsFullSyncRunning() const { return m_bFullSyncRunning; }
    bool IsFullUpdateListing() const { return m_bFullSyncRunning; }
    void SetFullSyncRunning(bool running) { m_bFullSyncRunning = running; }

    // The space of the last full update: its user and group, the cloud
    // folder and the recycle folder (base kind 1 of the recycle folder).
    const SyncSpace& UpdateSpace() const { return m_update; }
    void SetUpdateSpace(const SyncSpace& space) { m_update = space; }

    // The comparison after both listings were read.
    void FullSync();
    // Surplus local items into the full-update folder.
    void MoveToAllUpdateTrash();
    static void ScanLocalTree(const QString& root, QSet<QString>& folders, QSet<QString>& files);
    // The end of the walk: a full sync starts its downloads; a full update
    // saves the queue, records its day and reports 5.
    void FinishFullSync();
    // The report of a full sync or full update that ended before changing
    // anything: the user is told (the line), and watching and the cycles
    // resume. A listing that runs is left to its own end.
    void EndFullSyncUnchanged(const QString& userLine);

    // The running full sync is a full update (report 5 at its end).
    bool IsUpdate() const { return m_bFullSyncIsUpdate; }

    // Local paths (absolute) of items with local changes not yet sent, read
    // from the records: the full sync neither moves them away nor downloads
    // over them.
    void LoadPendingLocalRows(const QString& user, int group, const QString& cloudDir);
    const QSet<QString>& PendingLocalPaths() const { return m_set_PendingLocalPaths; }
    // Whether such an item lies at or below the path.
    bool PendingLocalPath(const QString& absolutePath) const;

    // The full-update folder of the last surplus move (empty: none made).
    QString LastAllUpdateTrash() const { return m_str_AllUpdateTrash; }

    QString FullSyncLocalFilePath(const CloudFileInfo& file, const QString& cloudDir) const;

private:
    PersonalSyncStore& m_store;
    const EngineContext& m_context;
    PersonalSyncShared m_shared;
    MySyncThread& m_engine;
    std::unique_ptr<FullSyncListing> m_pListing;
    std::unique_ptr<FullSyncFolderWalk> m_pWalk;
    std::unique_ptr<FullSyncMatch> m_pMatch;

    bool m_bFullSyncRunning = false;
    SyncSpace m_update;
    bool m_bFullSyncIsUpdate = false;
    FileDigestMap m_map_FullUpdateDigests;
    QSet<QString> m_set_PendingLocalPaths;
    QSet<QString> m_set_PendingFileIds;
    QString m_str_AllUpdateTrash;
    // Full update: relative paths of every recorded item before the rebuild,
    // the folders whose plain files are synced (absolute), and the local
    // items the service never had and no record knows (new offline), taken
    // in as local additions once the records are rebuilt (folders first).
    QSet<QString> m_set_RecordedLocalPaths;
    QSet<QString> m_set_FileFolders;
    QVector<QPair<bool, QString>> m_vec_TakeIn;
};
