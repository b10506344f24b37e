/*
 * Joins the parts that work on the personal tables over one store core, and adds the rekey of a
 * temporary folder and the writes of the init and recent-update rows. The rekey is handed the
 * store's own folder, file, map and state objects. Save_RecentUpdate spares repeated writes by
 * remembering the last value saved per user and group.
 */
#include "sync/personal/PersonalSyncStore.h"

#include "sync/common/SyncTempFolderRekey.h"

Q_LOGGING_CATEGORY(lcPersonalStore, "zel.sync.personal.store", QtInfoMsg)

PersonalSyncStore::PersonalSyncStore(std::shared_ptr<SqlStore> store)
    : m_core(std::move(store), lcPersonalStore)
    , m_serials(m_core)
    , m_files(m_core)
    , m_folders(m_core)
    , m_folderMap(m_core)
    , m_staging(m_core)
    , m_queue(m_core)
    , m_states(m_core, m_folderMap)
    , m_upload(m_core)
    , m_fullSync(m_core)
{
}

bool PersonalSyncStore::Rekey_TempFolderId(const QString& newFolderId, const QString& oldFolderId,
                                           const QString& user, int group)
{
    return RekeyTempFolderId(m_core, m_folders, m_files, m_folderMap, m_states, newFolderId, oldFolderId, user,
                             group);
}

bool PersonalSyncStore::Replace_TZelInit(int initState, const QString& user, int group)
{
    // The sub-select finds the id of the row this user and group already have, so REPLACE
    // overwrites it; without one it yields NULL and a row is added. User and group are therefore
    // bound twice.
    const QString sql = QStringLiteral(
        "REPLACE INTO TZelInit (id, user_number, group_number, initState) VALUES ((SELECT id FROM TZelInit WHERE "
        "user_number = ? AND group_number = ? ORDER BY id LIMIT 1), ?, ?, ?)");
    return m_core.Write("警告, 更新插入 TZelInit表 出错  3.15  3694", sql, { user, group, user, group, initState });
}

bool PersonalSyncStore::Replace_TSync_Personal_RecentUpdate(qint64 minutes, const QString& user, int group)
{
    const QString sql = QStringLiteral(
        "REPLACE INTO TSync_Personal_RecentUpdate (id, user_number, group_number, last_modify_day) VALUES ("
        "(SELECT id FROM TSync_Personal_RecentUpdate WHERE user_number = ? AND group_number = ? ORDER BY id "
        "LIMIT 1), ?, ?, ?)");
    return m_core.Write("警告,  更新 插入临时表TSync_Personal_RecentUpdate表 _出错    10.5 984", sql,
                 { user, group, user, group, minutes });
}

void PersonalSyncStore::Save_RecentUpdate(qint64 minutes, const QString& user, int group)
{
    const QPair<QString, int> key(user, group);
    auto it = m_map_RecentUpdate.constFind(key);
    // An unchanged value costs no write: after 500 is saved, another 500 returns here, while 501
    // goes to the table.
    if (it != m_map_RecentUpdate.constEnd() && it.value() == minutes)
        return;
    // The value is remembered only after the write succeeded, so a failed one is tried again on
    // the next call with the same minutes.
    if (Replace_TSync_Personal_RecentUpdate(minutes, user, group))
        m_map_RecentUpdate.insert(key, minutes);
    else
        qCWarning(lcPersonalStore) << "2.16 严重错误  TSync_Personal_RecentUpdate  更新失败";
}

