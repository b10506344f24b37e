// Download queue (TDownFiles), folder selection (TPersonalSyncFolderState),
// initial-sync state (TZelInit) and the last full update
// (TSync_Personal_RecentUpdate), as the engine uses them.

#include "sync/personal/PersonalSyncStore.h"

#include "core/ZelCodes.h"

namespace {

// Keeps small per-user, per-group tables through shared helpers that run the SQL and log failures.
// Most of the logic is in the folder selection: folder id "0" is the root, whose answer is either
// fixed or stored under a different scope, while a path is first mapped to a folder id and then
// looked up in the same way. The REPLACE statements search for the existing row's id first, so
// that saving again overwrites instead of adding. The last update value is also held in
// m_map_RecentUpdate, which has to stay in step with its table.
const QString kRootId = QStringLiteral("0");

} // namespace

// ---- download queue --------------------------------------------------------------------

bool PersonalSyncStore::Select_TDownFiles_By_number(bool& found, const QString& number, const QString& user,
                                                    int group, QString& name, QString& parentNumber,
                                                    QString& parentPathNumber, QString& hash, QString& fileExt,
                                                    qint64& bytes, int& version)
{
    QList<QVariantList> rows;
    // Sorting by id matters because the last row is the one used: if a number was queued twice,
    // the entry with the higher id wins.
    const ReadResult result = read(QStringLiteral("SELECT name, parent_number, parent_path_number, hash, File_Ext, "
                                                  "Bytes, Version FROM TDownFiles WHERE user_number = ? AND "
                                                  "group_number = ? AND number = ? ORDER BY id"),
                                   { user, group, number }, rows);
    found = !rows.isEmpty();
    // An absent entry is a normal answer: found is false, the other outputs keep the caller's
    // values, and the method returns true. It returns false only when the read itself failed.
    if (!found)
        return result != ReadFailed;
    if (result == ReadMany)
        qCDebug(lcPersonalStore) << "查找 TDownFiles  出错, fileId 超过两条:" << number;
    const QVariantList& r = rows.constLast();
    name = r.value(0).toString();
    parentNumber = r.value(1).toString();
    parentPathNumber = r.value(2).toString();
    hash = r.value(3).toString();
    fileExt = r.value(4).toString();
    bytes = r.value(5).toLongLong();
    version = r.value(6).toInt();
    return true;
}

// Clears the queue for one user and group; both columns are in the condition, so the same user's
// entries in another group stay.
bool PersonalSyncStore::Delete_TDownFiles_All(const QString& user, int group)
{
    return write("Database Error  删除TDownFiles 出错    2.17  769166",
                 QStringLiteral("DELETE FROM TDownFiles WHERE user_number = ? AND group_number = ?"), { user, group });
}

bool PersonalSyncStore::Delete_TDownFiles_By_number(const QString& number, const QString& user, int group)
{
    return deleteRows("Database Error  删除TDownFiles 出错    9.11  74566", "TDownFiles", "number", number, user, group);
}

// ---- folder selection ---------------------------------------------------------------------

bool PersonalSyncStore::Replace_TPersonalSyncFolderState(const QString& folderId, int scope, int visible,
                                                         const QString& user, int group)
{
    // The root is logged but not refused, so its row is still written below.
    if (folderId == kRootId)
        qCDebug(lcPersonalStore) << "10.11 出现异常 TPersonalSyncFolderState  ";
    // The subselect yields the id of the row already stored for this user, group, folder and
    // scope, which makes REPLACE overwrite it. Without such a row it yields NULL and a new row is
    // inserted.
    const QString sql = QStringLiteral(
        "REPLACE INTO TPersonalSyncFolderState (id, user_number, group_number, folder_Id, scope, visible) VALUES ("
        "(SELECT id FROM TPersonalSyncFolderState WHERE user_number = ? AND group_number = ? AND folder_Id = ? AND "
        "scope = ? ORDER BY id LIMIT 1), ?, ?, ?, ?, ?)");
    // The first four values feed the subselect and the last five fill the columns, so the key must
    // be the same in both places.
    return write("警告, 更新插入  文件 文件夹 同步信息 出错  10.11  5649712", sql,
                 { user, group, folderId, scope, user, group, folderId, scope, visible });
}

