/*
 * Hands listing bodies to the store's parsers and reads back the numbers, folder trees and header
 * the store holds. Nothing is cached here, so an answer reflects the store's state at the time of
 * the call.
 */
#include "ui/main/PersonalListingSourceDb.h"

#include "store/MyDatabase.h"

PersonalListingSourceDb::PersonalListingSourceDb(MyDatabase* db) : m_db(db) {}

int PersonalListingSourceDb::ParseSearchFileNumber(const QString& body, QString& errorText, HttpType type)
{
    return m_db->ParseSearchFileNumber(body, errorText, type);
}

// The flag chooses which of the listing's two search numbers is read: true gives Backup, false
// gives Cloud.
QString PersonalListingSourceDb::SearchFileNumber(bool backup)
{
    return m_db->Listing()->SearchNumber(backup ? CloudListing::Backup : CloudListing::Cloud);
}

int PersonalListingSourceDb::ParseFolderListing(const QString& body, QString& errorText, int mode)
{
    return m_db->ParseFolderListing(body, errorText, mode);
}

void PersonalListingSourceDb::ResetFolderListing()
{
    m_db->ResetFolderListing();
}

bool PersonalListingSourceDb::BuildFolderTreeIf(const QString& key, bool cloudRead, bool backupRead)
{
    return m_db->BuildFolderTreeIf(key, cloudRead, backupRead);
}

bool PersonalListingSourceDb::HasFolderTree(const QString& key)
{
    return m_db->HasCloudTree(key);
}

QMap<QString, CloudFileInfo> PersonalListingSourceDb::CloudFolders(const QString& key)
{
    return m_db->CloudFolders(key);
}

QMap<QString, QList<CloudFileInfo>> PersonalListingSourceDb::CloudTree(const QString& key)
{
    return m_db->CloudTree(key);
}

// Builds the record from a copy of the header, field by field. It is a snapshot: changing the
// record does not touch the store's header.
FolderListingRecord PersonalListingSourceDb::GetFolderListingRecord()
{
    const CloudListingHeader header = m_db->Listing()->Header();
    FolderListingRecord record;
    record.m_nOperationVersion = header.m_nOperationVersion;
    record.m_strUserNum = header.m_strUserNum;
    record.m_strGroupId = header.m_strGroupId;
    return record;
}
