#pragma once
// The measured side of the sync benchmark: the personal engine in a process
// of its own, set up as the main window sets it up (the store's singleton
// with its database under the process's documents folder, the window's
// shared state, the engine in its own thread), driven by the window's
// commands. Each phase prints "KEY value" lines for the parent.
//
//   down      the first sync of the whole space into an empty folder: the
//             window's listing of both disks, the choice of every folder
//             and the queue of every file, then command 12 (full sync) and
//             13 (downloads) until report 4
//   prepare   an account that has synced the whole space already: the
//             files on disk and every record, written directly (not timed)
//   idle      from a prepared account: cycles with nothing to do, then the
//             engine (with the folder watcher, when asked) left running
//             for a while: CPU and memory of this process

#include <QString>

namespace syncbench {

struct EngineRun
{
    QString phase;
    QString infoFile;
    QString spaceFile;
    QString workDir;
    int cycles = 5;
    int idleSeconds = 60;
    bool withWatcher = false;
    bool groupQueue = false; // group-down: the group's files queued with the choice
};

int runEnginePhase(const EngineRun& run);

} // namespace syncbench
