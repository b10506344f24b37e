/*
 * Gives the engine one object through which it reaches request numbers, the download queue, retry
 * records, listings, folder selection and run-time flags. Request numbers come from GlobalData,
 * the rest from MyDatabase. The object keeps only the two pointers, both used unchecked, so they
 * must be valid for as long as it is called. Most methods pass their arguments on unchanged; the
 * others convert between the store's types and the engine's.
 */
#include "ui/main/PersonalSyncSharedDb.h"

#include "core/GlobalData.h"
#include "store/MyDatabase.h"


PersonalSyncSharedDb::PersonalSyncSharedDb(MyDatabase* db, GlobalData* global) : m_db(db), m_global(global) {}

int PersonalSyncSharedDb::NextNumber()
{
    return m_global->NextNumber();
}

// Keeps each record's key and reduces its value to the pair (user number, group number). nonEmpty
// is filled through the store's call, not from the converted map.
FailDownMap PersonalSyncSharedDb::GetFailDownFiles(bool& nonEmpty, const QString& userNum, int groupNum)
{
    FailDownMap out;
    const QMap<QString, FailDownFileRecord> records = m_db->GetFailDownFiles(nonEmpty, userNum, groupNum);
    for (auto it = records.cbegin(); it != records.cend(); ++it)
        out.insert(it.key(), qMakePair(it->m_strUserNum, it->m_nGroupNum));
    return out;
}

bool PersonalSyncSharedDb::DeleteFailDownFile(const QString& userNum, int groupNum, const QString& fileId)
{
    return m_db->DeleteFailDownFile(userNum, groupNum, fileId);
}

void PersonalSyncSharedDb::AddFailDownFile(const QString& userNum, int groupNum, const QString& fileId)
{
    m_db->AddFailDownFile(userNum, groupNum, fileId);
}

PendingDownMap PersonalSyncSharedDb::GetDownFileMap()
{
    return m_db->GetDownFileMap();
}

void PersonalSyncSharedDb::SetDownFileMap(const PendingDownMap& map)
{
    m_db->SetDownFileMap(map);
}

// Copies the three header fields the engine works with, so a changed record reaches the store only
// through SetFolderListingRecord.
FolderListingRecord PersonalSyncSharedDb::GetFolderListingRecord()
{
    const CloudListingHeader header = m_db->Listing()->Header();
    FolderListingRecord record;
    record.m_nOperationVersion = header.m_nOperationVersion;
    record.m_strUserNum = header.m_strUserNum;
    record.m_strGroupId = header.m_strGroupId;
    return record;
}

// The header is built afresh instead of being read and changed, so a field other than these three
// would be stored with its default value.
void PersonalSyncSharedDb::SetFolderListingRecord(const FolderListingRecord& record)
{
    CloudListingHeader header;
    header.m_nOperationVersion = record.m_nOperationVersion;
    header.m_strUserNum = record.m_strUserNum;
    header.m_strGroupId = record.m_strGroupId;
    m_db->Listing()->SetHeader(header);
}

// Reads the flag that SetFullSyncRunningFlag writes.
bool PersonalSyncSharedDb::IsFullUpdateRunning()
{
    return m_db->m_b_SelectionUpdating;
}

// This class only reads the folder job's flag; it has no setter for it.
bool PersonalSyncSharedDb::IsFolderJobRunning()
{
    return m_db->m_b_FolderMovedByJob;
}

// ---- full sync ------------------------------------------------------------------

int PersonalSyncSharedDb::ParseSearchFileNumber(const QString& body, QString& errorText, HttpType type)
{
    return m_db->ParseSearchFileNumber(body, errorText, type);
}

// Turns the flag into the listing's own selector: true reads the Backup number, false the Cloud
// number.
QString PersonalSyncSharedDb::SearchFileNumber(bool backup)
{
    return m_db->Listing()->SearchNumber(backup ? CloudListing::Backup : CloudListing::Cloud);
}

int PersonalSyncSharedDb::ParseFolderListing(const QString& body, QString& errorText, int mode)
{
    return m_db->ParseFolderListing(body, errorText, mode);
}

void PersonalSyncSharedDb::ResetFolderListing()
{
    m_db->ResetFolderListing();
}

bool PersonalSyncSharedDb::BuildFolderTreeIf(const QString& key, bool cloudRead, bool backupRead)
{
    return m_db->BuildFolderTreeIf(key, cloudRead, backupRead);
}

bool PersonalSyncSharedDb::HasFolderTree(const QString& key)
{
    return m_db->HasCloudTree(key);
}

QMap<QString, CloudFileInfo> PersonalSyncSharedDb::CloudFolders(const QString& key)
{
    return m_db->CloudFolders(key);
}

QMap<QString, QList<CloudFileInfo>> PersonalSyncSharedDb::CloudTree(const QString& key)
{
    return m_db->CloudTree(key);
}

// The mode is fixed to ModeSync, so the caller chooses only the user and the group.
bool PersonalSyncSharedDb::LoadSyncFolderStates(const QString& userNum, int groupNum)
{
    return m_db->LoadFolderState(userNum, groupNum, MyDatabase::ModeSync);
}

// The states are read into a local map first, so a failed read leaves out untouched. On success
// out is cleared and refilled, with the store's key split into the pair (folder id, scope).
bool PersonalSyncSharedDb::GetSyncFolderSelection(SyncFolderSelection& out)
{
    QMap<FolderStateKey, int> states;
    if (!m_db->GetSyncFolderMap(QStringLiteral("0"), states))
        return false;
    out.clear();
    for (auto it = states.cbegin(); it != states.cend(); ++it)
        out.insert(qMakePair(it.key().m_strFolderId, it.key().m_nScope), it.value());
    return true;
}

// Scope 1 is answered by a lookup that takes no scope. Any other value is reduced to a bool: 3
// becomes true, and 2, like the rest, becomes false.
int PersonalSyncSharedDb::SyncFolderState(const QString& folderId, int scope)
{
    if (scope == 1)
        return m_db->GetSyncFolderState(folderId, QStringLiteral("0"));
    return m_db->GetSyncFolderStateByScope(folderId, scope == 3, QStringLiteral("0"));
}

// Raises the show flag together with the count, also when the count is 0.
void PersonalSyncSharedDb::SetSyncedFolderCount(int count)
{
    m_db->m_n_SyncFolderCount = count;
    m_db->m_b_ShowFolderCount = 1;
}

bool PersonalSyncSharedDb::IsListingGuardSet()
{
    return m_db->IsFileInDownLoad(QStringLiteral("0"));
}

// Sets the entry under key "0" that IsListingGuardSet reads; a different key in one of them would
// make the guard ineffective.
void PersonalSyncSharedDb::SetListingGuard(bool value)
{
    m_db->SetFileInDownLoad(QStringLiteral("0"), value);
}

void PersonalSyncSharedDb::SetFullSyncRunningFlag(bool value)
{
    m_db->m_b_SelectionUpdating = value;
}

void PersonalSyncSharedDb::AddDeletedDir(const QString& path)
{
    m_db->AddDeletedDir(path);
}

void PersonalSyncSharedDb::SaveDownFileMap_AllUpdate(const FileDigestMap& digests)
{
    m_db->SaveDownFileMap_AllUpdate(digests);
}
