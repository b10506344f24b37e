#pragma once
// Before the downloads of a full sync: a local file that already holds the
// service's content is recorded as downloaded and left out of the request;
// a local file that differs is moved into the conflict folder first, so the
// download never writes over the user's own content. When the conflict
// folder refuses it, the file stays where it is, is left out of the request
// (its queue row stays, so a later run tries again) and the user is told.
// Holds no state of its own between calls.

#include "core/CloudFileInfo.h"
#include "store/EngineContext.h"
#include "sync/personal/PersonalDownQueue.h"

#include <QString>

class MySyncThread;

class FullSyncMatch
{
public:
    FullSyncMatch(const EngineContext& context, MySyncThread& engine);

    // Drops from `files` what needs no download (or must not get one), and
    // fills in each remaining file's local name, user, group and root.
    void MatchLocalBigFiles(PendingDownMap& files, const QString& userNum, int groupNum, const QString& cloudDir);

private:
    // Moves a local copy that differs from the service's into the conflict
    // folder; false (with the reason) when it stays where it is.
    bool MoveDifferingLocalCopy(const CloudFileInfo& file, const QString& localPath, QString* error);
    // Tells the user that a differing local copy stays and is not downloaded over.
    void KeepDifferingLocalCopy(const CloudFileInfo& file, const QString& localPath, const QString& why);

    const EngineContext& m_context;
    MySyncThread& m_engine;
};
