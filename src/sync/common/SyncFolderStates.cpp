/*
 * Stores and answers which folders are chosen for syncing, one row per folder and scope. Reads by
 * id and by path end in the same lookupVisible; the path variant first turns the path into a
 * folder id through the folder map. These two return a shifted state number, while
 * Select_TPersonalSyncFolderState_IsSynced gives a plain yes or no and refuses to answer on
 * duplicate rows. RefusedMoveLines turns two such state numbers into message text.
 */
#include "sync/common/SyncFolderStates.h"

namespace {

const QString kRootId = QStringLiteral("0");

} // namespace

// The scope belongs to the row's identity, so choosing a folder's files (scope 2) does not
// overwrite the choice of the folder itself (scope 1). The inner SELECT takes the first four
// values and reuses the existing id; the other five fill the columns.
bool SyncFolderStates::Replace_TPersonalSyncFolderState(const QString& folderId, int scope, int visible,
                                                         const QString& user, int group)
{
    if (folderId == kRootId)
        qCDebug(m_core.Log) << "10.11 出现异常 TPersonalSyncFolderState  ";
    const QString sql = QStringLiteral(
        "REPLACE INTO TPersonalSyncFolderState (id, user_number, group_number, folder_Id, scope, visible) VALUES ("
        "(SELECT id FROM TPersonalSyncFolderState WHERE user_number = ? AND group_number = ? AND folder_Id = ? AND "
        "scope = ? ORDER BY id LIMIT 1), ?, ?, ?, ?, ?)");
    return m_core.Write("警告, 更新插入  文件 文件夹 同步信息 出错  10.11  5649712", sql,
                 { user, group, folderId, scope, user, group, folderId, scope, visible });
}

// The key has no scope, so the folder's rows for all scopes are addressed at once.
bool SyncFolderStates::Delete_TPersonalSyncFolderState_By_folder_Id(const QString& folderId, const QString& user,
                                                                     int group)
{
    return m_core.DeleteRows("提示  删除  TPersonalSyncFolderState  根据 folder_id 出错 10.13  913", "TPersonalSyncFolderState",
                      "folder_Id", folderId, user, group);
}

bool SyncFolderStates::Update_TPersonalSyncFolderState_folder_id(const QString& newFolderId,
                                                                  const QString& oldFolderId, const QString& user,
                                                                  int group)
{
    return m_core.UpdateRow("提示  更新 TPersonalSyncFolderState folder_id 失败 8.17 ", "TPersonalSyncFolderState",
                     "folder_Id", { QStringLiteral("folder_Id") }, { newFolderId }, oldFolderId, user, group);
}

// Settles the root's special cases, then reads the row. With rootFlag set, the caller's scope is
// ignored and scope 1 is read for any folder but the root. Without it, root and scope 2 read the
// row of scope 3: a stored visible of 1 there returns 2.
unsigned SyncFolderStates::Select_TPersonalSyncFolderState_visible(const QString& folderId, int scope,
                                                                    const QString& user, int group, bool rootFlag)
{
    int lookupScope = scope;
    if (rootFlag) {
        if (folderId == kRootId)
            return 3;
        lookupScope = 1;
    } else if (folderId == kRootId) {
        if (scope == 1)
            return 3;
        if (scope == 2)
            lookupScope = 3;
    }
    return lookupVisible(folderId, lookupScope, user, group, "错误 , 查找用户文件同步表出错 查到两条记录", nullptr);
}

unsigned SyncFolderStates::Select_TPersonalSyncFolderState_visible_By_Path(const QString& path, int scope,
                                                                            const QString& user, int group)
{
    // The map is searched with paths that begin with a colon, so "docs/a" becomes ":docs/a", an
    // empty path becomes ":" and ":docs/a" stays as it is.
    const QString key = path.startsWith(QLatin1Char(':')) ? path : QLatin1Char(':') + path;
    QString folderId;
    // A path without a known folder id returns 0, the same answer as a folder without a state row.
    if (!m_folderMap.Select_TSync_Folder_IdPath_Map_folder_id_By_path(folderId, key, user, group))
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

unsigned SyncFolderStates::lookupVisible(const QString& folderId, int scope, const QString& user, int group,
                                          const char* manyLine, const char* failLine) const
{
    QVariantList r;
    if (!m_core.ReadLast(QStringLiteral("SELECT visible FROM TPersonalSyncFolderState WHERE user_number = ? AND "
                                 "group_number = ? AND folder_Id = ? AND scope = ? ORDER BY id"),
                  { user, group, folderId, scope }, r, manyLine, failLine))
        return 0;
    // The shift by one frees 0 for "no row": visible 0, 1 and 2 come back as 1, 2 and 3.
    // IsSelectedState and RefusedMoveLines depend on this numbering.
    return unsigned(r.value(0).toInt() + 1);
}

bool SyncFolderStates::Select_TPersonalSyncFolderState_IsSynced(bool& synced, const QString& folderId, int scope,
                                                                const QString& user, int group)
{
    if (folderId == kRootId && scope == 1) {
        synced = true;
        return true;
    }
    // Scope 1 of the root was answered above, so here the root's scope 2 turns into 3 and scope 0
    // stays 0.
    const int lookupScope = (folderId == kRootId && scope != 0) ? 3 : scope;
    QList<QVariantList> rows;
    switch (m_core.Read(QStringLiteral("SELECT visible FROM TPersonalSyncFolderState WHERE user_number = ? AND "
                                       "group_number = ? AND folder_Id = ? AND scope = ? ORDER BY id"),
                        { user, group, folderId, lookupScope }, rows)) {
    case SyncStoreCore::ReadFailed:
        qCWarning(m_core.Log) << "10.11  查找同步文件夹 错误   5894";
        return false;
    case SyncStoreCore::ReadNone:
        return false;
    // Several rows give no answer here, whereas lookupVisible goes by the last one. synced keeps
    // its value on this and the other false returns.
    case SyncStoreCore::ReadMany:
        qCDebug(m_core.Log) << "错误 10.11   超过两条   5687452477 ";
        return false;
    case SyncStoreCore::ReadOne:
        break;
    }
    // constFirst needs a non-empty list; only ReadOne gets this far.
    const int visible = rows.constFirst().value(0).toInt();
    if (visible == 0)
        synced = false;
    else if (visible == 1 || visible == 2)
        synced = true;
    else
        qCDebug(m_core.Log) << "10.11 查找有错    564133974545";
    return true;
}

QStringList SyncFolderStates::RefusedMoveLines(unsigned source, unsigned target, const QStringList& lines)
{
    QStringList out{ lines.value(0) };
    if (source == 1 || source == 0)
        out << lines.value(source == 1 ? 1 : 2);
    if (target == 1 || target == 0)
        out << lines.value(target == 1 ? 3 : 4);
    out << lines.value(5);
    return out;
}
