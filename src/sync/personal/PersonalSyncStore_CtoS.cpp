// Staging of the local changes for upload and the reads of the client-to-
// server folder passes.

#include "sync/personal/PersonalSyncStore.h"

// Moves local changes into the CtoS staging tables and serves them to the folder passes.
// StageClientChanges copies the file and folder records of a serial range and records the range's
// end, all in one transaction. The loads then hand out new folders, changed folders and deleted
// folders separately, so that each kind can be sent in its own order. When a new folder's
// temporary id is replaced, Update_CtoS_Staging_c_pid must run before its staged children are
// read, or they still name the old parent. Staging only appends, so one item can have several
// rows.
bool PersonalSyncStore::StageClientChanges(const QString& user, int group, int low, int high)
{
    // The range leaves out low and includes high: low 40 and high 43 stage the serials 41, 42 and
    // 43. With high at 40 there is nothing to copy, which counts as success and leaves the
    // recorded serial alone.
    if (high <= low)
        return true;
    // Stays empty when the caller already has a transaction on this thread. The rows then belong
    // to that one, and after a false return it is the caller who must not commit.
    std::optional<SqlTransaction> tx;
    if (!beginUnlessInTransaction(tx)) {
        qCWarning(lcPersonalStore) << "staging of local changes not begun";
        return false;
    }
    // Files of every size: an empty file is renamed, moved and deleted like
    // any other.
    if (!write(" 10.15 ---- 787",
               QStringLiteral("INSERT INTO TSync_file_tempForClient_CtoS (user_number, file_id, group_number, c_name, "
                              "c_pid, c_status, c_version, s_name, s_pid, s_status, s_version, file_size, c_edit, "
                              "level, c_sn, state, c_last_modify_time) SELECT user_number, file_id, group_number, "
                              "c_name, c_pid, c_status, c_version, s_name, s_pid, s_status, s_version, s_file_size, "
                              "c_edit, c_level, c_sn, 1, c_last_modify_time FROM TSyncFiles WHERE user_number = ? "
                              "AND group_number = ? AND c_sn > ? AND c_sn <= ? ORDER BY id"),
               { user, group, low, high }))
        return false; // the guard rolls back
    // The folder's level is taken from s_level, while the file statement above takes c_level.
    // Every row starts with state 1, and ORDER BY id gives the staged rows the order of their
    // records.
    if (!write("11. 1  ---",
               QStringLiteral("INSERT INTO TSync_folder_tempForClient_CtoS (user_number, folder_id, group_number, "
                              "c_name, c_pid, c_status, s_name, s_pid, s_status, level, c_sn, state) SELECT "
                              "user_number, folder_id, group_number, c_name, c_pid, c_status, s_name, s_pid, "
                              "s_status, s_level, c_sn, 1 FROM TSyncFolders WHERE user_number = ? AND "
                              "group_number = ? AND c_sn > ? AND c_sn <= ? ORDER BY id"),
               { user, group, low, high }))
        return false;
    // Part of the same transaction as the copies: if the serial moved to high without them, the
    // changes up to high would count as staged though no row holds them.
    if (!Update_SyncGroupsSN_c_snNow(user, group, high))
        return false;
    if (tx && !tx->commit()) {
        qCWarning(lcPersonalStore) << "staging of local changes not committed";
        return false;
    }
    return true;
}

// Builds a condition with two open placeholders, so the caller's binds must start with the user
// and the group. A folder staged as rows 5 and 9 is answered by row 9 alone. All three texts go in
// with one arg() call, so a "%" inside the filter is not taken for a place marker.
QString PersonalSyncStore::lastStagingOnly(const char* table, const char* idColumn, const QString& filter)
{
    // Staging appends: the highest row id of an item is its last staging.
    return QStringLiteral("id IN (SELECT max(id) FROM %1 WHERE user_number = ? AND group_number = ? AND %3 GROUP BY %2)")
        .arg(QLatin1String(table), QLatin1String(idColumn), filter);
}

