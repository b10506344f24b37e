#pragma once
// The user's choice of synced folders in the personal space, as the folder
// choosers saved it: per folder id and scope (1 the folder, 2 its plain
// files, 3 the root's plain files) the stored tick state.

#include <QMap>
#include <QPair>
#include <QString>

// (folder id, scope) -> stored state (0 unticked, 1 partly ticked, 2 ticked).
using SyncFolderSelection = QMap<QPair<QString, int>, int>;

class PersonalFolderSelection
{
public:
    virtual ~PersonalFolderSelection() = default;

    // The user's stored selection read into the selection of the personal space.
    virtual bool LoadSyncFolderStates(const QString& userNum, int groupNum) = 0;
    // A copy of the selection; false when there is none.
    virtual bool GetSyncFolderSelection(SyncFolderSelection& out) = 0;
    // 0 no entry, 1 selected, 2 not selected.
    virtual int SyncFolderState(const QString& folderId, int scope) = 0;
    // The number of synced top-level folders the panel shows.
    virtual void SetSyncedFolderCount(int count) = 0;
};
