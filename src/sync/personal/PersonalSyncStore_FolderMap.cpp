// Folder id-path map (TSync_Folder_IdPath_Map), local paths, and the row
// lookups the passes use beside it.

#include "sync/personal/PersonalSyncStore.h"

#include "core/ZelFileUtil.h"
#include "store/SafeName.h"
#include "store/SyncStoreRules.h"

namespace {

// Keeps the map from folder id to path and builds local paths from it. Paths are stored with a
// root mark, which is put on before writing and taken off when a path is read by id. The root
// folder is answered in code under this id, with an empty path. Since each row holds a full path,
// a move or rename rewrites the folder's row and the rows below it. Get_Folder_LocalPath and
// Get_File_LocalPath check what the map gives before joining it to the sync root. The remaining
// lookups find file and folder records by id or by name.
const QString kRootId = QStringLiteral("0");

} // namespace

// ---- writes -------------------------------------------------------------------------

bool PersonalSyncStore::replaceIdPath(const QString& folderId, const QString& path, const QString& user, int group,
                                      const char* failLine, bool logBefore) const
{
    const QString stored = StoredFolderPath(path);
    if (logBefore) {
        qCDebug(lcPersonalStore) << "-----TSync_Folder_IdPath_Map REPLACE2-----";
        qCDebug(lcPersonalStore) << folderId;
        qCDebug(lcPersonalStore) << stored;
        qCDebug(lcPersonalStore) << "-----TSync_Folder_IdPath_Map REPLACE2-----";
    } else {
        qCDebug(lcPersonalStore) << "--------";
    }
    // The inner SELECT finds the row the folder already has, so REPLACE overwrites it under the
    // same id. If the folder has row 12, row 12 gets the new path; if it has none, the id is NULL
    // and a new row is added. User, group and folder are therefore bound twice.
    const QString sql = QStringLiteral(
        "REPLACE INTO TSync_Folder_IdPath_Map (id, user_number, group_number, folder_id, path) VALUES ("
        "(SELECT id FROM TSync_Folder_IdPath_Map WHERE user_number = ? AND group_number = ? AND folder_id = ? "
        "ORDER BY id LIMIT 1), ?, ?, ?, ?)");
    return write(failLine, sql, { user, group, folderId, user, group, folderId, stored });
}

bool PersonalSyncStore::Replace_TSync_Folder_IdPath_Map(const QString& folderId, const QString& path,
                                                        const QString& user, int group)
{
    return replaceIdPath(folderId, path, user, group, "警告, 更新插入个人_同步文件夹ID映射表_出错  10. 7 999", true);
}

bool PersonalSyncStore::Replace_TSync_Folder_IdPath_Map_List(const QList<QPair<QString, QString>>& pairs,
                                                             const QString& user, int group)
{
    // Holds the database lock over the whole list, so no other thread's statements come between
    // the pairs. It is not a transaction: pairs already written stay when a later one fails.
    SqlRunner::Lock lock;
    bool ok = true;
    for (const auto& pair : pairs) {
        // A failed pair does not end the loop. The others are still written, and the result is
        // false if at least one failed.
        if (!replaceIdPath(pair.first, pair.second, user, group, "警告, 更新插入个人_同步文件夹ID映射表_出错 9.9  9654",
                           false))
            ok = false;
    }
    return ok;
}

