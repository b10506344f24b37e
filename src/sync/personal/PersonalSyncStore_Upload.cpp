// Reads and writes of the new-files sub-pass and of the upload completions.

#include "sync/personal/PersonalSyncStore.h"

// Supplies the upload pass with newly staged files, recognised by their temporary id, and with
// lookups of single files by file_id. The staged list keeps just the last staging of each file,
// while the two lookups differ in how they report a failed read: one separates it from a missing
// row, the other counts it as a hit.
bool PersonalSyncStore::Load_CtoS_NewFiles(QVector<CtoS_NewFileRow>& out, const QString& user, int group)
{
    // Smallest file first; rows of equal size keep the order in which they
    // were staged.
    return readStagedFiles(out,
                           lastStagingOnly("TSync_file_tempForClient_CtoS", "file_id",
                                           QStringLiteral("file_id LIKE 'client_temp_FileId%'"))
                               + QStringLiteral(" ORDER BY file_size ASC, id ASC"),
                           { user, group });
}

// The return value tells whether the read worked, and found whether there is a row. A missing row
// gives true with found false; a failed read gives false. In both cases row is left untouched, so
// callers have to check found before using it.
bool PersonalSyncStore::Select_TSyncFiles_Row(SyncFile_Info& row, bool& found, const QString& fileId,
                                              const QString& user, int group)
{
    found = false;
    QVariantList v;
    bool failed = false;
    // The column order here is the index order used below, so a column added or moved must be
    // changed in both places. Of several rows the one with the highest id is used.
    if (!readLast(QStringLiteral("SELECT file_id, c_name, c_pid, c_status, c_version, s_name, s_pid, s_status, "
                                 "s_version, c_edit, s_file_size, c_file_size, c_md5, s_md5, c_sn, c_level, "
                                 "c_last_modify_time, c_edit_down FROM TSyncFiles WHERE user_number = ? AND "
                                 "group_number = ? AND file_id = ? ORDER BY id"),
                  { user, group, fileId }, v, "错误 同一 file_id 的 TSyncFiles 记录超过一条", "查找 TSyncFiles 记录出错",
                  nullptr, &failed))
        return !failed;
    found = true;
    row.file_id = v.value(0).toString();
    row.c_name = v.value(1).toString();
    row.c_pid = v.value(2).toString();
    row.c_status = v.value(3).toInt();
    row.c_version = v.value(4).toInt();
    row.s_name = v.value(5).toString();
    row.s_pid = v.value(6).toString();
    row.s_status = v.value(7).toInt();
    row.s_version = v.value(8).toInt();
    row.c_edit = v.value(9).toInt();
    row.s_file_size = v.value(10).toLongLong();
    row.c_file_size = v.value(11).toLongLong();
    row.c_md5 = v.value(12).toString();
    row.s_md5 = v.value(13).toString();
    row.c_sn = v.value(14).toInt();
    row.c_level = v.value(15).toInt();
    row.c_last_modify_time = v.value(16).toInt();
    row.c_edit_down = v.value(17).toInt();
    return true;
}

bool PersonalSyncStore::Exists_TSync_file_tempForClient_CtoS(const QString& fileId, const QString& user, int group)
{
    QList<QVariantList> rows;
    const ReadResult r = read(QStringLiteral("SELECT id FROM TSync_file_tempForClient_CtoS WHERE user_number = ? AND "
                                             "group_number = ? AND file_id = ? LIMIT 1"),
                              { user, group, fileId }, rows);
    // Only a definite empty result counts as absent; a failed read also answers true.
    return r != ReadNone;
}
