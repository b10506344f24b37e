#pragma once
// What else works on the personal cloud folder while the engine runs: a full
// update or the downloads of a new selection (the full-sync flag), a move of
// the cloud folder (the folder job), the listing guard of a full update, and
// the local folders a full sync removed (for the watcher's picture).

#include <QString>

class PersonalSyncActivity
{
public:
    virtual ~PersonalSyncActivity() = default;

    // A full update or the downloads of a selection run; a folder job runs.
    virtual bool IsFullUpdateRunning() = 0;
    virtual void SetFullSyncRunningFlag(bool value) = 0;
    virtual bool IsFolderJobRunning() = 0;
    // The listing guard of the personal space: a full update lists or the
    // downloads of a selection run.
    virtual bool IsListingGuardSet() = 0;
    virtual void SetListingGuard(bool value) = 0;
    // Records a local folder the sync removed.
    virtual void AddDeletedDir(const QString& path) = 0;
};
