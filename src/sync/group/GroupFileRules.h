#pragma once
// The decisions of a group space's server-to-client file passes, as pure
// functions over the facts the pass gathered. The steps a known file takes
// (move, rename, content) and their plans are the shared ones (StoCPlanner);
// what is the group's own is said here: what becomes of the staging row of
// a new file, and what happens to the local copy of a known file before the
// service's change or deletion lands on it.
//
// A local copy that may hold work not yet uploaded (c_edit 1, or a size or
// time other than recorded) is never overwritten or removed: it goes to the
// conflict folder first, and when that cannot be done the row waits.

#include "sync/common/StoCPlanner.h"

namespace GroupFileRules {

// ---- new files ----------------------------------------------------------------

enum class NewFileStep {
    DropRow,        // nothing to fetch (deleted again, not selected, unusable name)
    KeepRow,        // the folder's path is not known yet: tried again next cycle
    RestoreParent,  // the folder was deleted here: it comes back first, then plan again
    Download,       // fetched under its own name
    DownloadParked  // the name is taken: fetched under a free temporary name
};

NewFileStep PlanNewFile(const StoCPlanner::NewFileFacts& f);

// ---- the content of a known file ---------------------------------------------

enum class ContentStep {
    DropRow,              // nothing (left) to do
    KeepRow,              // the folder's path is unknown: tried again next cycle
    Download,             // the service's version replaces the local copy
    ConflictThenDownload, // the edited local copy goes to the conflict folder first
    UndeleteThenDownload, // a newer service version wins over a local delete not sent yet
    Remove,               // deleted on the service, in step here: removed, then unrecorded
    ConflictThenUnrecord, // deleted on the service, edited here: into the conflict folder
    Unrecord              // deleted on the service, not on disk: only the record goes
};

struct ContentFacts
{
    StoCPlanner::FileFacts file; // localEdited: c_edit 1 or the copy differs from its record
    bool localPresent = true;    // a copy stands at its name (or its parked name)
};

ContentStep PlanContent(const ContentFacts& f);

// The step taken when the conflict copy or the removal of the local copy
// failed: the row waits and nothing is fetched over or recorded past the copy.
inline bool LocalCopyMustStay(ContentStep step)
{
    return step == ContentStep::ConflictThenDownload || step == ContentStep::ConflictThenUnrecord
           || step == ContentStep::Remove;
}

} // namespace GroupFileRules
