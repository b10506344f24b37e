/*
 * Keeps the table that ties a folder id to its path below the space's local folder, and builds
 * absolute local paths from it. Paths get the root marker on the way into the table and lose it on
 * the way out, so callers mostly handle relative paths. Single-row writes meet in replaceIdPath,
 * while a renamed or moved folder goes through the prefix rewrite, because rows hold full paths
 * and a new name touches the whole subtree. The local path methods look up the stored path first
 * and check it before joining it to the local folder. The methods share no state but the store
 * core.
 */
#include "sync/common/SyncFolderMap.h"

#include "core/ZelFileUtil.h"
#include "store/BestEffort.h"
#include "store/SafeName.h"
#include "store/SyncStoreRules.h"

namespace {

// The root folder's id. Lookups answer for the root from this constant, so they work even when the
// table holds no row for it.
const QString kRootId = QStringLiteral("0");

} // namespace

// Changes the row of this one folder. Rows of its subfolders keep their old paths, so a rename or
// move needs the prefix rewrite instead.
bool SyncFolderMap::Replace_TSync_Folder_IdPath_Map(const QString& folderId, const QString& path,
                                                        const QString& user, int group)
{
    return replaceIdPath(folderId, path, user, group, "警告, 更新插入个人_同步文件夹ID映射表_出错  10. 7 999", true);
}

// The hold spans the whole list. A failed pair does not stop the later ones, and no transaction is
// opened here: false means at least one pair was not written, while others may have been. An empty
// list gives true.
bool SyncFolderMap::Replace_TSync_Folder_IdPath_Map_List(const QList<QPair<QString, QString>>& pairs,
                                                             const QString& user, int group)
{
    const SyncStoreCore::DatabaseHold hold(m_core);
    bool ok = true;
    for (const auto& pair : pairs) {
        if (!replaceIdPath(pair.first, pair.second, user, group, "警告, 更新插入个人_同步文件夹ID映射表_出错 9.9  9654",
                           false))
            ok = false;
    }
    return ok;
}

bool SyncFolderMap::Update_TSync_Folder_IdPath_Map_PathPrefix(const QString& oldPath, const QString& newPath,
                                                                  const QString& user, int group)
{
    const QString oldStored = RootMarkedPath(oldPath);
    const QString newStored = RootMarkedPath(newPath);
    qCDebug(m_core.Log) << "9.27 update IdPath    ------";
    qCDebug(m_core.Log) << oldStored << "->" << newStored;
    qCDebug(m_core.Log) << "9.27 update IdPath    ------";
    // Equal paths leave before a transaction is begun, so an unchanged name costs no write.
    if (oldStored == newStored)
        return true;
    // The folder and everything below it, compared on "/" boundaries in
    // code (never with LIKE: names may hold "%", "_" and quotes), rewritten
    // in one transaction.
    std::optional<SqlTransaction> tx;
    if (!m_core.BeginUnlessInTransaction(tx)) {
        qCWarning(m_core.Log) << "提示  更新 TSync_Folder_IdPath_Map 失败 8.5   912.";
        return false;
    }
    // The rows are collected before the first update, so the table is not changed while it is
    // still being read. The substr test is just a coarse filter: with an old path ending in
    // "docs", a row ending in "docs2" is read as well, and RewritePathPrefix then turns it down.
    QList<QVariantList> rows;
    if (m_core.Read(QStringLiteral("SELECT id, path FROM TSync_Folder_IdPath_Map WHERE user_number = ? AND "
                            "group_number = ? AND substr(path, 1, length(?)) = ?"),
             { user, group, oldStored, oldStored }, rows)
        == SyncStoreCore::ReadFailed) {
        qCWarning(m_core.Log) << "提示  更新 TSync_Folder_IdPath_Map 失败 8.5   912.";
        return false;
    }
    for (const QVariantList& r : qAsConst(rows)) {
        QString rewritten;
        if (!RewritePathPrefix(r.value(1).toString(), oldStored, newStored, &rewritten))
            continue;
        if (!m_core.Write("提示  更新 TSync_Folder_IdPath_Map 失败 8.5   912.",
                   QStringLiteral("UPDATE TSync_Folder_IdPath_Map SET path = ? WHERE id = ?"),
                   { rewritten, r.value(0) }))
            return false; // the guard rolls back: all rows or none
    }
    // tx is empty when the caller already had a transaction open. The updates then belong to that
    // one, and its owner commits them.
    if (tx && !tx->commit()) {
        qCWarning(m_core.Log) << "提示  更新 TSync_Folder_IdPath_Map 失败 8.5   912.";
        return false;
    }
    return true;
}

