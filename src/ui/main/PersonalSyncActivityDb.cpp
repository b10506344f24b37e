/*
 * Reads and sets run-time flags that live in the store, not here, so other users of the same store
 * see each change.
 */
#include "ui/main/PersonalSyncActivityDb.h"

#include "store/MyDatabase.h"

PersonalSyncActivityDb::PersonalSyncActivityDb(MyDatabase* db) : m_db(db) {}

bool PersonalSyncActivityDb::IsFullUpdateRunning()
{
    return m_db->m_b_SelectionUpdating;
}

// Writes the same store flag that IsFullUpdateRunning reads.
void PersonalSyncActivityDb::SetFullSyncRunningFlag(bool value)
{
    m_db->m_b_SelectionUpdating = value;
}

bool PersonalSyncActivityDb::IsFolderJobRunning()
{
    return m_db->m_b_FolderMovedByJob;
}

bool PersonalSyncActivityDb::IsListingGuardSet()
{
    return m_db->IsFileInDownLoad(QStringLiteral("0"));
}

// Uses the same key "0" as IsListingGuardSet; the two must stay alike.
void PersonalSyncActivityDb::SetListingGuard(bool value)
{
    m_db->SetFileInDownLoad(QStringLiteral("0"), value);
}

void PersonalSyncActivityDb::AddDeletedDir(const QString& path)
{
    m_db->AddDeletedDir(path);
}
