#pragma once
// The personal engine's view of the process's shared state, as the main
// window (the composition root) hands it over: every call forwards to the
// store's shared maps and the process's request counter.

#include "sync/personal/PersonalSyncShared.h"

class MyDatabase;
class GlobalData;

class PersonalSyncSharedDb : public PersonalSyncShared
{
public:
    PersonalSyncSharedDb(MyDatabase* db, GlobalData* global);

    int NextNumber() override;
    FailDownMap GetFailDownFiles(bool& nonEmpty, const QString& userNum, int groupNum) override;
    bool DeleteFailDownFile(const QString& userNum, int groupNum, const QString& fileId) override;
    void AddFailDownFile(const QString& userNum, int groupNum, const QString& fileId) override;
    PendingDownMap GetDownFileMap() override;
    void SetDownFileMap(const PendingDownMap& map) override;
    FolderListingRecord GetFolderListingRecord() override;
    void SetFolderListingRecord(const FolderListingRecord& record) override;
    bool IsFullUpdateRunning() override;
    bool IsFolderJobRunning() override;

private:
    MyDatabase* m_db;
    GlobalData* m_global;
};
