/*
 * Fills, copies and clears the staging tables of a group cycle through m_core. Rows from the
 * service are written under the core's own user and group, while the other statements take both as
 * arguments. StageListing() wraps the single-row writes in one transaction, and the two
 * parked-name queries share ReadParked().
 */
#include "sync/group/GroupStaging.h"

#include "store/SqlTransaction.h"

bool GroupStaging::Replace_TSyncfile_tempStoC(const StoC_FileListRow& row)
{
    // The subselect looks up the id of a row already staged for this file, so the new row takes
    // over that id instead of standing beside the old one. Its three values are bound first, ahead
    // of the twelve column values.
    const QString sql = QStringLiteral(
        "REPLACE INTO TSyncfile_tempStoC (id, user_number, f_id, group_number, type, name, pid, path, status, "
        "version, file_size, level, hash) VALUES ((SELECT id FROM TSyncfile_tempStoC WHERE user_number = ? AND "
        "f_id = ? AND group_number = ? ORDER BY id LIMIT 1), ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    const QString user = m_core.OwnUser();
    const int group = m_core.OwnGroup();
    return m_core.Write("Database Error  9.10   95146", sql,
                        { user, row.number, group, user, row.number, group, row.type, row.name, row.parent_number,
                          row.path, row.status, row.version, row.file_size, row.level, row.hash });
}

bool GroupStaging::Restage_TSyncfile_tempStoC(const StoC_FileListRow& row)
{
    // The check and the insert are one statement, so a row already staged for the file is kept as
    // it is and the older data is dropped. The last three bound values belong to the NOT EXISTS
    // test.
    const QString sql = QStringLiteral(
        "INSERT INTO TSyncfile_tempStoC (user_number, f_id, group_number, type, name, pid, path, status, version, "
        "file_size, level, hash) SELECT ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ? WHERE NOT EXISTS (SELECT 1 FROM "
        "TSyncfile_tempStoC WHERE user_number = ? AND f_id = ? AND group_number = ?)");
    const QString user = m_core.OwnUser();
    const int group = m_core.OwnGroup();
    return m_core.Write("Database Error  9.10   95147", sql,
                        { user, row.number, group, row.type, row.name, row.parent_number, row.path, row.status,
                          row.version, row.file_size, row.level, row.hash, user, row.number, group });
}

bool GroupStaging::StageListing(const QList<StoC_FolderListRow>& folders, const QList<StoC_FileListRow>& files)
{
    // Leaving on a failed row skips commit(), so folders already written do not stay behind when a
    // later file fails.
    SqlTransaction tx(m_core.Runner());
    if (!tx.isActive())
        return false;
    for (const StoC_FolderListRow& row : folders) {
        if (!Replace_TSyncfolder_tempStoC(row))
            return false;
    }
    for (const StoC_FileListRow& row : files) {
        if (!Replace_TSyncfile_tempStoC(row))
            return false;
    }
    // The listing counts as staged only if the commit itself succeeds.
    return tx.commit();
}

bool GroupStaging::Delete_TSyncfile_tempStoC_By_f_id_2(const QString& user, int group, const QString& fId)
{
    // The user and fId are both QString, so the compiler would not notice if they were swapped
    // here.
    return Delete_TSyncfile_tempStoC_By_f_id(fId, user, group);
}

bool GroupStaging::Insert_TSync_folder_tempForClient_CtoS_FromTSyncFolders(int lowerSn, int upperSn,
                                                                          const QString& user, int group)
{
    // The range is open below and closed above: lowerSn 5 and upperSn 8 copy 6, 7 and 8, and a
    // following call from 8 starts at 9 without overlap. Equal bounds copy nothing. The target
    // columns are matched by position, so both column lists must change together.
    return m_core.Write(
        "Database Error   12.1 745",
        QStringLiteral("INSERT INTO TSync_folder_tempForClient_CtoS (user_number, folder_id, group_number, c_name, "
                       "c_pid, c_status, s_name, s_pid, s_status, level, c_sn, state) SELECT user_number, folder_id, "
                       "group_number, c_name, c_pid, c_status, s_name, s_pid, s_status, s_level, c_sn, 11 FROM "
                       "TSyncFolders WHERE user_number = ? AND group_number = ? AND c_sn > ? AND c_sn <= ? ORDER BY "
                       "id"),
        { user, group, lowerSn, upperSn });
}

bool GroupStaging::Delete_TSync_file_tempForClient_CtoS_By_file_id_c_name_c_pid(const QString& fileId,
                                                                               const QString& name,
                                                                               const QString& parentId,
                                                                               const QString& user, int group)
{
    // File id, name and parent must all match, so a row staged for the same file under another
    // name or in another folder stays.
    return m_core.Write("提示  删除  TSync_file_tempForClient_CtoS  根据 file_id, c_name,c_pid 出错 8.5 ",
                        QStringLiteral("DELETE FROM TSync_file_tempForClient_CtoS WHERE user_number = ? AND "
                                       "group_number = ? AND file_id = ? AND c_name = ? AND c_pid = ?"),
                        { user, group, fileId, name, parentId });
}

bool GroupStaging::ReadParked(const QString& sql, QList<GroupParkedName>& rows, const QString& user, int group)
{
    QList<QVariantList> found;
    // Only a failed read returns false, and rows is then left untouched. Finding nothing is a
    // success that empties the list, so callers can tell the two apart.
    if (m_core.Read(sql, { user, group }, found) == SqlReadKinds::ReadFailed)
        return false;
    rows.clear();
    // Columns are read by position, so each query passed in must select id, temporary name, final
    // name and parent in this order.
    for (const QVariantList& v : qAsConst(found))
        rows.append({ v.value(0).toString(), v.value(1).toString(), v.value(2).toString(), v.value(3).toString() });
    return true;
}

bool GroupStaging::Select_TSync_Temp_FolderName_StoC_Rows(QList<GroupParkedName>& rows, const QString& user, int group)
{
    // The placeholders must stay in the order user, group, because ReadParked() binds them that
    // way.
    return ReadParked(QStringLiteral("SELECT folder_id, temp_name, c_name, pid FROM TSync_Temp_FolderName_StoC WHERE "
                                     "user_number = ? AND group_number = ? ORDER BY rowid"),
                      rows, user, group);
}

bool GroupStaging::Select_TSync_Temp_FileName_StoC_Rows(QList<GroupParkedName>& rows, const QString& user, int group)
{
    // Same column order as the folder query, with file_id in the id's place.
    return ReadParked(QStringLiteral("SELECT file_id, temp_name, c_name, pid FROM TSync_Temp_FileName_StoC WHERE "
                                     "user_number = ? AND group_number = ? ORDER BY rowid"),
                      rows, user, group);
}
