/*
 * Writes a group's folder choice to one of two tables picked by mode. ReplaceSelection is the full
 * path: inside one transaction it calls DeleteFolderState, then SaveFolderState for each folder,
 * then resets s_sn, and it gives up at the first failure. The two helpers can also be called alone
 * and open no transaction themselves.
 */
#include "sync/group/GroupFolderStates.h"

#include "store/SqlTransaction.h"

namespace {

// Null marks an unknown mode, and callers must test for it before using the name. A table name
// cannot be a bound value in SQL, so it is put into the text and must come from this fixed set.
const char* tableOf(int mode)
{
    switch (mode) {
    case GroupFolderStates::ModeVisible:
        return "TPersonalVisibleFolderState";
    case GroupFolderStates::ModeSync:
        return "TPersonalSyncFolderState";
    default:
        return nullptr;
    }
}

} // namespace

void GroupFolderStates::SetOnSelectionCleared(std::function<void(const QString&)> callback)
{
    m_onSelectionCleared = std::move(callback);
}

bool GroupFolderStates::DeleteFolderState(const QString& user, const QString& groupKey, int mode, int group)
{
    if (user.isEmpty())
        return false;
    const char* table = tableOf(mode);
    if (!table || !m_schema.Table_Exists(QLatin1String(table)))
        return false;
    const QString sql =
        QStringLiteral("DELETE FROM %1 WHERE user_number = ? AND group_number = ?").arg(QLatin1String(table));
    if (!m_core.Write("sql wrong 2069 ", sql, { user, group })) {
        qCWarning(m_core.Log) << "11.29 lock wrong 2051 sql  :" << sql;
        return false;
    }
    // Only the sync table's rows are announced; clearing the visible table calls nobody.
    if (mode == ModeSync && m_onSelectionCleared)
        m_onSelectionCleared(groupKey);
    return true;
}

bool GroupFolderStates::SaveFolderState(const QString& user, int group, const GroupFolderState& state, int mode)
{
    const char* table = tableOf(mode);
    if (!table) {
        qCWarning(m_core.Log) << "警告, 更新插入个人文件夹出错  10.8 " << "mode:" << mode;
        return false;
    }
    const QLatin1String column(mode == ModeVisible ? "folderPath" : "folder_Id");
    // The inner SELECT finds the id of the row with the same user, group, folder and scope, so
    // that REPLACE takes that row's place; it gives NULL when there is none. The four key values
    // are therefore bound twice, first for the search and then for the new row.
    const QString sql = QStringLiteral(
        "REPLACE INTO %1 (id, user_number, group_number, %2, scope, visible) VALUES ((SELECT id FROM %1 WHERE "
        "user_number = ? AND group_number = ? AND %2 = ? AND scope = ? ORDER BY id LIMIT 1), ?, ?, ?, ?, ?)")
                            .arg(QLatin1String(table), column);
    if (m_core.Runner().ExecSql(sql, { user, group, state.folderId, state.scope, user, group, state.folderId,
                                       state.scope, state.visible }))
        return true;
    qCWarning(m_core.Log) << "警告, 更新插入个人文件夹出错  10.8 ";
    qCWarning(m_core.Log) << "11.29 lock sql wrong 18:" << sql;
    qCWarning(m_core.Log) << "sql wrong 18";
    return false;
}

bool GroupFolderStates::ReplaceSelection(const QString& user, const QString& groupKey, int group,
                                         const QList<GroupFolderState>& states)
{
    if (user.isEmpty())
        return false;
    SqlTransaction tx(m_core.Runner());
    if (!tx.isActive())
        return false;
    // A missing table is created with the others at set-up; without it
    // there is nothing to delete and the new rows cannot be stored either.
    if (!DeleteFolderState(user, groupKey, ModeSync, group))
        return false;
    // An empty list is valid: the old choice is cleared and no new rows follow.
    for (const GroupFolderState& s : states) {
        if (!SaveFolderState(user, group, s, ModeSync))
            return false;
    }
    if (!m_serials.Update_SyncGroupsSN_s_sn(user, group, 0)) {
        qCWarning(m_core.Log) << "警告, 更新SyncGroupsSN出错  90012";
        return false;
    }
    if (!tx.commit())
        return false;
    // This waits for the commit, so a failure above leaves the serials object's own value alone.
    m_serials.SetSn_s_sn(user, group, 0);
    return true;
}
