#pragma once
// The last server-to-client pass of a group cycle: items that a server
// change parked under a temporary name (because another item held their
// name) get their names back. Whatever still holds a name on disk is first
// renamed aside ("temp_" and six digits after the name), and a recorded
// holder is recorded under that name with a new client change number, so
// that the client-to-server pass carries it to the service. Records follow
// only a disk rename that succeeded; a parked item whose renames failed
// keeps its row and is tried again in the next cycle.

#include "sync/common/SyncSpace.h"

struct GroupParkedName;
class GroupSyncStore;
class GroupLocalPaths;

class GroupTempNames
{
public:
    GroupTempNames(GroupSyncStore& store, const SyncSpace& space, GroupLocalPaths& paths);

    // Resolves every parked folder, then every parked file, of the space.
    void Sync_StepOne_4();

    // One parked item; true when its row is done with (named back, or
    // nothing is parked any more), false to keep it for the next cycle.
    bool ResolveParked(const GroupParkedName& parked, bool folder);

    // Renames whatever holds parked.name in the folder parked.parentId
    // (stored path parentRel) aside and records a recorded holder other than
    // parked.id under the new name with a new client change number. False
    // when the holder stays. (Also the way a service rename clears its name.)
    bool MoveHolderAside(const GroupParkedName& parked, const QString& parentRel);

private:

    GroupSyncStore& m_store;
    const SyncSpace& m_space;
    GroupLocalPaths& m_paths;
};
