#pragma once
// A temporary folder id numbered by the service, across the parts of a
// store: the folder's row, its subfolders, its files (deleted ones
// included), its id-path row and its folder-state rows take the new id, in
// one transaction: all of them or none (inside a transaction the caller has
// begun on this thread, as part of that one).

#include "sync/common/SyncFileRecords.h"
#include "sync/common/SyncFolderMap.h"
#include "sync/common/SyncFolderRecords.h"
#include "sync/common/SyncFolderStates.h"
#include "sync/common/SyncStoreCore.h"

#include <QString>

[[nodiscard]] bool RekeyTempFolderId(const SyncStoreCore& core, SyncFolderRecords& folders, SyncFileRecords& files,
                                     SyncFolderMap& folderMap, SyncFolderStates& states, const QString& newFolderId,
                                     const QString& oldFolderId, const QString& user, int group);
