#pragma once
// The personal engine's view of the store's download queue and of the
// downloads the user asked to retry (MyDatabase's DownloadQueue and the
// TDownFiles table).

#include "sync/personal/PersonalDownQueue.h"

class MyDatabase;

class PersonalDownQueueDb : public PersonalDownQueue
{
public:
    explicit PersonalDownQueueDb(MyDatabase* db);

    PendingDownMap GetDownFileMap() override;
    void SetDownFileMap(const PendingDownMap& map) override;
    void SaveDownFileMap_AllUpdate(const FileDigestMap& digests) override;
    FailDownMap GetFailDownFiles(bool& nonEmpty, const QString& userNum, int groupNum) override;
    bool DeleteFailDownFile(const QString& userNum, int groupNum, const QString& fileId) override;
    void AddFailDownFile(const QString& userNum, int groupNum, const QString& fileId) override;

private:
    MyDatabase* m_db;
};
