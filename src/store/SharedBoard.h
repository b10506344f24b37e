#pragma once
// The cross-thread blackboard: small pieces of run-time state the GUI
// thread, the sync engines, the background file jobs and the watchers leave
// for one another (local path sets of the last scan, deleted folders, group
// folders, download flags and tasks, confirmed group choices, the file job's
// working state). One mutex guards every member for one operation at a time;
// it is never held while a statement runs. MyDatabase fronts it under the
// same method names.

#include "core/DownloadFileInfo.h"
#include "core/PathDepthKey.h"

#include <QList>
#include <QMap>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QVariant>

// One item of a confirmed group choice (folder id, scope, check state).
struct FolderStateEntry
{
    QString m_strFolderId;
    int m_nScope = 0;
    int m_nState = 0;
};

// Working state of the background file job's delete pass (its own use only).
struct DeleteJobState
{
    QVariantList m_list;
    QVariantMap m_map;
    QString m_strText1;
    QString m_strText2;
    int m_nValue = 0;
};

class SharedBoard
{
public:
    void AddLocalFolderPath(const QString& relPath);
    void AddLocalFilePath(const QString& relPath);
    bool HasLocalFolderPath(const QString& relPath);
    bool HasLocalFilePath(const QString& relPath);
    void ClearLocalPathSets();
    void AddOtherPath(const QString& path);
    bool HasOtherPath(const QString& path);
    void ClearOtherPaths();
    void AddDeletedDir(const QString& path);
    QMap<PathDepthKey, int> GetDeletedDirs();
    void ClearDeletedDirs();
    void SetGroupFolderPath(const QString& spaceKey, const QString& folder);
    [[nodiscard]] bool GetGroupFolderPath(const QString& spaceKey, QString& folder);
    void SetFileInDownLoad(const QString& spaceKey, bool value);
    bool IsFileInDownLoad(const QString& spaceKey);
    // Whether the mark is set for any space.
    bool IsAnyFileInDownLoad();
    void SetGroupFolderStates(const QString& spaceKey, const QList<FolderStateEntry>& list);
    QList<FolderStateEntry> GetGroupFolderStates(const QString& spaceKey);
    void AddGroupDownTask(const QString& spaceKey, const DownloadFileInfo& task);
    [[nodiscard]] bool GetGroupDownTask(const QString& spaceKey, int taskNum, DownloadFileInfo& task);
    [[nodiscard]] bool RemoveGroupDownTask(const QString& spaceKey, int taskNum);
    DeleteJobState GetDeleteJobState();
    void SetDeleteJobState(const DeleteJobState& state);

private:
    QMutex m_mutex;
    QSet<QString> m_set_LocalFolders;
    QSet<QString> m_set_LocalFiles;
    QSet<QString> m_set_OtherPaths;
    QMap<PathDepthKey, int> m_map_DeletedDirs;
    QMap<QString, QString> m_map_GroupFolderPath;
    QMap<QString, bool> m_map_IsFileInDownLoad_ReselectSync;
    QMap<QString, QList<FolderStateEntry>> m_map_GroupFolderStates;
    QMap<QString, QMap<int, DownloadFileInfo>> m_map_GroupDownTasks;
    DeleteJobState m_delete_JobState;
};
