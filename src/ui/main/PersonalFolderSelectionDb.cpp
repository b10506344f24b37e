/*
 * Answers questions about the selected sync folders from the store, always for space "0".
 */
#include "ui/main/PersonalFolderSelectionDb.h"

#include "store/MyDatabase.h"

PersonalFolderSelectionDb::PersonalFolderSelectionDb(MyDatabase* db) : m_db(db) {}

bool PersonalFolderSelectionDb::LoadSyncFolderStates(const QString& userNum, int groupNum)
{
    return m_db->LoadFolderState(userNum, groupNum, MyDatabase::ModeSync);
}

// On false, out keeps its former content; on true its old entries are gone and it holds one state
// per (folder id, scope).
bool PersonalFolderSelectionDb::GetSyncFolderSelection(SyncFolderSelection& out)
{
    QMap<FolderStateKey, int> states;
    if (!m_db->GetSyncFolderMap(QStringLiteral("0"), states))
        return false;
    out.clear();
    for (auto it = states.cbegin(); it != states.cend(); ++it)
        out.insert(qMakePair(it.key().m_strFolderId, it.key().m_nScope), it.value());
    return true;
}

// Scope 1 has its own lookup; for the others the store gets a bool, so scope 3 passes true and
// scope 2 passes false.
int PersonalFolderSelectionDb::SyncFolderState(const QString& folderId, int scope)
{
    if (scope == 1)
        return m_db->GetSyncFolderState(folderId, QStringLiteral("0"));
    return m_db->GetSyncFolderStateByScope(folderId, scope == 3, QStringLiteral("0"));
}

void PersonalFolderSelectionDb::SetSyncedFolderCount(int count)
{
    m_db->m_n_SyncFolderCount = count;
    m_db->m_b_ShowFolderCount = 1;
}
