/*
 * Writes the group space's rows in TSyncFiles, each addressed by file id, user and group together.
 * One method writes a whole row; the others name a few columns with their values and pass them
 * through one private helper to the shared store core, so columns they don't name stay as they
 * were. The two writes that take a change number from the caller have the core check it first and
 * return false without touching the table when it is refused. Nothing is cached here, and the
 * core's answer goes back to the caller unchanged.
 */
#include "sync/group/GroupFileRecords.h"

// Columns and values pair up by position, so both lists must keep the same length and order. The
// failLine text tells the callers' statements apart.
bool GroupFileRecords::update(const char* failLine, const QStringList& columns, const QVariantList& values,
                              const QString& fileId, const QString& user, int group) const
{
    return m_core.UpdateRow(failLine, "TSyncFiles", "file_id", columns, values, fileId, user, group);
}

bool GroupFileRecords::Replace_TSyncFiles(const SyncFile_Info& row, const QString& user, int group)
{
    if (!m_core.ValidSn(row.c_sn))
        return false;
    // REPLACE removes a conflicting row and inserts a fresh one, so the inner SELECT fetches the
    // present id to carry it over; with no such row it yields NULL. A column left out of this list
    // would lose its stored value on replacement. The literal 2 fills c_edit, whatever the record
    // holds.
    const QString sql = QStringLiteral(
        "REPLACE INTO TSyncFiles (id, user_number, file_id, group_number, c_name, c_pid, c_status, c_version, "
        "s_name, s_pid, s_status, s_version, c_edit, s_file_size, c_level, c_sn, c_last_modify_time, c_edit_down) "
        "VALUES ((SELECT id FROM TSyncFiles WHERE user_number = ? AND file_id = ? AND group_number = ? ORDER BY id "
        "LIMIT 1), ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 2, ?, ?, ?, ?, ?)");
    // User, file id and group are bound twice, first for the inner SELECT and then as column
    // values. Since c_edit has no placeholder, s_file_size follows s_version directly.
    return m_core.Write("警告, 更新插入个人同步文件出错  10.31", sql,
                        { user, row.file_id, group, user, row.file_id, group, row.c_name, row.c_pid, row.c_status,
                          row.c_version, row.s_name, row.s_pid, row.s_status, row.s_version, row.s_file_size,
                          row.c_level, row.c_sn, row.c_last_modify_time, row.c_edit_down });
}

bool GroupFileRecords::Update_TSyncFiles_Versions(int c_version, int s_version, const QString& fileId,
                                                  const QString& user, int group)
{
    return update("提示  更新 TSyncFiles  c_version ,s_version 失败 8.25  916",
                  { QStringLiteral("c_version"), QStringLiteral("s_version") }, { c_version, s_version }, fileId,
                  user, group);
}

bool GroupFileRecords::Update_TSyncFiles_LocalEdit(int c_edit, qint64 s_file_size, int c_sn, int c_last_modify_time,
                                                   const QString& fileId, const QString& user, int group)
{
    if (!m_core.ValidSn(c_sn))
        return false;
    // The pending edit and its change number go out in one statement, so neither is stored without
    // the other.
    return update("提示  更新 TSyncFiles 失败 9.17   92000",
                  { QStringLiteral("c_edit"), QStringLiteral("s_file_size"), QStringLiteral("c_sn"),
                    QStringLiteral("c_last_modify_time") },
                  { c_edit, s_file_size, c_sn, c_last_modify_time }, fileId, user, group);
}

bool GroupFileRecords::Update_TSyncFiles_Downloaded(const QString& user, int group, const QString& fileId,
                                                    int c_version, int s_version, qint64 s_file_size, int c_edit)
{
    // c_last_modify_time is not among these columns; the time of the landed file needs its own
    // write.
    return update("提示  更新 TSyncFiles 失败 8.9 0011",
                  { QStringLiteral("c_version"), QStringLiteral("s_version"), QStringLiteral("s_file_size"),
                    QStringLiteral("c_edit") },
                  { c_version, s_version, s_file_size, c_edit }, fileId, user, group);
}

bool GroupFileRecords::Update_TSyncFiles_InStep(int version, qint64 size, int time, bool settled, const QString& fileId,
                                                const QString& user, int group)
{
    QStringList columns { QStringLiteral("c_version"), QStringLiteral("s_version"), QStringLiteral("s_file_size"),
                          QStringLiteral("c_last_modify_time"), QStringLiteral("c_edit"), QStringLiteral("c_edit_down") };
    QVariantList values { version, version, size, time, 2, 10 };
    // When not settled, c_sn is left out of the statement, so the row keeps its number and stays
    // among the client's changes. The -1 is set directly, without the ValidSn check.
    if (settled) {
        columns << QStringLiteral("c_sn");
        values << -1;
    }
    return update("提示  更新 TSyncFiles 同内容 失败", columns, values, fileId, user, group);
}

bool GroupFileRecords::Update_TSyncFiles_c_last_modify_time(int time, const QString& fileId, const QString& user,
                                                            int group)
{
    return update("提示  更新 TSyncFiles c_last_modify_time 失败", { QStringLiteral("c_last_modify_time") }, { time },
                  fileId, user, group);
}

bool GroupFileRecords::Update_TSyncFiles_UploadedNewFile(const QString& newFileId, int c_version, int s_status,
                                                         int s_version, int c_edit, const QString& s_name,
                                                         const QString& s_pid, const QString& oldFileId,
                                                         const QString& user, int group)
{
    // The row is found by oldFileId while file_id itself is being set, so after this write only
    // newFileId reaches it.
    return update("提示  更新 TSyncFiles  file_id 失败 8.25  12.9",
                  { QStringLiteral("file_id"), QStringLiteral("s_name"), QStringLiteral("s_pid"),
                    QStringLiteral("c_version"), QStringLiteral("s_status"), QStringLiteral("s_version"),
                    QStringLiteral("c_edit") },
                  { newFileId, s_name, s_pid, c_version, s_status, s_version, c_edit }, oldFileId, user, group);
}
