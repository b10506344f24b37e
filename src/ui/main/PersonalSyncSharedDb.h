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

    // ---- full sync: the store's listing readers, trees and selection ----
    int ParseSearchFileNumber(const QString& body, QString& errorText, HttpType type) override;
    QString SearchFileNumber(bool backup) override;
    int ParseFolderListing(const QString& body, QString& errorText, int mode) override;
    void ResetFolderListing() override;
    bool BuildFolderTreeIf(const QString& key, bool cloudRead, bool backupRead) override;
    bool HasFolderTree(const QString& key) override;
    QMap<QString, CloudFileInfo> CloudFolders(const QString& key) override;
    QMap<QString, QList<CloudFileInfo>> CloudTree(const QString& key) override;
    bool LoadSyncFolderStates(const QString& userNum, int groupNum) override;
    bool GetSyncFolderSelection(SyncFolderSelection& out) override;
    int SyncFolderState(const QString& folderId, int scope) override;
    void SetSyncedFolderCount(int count) override;
    bool IsListingGuardSet() override;
    void SetListingGuard(bool value) override;
    void SetFullSyncRunningFlag(bool value) override;
    void AddDeletedDir(const QString& path) override;
    void SaveDownFileMap_AllUpdate(const FileDigestMap& digests) override;

private:
    MyDatabase* m_db;
    GlobalData* m_global;
};