bool PersonalSyncStore::Update_TSync_Folder_IdPath_Map_PathPrefix(const QString& oldPath, const QString& newPath,
                                                                  const QString& user, int group)
{
    // Both paths get the root mark first, because the rows are compared in their stored form.
    const QString oldStored = RootMarkedPath(oldPath);
    const QString newStored = RootMarkedPath(newPath);
    qCDebug(lcPersonalStore) << "9.27 update IdPath    ------";
    qCDebug(lcPersonalStore) << oldStored << "->" << newStored;
    qCDebug(lcPersonalStore) << "9.27 update IdPath    ------";
    if (oldStored == newStored)
        return true;
    // The folder and everything below it, compared on "/" boundaries in
    // code (never with LIKE: names may hold "%", "_" and quotes), rewritten
    // in one transaction.
    std::optional<SqlTransaction> tx;
    if (!beginUnlessInTransaction(tx)) {
        qCWarning(lcPersonalStore) << "提示  更新 TSync_Folder_IdPath_Map 失败 8.5   912.";
        return false;
    }
    QList<QVariantList> rows;
    // This only narrows the choice: a search for "/docs" also finds "/docs2", which begins with
    // the same characters. RewritePathPrefix below makes the final decision.
    if (read(QStringLiteral("SELECT id, path FROM TSync_Folder_IdPath_Map WHERE user_number = ? AND "
                            "group_number = ? AND substr(path, 1, length(?)) = ?"),
             { user, group, oldStored, oldStored }, rows)
        == ReadFailed) {
        qCWarning(lcPersonalStore) << "提示  更新 TSync_Folder_IdPath_Map 失败 8.5   912.";
        return false;
    }
    for (const QVariantList& r : qAsConst(rows)) {
        QString rewritten;
        // For a rename of "/docs" to "/work", "/docs" and "/docs/a" become "/work" and "/work/a".
        // "/docs2/a" does not continue at a "/" and is skipped, which is no failure.
        if (!RewritePathPrefix(r.value(1).toString(), oldStored, newStored, &rewritten))
            continue;
        if (!write("提示  更新 TSync_Folder_IdPath_Map 失败 8.5   912.",
                   QStringLiteral("UPDATE TSync_Folder_IdPath_Map SET path = ? WHERE id = ?"),
                   { rewritten, r.value(0) }))
            return false; // the guard rolls back: all rows or none
    }
    // Commits only a transaction begun here. Inside the caller's own, true means that the updates
    // ran, and they last only if the caller commits.
    if (tx && !tx->commit()) {
        qCWarning(lcPersonalStore) << "提示  更新 TSync_Folder_IdPath_Map 失败 8.5   912.";
        return false;
    }
    return true;
}

void PersonalSyncStore::Update_TSync_Folder_IdPath_Map_MovedFolder(const QString& folderId,
                                                                   const QString& newParentId, const QString& newName,
                                                                   const QString& user, int group)
{
    QString oldPath;
    QString parentPath;
    // Both paths come from the map as it stands, so this has to run while the folder's row still
    // holds its old path. If either one is missing, the map is left unchanged.
    const bool oldFound = Select_TSync_Folder_IdPath_Map_path_By_folder_id(oldPath, folderId, user, group);
    const bool parentFound = Select_TSync_Folder_IdPath_Map_path_By_folder_id(parentPath, newParentId, user, group);
    if (!oldFound) {
        qCDebug(lcPersonalStore) << "10.11 查找原文件夹目录出错  963";
        if (!parentFound)
            qCDebug(lcPersonalStore) << "10.11 查找 目标文件夹 目录出错 12347";
        return;
    }
    if (!parentFound) {
        qCDebug(lcPersonalStore) << "10.11 查找 目标文件夹 目录出错 12347";
        return;
    }
    // The root's path is empty, so "Pics" moved there becomes "/Pics"; moved below "/A" it becomes
    // "/A/Pics".
    QString newPath = parentPath + QLatin1Char('/') + newName;
    // One pass turns "///" into "//", since it does not look again at what it has just replaced.
    // The second pass brings that down to "/", and together they cover runs of up to four slashes.
    newPath.replace(QStringLiteral("//"), QStringLiteral("/"));
    newPath.replace(QStringLiteral("//"), QStringLiteral("/"));
    // This method reports nothing: a failure counts as a failed statement of
    // the thread, which rolls back an enclosing checked transaction.
    bestEffort(Update_TSync_Folder_IdPath_Map_PathPrefix(oldPath, newPath, user, group));
}

// Only the id changes. The rows of subfolders hold paths and no parent id, so they stay correct
// without an update.
bool PersonalSyncStore::Update_TSync_Folder_IdPath_Map_folder_id(const QString& newFolderId,
                                                                 const QString& oldFolderId, const QString& user,
                                                                 int group)
{
    return updateRow("提示  更新 TSync_Folder_IdPath_Map folder_id 失败 8.17 ", "TSync_Folder_IdPath_Map", "folder_id",
                     { QStringLiteral("folder_id") }, { newFolderId }, oldFolderId, user, group);
}

