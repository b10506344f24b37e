#pragma once
// Timings and limits of the group folder watcher, handed to it by whoever
// builds it (the main window reads them from the configuration; tests
// shorten them or inject a clock).

#include <QtGlobal>

#include <functional>

class ZelSettings;

struct GroupWatchSettings
{
    int settleIntervalMs = 500;   // period of the settle pass of adds and deletes
    qint64 pairWindowMs = 200;    // a delete and an add of one name this close make a move
    qint64 cancelWindowMs = 79;   // an add and a delete this close cancel in the settle pass
    qint64 reportAgeMs = 80;      // a pending change older than this is reported
    int refreshDelayMs = 300;     // a folder's listing is compared again this long after a delete
    int dropDelayMs = 500;        // the watches below a deleted folder are dropped this late
    int pollMs = 2000;            // listing diffs of folders that could not be watched
    int maxWatches = -1;          // > 0: at most this many watches per notifier

    // Monotonic milliseconds for the pairing and the settle pass; empty:
    // the watcher's own elapsed-time clock.
    std::function<qint64()> clock;

    // The values of the settings (group_watch_settle_ms,
    // group_watch_poll_ms, group_watch_max_watches).
    static GroupWatchSettings fromSettings(const ZelSettings& settings);
};