// The where text may carry its own ORDER BY, and its placeholders take binds in order. False means
// a failed read; no matching rows give true and an empty list, as out is cleared first.
bool PersonalSyncStore::readStagedFolders(QList<CtoS_FolderRow>& out, const QString& where,
                                          const QVariantList& binds) const
{
    out.clear();
    QList<QVariantList> rows;
    if (read(QStringLiteral("SELECT folder_id, c_name, c_pid, c_status, s_name, s_pid, s_status, level, c_sn FROM "
                            "TSync_folder_tempForClient_CtoS WHERE %1")
                 .arg(where),
             binds, rows)
        == ReadFailed)
        return false;
    for (const QVariantList& v : qAsConst(rows)) {
        qCDebug(lcPersonalStore) << "存在此人";
        CtoS_FolderRow r;
        // Fields are taken by position, so the column list of the SELECT and these indexes have to
        // change together.
        r.folder_id = v.value(0).toString();
        r.c_name = v.value(1).toString();
        r.c_pid = v.value(2).toString();
        r.c_status = v.value(3).toInt();
        r.s_name = v.value(4).toString();
        r.s_pid = v.value(5).toString();
        r.s_status = v.value(6).toInt();
        r.s_level = v.value(7).toInt();
        r.c_sn = v.value(8).toInt();
        out.append(r);
    }
    return true;
}

// Lower levels come first, so a new folder is created before a new one inside it: with A at level
// 1 and B at level 2, A gets its id first and B's c_pid can be rewritten before B is sent. Rows of
// one level keep their staging order.
bool PersonalSyncStore::Load_CtoS_NewFolders(QList<CtoS_NewFolderRow>& out, const QString& user, int group)
{
    return readStagedFolders(out,
                             lastStagingOnly("TSync_folder_tempForClient_CtoS", "folder_id",
                                             QStringLiteral("folder_id LIKE 'client_temp_DirId_%'"))
                                 + QStringLiteral(" ORDER BY level ASC, id ASC"),
                             { user, group });
}

bool PersonalSyncStore::Load_CtoS_ChangedFolders(QList<CtoS_FolderRow>& out, const QString& user, int group)
{
    return readStagedFolders(out,
                             QStringLiteral("user_number = ? AND group_number = ? AND folder_id NOT LIKE "
                                            "'client_temp_DirId_%'"),
                             { user, group });
}

// The deepest level comes first, so a folder's subfolders are handled before the folder itself.
// The rows come from a table of their own, which StageClientChanges does not fill.
bool PersonalSyncStore::Load_CtoS_DeletedFolders(QList<CtoS_DeletedFolder>& out, const QString& user, int group)
{
    out.clear();
    QList<QVariantList> rows;
    if (read(QStringLiteral("SELECT folder_id, level FROM TSync_folder_del_tempforclient_CtoS WHERE user_number = ? "
                            "AND group_number = ? ORDER BY level DESC"),
             { user, group }, rows)
        == ReadFailed)
        return false;
    for (const QVariantList& v : qAsConst(rows))
        out.append({ v.value(0).toString(), v.value(1).toInt() });
    return true;
}

bool PersonalSyncStore::Update_CtoS_Staging_c_pid(const QString& newFolderId, const QString& oldFolderId,
                                                  const QString& user, int group)
{
    std::optional<SqlTransaction> tx;
    if (!beginUnlessInTransaction(tx))
        return false;
    // Files and subfolders both point to the parent, so both tables change in one transaction. The
    // table names are fixed literals and can go into the text; the ids are bound.
    for (const char* table : { "TSync_folder_tempForClient_CtoS", "TSync_file_tempForClient_CtoS" }) {
        if (!write("更新 CtoS 临时表 c_pid 出错",
                   QStringLiteral("UPDATE %1 SET c_pid = ? WHERE user_number = ? AND group_number = ? AND c_pid = ?")
                       .arg(QLatin1String(table)),
                   { newFolderId, user, group, oldFolderId }))
            return false;
    }
    return !tx || tx->commit();
}

// An item can be staged more than once; reading in id order lets the last staging decide. On
// false, level keeps the value the caller gave it.
bool PersonalSyncStore::Select_TSync_folder_tempForClient_CtoS_level(int& level, const QString& folderId,
                                                                     const QString& user, int group)
{
    QVariantList last;
    if (!readLast(QStringLiteral("SELECT level FROM TSync_folder_tempForClient_CtoS WHERE user_number = ? AND "
                                 "group_number = ? AND folder_id = ? ORDER BY id"),
                  { user, group, folderId }, last, nullptr))
        return false;
    level = last.value(0).toInt();
    return true;
}