// Deletes by id alone: rows of folders below this one stay and have to be deleted by their own
// ids.
bool PersonalSyncStore::Delete_TSync_Folder_IdPath_Map_By_folder_id(const QString& folderId, const QString& user,
                                                                    int group)
{
    return deleteRows("提示  删除  TSyncFolders  根据 folder_id 出错 8.5  15485", "TSync_Folder_IdPath_Map",
                      "folder_id", folderId, user, group);
}

// ---- lookups and local paths --------------------------------------------------------------

bool PersonalSyncStore::Select_TSync_Folder_IdPath_Map_folder_id_By_path(QString& folderId, const QString& path,
                                                                         const QString& user, int group)
{
    // A lone ":" is the stored form of the root and is answered without a query. Other paths are
    // compared exactly as given, so the caller has to pass the stored form here, not the relative
    // one the other lookup returns.
    if (path == QLatin1String(":")) {
        folderId = kRootId;
        return true;
    }
    QVariantList r;
    if (!readLast(QStringLiteral("SELECT folder_id FROM TSync_Folder_IdPath_Map WHERE user_number = ? AND "
                                 "group_number = ? AND path = ? ORDER BY id"),
                  { user, group, path }, r, "提示8.4 "))
        return false;
    folderId = r.value(0).toString();
    return true;
}

bool PersonalSyncStore::Select_TSync_Folder_IdPath_Map_path_By_folder_id(QString& path, const QString& folderId,
                                                                         const QString& user, int group)
{
    // The root succeeds with an empty path, so callers can append "/" and a name to it like to any
    // other folder's path.
    if (folderId == kRootId) {
        path.clear();
        return true;
    }
    QVariantList r;
    if (!readLast(QStringLiteral("SELECT path FROM TSync_Folder_IdPath_Map WHERE user_number = ? AND "
                                 "group_number = ? AND folder_id = ? ORDER BY id"),
                  { user, group, folderId }, r, "提示8.24  出现错误, 出现超过两个pid ")) {
        qCDebug(lcPersonalStore) << "错误提示2.9   未在 TSync_Folder_IdPath_Map 中根据 folderId 找到路径:" << folderId;
        return false;
    }
    // Callers get the path without its root mark. When no row is found, path keeps its earlier
    // content, so the return value has to be checked.
    path = RelativeFromStored(r.value(0).toString());
    return true;
}

bool PersonalSyncStore::Get_Folder_LocalPath(QString& localPath, const QString& folderId, const QString& user,
                                             int group)
{
    QString relative;
    if (!Select_TSync_Folder_IdPath_Map_path_By_folder_id(relative, folderId, user, group))
        return false;
    // A path from the map is checked before it is joined to the sync root; one that would lead out
    // of the root gives false and leaves localPath as it was.
    if (!IsSafeRelativePath(relative)) {
        qCWarning(lcPersonalStore) << "文件夹路径不在同步目录内, 不使用:" << folderId;
        return false;
    }
    localPath = absoluteLocal(relative);
    return true;
}

bool PersonalSyncStore::Get_File_LocalPath(QString& localPath, const QString& parentId, const QString& fileName,
                                           const QString& user, int group)
{
    QString relative;
    if (!Select_TSync_Folder_IdPath_Map_path_By_folder_id(relative, parentId, user, group))
        return false;
    // The name needs a check of its own, because the folder's path can be fine while the name
    // holds a separator or steps up a level.
    if (!IsSafeRelativePath(relative) || !SafeName::isSafeComponent(fileName)) {
        qCWarning(lcPersonalStore) << "文件路径不在同步目录内, 不使用:" << parentId;
        return false;
    }
    // For a file "a.txt" in the root, relative is empty and "/a.txt" is joined to the sync root.
    // Nothing here looks at the disk, so the file need not exist.
    localPath = absoluteLocal(relative + QLatin1Char('/') + fileName);
    return true;
}

