#pragma once
// The personal engine's view of the store's run-time flags: the full-update
// flag, the folder job's flag, the listing guard of space "0" and the
// folders a sync removed.

#include "sync/personal/PersonalSyncActivity.h"

class MyDatabase;

class PersonalSyncActivityDb : public PersonalSyncActivity
{
public:
    explicit PersonalSyncActivityDb(MyDatabase* db);

    bool IsFullUpdateRunning() override;
    void SetFullSyncRunningFlag(bool value) override;
    bool IsFolderJobRunning() override;
    bool IsListingGuardSet() override;
    void SetListingGuard(bool value) override;
    void AddDeletedDir(const QString& path) override;

private:
    MyDatabase* m_db;
};
