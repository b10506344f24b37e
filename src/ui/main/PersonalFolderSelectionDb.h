#pragma once
// The personal engine's view of the folder choosers' selection: the sync
// states of space "0" the store keeps (read from TPersonalSyncFolderState),
// and the count of synced top-level folders the panel shows.

#include "sync/personal/PersonalFolderSelection.h"

class MyDatabase;

class PersonalFolderSelectionDb : public PersonalFolderSelection
{
public:
    explicit PersonalFolderSelectionDb(MyDatabase* db);

    bool LoadSyncFolderStates(const QString& userNum, int groupNum) override;
    bool GetSyncFolderSelection(SyncFolderSelection& out) override;
    int SyncFolderState(const QString& folderId, int scope) override;
    void SetSyncedFolderCount(int count) override;

private:
    MyDatabase* m_db;
};
