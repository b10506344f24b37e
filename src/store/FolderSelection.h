#pragma once
// The folder choosers' tick states in memory: the personal visible-state map
// and the sync-state maps by space key ("0" the personal space), with the
// "loaded" flags of both. One mutex guards every member for one operation at
// a time; it is never held while a statement runs. MyDatabase fronts it
// under the same method names and keeps the statements.

#include <QMap>
#include <QMutex>
#include <QString>

// A tree item of the folder choosers: folder id and scope (1 the folder,
// 2 the files directly inside it, 3 the files directly inside the root).
struct FolderStateKey
{
    QString m_strFolderId;
    int m_nScope = 0;

    FolderStateKey() = default;
    FolderStateKey(const QString& id, int scope) : m_strFolderId(id), m_nScope(scope) {}
    bool operator<(const FolderStateKey& o) const
    {
        if (m_strFolderId != o.m_strFolderId)
            return m_strFolderId < o.m_strFolderId;
        return m_nScope < o.m_nScope;
    }
    bool operator==(const FolderStateKey& o) const
    {
        return m_strFolderId == o.m_strFolderId && m_nScope == o.m_nScope;
    }
};

class FolderSelection
{
public:
    // 0 the visible-state map, 1 the sync-state maps (MyDatabase's modes).
    enum Mode { Visible = 0, Sync = 1 };

    void SetFolderState(const FolderStateKey& key, int state, int mode, const QString& spaceKey);
    int GetFolderStateByType(const QString& folderId, int scope, int mode, const QString& spaceKey);
    int GetSyncFolderState(const QString& folderId, const QString& spaceKey);
    int GetSyncFolderStateByScope(const QString& folderId, bool rootFiles, const QString& spaceKey);
    [[nodiscard]] bool GetSyncFolderMap(const QString& spaceKey, QMap<FolderStateKey, int>& out);
    void ClearVisibleFolderMap();
    void ClearSyncFolderMap(const QString& spaceKey);
    bool IsFolderStateLoaded(int mode) const;

    // Replaces the states of `mode` (the sync map of spaceKey) with `states`;
    // with markLoaded a non-empty replacement also marks the mode loaded.
    void ReplaceStates(int mode, const QString& spaceKey, const QMap<FolderStateKey, int>& states, bool markLoaded);
    // After the stored states of `mode` were deleted: empties the visible
    // map, or the personal sync map when there is one.
    void ClearAfterDelete(int mode);

private:
    mutable QMutex m_mutex_FolderState;
    QMap<FolderStateKey, int> m_map_PersonalVisibleFolder;
    QMap<QString, QMap<FolderStateKey, int>> m_map_Qmap_PersonalSyncFolder_FromSql;
    bool m_b_VisibleLoaded = false;
    bool m_b_SyncLoaded = false;
};
