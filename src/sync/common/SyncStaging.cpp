/*
 * Fills and clears the work tables that one sync cycle runs on, sending its statements through
 * SyncStoreCore. Local changes enter the upload tables as a window of change numbers taken from
 * SyncSerials; later calls trim, re-parent or mark those copies, while TSyncFiles and TSyncFolders
 * are read here and not written. Staging adds plain copies, so one item can own several upload
 * rows, whereas the REPLACE statements look for the row of their key first and reuse its id. The
 * calls that must change two tables together join a transaction the caller has open, and then
 * leave commit and rollback to that caller.
 */
#include "sync/common/SyncStaging.h"

namespace {

// Start of the id of a file the service has not numbered yet; the statements that bind it leave
// such rows alone. It is 18 characters long, so substr compares the first 18 characters of an id.
// It is bound twice each time, once for length(?) and once for the comparison.
const QString kTempFileIdPrefix = QStringLiteral("client_temp_FileId");

} // namespace

// Stages the open window and then brings the serials' copy in line with the database. The order
// matters: if the copy moved first, a failed staging would make the next pass start above rows
// that were not copied.
bool SyncStaging::CopyChangesToCtoS(SyncSerials& serials, const QString& user, int group)
{
    // Numbers the serials already hold for this user and group are used as they are; a load is
    // tried just when there are none.
    if (!serials.HasSn(user, group) && !serials.Load_SyncGroupsSN(user, group)) {
        qCWarning(m_core.Log) << "no change numbers to stage by";
        return false;
    }
    const SyncSn_Info sn = serials.Sn(user, group);
    if (!StageClientChanges(serials, user, group, sn.c_snNow, sn.c_snAlready)) {
        qCWarning(m_core.Log) << "local changes not staged, kept for the next cycle:" << sn.c_snNow << "to"
                              << sn.c_snAlready;
        return false;
    }
    // An empty window also arrives here as a success, and this check keeps c_snNow from moving
    // back: with c_snNow 12 and c_snAlready 9 nothing was staged and 12 stays.
    if (sn.c_snAlready > sn.c_snNow)
        serials.SetSn_c_snNow(user, group, sn.c_snAlready);
    return true;
}

// With low 10 and high 13 the rows numbered 11, 12 and 13 are copied, and the next window starts
// from 13, so the same number is not taken twice. Rows with c_sn -1 stay out as long as low is -1
// or more. When this answers false inside a caller's transaction, earlier inserts may still be
// pending there, and the caller has to roll back.
bool SyncStaging::StageClientChanges(SyncSerials& serials, const QString& user, int group, int low, int high)
{
    // Nothing new counts as success, without a transaction and without touching c_snNow in the
    // database.
    if (high <= low)
        return true;
    // Stays empty when a transaction is already open. Otherwise leaving the function before the
    // commit undoes the work, so the copied rows and c_snNow change together or not at all.
    std::optional<SqlTransaction> tx;
    if (!m_core.BeginUnlessInTransaction(tx)) {
        qCWarning(m_core.Log) << "staging of local changes not begun";
        return false;
    }
    // Files of every size: an empty file is renamed, moved and deleted like
    // any other.
    if (!m_core.Write(" 10.15 ---- 787",
                      QStringLiteral("INSERT INTO TSync_file_tempForClient_CtoS (user_number, file_id, group_number, "
                                     "c_name, c_pid, c_status, c_version, s_name, s_pid, s_status, s_version, "
                                     "file_size, c_edit, level, c_sn, state, c_last_modify_time) SELECT user_number, "
                                     "file_id, group_number, c_name, c_pid, c_status, c_version, s_name, s_pid, "
                                     "s_status, s_version, s_file_size, c_edit, c_level, c_sn, 1, c_last_modify_time "
                                     "FROM TSyncFiles WHERE user_number = ? AND group_number = ? AND c_sn > ? AND "
                                     "c_sn <= ? ORDER BY id"),
                      { user, group, low, high }))
        return false; // the guard rolls back
    // A folder's level comes from s_level, while the file copy above takes c_level. Both copies
    // start with state 1, which Mark_CtoS_FolderCreationSent changes later for folders. No id is
    // given, so an item staged before gets a further row, not an update.
    if (!m_core.Write("11. 1  ---",
                      QStringLiteral("INSERT INTO TSync_folder_tempForClient_CtoS (user_number, folder_id, "
                                     "group_number, c_name, c_pid, c_status, s_name, s_pid, s_status, level, c_sn, "
                                     "state) SELECT user_number, folder_id, group_number, c_name, c_pid, c_status, "
                                     "s_name, s_pid, s_status, s_level, c_sn, 1 FROM TSyncFolders WHERE "
                                     "user_number = ? AND group_number = ? AND c_sn > ? AND c_sn <= ? ORDER BY id"),
                      { user, group, low, high }))
        return false;
    // Belongs to the same transaction as the copies: the moved number without them would skip
    // these changes, and the copies without the moved number would be staged again.
    if (!serials.Update_SyncGroupsSN_c_snNow(user, group, high))
        return false;
    // A joined transaction is left for the caller to commit, so true then means written but not
    // yet committed.
    if (tx && !tx->commit()) {
        qCWarning(m_core.Log) << "staging of local changes not committed";
        return false;
    }
    return true;
}

