#pragma once
// The folder walk of a full sync (first sync, a changed selection, the full
// update): every server folder of the tree is created, kept or moved away
// according to the selection, the plain files of folders whose files are
// not synced go into the recycle folder, and the folders met are recorded in
// batches that give the event loop a turn between them.
//
// Owns the walk's lists (folders to record, folders still to move away, file
// records to remove), its user, group and cloud folder, and the epoch and
// failure count of its batches. The walk ends: a depth at which no folder
// could be made ends it, and so does a deletion pass that removes nothing.
// A name from the service never leads outside the cloud folder.

#include "core/PathDepthKey.h"
#include "core/ZelSettings.h"
#include "store/EngineContext.h"
#include "sync/personal/PersonalSyncShared.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVector>

class FullSyncPass;
class MySyncThread;
class PersonalSyncStore;

class FullSyncFolderWalk
{
public:
    // One server folder the walk records.
    struct FullSync_FolderRec
    {
        QString m_strNumber;
        QString m_strName;
        QString m_strParentNumber;
        QString m_strParentPath; // "/A/B" or "/" (the folder part of the local path)
        QString m_strUserNum;
        int m_nGroupNum = 0;
    };

    FullSyncFolderWalk(PersonalSyncStore& store, const EngineContext& context, const PersonalSyncShared& shared,
                       MySyncThread& engine, FullSyncPass& pass);

    // Walks the folder tree of the space key and records what it made.
    void FullSyncFromFolder(const QString& key);
    void FullSyncWalk(QMap<PathDepthKey, FullSync_FolderRec> set, const QString& cloudDir, int depth);
    void RemoveRootFiles(const QString& cloudDir);
    bool SaveServerFolder(const FullSync_FolderRec& rec);
    // One batch of folder records or file record removals per step; the
    // last step ends the full sync.
    void FullSyncSaveDelete();

private:
    void RemovePlainFiles(const QString& folder, const char* failLine);
    void RetryFolderDeletions();
    // Notes a batch that was not committed; true while it is tried again.
    bool FullSyncBatchFailed(const char* what);
    // The records of a local folder moved away (its rows, those of the
    // folders below it and of their files, their id-path rows).
    void UnrecordLocalFolder(const QString& absolutePath);
    int Setting(const SettingKey<int>& key) const { return m_context.settings.value(key); }

    PersonalSyncStore& m_store;
    const EngineContext& m_context;
    PersonalSyncShared m_shared;
    MySyncThread& m_engine;
    FullSyncPass& m_pass;
    // Raised by every walk: batches of an earlier save/delete pass are void.
    int m_nSaveDeleteEpoch = 0;
    // Batches of the save/delete pass in a row that were not committed.
    int m_nFailedBatches = 0;
    QStringList m_list_DirsToDelete;
    QVector<FullSync_FolderRec> m_vec_FoldersToSave;
    QMap<QString, QString> m_map_FilesToUnrecord;
    QString m_str_Walk_CloudDir;
    QString m_str_Walk_UserNumber;
    int m_n_Walk_GroupNum = 0;
};
