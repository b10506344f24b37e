#pragma once
// The decisions of the server-to-client passes, as pure functions: the facts
// a pass gathered about one staged row (its columns, its record, what stands
// on disk and what the store knows of its folders) go in, the typed action
// the pass is to carry out comes out. Nothing here reads the disk or the
// store; the passes gather the facts and carry out the actions, checking
// before each destructive step that the disk still matches the record.
//
// Shared by the personal and the group engines.

#include <QString>

namespace StoCPlanner {

// ---- known items: which steps a staged row of a recorded item takes ---------

// The staged columns of a recorded item beside its record: the service's
// listing (name, pid, status), the local side (c_*) and the service side as
// last recorded (s_*). Status 1 present, 2 deleted.
struct ItemState
{
    QString name;
    QString pid;
    int status = 1;
    QString c_name;
    QString c_pid;
    int c_status = 1;
    QString s_name;
    QString s_pid;
    int s_status = 1;
    bool nameSafe = true; // the listed name may become a local path component
};

// The state of a staged row joined with its record: folder and file rows
// carry the same columns.
template <class JoinRow>
ItemState ItemStateOfRow(const JoinRow& r, bool nameSafe)
{
    ItemState s;
    s.name = r.name;
    s.pid = r.pid;
    s.status = r.status;
    s.c_name = r.c_name;
    s.c_pid = r.c_pid;
    s.c_status = r.c_status;
    s.s_name = r.s_name;
    s.s_pid = r.s_pid;
    s.s_status = r.s_status;
    s.nameSafe = nameSafe;
    return s;
}

enum class KnownStep {
    Start,          // before the first step (input only)
    Move,           // the service moved it, the local side has not
    Rename,         // the service renamed it, the local side has not
    RefuseName,     // a rename to a name that cannot be a local name: logged, skipped
    QueueDeletion,  // a folder the service deleted: queued for the deletion pass
    Content,        // a file's content change or deletion
    Done
};

// The step a known folder takes after `after`, from its row as the steps
// before left it (a move out of the selection turns the row into a deletion).
KnownStep NextKnownFolderStep(const ItemState& s, KnownStep after);
// The same for a known file: move, rename, then always its content.
KnownStep NextKnownFileStep(const ItemState& s, KnownStep after);

// ---- the name an item takes in its folder ---------------------------------------

enum class NameChoice {
    Own,   // the item takes its name
    Parked // it goes under a free temporary name; the parked-name pass finishes it
};

struct NameFacts
{
    QString recordHolder; // id of the present item on record under the name there ("": none)
    QString self;         // the item's own id
    bool diskTaken = false; // anything (recorded or not) stands at the name on disk
    bool itemOnDisk = true; // the item is on disk to be placed (a new item: true)
};

NameChoice ChooseName(const NameFacts& f);

// ---- folders ------------------------------------------------------------------------

enum class NewFolderAction {
    DropRow,          // nothing to do (deleted again)
    RefuseName,       // a name that cannot be a local name: logged, row dropped
    WaitForParent,    // the parent's path is not known yet: row kept
    AlreadyKnown,     // the folder has selection states already: logged, row dropped
    ParentStateMissing, // the parent has no selection state: logged, row dropped
    RecordUnselected, // the parent is not synced: states and path only, nothing on disk
    ParentNotOnRecord,  // the parent has no record: row dropped
    RestoreParent,    // the parent was deleted here: it comes back first
    Create            // made on disk, then recorded
};

struct NewFolderFacts
{
    int status = 1;
    bool nameSafe = true;
    bool parentPathKnown = true;
    bool folderStateKnown = false; // the folder already has a selection state
    bool parentStateKnown = true;
    bool parentSynced = true;
    bool parentRecorded = true;
    bool parentDeletedHere = false;
};

NewFolderAction PlanNewFolder(const NewFolderFacts& f);

// A move of a known item (folder or file) to another parent.
enum class MoveAction {
    Keep,           // cannot be done now: the row stays for the next cycle
    Skip,           // no move; the row's other steps go on
    RestoreParent,  // the new parent was deleted here: it comes back first, then plan again
    OutOfSelection, // moved out of the selection: removed here like a deletion
    MapOnly,        // neither side synced: only the folder's stored path follows
    CreateHere,     // from outside the selection into it: the folder is made here
    MoveOnDisk,     // moved on disk (when it is there), then recorded
};

struct MoveFacts
{
    bool newParentPathKnown = true;
    bool newParentRecorded = true;
    bool newParentDeletedHere = false;
    int newParentStatus = 1;         // the new parent's local status (after a restore)
    bool itemStateKnown = true;      // selection state of the item (a file: of its old folder)
    bool itemSynced = true;
    bool newParentStateKnown = true;
    bool newParentSynced = true;
    bool oldPathKnown = true;        // the old place: a folder's own stored path, a file's folder's path
};

MoveAction PlanFolderMove(const MoveFacts& f);
MoveAction PlanFileMove(const MoveFacts& f);

// A rename of a known item in its folder.
enum class RenameAction {
    Keep,        // the row stays for the next cycle
    Skip,        // nothing on disk to rename here; the row goes on
    MapOnly,     // a folder that is not synced: only its stored path follows
    Rename       // renamed on disk (when it is there), then recorded
};

struct RenameFacts
{
    bool stateKnown = true;     // selection state read (unknown counts as synced)
    bool synced = true;
    bool parentPathKnown = true;
    bool itemPathKnown = true;  // folders: the folder's own stored path
};

RenameAction PlanFolderRename(const RenameFacts& f);
RenameAction PlanFileRename(const RenameFacts& f);

// A folder queued because the service deleted it.
enum class DeletedFolderAction {
    DropQueueRow, // not synced or no path: nothing here to remove
    Unrecord,     // already gone on disk: only its records go
    Recycle       // into the recycle folder, then its records go (kept when that fails)
};

struct DeletedFolderFacts
{
    bool stateKnown = true;
    bool synced = true;
    bool pathKnown = true; // and not the root
    bool onDisk = true;
};

DeletedFolderAction PlanDeletedFolder(const DeletedFolderFacts& f);

// ---- files ------------------------------------------------------------------------------

// What the changed-file pass does with a content change or a deletion.
enum class FileAction {
    DropRow,          // nothing (left) to do: drop the staging row
    Download,         // ask for the server version
    ConflictDownload, // local copy into the conflict folder, then download
    UndeleteDownload, // cancel the pending local delete, then download
    Recycle,          // server deletion: local file into the recycle folder
    ConflictRemove,   // server deletion of a locally edited file: local copy into the conflict folder
    NotSelected,      // the folder is not selected (or unreadable): drop the row
    WaitForFolder     // the folder's path is not known yet (not the root): keep the row
};

struct FileFacts
{
    bool versionDiffers = false; // staging version differs from s_version
    int status = 1;              // staging status (2: deleted on the service)
    int s_status = 1;
    int c_status = 1;
    bool folderSelected = true;
    bool editKnown = true;       // c_edit could be read
    bool localEdited = false;    // c_edit 1, or the local file differs from what was recorded
    bool folderPathKnown = true; // the path of the file's folder is known
};

FileAction DecideFile(const FileFacts& f);

// Where a file the service deleted is found, and where it goes.
enum class DeletedFileAction {
    Unrecord,        // nothing on disk: only the record goes
    Recycle,         // into the recycle folder, then the record goes
    Conflict         // edited here: into the conflict folder, then the record goes
};

struct DeletedFileFacts
{
    bool atName = true;         // a file stands at its recorded name
    bool atParkedName = false;  // ... or at the temporary name it is parked under
    bool edited = false;
};

DeletedFileAction PlanDeletedFile(const DeletedFileFacts& f);

enum class NewFileAction {
    Skip,          // not present on the service, or fetched already: row left as it is
    RefuseName,    // a name that cannot be a local name: logged, row dropped
    Wait,          // not selected, or the folder's path is unknown: row kept
    RestoreParent, // the folder was deleted here: it comes back first, then plan again
    AdoptOrPark,   // the name is taken: adopted when it is the same file, else fetched under a temporary name
    Download       // fetched under its name
};

struct NewFileFacts
{
    int status = 1;
    bool underWay = false; // an earlier request for it is still under way
    bool nameSafe = true;
    bool stateKnown = true;
    bool synced = true;
    bool folderPathKnown = true;
    bool folderDeletedHere = false;
    bool nameTaken = false; // a present record or anything on disk holds the name
};

NewFileAction PlanNewFile(const NewFileFacts& f);

// ---- parked names ------------------------------------------------------------------------

enum class ParkedAction {
    DropRow,        // names unusable, or nothing parked any more
    Keep,           // the folder's path is unknown: tried again next cycle
    Rename,         // the parked item takes its name
    AsideThenRename // whatever holds the name goes to a numbered name first
};

struct ParkedFacts
{
    bool namesSafe = true;
    bool parentPathKnown = true;
    bool parkedExists = true;
    bool targetExists = false;
};

ParkedAction PlanParked(const ParkedFacts& f);

// Whether a recorded holder of the target name takes the numbered name (and
// is sent as a client rename): every holder but the parked item itself.
bool HolderGoesAside(const QString& holder, bool holderIsFile, const QString& parked, bool parkedIsFile);

} // namespace StoCPlanner