// Takes the old path from the map itself, so it must run while the folder's row still holds the
// path from before the move. Both lookups are made before either result is judged, so that the log
// names each missing folder. If one is missing, the map stays as it is.
void SyncFolderMap::Update_TSync_Folder_IdPath_Map_MovedFolder(const QString& folderId,
                                                                   const QString& newParentId, const QString& newName,
                                                                   const QString& user, int group)
{
    QString oldPath;
    QString parentPath;
    const bool oldFound = Select_TSync_Folder_IdPath_Map_path_By_folder_id(oldPath, folderId, user, group);
    const bool parentFound = Select_TSync_Folder_IdPath_Map_path_By_folder_id(parentPath, newParentId, user, group);
    if (!oldFound) {
        qCDebug(m_core.Log) << "10.11 查找原文件夹目录出错  963";
        if (!parentFound)
            qCDebug(m_core.Log) << "10.11 查找 目标文件夹 目录出错 12347";
        return;
    }
    if (!parentFound) {
        qCDebug(m_core.Log) << "10.11 查找 目标文件夹 目录出错 12347";
        return;
    }
    QString newPath = parentPath + QLatin1Char('/') + newName;
    // A run of slashes shrinks by about half in each pass, so two passes bring up to four down to
    // one: "////" becomes "//", then "/". Under the root the parent path is empty and the result
    // is "/" plus the name.
    newPath.replace(QStringLiteral("//"), QStringLiteral("/"));
    newPath.replace(QStringLiteral("//"), QStringLiteral("/"));
    // This method reports nothing: a failure counts as a failed statement of
    // the thread, which rolls back an enclosing checked transaction.
    bestEffort(Update_TSync_Folder_IdPath_Map_PathPrefix(oldPath, newPath, user, group));
}

// Gives a folder's row a new id and leaves its path alone. Subfolder rows need no change, as they
// hold a full path and no parent id.
bool SyncFolderMap::Update_TSync_Folder_IdPath_Map_folder_id(const QString& newFolderId,
                                                                 const QString& oldFolderId, const QString& user,
                                                                 int group)
{
    return m_core.UpdateRow("提示  更新 TSync_Folder_IdPath_Map folder_id 失败 8.17 ", "TSync_Folder_IdPath_Map", "folder_id",
                     { QStringLiteral("folder_id") }, { newFolderId }, oldFolderId, user, group);
}

// Matches by id, so the rows of subfolders stay; a caller removing a whole tree has to delete each
// folder's row.
bool SyncFolderMap::Delete_TSync_Folder_IdPath_Map_By_folder_id(const QString& folderId, const QString& user,
                                                                    int group)
{
    return m_core.DeleteRows("提示  删除  TSyncFolders  根据 folder_id 出错 8.5  15485", "TSync_Folder_IdPath_Map",
                      "folder_id", folderId, user, group);
}

// The path is compared as given, without conversion, so it must be in the stored form with the
// root marker. On false, folderId keeps its former value.
bool SyncFolderMap::Select_TSync_Folder_IdPath_Map_folder_id_By_path(QString& folderId, const QString& path,
                                                                         const QString& user, int group)
{
    if (path == QLatin1String(":")) {
        folderId = kRootId;
        return true;
    }
    QVariantList r;
    if (!m_core.ReadLast(QStringLiteral("SELECT folder_id FROM TSync_Folder_IdPath_Map WHERE user_number = ? AND "
                                 "group_number = ? AND path = ? ORDER BY id"),
                  { user, group, path }, r, "提示8.4 "))
        return false;
    folderId = r.value(0).toString();
    return true;
}

// The root succeeds with an empty path, so an empty result is not a failure: callers must go by
// the return value.
bool SyncFolderMap::Select_TSync_Folder_IdPath_Map_path_By_folder_id(QString& path, const QString& folderId,
                                                                         const QString& user, int group)
{
    if (folderId == kRootId) {
        path.clear();
        return true;
    }
    QVariantList r;
    if (!m_core.ReadLast(QStringLiteral("SELECT path FROM TSync_Folder_IdPath_Map WHERE user_number = ? AND "
                                 "group_number = ? AND folder_id = ? ORDER BY id"),
                  { user, group, folderId }, r, "提示8.24  出现错误, 出现超过两个pid ")) {
        qCDebug(m_core.Log) << "错误提示2.9   未在 TSync_Folder_IdPath_Map 中根据 folderId 找到路径:" << folderId;
        return false;
    }
    path = RelativeFromStored(r.value(0).toString());
    return true;
}

