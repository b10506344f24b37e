#pragma once
// What the personal engine shares with the rest of the process besides its
// context (store, session, settings, network state, offline-check board),
// split by role into small interfaces, one object of each per process:
//   RequestCounter          numbers of requests and tasks, unique process-wide;
//   PersonalDownQueue       the pending-download map of the folder choosers
//                           and the failed downloads the user asked to retry;
//   PersonalFolderSelection the user's choice of synced folders;
//   PersonalListingSource   the content listings of a full update, the folder
//                           trees built from them and the last listing's header;
//   PersonalSyncActivity    what else runs on the same folder: a full update,
//                           a move of the cloud folder, the listing guard.
// The composition root above the windows builds the process's objects over
// its shared state and hands them to the engine in one PersonalSyncShared;
// the engine never reaches a process-wide object itself.

#include "sync/personal/PersonalDownQueue.h"
#include "sync/personal/PersonalFolderSelection.h"
#include "sync/personal/PersonalListingSource.h"
#include "sync/personal/PersonalSyncActivity.h"
#include "sync/personal/RequestCounter.h"

#include <memory>

struct PersonalSyncShared
{
    std::shared_ptr<RequestCounter> counter;
    std::shared_ptr<PersonalDownQueue> downQueue;
    std::shared_ptr<PersonalFolderSelection> selection;
    std::shared_ptr<PersonalListingSource> listing;
    std::shared_ptr<PersonalSyncActivity> activity;

    // Every role is present.
    bool IsComplete() const { return counter && downQueue && selection && listing && activity; }
};
