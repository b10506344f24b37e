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
    // The listing's root record stands for the group folder itself, which is
    // no folder of the choice: its children hang below the group folder.
    for (const CloudFileInfo& folder : folders) {
        if (folder.m_strNumber != QLatin1String("0"))
            choice.folders.append(folder);
    }
    // The files of the newly chosen folders come with the choice.
    const DownFileMap queue = m_db->TakeGroupDownFileMap(m_key);
    for (const QVector<CloudFileInfo>& files : queue) {
        for (const CloudFileInfo& file : files)
            choice.downloads.append(file);
    }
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
