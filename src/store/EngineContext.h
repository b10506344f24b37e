#pragma once
// What a sync engine, and each transfer worker it owns, receives through its
// constructor instead of reaching for process-wide objects:
//  * store:    its own database connection (SqlStore): the personal engine's
//              keyed connection to "Storage.db", or a group engine's
//              "<group number>.db"; the engine shares it with its workers and
//              never with another engine;
//  * session:  the signed-in user's session with the one token-refresh gate
//              (owned by the composition root and outliving every engine);
//  * settings: the settings and timings it reads (tests shorten them);
//  * checkFiles: the offline-change check board the engine shares with the
//              checker (the window's; null when the engine runs no check);
//  * netState: the network state the probe leaves (null: none known).
// The composition object above the windows (ui/main/EngineComposition)
// builds one context per engine; settings is a snapshot taken then, so an
// engine never reads the process configuration itself.

#include "core/CheckFileBoard.h"
#include "core/NetStateFlag.h"
#include "core/ZelSession.h"
#include "core/ZelSettings.h"
#include "store/SqlStore.h"

#include <memory>

struct EngineContext
{
    std::shared_ptr<SqlStore> store;
    ZelSession* session = nullptr;
    ZelSettings settings;
    std::shared_ptr<CheckFileBoard> checkFiles;
    NetStateFlag* netState = nullptr;

    // The store's runner (a closed runner when there is no store).
    const SqlRunner& runner() const
    {
        static const SqlRunner closed;
        return store ? store->runner() : closed;
    }
};
