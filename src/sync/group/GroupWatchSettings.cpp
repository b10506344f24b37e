/*
 * Builds the watcher's settings from the configuration, raising both intervals to at least 10 ms:
 * a stored 3 becomes 10.
 */
#include "sync/group/GroupWatchSettings.h"

#include "core/ZelSettings.h"

GroupWatchSettings GroupWatchSettings::fromSettings(const ZelSettings& settings)
{
    GroupWatchSettings s;
    s.settleIntervalMs = qMax(10, settings.value(ZelKeys::GroupWatchSettleMs));
    s.pollMs = qMax(10, settings.value(ZelKeys::GroupWatchPollMs));
    s.maxWatches = settings.value(ZelKeys::GroupWatchMaxWatches);
    return s;
}
