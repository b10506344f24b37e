#include "sync/group/GroupWatchSettings.h"

#include "core/ZelConfig.h"

GroupWatchSettings GroupWatchSettings::fromConfig()
{
    GroupWatchSettings s;
    s.settleIntervalMs = qMax(10, ZelConfig::intValue(QStringLiteral("group_watch_settle_ms"), s.settleIntervalMs));
    s.pollMs = qMax(10, ZelConfig::intValue(QStringLiteral("group_watch_poll_ms"), s.pollMs));
    s.maxWatches = ZelConfig::intValue(QStringLiteral("group_watch_max_watches"), s.maxWatches);
    return s;
}