void PersonalSyncStore::EnsureSyncDir(const QString& path)
{
    // This has to come first: every string starts with an empty one, so without a root each path
    // would count as absolute below.
    if (m_strSyncRoot.isEmpty()) {
        qCWarning(lcPersonalStore) << "同步目录未设置, 不创建文件夹";
        return;
    }
    const bool absolute = path.startsWith(m_strSyncRoot, Qt::CaseSensitive);
    // Accepts a full path or one relative to the root. With the root "D:/Sync", "D:/Sync/a" leaves
    // "/a" and passes on, while "D:/Sync2/a" leaves "2/a", which has no leading "/" and is refused
    // as a neighbour of the root.
    const QString relative = absolute ? path.mid(m_strSyncRoot.size()) : path;
    // Nothing outside the sync root is ever created.
    if ((absolute && !relative.isEmpty() && !relative.startsWith(QLatin1Char('/')))
        || !IsSafeRelativePath(relative)) {
        qCWarning(lcPersonalStore) << "文件夹路径不在同步目录内, 不创建:" << path;
        return;
    }
    Make_Dir_Path(absolute ? path : absoluteLocal(path));
}

bool PersonalSyncStore::Load_TSync_Folder_IdPath_Map(QMap<QString, QString>& out, const QString& user, int group)
{
    return m_runner.QueryEachRow(QStringLiteral("SELECT folder_id, path FROM TSync_Folder_IdPath_Map WHERE "
                                                "user_number = ? AND group_number = ? ORDER BY id"),
                                 [&out](const QVariantList& r) {
                                     // insert() replaces an earlier entry, so if an id has two
                                     // rows the one with the higher row id counts. The map is not
                                     // cleared first, and entries the caller already had remain.
                                     out.insert(r.value(0).toString(), RelativeFromStored(r.value(1).toString()));
                                 },
                                 { user, group });
}

bool PersonalSyncStore::Load_TSync_Folder_IdPath_Map_TwoWay(QMap<QString, QString>& idToPath,
                                                            QMap<QString, QStringList>& pathToIds,
                                                            const QString& user, int group)
{
    QList<QVariantList> rows;
    read(QStringLiteral("SELECT folder_id, path FROM TSync_Folder_IdPath_Map WHERE user_number = ? AND "
                        "group_number = ? ORDER BY id"),
         { user, group }, rows);
    for (const QVariantList& r : qAsConst(rows)) {
        const QString id = r.value(0).toString();
        const QString path = RelativeFromStored(r.value(1).toString());
        idToPath.insert(id, path);
        // Several ids can share one path, and all of them are kept in row order. In idToPath an id
        // has just one path, the last one read.
        pathToIds[path].append(id);
    }
    return true;
}

// ---- rows by id or by name ---------------------------------------------------------------

bool PersonalSyncStore::Select_TSyncFolders_Row(SyncFolder_Info& row, const QString& folderId, const QString& user,
                                                int group)
{
    // The root is answered as present on both sides without a query. Only the two status fields
    // are set; names and parent ids keep what the caller had in row.
    if (folderId == kRootId) {
        row.c_status = 1;
        row.s_status = 1;
        return true;
    }
    QVariantList r;
    if (!readLast(QStringLiteral("SELECT c_name, c_pid, c_status, s_name, s_pid, s_status FROM TSyncFolders WHERE "
                                 "user_number = ? AND group_number = ? AND folder_id = ? ORDER BY id"),
                  { user, group, folderId }, r, "提示8.5 ", nullptr, "提示8.5 "))
        return false;
    row.c_name = r.value(0).toString();
    row.c_pid = r.value(1).toString();
    row.c_status = r.value(2).toInt();
    row.s_name = r.value(3).toString();
    row.s_pid = r.value(4).toString();
    row.s_status = r.value(5).toInt();
    return true;
}

// Does not look at c_status, so the record of a deleted file can be the answer. Callers that need
// a file in a certain state use the variants that take c_status.
bool PersonalSyncStore::Select_TSyncFiles_file_id_By_c_name_c_pid(QString& fileId, const QString& c_pid,
                                                                  const QString& c_name, const QString& user,
                                                                  int group)
{
    QVariantList r;
    if (!readLast(QStringLiteral("SELECT file_id FROM TSyncFiles WHERE user_number = ? AND group_number = ? AND "
                                 "c_pid = ? AND c_name = ? ORDER BY id"),
                  { user, group, c_pid, c_name }, r, "提示 1.12   出现错误, 出现超过两个file_id  27234242 ",
                  "提示  1.12  11111 3435353 "))
        return false;
    fileId = r.value(0).toString();
    return true;
}

