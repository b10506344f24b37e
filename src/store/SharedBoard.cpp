/*
 * Keeps state in memory for callers on different threads: sets of paths, recorded deleted folders,
 * per-space folder paths, flags, folder states and download tasks, and one delete job state. Each
 * method takes the same m_mutex for its access to the members, and results are handed out as
 * copies, so no caller holds a reference into the containers. The lock covers a single call only:
 * a Has followed by an Add, or a Get followed by a Set, is two separate steps between which
 * another thread may write.
 */
#include "store/SharedBoard.h"

void SharedBoard::AddLocalFolderPath(const QString& relPath)
{
    QMutexLocker locker(&m_mutex);
    m_set_LocalFolders.insert(relPath);
}

void SharedBoard::AddLocalFilePath(const QString& relPath)
{
    QMutexLocker locker(&m_mutex);
    m_set_LocalFiles.insert(relPath);
}

bool SharedBoard::HasLocalFolderPath(const QString& relPath)
{
    QMutexLocker locker(&m_mutex);
    return m_set_LocalFolders.contains(relPath);
}

bool SharedBoard::HasLocalFilePath(const QString& relPath)
{
    QMutexLocker locker(&m_mutex);
    return m_set_LocalFiles.contains(relPath);
}

// Both sets are emptied under one lock, so no other caller sees the folders cleared while the
// files remain.
void SharedBoard::ClearLocalPathSets()
{
    QMutexLocker locker(&m_mutex);
    m_set_LocalFolders.clear();
    m_set_LocalFiles.clear();
}

void SharedBoard::AddOtherPath(const QString& path)
{
    QMutexLocker locker(&m_mutex);
    m_set_OtherPaths.insert(path);
}

bool SharedBoard::HasOtherPath(const QString& path)
{
    QMutexLocker locker(&m_mutex);
    return m_set_OtherPaths.contains(path);
}

void SharedBoard::ClearOtherPaths()
{
    QMutexLocker locker(&m_mutex);
    m_set_OtherPaths.clear();
}

void SharedBoard::AddDeletedDir(const QString& path)
{
    // A folder at or below the new one is already recorded: nothing to add.
    // Paths are compared on "/" boundaries ("/a/bc" is not below "/a/b").
    const QString prefix = path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
    QMutexLocker locker(&m_mutex);
    // With "/a/b/c" recorded, adding "/a/b" gives the prefix "/a/b/" and returns here. The reverse
    // is not filtered: with "/a/b" recorded, "/a/b/c" is still added.
    for (auto it = m_map_DeletedDirs.constBegin(); it != m_map_DeletedDirs.constEnd(); ++it) {
        const QString& recorded = it.key().path();
        if (recorded == path || recorded.startsWith(prefix))
            return;
    }
    m_map_DeletedDirs.insert(PathDepthKey(path), 1);
}

// The caller gets a snapshot; a later ClearDeletedDirs() does not change it.
QMap<PathDepthKey, int> SharedBoard::GetDeletedDirs()
{
    QMutexLocker locker(&m_mutex);
    return m_map_DeletedDirs;
}

void SharedBoard::ClearDeletedDirs()
{
    QMutexLocker locker(&m_mutex);
    m_map_DeletedDirs.clear();
}

void SharedBoard::SetGroupFolderPath(const QString& spaceKey, const QString& folder)
{
    // An empty folder is ignored, so a path stored earlier for the key stays.
    if (folder.isEmpty())
        return;
    QMutexLocker locker(&m_mutex);
    m_map_GroupFolderPath.insert(spaceKey, folder);
}

bool SharedBoard::GetGroupFolderPath(const QString& spaceKey, QString& folder)
{
    QMutexLocker locker(&m_mutex);
    auto it = m_map_GroupFolderPath.constFind(spaceKey);
    // On a miss, folder keeps whatever value the caller gave it.
    if (it == m_map_GroupFolderPath.constEnd())
        return false;
    folder = it.value();
    return true;
}

void SharedBoard::SetFileInDownLoad(const QString& spaceKey, bool value)
{
    QMutexLocker locker(&m_mutex);
    m_map_IsFileInDownLoad_ReselectSync.insert(spaceKey, value);
}

bool SharedBoard::IsFileInDownLoad(const QString& spaceKey)
{
    QMutexLocker locker(&m_mutex);
    // A key that was never set reads as false, and value() adds no entry for it.
    return m_map_IsFileInDownLoad_ReselectSync.value(spaceKey, false);
}

bool SharedBoard::IsAnyFileInDownLoad()
{
    QMutexLocker locker(&m_mutex);
    // Keys set to false stay in the map, so the values have to be looked at; a non-empty map does
    // not mean that a download runs.
    for (bool running : qAsConst(m_map_IsFileInDownLoad_ReselectSync)) {
        if (running)
            return true;
    }
    return false;
}

void SharedBoard::SetGroupFolderStates(const QString& spaceKey, const QList<FolderStateEntry>& list)
{
    QMutexLocker locker(&m_mutex);
    m_map_GroupFolderStates.insert(spaceKey, list);
}

QList<FolderStateEntry> SharedBoard::GetGroupFolderStates(const QString& spaceKey)
{
    QMutexLocker locker(&m_mutex);
    // An unknown key gives an empty list, the same as a stored empty one.
    return m_map_GroupFolderStates.value(spaceKey);
}

void SharedBoard::AddGroupDownTask(const QString& spaceKey, const DownloadFileInfo& task)
{
    QMutexLocker locker(&m_mutex);
    // operator[] creates the inner map with the first task of a space; a task with the same number
    // replaces the earlier one.
    m_map_GroupDownTasks[spaceKey].insert(task.m_nTaskNum, task);
}

bool SharedBoard::GetGroupDownTask(const QString& spaceKey, int taskNum, DownloadFileInfo& task)
{
    QMutexLocker locker(&m_mutex);
    auto it = m_map_GroupDownTasks.constFind(spaceKey);
    if (it == m_map_GroupDownTasks.constEnd())
        return false;
    auto t = it->constFind(taskNum);
    if (t == it->constEnd())
        return false;
    task = t.value();
    return true;
}

bool SharedBoard::RemoveGroupDownTask(const QString& spaceKey, int taskNum)
{
    QMutexLocker locker(&m_mutex);
    auto it = m_map_GroupDownTasks.find(spaceKey);
    if (it == m_map_GroupDownTasks.end())
        return false;
    // True only if the task was there. The inner map stays even when its last task is removed.
    return it->remove(taskNum) > 0;
}

DeleteJobState SharedBoard::GetDeleteJobState()
{
    QMutexLocker locker(&m_mutex);
    return m_delete_JobState;
}

void SharedBoard::SetDeleteJobState(const DeleteJobState& state)
{
    QMutexLocker locker(&m_mutex);
    m_delete_JobState = state;
}
