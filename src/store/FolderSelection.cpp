/*
 * Keeps folder states in memory by folder id and scope: one map for the visible mode and one map
 * per space key for the sync mode. ReplaceStates fills a map whole, SetFolderState one entry at a
 * time. Readers give 0 for a missing record but code the rest differently: GetFolderStateByType
 * adds one to the stored state, while GetSyncFolderState and GetSyncFolderStateByScope reduce it
 * to 1 or 2. A stored 2 is thus 3 for the first and 1 for the others.
 */
#include "store/FolderSelection.h"

#include "core/ZelLog.h"

#include <QMutexLocker>

namespace {
int selectionAnswer(const QMap<FolderStateKey, int>& inner, const FolderStateKey& key)
{
    auto it = inner.constFind(key);
    if (it == inner.constEnd())
        return 0;
    // Stored 1 and 2 both answer 1; every other stored value, 0 included, answers 2.
    return (it.value() == 1 || it.value() == 2) ? 1 : 2;
}
} // namespace

void FolderSelection::SetFolderState(const FolderStateKey& key, int state, int mode, const QString& spaceKey)
{
    QMutexLocker locker(&m_mutex_FolderState);
    if (mode == Visible)
        m_map_PersonalVisibleFolder.insert(key, state);
    else if (mode == Sync)
        m_map_Qmap_PersonalSyncFolder_FromSql[spaceKey].insert(key, state);
}

int FolderSelection::GetFolderStateByType(const QString& folderId, int scope, int mode, const QString& spaceKey)
{
    // The root has no lookup of its own for scopes 1 and 2 in sync mode: scope 1 has a fixed
    // answer and scope 2 reads the record of scope 3.
    if (folderId == QLatin1String("0") && mode == Sync) {
        if (scope == 1)
            return 2; // the root itself always shows partially checked
        if (scope == 2)
            scope = 3;
    }
    const FolderStateKey key(folderId, scope);
    QMutexLocker locker(&m_mutex_FolderState);
    if (mode == Sync) {
        // Asking for an unknown space creates an empty map for it, after which GetSyncFolderMap
        // answers true for that space.
        const QMap<FolderStateKey, int>& inner = m_map_Qmap_PersonalSyncFolder_FromSql[spaceKey];
        auto it = inner.constFind(key);
        return it == inner.constEnd() ? 0 : it.value() + 1;
    }
    if (mode == Visible) {
        qCDebug(lcStore) << "10.14 进入这里是不可能的";
        auto it = m_map_PersonalVisibleFolder.constFind(key);
        return it == m_map_PersonalVisibleFolder.constEnd() ? 0 : it.value() + 1;
    }
    return 0;
}

int FolderSelection::GetSyncFolderState(const QString& folderId, const QString& spaceKey)
{
    QMutexLocker locker(&m_mutex_FolderState);
    return selectionAnswer(m_map_Qmap_PersonalSyncFolder_FromSql[spaceKey], FolderStateKey(folderId, 1));
}

int FolderSelection::GetSyncFolderStateByScope(const QString& folderId, bool rootFiles, const QString& spaceKey)
{
    QMutexLocker locker(&m_mutex_FolderState);
    auto it = m_map_Qmap_PersonalSyncFolder_FromSql.constFind(spaceKey);
    if (it == m_map_Qmap_PersonalSyncFolder_FromSql.constEnd()) {
        qCWarning(lcStore) << "12.9  m_map_Qmap_PersonalSyncFolder_FromSql  不包含  group_num, 比较严重的错误";
        return 0;
    }
    // Scope 3 is read for root files and scope 2 otherwise; unlike GetSyncFolderState, this lookup
    // does not create the space.
    return selectionAnswer(it.value(), FolderStateKey(folderId, rootFiles ? 3 : 2));
}

// True means the space has a map, which may be empty; on false the caller's map is left unchanged.
bool FolderSelection::GetSyncFolderMap(const QString& spaceKey, QMap<FolderStateKey, int>& out)
{
    QMutexLocker locker(&m_mutex_FolderState);
    auto it = m_map_Qmap_PersonalSyncFolder_FromSql.constFind(spaceKey);
    if (it == m_map_Qmap_PersonalSyncFolder_FromSql.constEnd())
        return false;
    out = it.value();
    return true;
}

void FolderSelection::ClearVisibleFolderMap()
{
    QMutexLocker locker(&m_mutex_FolderState);
    m_map_PersonalVisibleFolder.clear();
}

void FolderSelection::ClearSyncFolderMap(const QString& spaceKey)
{
    QMutexLocker locker(&m_mutex_FolderState);
    auto it = m_map_Qmap_PersonalSyncFolder_FromSql.find(spaceKey);
    if (it == m_map_Qmap_PersonalSyncFolder_FromSql.end()) {
        qCWarning(lcStore) << "12.9 出现错误 m_map_Qmap_PersonalSyncFolder_FromSql 不包含 userGroup_Num: " << spaceKey;
        return;
    }
    // Empties the space but keeps its key, so later lookups still find the space.
    it->clear();
}

bool FolderSelection::IsFolderStateLoaded(int mode) const
{
    QMutexLocker locker(&m_mutex_FolderState);
    return mode == Visible ? m_b_VisibleLoaded : (mode == Sync ? m_b_SyncLoaded : false);
}

void FolderSelection::ReplaceStates(int mode, const QString& spaceKey, const QMap<FolderStateKey, int>& states,
                                    bool markLoaded)
{
    QMutexLocker locker(&m_mutex_FolderState);
    if (mode == Visible)
        m_map_PersonalVisibleFolder = states;
    else
        m_map_Qmap_PersonalSyncFolder_FromSql[spaceKey] = states;
    // Empty states still replace the map but leave the loaded flag as it was. The sync flag is
    // shared by all spaces, so loading one of them sets it.
    if (markLoaded && !states.isEmpty()) {
        if (mode == Visible)
            m_b_VisibleLoaded = true;
        else
            m_b_SyncLoaded = true;
    }
}

void FolderSelection::ClearAfterDelete(int mode)
{
    QMutexLocker locker(&m_mutex_FolderState);
    if (mode == Visible) {
        m_map_PersonalVisibleFolder.clear();
    } else {
        // Only space "0" is emptied; the maps of other spaces and the loaded flags stay. Using
        // find avoids creating the space when it is absent.
        auto it = m_map_Qmap_PersonalSyncFolder_FromSql.find(QStringLiteral("0"));
        if (it != m_map_Qmap_PersonalSyncFolder_FromSql.end())
            it->clear();
    }
}
