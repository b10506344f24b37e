#pragma once
// The personal engine's view of the store's listing state: its readers of
// the content listings, the folder trees it builds and the header of the
// last listing read (CloudListing and MyDatabase's readers).

#include "sync/personal/PersonalListingSource.h"

class MyDatabase;

class PersonalListingSourceDb : public PersonalListingSource
{
public:
    explicit PersonalListingSourceDb(MyDatabase* db);

    int ParseSearchFileNumber(const QString& body, QString& errorText, HttpType type) override;
    QString SearchFileNumber(bool backup) override;
    int ParseFolderListing(const QString& body, QString& errorText, int mode) override;
    void ResetFolderListing() override;
    bool BuildFolderTreeIf(const QString& key, bool cloudRead, bool backupRead) override;
    bool HasFolderTree(const QString& key) override;
    QMap<QString, CloudFileInfo> CloudFolders(const QString& key) override;
    QMap<QString, QList<CloudFileInfo>> CloudTree(const QString& key) override;
    FolderListingRecord GetFolderListingRecord() override;

private:
    MyDatabase* m_db;
};