// Scope is not part of the key passed here, so a folder's selection is removed for its scopes
// together.
bool PersonalSyncStore::Delete_TPersonalSyncFolderState_By_folder_Id(const QString& folderId, const QString& user,
                                                                     int group)
{
    return deleteRows("提示  删除  TPersonalSyncFolderState  根据 folder_id 出错 10.13  913", "TPersonalSyncFolderState",
                      "folder_Id", folderId, user, group);
}

bool PersonalSyncStore::Update_TPersonalSyncFolderState_folder_id(const QString& newFolderId,
                                                                  const QString& oldFolderId, const QString& user,
                                                                  int group)
{
    return updateRow("提示  更新 TPersonalSyncFolderState folder_id 失败 8.17 ", "TPersonalSyncFolderState",
                     "folder_Id", { QStringLiteral("folder_Id") }, { newFolderId }, oldFolderId, user, group);
}

// Returns the stored visible plus one, which leaves 0 free to mean that no row was read: stored 0
// gives 1, 1 gives 2 and 2 gives 3. Callers must not compare the result with a stored value
// directly.
unsigned PersonalSyncStore::lookupVisible(const QString& folderId, int scope, const QString& user, int group,
                                          const char* manyLine, const char* failLine) const
{
    QVariantList r;
    if (!readLast(QStringLiteral("SELECT visible FROM TPersonalSyncFolderState WHERE user_number = ? AND "
                                 "group_number = ? AND folder_Id = ? AND scope = ? ORDER BY id"),
                  { user, group, folderId, scope }, r, manyLine, failLine))
        return 0;
    return unsigned(r.value(0).toInt() + 1);
}

unsigned PersonalSyncStore::Select_TPersonalSyncFolderState_visible(const QString& folderId, int scope,
                                                                    const QString& user, int group, bool rootFlag)
{
    int lookupScope = scope;
    if (rootFlag) {
        // The root needs no stored row here. The fixed 3 equals what lookupVisible returns for a
        // stored visible of 2.
        if (folderId == kRootId)
            return 3;
        // With rootFlag set, the scope argument is ignored for other folders and scope 1 is read.
        lookupScope = 1;
    } else if (folderId == kRootId) {
        if (scope == 1)
            return 3;
        // A root query for scope 2 is answered from the row stored under scope 3; scope 0, for
        // example, is passed on unchanged.
        if (scope == 2)
            lookupScope = 3;
    }
    return lookupVisible(folderId, lookupScope, user, group, "错误 , 查找用户文件同步表出错 查到两条记录", nullptr);
}

unsigned PersonalSyncStore::Select_TPersonalSyncFolderState_visible_By_Path(const QString& path, int scope,
                                                                            const QString& user, int group)
{
    // The path map is searched with a leading colon, so "a/b" becomes ":a/b", ":a/b" stays as it
    // is and an empty path becomes ":".
    const QString key = path.startsWith(QLatin1Char(':')) ? path : QLatin1Char(':') + path;
    QString folderId;
    if (!Select_TSync_Folder_IdPath_Map_folder_id_By_path(folderId, key, user, group))
        return 0;
    int lookupScope = scope;
    if (folderId == kRootId) {
        if (scope == 1)
            return 3;
        if (scope == 2)
            lookupScope = 3;
    }
    return lookupVisible(folderId, lookupScope, user, group, "警告 , 查找用户文件同步表 记录超过两条 319876",
                         "警告 , 查找用户文件同步表出错  1145");
}

// The setting belongs to the account, so there is no group in the condition. A failed read or an
// unknown user counts as not syncing everything.
bool PersonalSyncStore::Select_SyncEverything(const QString& user)
{
    QList<QVariantList> rows;
    if (read(QStringLiteral("SELECT syncAll FROM TZelAccounts WHERE user_number = ? ORDER BY id"), { user }, rows)
            == ReadFailed
        || rows.isEmpty())
        return false;
    return rows.constFirst().value(0).toInt() == DbBool_True;
}

