#include "sync/group/GroupStaging.h"

#include "store/SqlTransaction.h"

bool GroupStaging::Replace_TSyncfile_tempStoC(const StoC_FileListRow& row)
{
    const QString sql = QStringLiteral(
        "REPLACE INTO TSyncfile_tempStoC (id, user_number, f_id, group_number, type, name, pid, path, status, "
        "version, file_size, level) VALUES ((SELECT id FROM TSyncfile_tempStoC WHERE user_number = ? AND f_id = ? "
        "AND group_number = ? ORDER BY id LIMIT 1), ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    const QString user = m_core.OwnUser();
    const int group = m_core.OwnGroup();
    return m_core.Write("Database Error  9.10   95146", sql,
                        { user, row.number, group, user, row.number, group, row.type, row.name, row.parent_number,
                          row.path, row.status, row.version, row.file_size, row.level });
}

bool GroupStaging::Replace_TSyncfolder_tempStoC(const StoC_FolderListRow& row)
{
    return m_core.Shared().Replace_TSyncfolder_tempStoC(row);
}

bool GroupStaging::StageListing(const QList<StoC_FolderListRow>& folders, const QList<StoC_FileListRow>& files)
{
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
    return tx.commit();
}

bool GroupStaging::Delete_TSyncfile_tempStoC_By_f_id(const QString& fId, const QString& user, int group)
{
    return m_core.Shared().Delete_TSyncfile_tempStoC_By_f_id(fId, user, group);
}

bool GroupStaging::Delete_TSyncfile_tempStoC_By_f_id_2(const QString& user, int group, const QString& fId)
{
    return m_core.Shared().Delete_TSyncfile_tempStoC_By_f_id(fId, user, group);
}

bool GroupStaging::Delete_TSyncfolder_tempStoC_By_f_id(const QString& fId, const QString& user, int group)
{
    return m_core.Shared().Delete_TSyncfolder_tempStoC_By_f_id(fId, user, group);
}

bool GroupStaging::Replace_TSync_folder_del_temp_StoC(const QString& folderId, int level, const QString& user, int group)
{
    return m_core.Shared().Replace_TSync_folder_del_temp_StoC(folderId, level, user, group);
}

bool GroupStaging::Delete_TSync_folder_del_temp_StoC_By_folder_id(const QString& user, int group, const QString& folderId)
{
    return m_core.Shared().Delete_TSync_folder_del_temp_StoC_By_folder_id(user, group, folderId);
}

bool GroupStaging::Replace_TSync_Temp_FileName_StoC(const QString& fileId, const QString& parentId, const QString& path, const QString& user, int group, const QString& name, const QString& tempName)
{
    return m_core.Shared().Replace_TSync_Temp_FileName_StoC(fileId, parentId, path, user, group, name, tempName);
}

bool GroupStaging::Replace_TSync_Temp_FolderName_StoC(const QString& folderId, const QString& parentId, const QString& path, const QString& user, int group, const QString& name, const QString& tempName)
{
    return m_core.Shared().Replace_TSync_Temp_FolderName_StoC(folderId, parentId, path, user, group, name, tempName);
}

bool GroupStaging::Select_TSync_Temp_FileName_StoC_temp_name_By_file_id(QString& tempName, const QString& fileId, const QString& user, int group)
{
    return m_core.Shared().Select_TSync_Temp_FileName_StoC_temp_name_By_file_id(tempName, fileId, user, group);
}

namespace {

bool readParked(const GroupStoreCore& core, const QString& sql, QList<GroupParkedName>& rows, const QString& user,
                int group)
{
    QList<QVariantList> found;
    if (core.Read(sql, {user, group}, found) == SqlReadKinds::ReadFailed)
        return false;
    rows.clear();
    for (const QVariantList& v : qAsConst(found))
        rows.append({v.value(0).toString(), v.value(1).toString(), v.value(2).toString(), v.value(3).toString()});
    return true;
}

} // namespace

bool GroupStaging::Select_TSync_Temp_FolderName_StoC_Rows(QList<GroupParkedName>& rows, const QString& user, int group)
{
    return readParked(m_core,
                      QStringLiteral("SELECT folder_id, temp_name, c_name, pid FROM TSync_Temp_FolderName_StoC WHERE "
                                     "user_number = ? AND group_number = ? ORDER BY rowid"),
                      rows, user, group);
}

bool GroupStaging::Select_TSync_Temp_FileName_StoC_Rows(QList<GroupParkedName>& rows, const QString& user, int group)
{
    return readParked(m_core,
                      QStringLiteral("SELECT file_id, temp_name, c_name, pid FROM TSync_Temp_FileName_StoC WHERE "
                                     "user_number = ? AND group_number = ? ORDER BY rowid"),
                      rows, user, group);
}

bool GroupStaging::Delete_TSync_Temp_FileName_StoC_By_file_id(const QString& fileId, const QString& user, int group)
{
    return m_core.Shared().Delete_TSync_Temp_FileName_StoC_By_file_id(fileId, user, group);
}

bool GroupStaging::Delete_TSync_Temp_FolderName_StoC_By_folder_id(const QString& user, int group, const QString& folderId)
{
    return m_core.Shared().Delete_TSync_Temp_FolderName_StoC_By_folder_id(user, group, folderId);
}

bool GroupStaging::Insert_TSync_folder_tempForClient_CtoS_FromTSyncFolders(int lowerSn, int upperSn, const QString& user, int group)
{
    return m_core.Write(
        "Database Error   12.1 745",
        QStringLiteral("INSERT INTO TSync_folder_tempForClient_CtoS (user_number, folder_id, group_number, c_name, "
                       "c_pid, c_status, s_name, s_pid, s_status, level, c_sn, state) SELECT user_number, folder_id, "
                       "group_number, c_name, c_pid, c_status, s_name, s_pid, s_status, s_level, c_sn, 11 FROM "
                       "TSyncFolders WHERE user_number = ? AND group_number = ? AND c_sn > ? AND c_sn <= ? ORDER BY "
                       "id"),
        { user, group, lowerSn, upperSn });
}

bool GroupStaging::Delete_TSync_folder_tempForClient_CtoS_By_folder_id(const QString& folderId, const QString& user, int group)
{
    return m_core.Shared().Delete_TSync_folder_tempForClient_CtoS_By_folder_id(folderId, user, group);
}

bool GroupStaging::Delete_TSync_file_tempForClient_CtoS_By_file_id(const QString& fileId, const QString& user, int group)
{
    return m_core.Shared().Delete_TSync_file_tempForClient_CtoS_By_file_id(fileId, user, group);
}

bool GroupStaging::Delete_TSync_file_tempForClient_CtoS_By_s_pid(const QString& folderId, const QString& user, int group)
{
    return m_core.Shared().Delete_TSync_file_tempForClient_CtoS_By_s_pid(folderId, user, group);
}

bool GroupStaging::Delete_TSync_file_tempForClient_CtoS_Unless_Edited(const QString& fileId, const QString& user, int group)
{
    return m_core.Shared().Delete_TSync_file_tempForClient_CtoS_Unless_Edited(fileId, user, group);
}

bool GroupStaging::Delete_TSync_file_tempForClient_CtoS_By_file_id_c_name_c_pid(const QString& fileId, const QString& name, const QString& parentId, const QString& user, int group)
{
    return m_core.Write("提示  删除  TSync_file_tempForClient_CtoS  根据 file_id, c_name,c_pid 出错 8.5 ",
                        QStringLiteral("DELETE FROM TSync_file_tempForClient_CtoS WHERE user_number = ? AND "
                                       "group_number = ? AND file_id = ? AND c_name = ? AND c_pid = ?"),
                        { user, group, fileId, name, parentId });
}

bool GroupStaging::Replace_TSync_folder_del_tempforclient_CtoS(const QString& folderId, int level, const QString& user, int group)
{
    return m_core.Shared().Replace_TSync_folder_del_tempforclient_CtoS(folderId, level, user, group);
}

bool GroupStaging::Delete_TSync_folder_del_tempforclient_CtoS_By_folder_id(const QString& folderId, const QString& user, int group)
{
    return m_core.Shared().Delete_TSync_folder_del_tempforclient_CtoS_By_folder_id(folderId, user, group);
}
