#pragma once
// The measured side of the group mode: the personal engine and one group
// engine in the same process, as the client runs them for a user of a
// group space, each in its own thread and driven by the window's commands
// and words. Each phase prints "KEY value" lines for the parent.
//
//   group-down     the first sync of both spaces into empty folders at
//                  once: the personal one as in "down"; the group one by
//                  the window's words ("Sync_Group_SetUp", the sign-in,
//                  the choice of every group folder and
//                  "Sync_Group_ReSelectSync"), then the cycles that list
//                  the whole group and bring its files
//   group-prepare  both spaces synced already: files on disk and records
//                  written directly (not timed)
//   group-up       both spaces synced while empty, both watchers running;
//                  the files are written into both folders, the watchers
//                  report them and the engines' cycles (ticked as soon as
//                  one ended, their own timers running too) send them until
//                  the service holds every file of both spaces
//   group-idle     from group-prepare: quiet cycles of the group engine, of
//                  the personal engine, and of both at once; then both
//                  engines and both watchers left running: CPU and memory
//                  of this process
//
// The space file of the run names the user's own space; the group's is
// beside it (groupSpaceFileOf). Arguments as for EngineRun.

#include "SyncBenchEngine.h"
#include "SyncBenchService.h"

namespace syncbench {

int runGroupPhase(const EngineRun& run, const ServiceInfo& info);

} // namespace syncbench
