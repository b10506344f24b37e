#pragma once
// The decisions of the group's server-to-client folder steps where the
// group's rules differ from the shared ones (StoCPlanner, which decides the
// new folders, moves, renames and queued deletions of both engines): what
// a service rename does when its name is taken in the folder, and what
// becomes of each thing found inside a folder the service deleted. Pure
// functions: the facts in, the action out; nothing here reads the disk or
// the store.

#include <QString>

namespace GroupFolderPlanner {

// ---- a service rename whose name is taken -------------------------------------

enum class RenameWay {
    Direct,         // the name is free: the folder takes it
    OccupantAside,  // whatever holds the name there is renamed aside first (a local rename)
    OccupantParked  // the recorded folder holding it leaves in this listing too
                    // (renamed, moved or deleted by the service): it waits under a
                    // temporary name for its own row, as in a swap of two names
};

struct RenameNameFacts
{
    QString recordHolder;   // id of the present folder on record under the new name ("": none)
    QString self;           // the renamed folder's id
    bool diskTaken = false; // anything stands at the new name on disk
    bool selfAtName = false; // ... and it is the renamed folder itself (same name)
    bool holderLeaving = false; // the record holder is staged with another name, place or as deleted
};

// The occupant goes aside whenever something other than the folder itself
// holds the name, also when the folder is not on disk: its records take the
// name, and an occupant left there would be taken for it. An occupant that
// the service itself renames, moves or deletes in the same listing is only
// parked: its own row then takes it where the service has it.
RenameWay PlanRenameName(const RenameNameFacts& f);

// ---- what is inside a folder the service deleted --------------------------------

enum class DeletedEntryAction {
    Recycle,  // a recorded file in step with the service: into the recycle folder
    Conflict, // unrecorded, edited here, or a link: into the conflict folder
    Descend   // a folder: its entries are sorted the same way, it goes when empty
};

struct DeletedEntryFacts
{
    bool isLink = false;   // a link, whatever it points at (never followed)
    bool isFolder = false;
    bool recorded = false; // a present file record at this name in this folder
    bool edited = false;   // the record says edited, or the disk differs from it
};

DeletedEntryAction PlanDeletedEntry(const DeletedEntryFacts& f);

// Whether the file on disk differs from its record: an edit waiting for
// upload (c_edit 1), a size other than the recorded one, or, for a record
// taken from the local file (it has the file's time), another time.
struct RecordedFileFacts
{
    int c_edit = 2;
    qint64 recordedSize = -1;  // -1: not recorded
    qint64 recordedTime = 0;   // seconds; 0: not taken from the local file
    qint64 diskSize = 0;
    qint64 diskTime = 0;
};

bool LocalFileEdited(const RecordedFileFacts& f);

// What becomes of the deleted folder after its entries were sorted out.
enum class EmptiedFolderAction {
    RemoveAndUnrecord, // empty now: the folder goes, then its records
    KeepAndRetry       // something stayed (a move failed): folder, records and queue row stay
};

EmptiedFolderAction PlanEmptiedFolder(bool everyEntryMoved, bool folderEmpty);

} // namespace GroupFolderPlanner
