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

#include <QMap>
#include <QMutex>
#include <QPair>
#include <QString>
#include <QVector>

#include <atomic>

// Pending downloads: parent folder number -> files.
using PendingDownMap = QMap<QString, QVector<CloudFileInfo>>;
// Failed downloads to retry: file number -> (user number, group number).
using FailDownMap = QMap<QString, QPair<QString, int>>;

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

private:
    QMutex m_mutex;
    std::atomic<bool> m_bFullUpdate{false};
    std::atomic<bool> m_bFolderJob{false};
    QMap<QString, FailDownMap> m_map_FailDown;
    PendingDownMap m_map_Pending;
    FolderListingRecord m_listing;
};
