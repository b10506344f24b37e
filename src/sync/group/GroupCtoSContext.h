#pragma once
// What every part of the group client-to-server chain works with: the
// group's store, the running cycle's space, the checked local paths, the
// request channel, the chain's run, and the two ways out to the shell (a
// row for the recent-operations list, the status text). Owned by
// GroupCtoSSubPasses; the parts keep a reference.

#include "core/listItemMes.h"

#include <QString>

#include <functional>

class GroupCtoSChain;
class GroupLocalPaths;
class GroupSyncStore;
class SyncRequestChannel;
struct SyncSpace;

struct GroupCtoSContext
{
    GroupSyncStore& store;
    const SyncSpace& space;
    GroupLocalPaths& paths;
    SyncRequestChannel& channel;
    GroupCtoSChain& chain;
    std::function<void(const listItemMes&)> queueRow;
    std::function<void(const QString&)> setStatus;
};
