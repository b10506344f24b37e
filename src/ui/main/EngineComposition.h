#pragma once
// The one place where the engines and workers get what they run on: each
// engine's context (its own store, the session, the check board and the
// network state), the shared state of the personal engine (one object per
// role, built once and handed to every personal engine of the process), and
// the settings snapshot every engine and worker reads. The main window asks it
// when it starts an engine or worker; nothing below the windows builds a
// context or reads the process configuration for one.
//
// Settings are a snapshot taken when the context is built: an engine sees
// the configuration as it was when it started, and later changes reach only
// engines started afterwards.

#include "core/ZelGroupsInfo.h"
#include "core/ZelSettings.h"
#include "store/EngineContext.h"
#include "sync/common/SyncRequestChannel.h"
#include "sync/personal/PersonalSyncShared.h"

#include <memory>

class GlobalData;
class MyDatabase;

class EngineComposition
{
public:
    // Also hands the store's notices to the process's notice sink (once per
    // store, however many compositions are built on it).
    EngineComposition(MyDatabase* db, GlobalData* global);

    // What the layers below the windows take from the process configuration
    // once, at start and before the store opens: the folders of the platform
    // layer, the busy timeout of every database connection and the injected
    // statement failure ("db_fail_statement", -1 off).
    static void configureProcess(const ZelSettings& settings);

    // The personal engine: a store of its own on the main file with the same
    // key (opened by the engine in its thread), the session, the offline
    // check board and the network state.
    EngineContext personalContext() const;
    // A group engine: its own group database file "<group number>.db" in the
    // data folder on a Qt SQL connection named after the group's key; no
    // store when the group number is not digits only.
    EngineContext groupContext(const ZelGroupsInfo& group) const;
    // The personal engine's view of the store's shared maps, flags and
    // listings and of the process's request counter: the same objects on
    // every call.
    PersonalSyncShared personalShared() const { return m_personalShared; }
    // The process's request numbers, for the group engines' requests.
    SyncRequestChannel::NumberSource requestNumbers() const
    {
        return [counter = m_personalShared.counter] { return counter->NextNumber(); };
    }
    // The settings a worker started now reads.
    ZelSettings settings() const;

private:
    MyDatabase* m_db;
    PersonalSyncShared m_personalShared;
};