bool SyncFolderMap::Get_Folder_LocalPath(QString& localPath, const QString& folderId, const QString& user,
                                             int group)
{
    QString relative;
    if (!Select_TSync_Folder_IdPath_Map_path_By_folder_id(relative, folderId, user, group))
        return false;
    if (!IsSafeRelativePath(relative)) {
        qCWarning(m_core.Log) << "文件夹路径不在同步目录内, 不使用:" << folderId;
        return false;
    }
    localPath = m_core.AbsoluteLocal(relative);
    return true;
}

bool SyncFolderMap::Get_File_LocalPath(QString& localPath, const QString& parentId, const QString& fileName,
                                           const QString& user, int group)
{
    QString relative;
    if (!Select_TSync_Folder_IdPath_Map_path_By_folder_id(relative, parentId, user, group))
        return false;
    // The folder path and the file name are checked separately, because the name comes from the
    // caller and not from the map. It has to be a single path component, or the joined path could
    // leave the folder just checked.
    if (!IsSafeRelativePath(relative) || !SafeName::isSafeComponent(fileName)) {
        qCWarning(m_core.Log) << "文件路径不在同步目录内, 不使用:" << parentId;
        return false;
    }
    localPath = m_core.AbsoluteLocal(relative + QLatin1Char('/') + fileName);
    return true;
}

// Adds to the given map without clearing it. If an id occurs in several rows, the one with the
// highest row id wins, since insert replaces the earlier value.
bool SyncFolderMap::Load_TSync_Folder_IdPath_Map(QMap<QString, QString>& out, const QString& user, int group)
{
    return m_core.Runner().QueryEachRow(QStringLiteral("SELECT folder_id, path FROM TSync_Folder_IdPath_Map WHERE "
                                                "user_number = ? AND group_number = ? ORDER BY id"),
                                 [&out](const QVariantList& r) {
                                     out.insert(r.value(0).toString(), RelativeFromStored(r.value(1).toString()));
                                 },
                                 { user, group });
}

bool SyncFolderMap::Load_TSync_Folder_IdPath_Map_TwoWay(QMap<QString, QString>& idToPath,
                                                            QMap<QString, QStringList>& pathToIds,
                                                            const QString& user, int group)
{
    QList<QVariantList> rows;
    m_core.Read(QStringLiteral("SELECT folder_id, path FROM TSync_Folder_IdPath_Map WHERE user_number = ? AND "
                        "group_number = ? ORDER BY id"),
         { user, group }, rows);
    for (const QVariantList& r : qAsConst(rows)) {
        const QString id = r.value(0).toString();
        const QString path = RelativeFromStored(r.value(1).toString());
        idToPath.insert(id, path);
        // Several ids can share a path, and all are kept in row order: ids 5 and 7 stored for the
        // same path give the list 5, 7.
        pathToIds[path].append(id);
    }
    return true;
}

bool SyncFolderMap::replaceIdPath(const QString& folderId, const QString& path, const QString& user, int group,
                                      const char* failLine, bool logBefore) const
{
    const QString stored = StoredFolderPath(path);
    if (logBefore) {
        qCDebug(m_core.Log) << "-----TSync_Folder_IdPath_Map REPLACE2-----";
        qCDebug(m_core.Log) << folderId;
        qCDebug(m_core.Log) << stored;
        qCDebug(m_core.Log) << "-----TSync_Folder_IdPath_Map REPLACE2-----";
    } else {
        qCDebug(m_core.Log) << "--------";
    }
    // The subquery finds the row id already used for this folder, so that the row is replaced
    // instead of a second one being added. If the folder's row has id 12, the new path is written
    // under id 12 again. For an unknown folder the subquery yields NULL.
    const QString sql = QStringLiteral(
        "REPLACE INTO TSync_Folder_IdPath_Map (id, user_number, group_number, folder_id, path) VALUES ("
        "(SELECT id FROM TSync_Folder_IdPath_Map WHERE user_number = ? AND group_number = ? AND folder_id = ? "
        "ORDER BY id LIMIT 1), ?, ?, ?, ?)");
    // User, group and folder id are bound twice: first for the subquery, then for the new row's
    // columns, with the path last.
    return m_core.Write(failLine, sql, { user, group, folderId, user, group, folderId, stored });
}

// The parent is given by its path and not its id, so nothing is looked up and the parent needs no
// row of its own. "/a" and "b" are passed on as "/a/b".
bool SyncFolderMap::Replace_TSync_Folder_IdPath_Map_ByName(const QString& parentPath, const QString& name,
                                                           const QString& folderId, const QString& user, int group)
{
    qCDebug(m_core.Log) << "-----TSync_Folder_IdPath_Map REPLACE-----";
    // Stored in the same form as every other row, so that the lookups by
    // path find it.
    return Replace_TSync_Folder_IdPath_Map(folderId, parentPath + QLatin1Char('/') + name, user, group);
}