bool PersonalSyncStore::Select_TSyncFiles_file_id_c_edit_down_By_c_name_c_pid_c_status(QString& fileId,
                                                                                      int& c_edit_down,
                                                                                      const QString& c_pid,
                                                                                      const QString& c_name,
                                                                                      int c_status,
                                                                                      const QString& user, int group)
{
    QVariantList r;
    if (!readLast(QStringLiteral("SELECT file_id, c_edit_down FROM TSyncFiles WHERE user_number = ? AND "
                                 "group_number = ? AND c_pid = ? AND c_name = ? AND c_status = ? ORDER BY id"),
                  { user, group, c_pid, c_name, c_status }, r,
                  "提示 11.19   出现错误, 出现超过两个file_id  278921 "))
        return false;
    // The id and c_edit_down come from the same row, so they belong together even if several
    // records match. Neither is changed when the lookup returns false.
    fileId = r.value(0).toString();
    c_edit_down = r.value(1).toInt();
    return true;
}

// An empty string stands for no match as well as for a failed lookup, so it can't be taken as
// proof that the name is free.
QString PersonalSyncStore::Select_TSyncFiles_file_id_By_c_name_c_pid_c_status(const QString& c_pid,
                                                                             const QString& c_name, int c_status,
                                                                             const QString& user, int group)
{
    QVariantList r;
    if (!readLast(QStringLiteral("SELECT file_id FROM TSyncFiles WHERE user_number = ? AND group_number = ? AND "
                                 "c_pid = ? AND c_name = ? AND c_status = ? ORDER BY id"),
                  { user, group, c_pid, c_name, c_status }, r, "提示8.5 ", "提示  8.5 11111  2354"))
        return QString();
    return r.value(0).toString();
}

QString PersonalSyncStore::Select_TSyncFolders_folder_id_By_c_name_c_pid_c_status(const QString& c_pid,
                                                                                 const QString& c_name,
                                                                                 int c_status)
{
    QVariantList r;
    // Uses the identity set with SetOwnIdentity(), unlike the file lookups above, which take user
    // and group as arguments. The identity has to be set before the first call.
    if (!readLast(QStringLiteral("SELECT folder_id FROM TSyncFolders WHERE user_number = ? AND group_number = ? AND "
                                 "c_pid = ? AND c_name = ? AND c_status = ? ORDER BY id"),
                  { m_strUser, m_nGroup, c_pid, c_name, c_status }, r, "提示8.5 ", "提示  8.5 11111  12452"))
        return QString();
    return r.value(0).toString();
}

// A column name can't be bound, so it is put into the text and must remain a literal from the
// code, as in the two callers below. The root has no shortcut here: its id is looked up in the
// table like any other.
bool PersonalSyncStore::selectFolderColumn(QString& value, const char* column, const QString& folderId,
                                           const QString& user, int group) const
{
    QVariantList r;
    if (!readLast(QStringLiteral("SELECT %1 FROM TSyncFolders WHERE user_number = ? AND group_number = ? AND "
                                 "folder_id = ? ORDER BY id")
                      .arg(QLatin1String(column)),
                  { user, group, folderId }, r, "提示8.5 ", "提示  根据ID 查找文件夹 CS 信息 出错 8.4  5896",
                  "提示8.5 "))
        return false;
    value = r.value(0).toString();
    return true;
}

// Gives the parent on the c_ side; after a local move this can differ from s_pid until the change
// has been sent.
bool PersonalSyncStore::Select_TSyncFolders_c_pid_By_folder_id(QString& c_pid, const QString& folderId,
                                                               const QString& user, int group)
{
    return selectFolderColumn(c_pid, "c_pid", folderId, user, group);
}

// Like the parent lookup, this leaves the caller's string unchanged when it returns false.
bool PersonalSyncStore::Select_TSyncFolders_c_name_By_folder_id(QString& c_name, const QString& folderId,
                                                                const QString& user, int group)
{
    return selectFolderColumn(c_name, "c_name", folderId, user, group);
}
