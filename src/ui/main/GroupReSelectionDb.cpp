#include "ui/main/GroupReSelectionDb.h"

#include "store/MyDatabase.h"

#include <QMutexLocker>

GroupReSelectionDb::GroupReSelectionDb(MyDatabase* db, const QString& groupKey) : m_db(db), m_key(groupKey) {}

bool GroupReSelectionDb::Stage()
{
    const QList<FolderStateEntry> entries = m_db->GetGroupFolderStates(m_key);
    if (entries.isEmpty())
        return false;
    GroupReSelection choice;
    for (const FolderStateEntry& e : entries)
        choice.states.append(GroupFolderState{e.m_strFolderId, e.m_nScope, e.m_nState});
    const QMap<QString, CloudFileInfo> folders = m_db->CloudFolders(m_key);
    for (const CloudFileInfo& folder : folders)
        choice.folders.append(folder);
    // Taken: a later re-selection without a new choice applies nothing again.
    m_db->SetGroupFolderStates(m_key, {});
    QMutexLocker lock(&m_mutex);
    m_staged = std::move(choice);
    return true;
}

bool GroupReSelectionDb::Take(GroupReSelection& out)
{
    QMutexLocker lock(&m_mutex);
    if (!m_staged)
        return false;
    out = std::move(*m_staged);
    m_staged.reset();
    return true;
}
