/*
 * Maps the facts about one staged row to one action through tests in a fixed order. The first
 * match decides, so moving a test changes the outcome whenever two of them apply. A recorded item
 * is walked step by step: the caller passes the last step back in and gets the next one until
 * Done. The other functions answer in one call from the facts alone, and no state is kept between
 * calls.
 */
#include "sync/common/StoCPlanner.h"

namespace StoCPlanner {

namespace {

// With s_pid A and pid B, a c_pid of A gives a move. A c_pid of C (moved elsewhere here) or B
// (already there) gives none.
bool wantsMove(const ItemState& s)
{
    // Moved on the service while the local side still stands where the
    // service had it before.
    return s.pid != s.s_pid && s.c_pid == s.s_pid && s.status != 2;
}

bool wantsRename(const ItemState& s)
{
    return s.name != s.s_name && s.c_name == s.s_name && s.status != 2;
}

KnownStep renameStep(const ItemState& s)
{
    return s.nameSafe ? KnownStep::Rename : KnownStep::RefuseName;
}

} // namespace

// Each call enters the switch at the step just taken and only falls downward, so no step comes
// twice. A present folder with a new pid and a new name gives Move, then Rename, then Done.
KnownStep NextKnownFolderStep(const ItemState& s, KnownStep after)
{
    switch (after) {
    case KnownStep::Start:
        if (wantsMove(s))
            return KnownStep::Move;
        Q_FALLTHROUGH();
    case KnownStep::Move:
        if (wantsRename(s))
            return renameStep(s);
        Q_FALLTHROUGH();
    case KnownStep::Rename:
    case KnownStep::RefuseName:
        // Both recorded sides must still be present: a folder already deleted here, or already
        // recorded as deleted on the service, is not queued.
        if (s.s_status == 1 && s.status == 2 && s.c_status == 1)
            return KnownStep::QueueDeletion;
        return KnownStep::Done;
    default:
        return KnownStep::Done;
    }
}

// A deleted file fails both the move and the rename test, so status 2 goes from Start straight to
// Content.
KnownStep NextKnownFileStep(const ItemState& s, KnownStep after)
{
    switch (after) {
    case KnownStep::Start:
        if (wantsMove(s))
            return KnownStep::Move;
        Q_FALLTHROUGH();
    case KnownStep::Move:
        if (wantsRename(s))
            return renameStep(s);
        Q_FALLTHROUGH();
    case KnownStep::Rename:
    case KnownStep::RefuseName:
        return KnownStep::Content;
    default:
        return KnownStep::Done;
    }
}

NameChoice ChooseName(const NameFacts& f)
{
    if (!f.itemOnDisk)
        return NameChoice::Own; // nothing to place: the records take the name
    // A record held by the item itself is no obstacle: holder 7 and self 7 give Own, unless the
    // name is taken on disk.
    const bool heldByOther = !f.recordHolder.isEmpty() && f.recordHolder != f.self;
    return heldByOther || f.diskTaken ? NameChoice::Parked : NameChoice::Own;
}

NewFolderAction PlanNewFolder(const NewFolderFacts& f)
{
    if (f.status != 1)
        return NewFolderAction::DropRow;
    if (!f.nameSafe)
        return NewFolderAction::RefuseName;
    // A parent whose path is unknown is not the root: wait for it.
    if (!f.parentPathKnown)
        return NewFolderAction::WaitForParent;
    if (f.folderStateKnown)
        return NewFolderAction::AlreadyKnown;
    if (!f.parentStateKnown)
        return NewFolderAction::ParentStateMissing;
    // Comes before the test of the parent's record, so a folder under an unselected parent is
    // noted even when that parent has no record.
    if (!f.parentSynced)
        return NewFolderAction::RecordUnselected;
    if (!f.parentRecorded)
        return NewFolderAction::ParentNotOnRecord;
    if (f.parentDeletedHere)
        return NewFolderAction::RestoreParent;
    return NewFolderAction::Create;
}

MoveAction PlanFolderMove(const MoveFacts& f)
{
    if (!f.newParentPathKnown)
        return MoveAction::Keep;
    if (!f.newParentRecorded)
        return MoveAction::Skip;
    if (f.newParentDeletedHere)
        return MoveAction::RestoreParent;
    if (!f.itemStateKnown || !f.newParentStateKnown)
        return MoveAction::Keep;
    if (f.itemSynced && !f.newParentSynced)
        return MoveAction::OutOfSelection;
    if (!f.itemSynced && !f.newParentSynced)
        return MoveAction::MapOnly;
    // The two tests above leave an unsynced item only with a synced parent here; past this line
    // both are synced.
    if (!f.itemSynced)
        return MoveAction::CreateHere;
    if (f.newParentStatus != 1)
        return MoveAction::Skip;
    if (!f.oldPathKnown)
        return MoveAction::Keep;
    return MoveAction::MoveOnDisk;
}

MoveAction PlanFileMove(const MoveFacts& f)
{
    // Record before path, the reverse of the folder order: with both missing, a file is skipped
    // where a folder is kept.
    if (!f.newParentRecorded)
        return MoveAction::Skip;
    if (!f.newParentPathKnown)
        return MoveAction::Keep;
    if (f.newParentDeletedHere)
        return MoveAction::RestoreParent;
    // Unknown selection states do not stop the move.
    if (f.itemStateKnown && f.newParentStateKnown) {
        if (f.itemSynced && !f.newParentSynced)
            return MoveAction::OutOfSelection;
        // A file coming into the selection is not made here by the move, unlike a folder, which
        // gets CreateHere.
        if (!f.itemSynced)
            return MoveAction::Skip;
    }
    if (f.newParentStatus != 1)
        return MoveAction::Skip;
    if (!f.oldPathKnown)
        return MoveAction::Keep;
    return MoveAction::MoveOnDisk;
}

RenameAction PlanFolderRename(const RenameFacts& f)
{
    if (f.stateKnown && !f.synced)
        return RenameAction::MapOnly;
    if (!f.parentPathKnown || !f.itemPathKnown)
        return RenameAction::Keep;
    return RenameAction::Rename;
}

RenameAction PlanFileRename(const RenameFacts& f)
{
    if (f.stateKnown && !f.synced)
        return RenameAction::Skip;
    if (!f.parentPathKnown)
        return RenameAction::Keep;
    return RenameAction::Rename;
}

DeletedFolderAction PlanDeletedFolder(const DeletedFolderFacts& f)
{
    if (f.stateKnown && !f.synced)
        return DeletedFolderAction::DropQueueRow;
    if (!f.pathKnown)
        return DeletedFolderAction::DropQueueRow;
    return f.onDisk ? DeletedFolderAction::Recycle : DeletedFolderAction::Unrecord;
}

// The action is chosen first and the folder path checked last, so only actions that need the
// folder can turn into WaitForFolder. An edited file with a new version gives ConflictDownload, or
// WaitForFolder while the path is unknown; DropRow and NotSelected return before that check.
FileAction DecideFile(const FileFacts& f)
{
    FileAction a;
    if (f.status == 2) {
        if (f.s_status != 1 || f.c_status != 1)
            return FileAction::DropRow;
        a = f.localEdited ? FileAction::ConflictRemove : FileAction::Recycle;
    } else if (!f.versionDiffers) {
        return FileAction::DropRow;
    } else if (!f.folderSelected || !f.editKnown) {
        // An edit flag that could not be read is treated like an unselected folder, so no download
        // is chosen over a possible local edit.
        return FileAction::NotSelected;
    } else if (f.c_status == 2) {
        // A newer server version wins over a local delete not sent yet.
        a = FileAction::UndeleteDownload;
    } else {
        a = f.localEdited ? FileAction::ConflictDownload : FileAction::Download;
    }
    // A folder path that is missing is not the root: wait for it.
    return f.folderPathKnown ? a : FileAction::WaitForFolder;
}

DeletedFileAction PlanDeletedFile(const DeletedFileFacts& f)
{
    if (!f.atName && !f.atParkedName)
        return DeletedFileAction::Unrecord;
    return f.edited ? DeletedFileAction::Conflict : DeletedFileAction::Recycle;
}

NewFileAction PlanNewFile(const NewFileFacts& f)
{
    if (f.status != 1 || f.underWay)
        return NewFileAction::Skip;
    if (!f.nameSafe)
        return NewFileAction::RefuseName;
    // An unknown selection state does not wait here; only a state known to be unselected does.
    if (f.stateKnown && !f.synced)
        return NewFileAction::Wait;
    if (!f.folderPathKnown)
        return NewFileAction::Wait;
    if (f.folderDeletedHere)
        return NewFileAction::RestoreParent;
    return f.nameTaken ? NewFileAction::AdoptOrPark : NewFileAction::Download;
}

ParkedAction PlanParked(const ParkedFacts& f)
{
    if (!f.namesSafe)
        return ParkedAction::DropRow;
    if (!f.parentPathKnown)
        return ParkedAction::Keep;
    // Nothing is parked any more (moved or removed meanwhile): the local
    // change reaches the records through the change intake.
    if (!f.parkedExists)
        return ParkedAction::DropRow;
    return f.targetExists ? ParkedAction::AsideThenRename : ParkedAction::Rename;
}

bool HolderGoesAside(const QString& holder, bool holderIsFile, const QString& parked, bool parkedIsFile)
{
    // Ids are compared together with their kind: file 12 and folder 12 are different items, so one
    // makes way for the other.
    return !holder.isEmpty() && !(holder == parked && holderIsFile == parkedIsFile);
}

} // namespace StoCPlanner
