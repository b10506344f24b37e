/*
 * Chooses what to do from the facts the caller collected, each function testing the strongest
 * reason first and falling through to the mildest action.
 */
#include "sync/group/GroupFolderPlanner.h"

namespace GroupFolderPlanner {

RenameWay PlanRenameName(const RenameNameFacts& f)
{
    const bool heldByOther = !f.recordHolder.isEmpty() && f.recordHolder != f.self;
    const bool diskHeldByOther = f.diskTaken && !f.selfAtName;
    if (!heldByOther && !diskHeldByOther)
        return RenameWay::Direct;
    // A holder that is leaving matters only for a recorded one; an occupant known from the disk
    // alone goes aside.
    return heldByOther && f.holderLeaving ? RenameWay::OccupantParked : RenameWay::OccupantAside;
}

DeletedEntryAction PlanDeletedEntry(const DeletedEntryFacts& f)
{
    if (f.isLink)
        return DeletedEntryAction::Conflict;
    if (f.isFolder)
        return DeletedEntryAction::Descend;
    return f.recorded && !f.edited ? DeletedEntryAction::Recycle : DeletedEntryAction::Conflict;
}

bool LocalFileEdited(const RecordedFileFacts& f)
{
    if (f.c_edit == 1)
        return true;
    // Size 0 is a recorded size and is compared; only a negative one skips the test.
    if (f.recordedSize >= 0 && f.diskSize != f.recordedSize)
        return true;
    return f.recordedTime > 0 && f.diskTime != f.recordedTime;
}

EmptiedFolderAction PlanEmptiedFolder(bool everyEntryMoved, bool folderEmpty)
{
    return everyEntryMoved && folderEmpty ? EmptiedFolderAction::RemoveAndUnrecord : EmptiedFolderAction::KeepAndRetry;
}

} // namespace GroupFolderPlanner
