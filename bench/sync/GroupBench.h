#pragma once
// The group mode's parent side: 10,000 small files (--files) in a group
// space beside as many in the user's own space, the personal engine and a
// group engine in one process as the client runs them
// (GroupBenchEngine.h), every figure beside a reference doing the same
// work in the same run, paired, printed as min / median / max:
//   first sync down of both spaces at once (the group's from the window's
//     re-selection word to its last file, the fixed wait of the re-selection
//     included), beside curl fetching each space's files one by one from
//     the same service
//   first sync up of both spaces at once, from the writes into both folders
//     to the service holding every file (watchers, intake and cycles, the
//     engines' own timers running), beside curl's PUT + completion of each
//     space's files one by one (on a fresh service of their own)
//   quiet cycles with --tracked files across both spaces (half in each),
//     beside the personal engine's quiet cycle in the same process and
//     curl's two listing requests of the group
//   idle CPU and memory of that process with both engines and both
//     watchers running, beside the same with nothing tracked

#include "BenchParent.h"

namespace syncbench {

void benchGroup(const QString& work, const Options& o);

} // namespace syncbench