// The return value tells whether an answer was found, and synced carries the answer. A failed
// read, no row and duplicate rows all return false and leave synced untouched, so callers must
// check the result first.
bool PersonalSyncStore::Select_TPersonalSyncFolderState_IsSynced(bool& synced, const QString& folderId, int scope,
                                                                 const QString& user, int group, bool rootFlag)
{
    if (folderId == kRootId && scope == 1) {
        // A folder the service makes directly in the root is synced only
        // when the user chose to sync everything.
        synced = !rootFlag || Select_SyncEverything(user);
        return true;
    }
    // Scope 1 of the root was handled above, so here any root scope except 0 reads the row of
    // scope 3.
    const int lookupScope = (folderId == kRootId && scope != 0) ? 3 : scope;
    QList<QVariantList> rows;
    switch (read(QStringLiteral("SELECT visible FROM TPersonalSyncFolderState WHERE user_number = ? AND "
                                "group_number = ? AND folder_Id = ? AND scope = ? ORDER BY id"),
                 { user, group, folderId, lookupScope }, rows)) {
    case ReadFailed:
        qCWarning(lcPersonalStore) << "10.11  查找同步文件夹 错误   5894";
        return false;
    case ReadNone:
        return false;
    case ReadMany:
        qCDebug(lcPersonalStore) << "错误 10.11   超过两条   5687452477 ";
        return false;
    case ReadOne:
        break;
    }
    // A stored 0 means not synced, and both 1 and 2 mean synced. Any other value is logged and
    // leaves synced as the caller set it.
    const int visible = rows.constFirst().value(0).toInt();
    if (visible == 0)
        synced = false;
    else if (visible == 1 || visible == 2)
        synced = true;
    else
        qCDebug(lcPersonalStore) << "10.11 查找有错    564133974545";
    return true;
}

// ---- init state and last full update ------------------------------------------------------

bool PersonalSyncStore::Replace_TZelInit(int initState, const QString& user, int group)
{
    // The id lookup keeps one state row per user and group, so a later state replaces the earlier
    // one.
    const QString sql = QStringLiteral(
        "REPLACE INTO TZelInit (id, user_number, group_number, initState) VALUES ((SELECT id FROM TZelInit WHERE "
        "user_number = ? AND group_number = ? ORDER BY id LIMIT 1), ?, ?, ?)");
    return write("警告, 更新插入 TZelInit表 出错  3.15  3694", sql, { user, group, user, group, initState });
}

// Writes the table without touching m_map_RecentUpdate. Save_RecentUpdate is the entry that keeps
// both in step; after a direct call it could skip a write because it compares with the older
// cached value.
bool PersonalSyncStore::Replace_TSync_Personal_RecentUpdate(qint64 minutes, const QString& user, int group)
{
    const QString sql = QStringLiteral(
        "REPLACE INTO TSync_Personal_RecentUpdate (id, user_number, group_number, last_modify_day) VALUES ("
        "(SELECT id FROM TSync_Personal_RecentUpdate WHERE user_number = ? AND group_number = ? ORDER BY id "
        "LIMIT 1), ?, ?, ?)");
    return write("警告,  更新 插入临时表TSync_Personal_RecentUpdate表 _出错    10.5 984", sql,
                 { user, group, user, group, minutes });
}

void PersonalSyncStore::Save_RecentUpdate(qint64 minutes, const QString& user, int group)
{
    const QPair<QString, int> key(user, group);
    auto it = m_map_RecentUpdate.constFind(key);
    // An unchanged value costs no database write. The first call for a user and group finds no
    // entry and therefore writes.
    if (it != m_map_RecentUpdate.constEnd() && it.value() == minutes)
        return;
    // The map is updated only after the write succeeded, so after a failure the same value is
    // tried again on the next call.
    if (Replace_TSync_Personal_RecentUpdate(minutes, user, group))
        m_map_RecentUpdate.insert(key, minutes);
    else
        qCWarning(lcPersonalStore) << "2.16 严重错误  TSync_Personal_RecentUpdate  更新失败";
}