// The inner SELECT looks up the id of the row already stored for this key. If there is one,
// REPLACE swaps it for the new values under the same id; if there is none, the id is NULL and a
// row is added. Should the key have several rows, the one with the lowest id is replaced and the
// others stay. A column missing from the list would not keep its old value.
bool SyncStaging::Replace_TSyncfolder_tempStoC(const StoC_FolderListRow& row)
{
    const QString sql = QStringLiteral(
        "REPLACE INTO TSyncfolder_tempStoC (id, user_number, f_id, group_number, type, name, pid, path, status, "
        "level) VALUES ((SELECT id FROM TSyncfolder_tempStoC WHERE user_number = ? AND f_id = ? AND "
        "group_number = ? ORDER BY id LIMIT 1), ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    // The first three values serve the inner SELECT, the other nine the new row. User and group
    // are the core's own identity here, not parameters as in the other writes, so SetOwnIdentity
    // has to be called before.
    return m_core.Write("警告, 更新插入插入临时文件夹表出错   9.16", sql,
                 { m_core.OwnUser(), row.number, m_core.OwnGroup(), m_core.OwnUser(), row.number, m_core.OwnGroup(), row.type, row.name,
                   row.parent_number, row.path, row.status, row.level });
}

bool SyncStaging::Delete_TSyncfolder_tempStoC_By_f_id(const QString& fId, const QString& user, int group)
{
    return m_core.DeleteRows("Database Error   9.129", "TSyncfolder_tempStoC", "f_id", fId, user, group);
}

bool SyncStaging::Delete_TSyncfile_tempStoC_By_f_id(const QString& fId, const QString& user, int group)
{
    return m_core.DeleteRows("Database Error    9.11  74566 111", "TSyncfile_tempStoC", "f_id", fId, user, group);
}

// Uses the same id lookup as Replace_TSyncfolder_tempStoC, so recording a folder again with
// another level overwrites the level instead of adding a second row.
bool SyncStaging::Replace_TSync_folder_del_temp_StoC(const QString& folderId, int level, const QString& user,
                                                           int group)
{
    const QString sql = QStringLiteral(
        "REPLACE INTO TSync_folder_del_temp_StoC (id, user_number, folder_id, group_number, level) VALUES ("
        "(SELECT id FROM TSync_folder_del_temp_StoC WHERE user_number = ? AND folder_id = ? AND group_number = ? "
        "ORDER BY id LIMIT 1), ?, ?, ?, ?)");
    qCDebug(m_core.Log) << "------";
    qCDebug(m_core.Log) << sql;
    qCDebug(m_core.Log) << "------";
    return m_core.Write("警告, 更新插入个人_TSync_folder_del_temp_StoC 表_出错 0078", sql,
                 { user, folderId, group, user, folderId, group, level });
}

bool SyncStaging::Delete_TSync_folder_del_temp_StoC_By_folder_id(const QString& user, int group,
                                                                       const QString& folderId)
{
    return m_core.DeleteRows("提示  删除  TSync_folder_del_temp_StoC  根据 folder_id 出错 8.5  9889",
                      "TSync_folder_del_temp_StoC", "folder_id", folderId, user, group);
}

// Folders and files are parked in separate tables, so a folder and a file with equal ids do not
// overwrite each other.
bool SyncStaging::Replace_TSync_Temp_FolderName_StoC(const QString& folderId, const QString& parentId,
                                                           const QString& path, const QString& user, int group,
                                                           const QString& name, const QString& tempName)
{
    return replaceTempName("TSync_Temp_FolderName_StoC", "folder_id", "folder",
                           "警告,  更新 插入临时表temp_name表 _出错  10.6 777", folderId, parentId, path, user, group,
                           name, tempName);
}

bool SyncStaging::Replace_TSync_Temp_FileName_StoC(const QString& fileId, const QString& parentId,
                                                         const QString& path, const QString& user, int group,
                                                         const QString& name, const QString& tempName)
{
    return replaceTempName("TSync_Temp_FileName_StoC", "file_id", "file",
                           "警告,  更新 插入临时表temp_name表 _出错    10.5 984", fileId, parentId, path, user, group,
                           name, tempName);
}

// The rows are ordered by id and ReadLast keeps the last one, so the highest id wins if the file
// has several. On false tempName is emptied; the result does not tell a failed query from a file
// that is not parked.
bool SyncStaging::Select_TSync_Temp_FileName_StoC_temp_name_By_file_id(QString& tempName,
                                                                             const QString& fileId,
                                                                             const QString& user, int group)
{
    QVariantList r;
    if (!m_core.ReadLast(QStringLiteral("SELECT temp_name FROM TSync_Temp_FileName_StoC WHERE user_number = ? AND "
                                 "group_number = ? AND file_id = ? ORDER BY id"),
                  { user, group, fileId }, r, "错误 8.9   同 usernumber,groupnum下file_id 超过两条  314796",
                  "2021 - 9 - 7  标识1")) {
        tempName.clear();
        return false;
    }
    tempName = r.value(0).toString();
    return true;
}

bool SyncStaging::Delete_TSync_Temp_FolderName_StoC_By_folder_id(const QString& user, int group,
                                                                       const QString& folderId)
{
    return m_core.DeleteRows("提示  删除 TSync_Temp_FolderName_StoC  根据 folder_id 出错 8.5  9654",
                      "TSync_Temp_FolderName_StoC", "folder_id", folderId, user, group);
}

bool SyncStaging::Delete_TSync_Temp_FileName_StoC_By_file_id(const QString& fileId, const QString& user,
                                                                   int group)
{
    return m_core.DeleteRows("提示  删除 TSync_Temp_FileName_StoC  根据 file_id 出错 8.5  00413", "TSync_Temp_FileName_StoC",
                      "file_id", fileId, user, group);
}

bool SyncStaging::Delete_TSync_folder_tempForClient_CtoS_By_folder_id(const QString& folderId,
                                                                            const QString& user, int group)
{
    return m_core.DeleteRows("提示  删除  TSync_folder_tempForClient_CtoS  根据 folder_id 出错 9.24  12.3",
                      "TSync_folder_tempForClient_CtoS", "folder_id", folderId, user, group);
}

bool SyncStaging::Delete_TSync_file_tempForClient_CtoS_By_file_id(const QString& fileId, const QString& user,
                                                                        int group)
{
    return m_core.DeleteRows("提示  删除  TSync_file_tempForClient_CtoS  根据 file_id, 出错 11.4 ",
                      "TSync_file_tempForClient_CtoS", "file_id", fileId, user, group);
}

// Each condition protects one kind of pending work: with c_name "a.txt" and s_name "b.txt" the row
// is a rename and stays. The test for an empty s_pid keeps rows whose server location was cleared
// by Delete_TSync_file_tempForClient_CtoS_Unless_Edited. A NULL in a compared column makes its
// condition not true, so such a row stays as well.
bool SyncStaging::Delete_TSync_file_tempForClient_CtoS_NothingToSend(const QString& user, int group)
{
    // Known files staged as they already stand on the service: no content,
    // name, place or deletion to send.
    return m_core.Write("staged files with nothing to send not removed",
                 QStringLiteral("DELETE FROM TSync_file_tempForClient_CtoS WHERE user_number = ? AND "
                                "group_number = ? AND substr(file_id, 1, length(?)) <> ? AND c_status = 1 AND "
                                "s_status = 1 AND c_edit <> 1 AND c_name = s_name AND c_pid = s_pid AND s_pid <> ''"),
                 { user, group, kTempFileIdPrefix, kTempFileIdPrefix });
}

// Matches the parent on the server side, not c_pid. For folder 7, a file moved locally from 7 to 9
// loses its staged rows, while one moved from 9 to 7 keeps them. Rows with a temporary file id
// stay whatever their s_pid is.
bool SyncStaging::Delete_TSync_file_tempForClient_CtoS_By_s_pid(const QString& folderId, const QString& user,
                                                                      int group)
{
    // The prefix is compared with substr, not LIKE: "_" is a wildcard there.
    return m_core.Write("提示  删除  TSync_file_tempForClient_CtoS  根据 s_pid, 出错 11.4  46343 ",
                 QStringLiteral("DELETE FROM TSync_file_tempForClient_CtoS WHERE user_number = ? AND "
                                "group_number = ? AND s_pid = ? AND substr(file_id, 1, length(?)) <> ?"),
                 { user, group, folderId, kTempFileIdPrefix, kTempFileIdPrefix });
}

// A row with c_edit 1 survives, but with s_name and s_pid empty. That makes
// Select_TSync_file_tempForClient_CtoS_file_id_Empty_s_pid list a known file and keeps the delete
// of rows with nothing to send away from it. The update needs no c_edit test of its own, because
// the delete has already removed the rows marked otherwise.
bool SyncStaging::Delete_TSync_file_tempForClient_CtoS_Unless_Edited(const QString& fileId,
                                                                           const QString& user, int group)
{
    // Spans both statements, so on a connection that shares the lock no other holder of it gets in
    // between them. It begins no transaction.
    const SyncStoreCore::DatabaseHold hold(m_core);
    if (!m_core.Write("提示  删除  TSync_file_tempForClient_CtoS  根据 file_id, c_edit 出错 11.4 ",
               QStringLiteral("DELETE FROM TSync_file_tempForClient_CtoS WHERE user_number = ? AND "
                              "group_number = ? AND file_id = ? AND c_edit <> 1"),
               { user, group, fileId }))
        return false;
    // The edit that still waits is sent without the stale server location.
    return m_core.Write("提示  更新  TSync_file_tempForClient_CtoS   出错 11.4    8734",
                 QStringLiteral("UPDATE TSync_file_tempForClient_CtoS SET s_name = '', s_pid = '' WHERE "
                                "user_number = ? AND group_number = ? AND file_id = ?"),
                 { user, group, fileId });
}

// The test is on c_status alone: a content edit staged for a present file is removed too, unlike
// in Delete_TSync_file_tempForClient_CtoS_Unless_Edited.
bool SyncStaging::Delete_TSync_file_tempForClient_CtoS_Present_By_file_id(const QString& fileId,
                                                                                const QString& user, int group)
{
    return m_core.Write("提示  删除  TSync_file_tempForClient_CtoS  根据 file_id, c_status 出错",
                 QStringLiteral("DELETE FROM TSync_file_tempForClient_CtoS WHERE user_number = ? AND "
                                "group_number = ? AND file_id = ? AND c_status = 1"),
                 { user, group, fileId });
}

// A folder recorded twice keeps its row id and takes the later level.
bool SyncStaging::Replace_TSync_folder_del_tempforclient_CtoS(const QString& folderId, int level,
                                                                    const QString& user, int group)
{
    const QString sql = QStringLiteral(
        "REPLACE INTO TSync_folder_del_tempforclient_CtoS (id, user_number, folder_id, group_number, level) "
        "VALUES ((SELECT id FROM TSync_folder_del_tempforclient_CtoS WHERE user_number = ? AND folder_id = ? AND "
        "group_number = ? ORDER BY id LIMIT 1), ?, ?, ?, ?)");
    return m_core.Write("警告, 更新插入 TSync_folder_del_tempforClient_CtoS 表_出错  12.2", sql,
                 { user, folderId, group, user, folderId, group, level });
}

bool SyncStaging::Delete_TSync_folder_del_tempforclient_CtoS_By_folder_id(const QString& folderId,
                                                                                const QString& user, int group)
{
    return m_core.DeleteRows("提示  删除  TSync_folder_del_tempforclient_CtoS  根据 folder_id 出错 9.23 ",
                      "TSync_folder_del_tempforclient_CtoS", "folder_id", folderId, user, group);
}

// Staged rows are copies, so a new parent number has to be written into them separately. If
// client_temp_DirId_5 becomes 812, a staged file with c_pid client_temp_DirId_5 then names 812.
// The folder's own rows, found by folder_id, and the s_pid columns are not changed.
bool SyncStaging::Update_CtoS_Staging_c_pid(const QString& newFolderId, const QString& oldFolderId,
                                                  const QString& user, int group)
{
    // Without a common transaction a failure at the second table would leave staged folders naming
    // the new parent and staged files the old one.
    std::optional<SqlTransaction> tx;
    if (!m_core.BeginUnlessInTransaction(tx))
        return false;
    // A table name cannot be bound as a value, so it is put into the text, and from this fixed
    // list only.
    for (const char* table : { "TSync_folder_tempForClient_CtoS", "TSync_file_tempForClient_CtoS" }) {
        if (!m_core.Write("更新 CtoS 临时表 c_pid 出错",
                   QStringLiteral("UPDATE %1 SET c_pid = ? WHERE user_number = ? AND group_number = ? AND c_pid = ?")
                       .arg(QLatin1String(table)),
                   { newFolderId, user, group, oldFolderId }))
            return false;
    }
    return !tx || tx->commit();
}

// Several staged rows of one folder are normal, so ReadLast is given no line to log for them; the
// highest id supplies the level. On false, for no row as for a failed query, level keeps the value
// the caller put in.
bool SyncStaging::Select_TSync_folder_tempForClient_CtoS_level(int& level, const QString& folderId,
                                                                     const QString& user, int group)
{
    QVariantList last;
    if (!m_core.ReadLast(QStringLiteral("SELECT level FROM TSync_folder_tempForClient_CtoS WHERE user_number = ? AND "
                                 "group_number = ? AND folder_id = ? ORDER BY id"),
                  { user, group, folderId }, last, nullptr))
        return false;
    level = last.value(0).toInt();
    return true;
}

// DISTINCT names a file once even when several of its staged rows have lost their server parent.
// Files with a temporary id are left out, as an empty s_pid is no sign of a cleared location for
// them.
QStringList SyncStaging::Select_TSync_file_tempForClient_CtoS_file_id_Empty_s_pid(const QString& user,
                                                                                         int group)
{
    QList<QVariantList> rows;
    QStringList ids;
    if (m_core.Read(QStringLiteral("SELECT DISTINCT file_id FROM TSync_file_tempForClient_CtoS WHERE user_number = ? AND "
                            "group_number = ? AND s_pid = '' AND substr(file_id, 1, length(?)) <> ?"),
             { user, group, kTempFileIdPrefix, kTempFileIdPrefix }, rows)
        == SyncStoreCore::ReadFailed)
        return ids;
    for (const QVariantList& v : qAsConst(rows))
        ids << v.value(0).toString();
    return ids;
}

// Only a definite answer of no row gives false. A caller therefore does not take a file's upload
// for finished merely because the query failed.
bool SyncStaging::Exists_TSync_file_tempForClient_CtoS(const QString& fileId, const QString& user, int group)
{
    QList<QVariantList> rows;
    const SyncStoreCore::ReadResult r = m_core.Read(QStringLiteral("SELECT id FROM TSync_file_tempForClient_CtoS WHERE user_number = ? AND "
                                             "group_number = ? AND file_id = ? LIMIT 1"),
                              { user, group, fileId }, rows);
    return r != SyncStoreCore::ReadNone;
}

// Writes the parked item's name and path into both the c_ and the s_ columns and the substitute
// into temp_name. The table and column names become part of the SQL text, so they must stay
// literals like those the two callers pass, never data.
bool SyncStaging::replaceTempName(const char* table, const char* idColumn, const char* type,
                                        const char* failLine, const QString& itemId, const QString& parentId,
                                        const QString& path, const QString& user, int group, const QString& name,
                                        const QString& tempName) const
{
    const QString sql = QStringLiteral(
        "REPLACE INTO %1 (id, user_number, %2, group_number, pid, type, c_name, c_path, s_name, s_path, temp_name) "
        "VALUES ((SELECT id FROM %1 WHERE user_number = ? AND %2 = ? AND group_number = ? ORDER BY id LIMIT 1), "
        "?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
                            .arg(QLatin1String(table), QLatin1String(idColumn));
    qCDebug(m_core.Log) << "------";
    qCDebug(m_core.Log) << sql;
    qCDebug(m_core.Log) << "------";
    // Thirteen values in placeholder order: three for the id lookup, then ten for the row. A
    // column added to the statement needs its value at the same position here.
    return m_core.Write(failLine, sql,
                 { user, itemId, group, user, itemId, group, parentId, QLatin1String(type), name, path, name, path,
                   tempName });
}

// Name and parent are part of the match so that only rows still carrying what was sent are marked;
// a copy staged after a local rename keeps its state. State 2 lets
// Select_ListedUnansweredCreations consider the folder, and going back to 1 takes it out of that
// query.
bool SyncStaging::Mark_CtoS_FolderCreationSent(const QString& tempId, const QString& name, const QString& parentId,
                                               bool sent, const QString& user, int group)
{
    return m_core.Write("staged new folder's creation mark not written",
                        QStringLiteral("UPDATE TSync_folder_tempForClient_CtoS SET state = ? WHERE user_number = ? AND "
                                       "group_number = ? AND folder_id = ? AND c_name = ? AND c_pid = ?"),
                        { sent ? 2 : 1, user, group, tempId, name, parentId });
}

// Suppose client_temp_DirId_3, "Plans" under 40, was sent and stands at state 2, and the service
// lists 812, "Plans" under 40, which TSyncFolders does not hold. The result is 812 paired with
// client_temp_DirId_3. If the folder has been renamed here meanwhile, its c_name differs and no
// pair comes out.
bool SyncStaging::Select_ListedUnansweredCreations(QList<ListedCreation>& out, const QString& user, int group) const
{
    // Emptied before the query, so a failed read does not leave the results of an earlier call.
    out.clear();
    // The temporary prefix is compared with substr ("_" is a LIKE wildcard).
    const QString tempPrefix = QStringLiteral("client_temp_DirId_");
    QList<QVariantList> rows;
    // The join finds the present new folder by parent and name, and NOT EXISTS drops listed
    // folders that are already recorded. Without the test for state 2, a new folder that merely
    // shares the name would be paired although its creation was not sent. A child whose c_pid is
    // still its parent's temporary id finds no match until that id is replaced by the number.
    if (m_core.Read(
            QStringLiteral(
                "SELECT t.f_id, f.folder_id, t.name, t.pid FROM TSyncfolder_tempStoC t INNER JOIN TSyncFolders f ON "
                "f.user_number = t.user_number AND f.group_number = t.group_number AND f.c_pid = t.pid AND "
                "f.c_name = t.name AND f.c_status = 1 AND substr(f.folder_id, 1, length(?)) = ? "
                "WHERE t.user_number = ? AND t.group_number = ? AND t.status = 1 AND NOT EXISTS (SELECT 1 FROM "
                "TSyncFolders r WHERE r.folder_id = t.f_id AND r.user_number = t.user_number AND "
                "r.group_number = t.group_number) AND EXISTS (SELECT 1 FROM TSync_folder_tempForClient_CtoS c WHERE "
                "c.user_number = t.user_number AND c.group_number = t.group_number AND c.folder_id = f.folder_id AND "
                "c.state = 2 AND c.c_name = t.name AND c.c_pid = t.pid) ORDER BY t.level ASC, t.id ASC"),
            { tempPrefix, tempPrefix, user, group }, rows)
        == SyncStoreCore::ReadFailed)
        return false;
    // The SELECT's columns follow the member order of ListedCreation. All four are strings, so a
    // changed order on either side would compile and mix them up.
    for (const QVariantList& v : qAsConst(rows))
        out.append({ v.value(0).toString(), v.value(1).toString(), v.value(2).toString(), v.value(3).toString() });
    return true;
}
