/*
 * Reads and writes rows of TSyncFiles through the store core, picking a row by user, group and
 * file number. One method replaces a whole row, the narrower ones update a fixed set of columns
 * and leave the others as they were, and two read back either one row or the digests of many. The
 * methods that write c_sn check it first and write nothing when it is refused. Column lists and
 * value lists are matched by position, so a change to one needs the same change in the other.
 */
#include "sync/personal/PersonalFileRecords.h"

#include "sync/common/SyncRecordColumns.h"

using namespace SyncRecordColumns;

// The inner SELECT reuses the id of the file's present row, so a replaced row keeps its place in
// id order. If the file has rows 4 and 9, the new row takes id 4; with no row the id is NULL. The
// row is stored with c_edit 2 whatever row.c_edit holds.
bool PersonalFileRecords::Replace_TSyncFiles(const SyncFile_Info& row, const QString& user, int group)
{
    // A refused c_sn returns the same false as a failed statement, so the caller cannot tell the
    // two apart.
    if (!m_core.ValidSn(row.c_sn))
        return false;
    qCDebug(m_core.Log) << "12.23  : " << row.file_id;
    qCDebug(m_core.Log) << "这里断了吗";
    const QString sql = QStringLiteral(
        "REPLACE INTO TSyncFiles (id, user_number, file_id, group_number, c_name, c_pid, c_status, c_version, "
        "c_file_size, c_md5, s_name, s_pid, s_status, s_version, s_md5, c_edit, s_file_size, c_level, c_sn, "
        "c_last_modify_time, c_edit_down) VALUES ((SELECT id FROM TSyncFiles WHERE user_number = ? AND "
        "file_id = ? AND group_number = ? ORDER BY id LIMIT 1), ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 2, ?, ?, "
        "?, ?, ?)");
    // 22 values for 22 marks: the first three feed the inner SELECT, the next fourteen fill
    // user_number to s_md5, and the last five follow the fixed 2, from s_file_size to c_edit_down.
    // That is why user, file number and group appear twice.
    return m_core.Write("警告, 更新插入个人同步文件出错  10.31", sql,
                 { user, row.file_id, group, user, row.file_id, group, row.c_name, row.c_pid, row.c_status,
                   row.c_version, row.c_file_size, row.c_md5, row.s_name, row.s_pid, row.s_status, row.s_version,
                   row.s_md5, row.s_file_size, row.c_level, row.c_sn, row.c_last_modify_time, row.c_edit_down });
}

bool PersonalFileRecords::Update_TSyncFiles_Versions(int c_version, int s_version, const QString& c_md5,
                                                   const QString& s_md5, const QString& fileId,
                                                   const QString& user, int group)
{
    // The parentheses around both lists keep the preprocessor from splitting them at their commas.
    // The macro is not passed fileId, user or group, and could reach them only by name, so keep
    // these parameter names.
    return ZEL_FILE_UPDATE("提示  更新 TSyncFiles  c_version ,s_version 失败 8.25  916",
                           (QStringList{ QStringLiteral("c_version"), QStringLiteral("s_version"),
                                         QStringLiteral("c_md5"), QStringLiteral("s_md5") }),
                           (QVariantList{ c_version, s_version, c_md5, s_md5 }));
}

// Records sizes, edit state and modify time together with c_sn; versions and digests keep their
// stored values.
bool PersonalFileRecords::Update_TSyncFiles_LocalEdit(int c_edit, qint64 c_file_size, qint64 s_file_size, int c_sn,
                                                    int c_last_modify_time, const QString& fileId,
                                                    const QString& user, int group)
{
    if (!m_core.ValidSn(c_sn))
        return false;
    return ZEL_FILE_UPDATE("提示  更新 TSyncFiles 失败 9.17   92000",
                           (QStringList{ QStringLiteral("c_edit"), QStringLiteral("c_file_size"),
                                         QStringLiteral("s_file_size"), kC_sn,
                                         QStringLiteral("c_last_modify_time") }),
                           (QVariantList{ c_edit, c_file_size, s_file_size, c_sn, c_last_modify_time }));
}

// Sets both sides' version, size and digest in one update, so they describe the same content. It
// leaves c_sn alone and so needs no check of it. User and group come first here, unlike in the
// neighbouring methods, and the many int arguments are easy to swap unnoticed.
bool PersonalFileRecords::Update_TSyncFiles_Downloaded(const QString& user, int group, const QString& fileId,
                                                     int c_version, int s_version, qint64 c_file_size,
                                                     qint64 s_file_size, int c_edit, int c_last_modify_time,
                                                     const QString& c_md5, const QString& s_md5)
{
    return ZEL_FILE_UPDATE("提示  更新 TSyncFiles 失败 8.9 001177",
                           (QStringList{ QStringLiteral("c_version"), QStringLiteral("s_version"),
                                         QStringLiteral("c_file_size"), QStringLiteral("s_file_size"),
                                         QStringLiteral("c_edit"), QStringLiteral("c_last_modify_time"),
                                         QStringLiteral("c_md5"), QStringLiteral("s_md5") }),
                           (QVariantList{ c_version, s_version, c_file_size, s_file_size, c_edit, c_last_modify_time,
                                          c_md5, s_md5 }));
}

bool PersonalFileRecords::Update_TSyncFiles_UploadedNewFile(const QString& newFileId, int c_version, int s_status,
                                                          int s_version, int c_edit, const QString& s_name,
                                                          const QString& s_pid, const QString& c_md5,
                                                          const QString& s_md5, const QString& oldFileId,
                                                          const QString& user, int group)
{
    // The row is found by oldFileId and given newFileId in the same update: client_temp_FileId7
    // may become 8801, and from then on only 8801 finds the row. The local name and parent, c_name
    // and c_pid, are not touched.
    return m_core.UpdateRow("提示  更新 TSyncFiles  file_id 失败 8.25  12.9", "TSyncFiles", "file_id",
                     { QStringLiteral("file_id"), kS_name, kS_pid, QStringLiteral("c_version"), kS_status,
                       QStringLiteral("s_version"), QStringLiteral("c_edit"), QStringLiteral("c_md5"),
                       QStringLiteral("s_md5") },
                     { newFileId, s_name, s_pid, c_version, s_status, s_version, c_edit, c_md5, s_md5 }, oldFileId,
                     user, group);
}

// There are three outcomes: true with found set and row filled, true with found false when no row
// matches, and false when the query failed. In the last two, row is left as the caller passed it.
bool PersonalFileRecords::Select_TSyncFiles_Row(SyncFile_Info& row, bool& found, const QString& fileId,
                                              const QString& user, int group)
{
    found = false;
    QVariantList v;
    bool failed = false;
    if (!m_core.ReadLast(QStringLiteral("SELECT file_id, c_name, c_pid, c_status, c_version, s_name, s_pid, s_status, "
                                 "s_version, c_edit, s_file_size, c_file_size, c_md5, s_md5, c_sn, c_level, "
                                 "c_last_modify_time, c_edit_down FROM TSyncFiles WHERE user_number = ? AND "
                                 "group_number = ? AND file_id = ? ORDER BY id"),
                  { user, group, fileId }, v, "错误 同一 file_id 的 TSyncFiles 记录超过一条", "查找 TSyncFiles 记录出错",
                  nullptr, &failed))
        return !failed;
    // The indexes 0 to 17 follow the SELECT list above, where s_file_size comes before
    // c_file_size. Sizes are read as 64-bit because a file of 3221225472 bytes does not fit an
    // int.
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

// Collects the digests of rows with c_edit 2, leaving out files that still have a temporary
// number. The map is not cleared first, so entries the caller already had stay unless the same
// file number is read.
bool PersonalFileRecords::Load_TSyncFiles_EditedMd5(QMap<QString, QPair<QString, QString>>& out, const QString& user,
                                                  int group)
{
    QList<QVariantList> rows;
    // The prefix is compared with substr, not LIKE: "_" is a wildcard there.
    const QString prefix = QStringLiteral("client_temp_FileId");
    // The prefix is bound twice, once for its length and once for the comparison. It has 18
    // characters, so client_temp_FileId7 is cut to exactly the prefix and dropped, while 8801
    // differs and is kept.
    m_core.Read(QStringLiteral("SELECT file_id, c_md5, s_md5 FROM TSyncFiles WHERE user_number = ? AND group_number = ? "
                        "AND c_edit = 2 AND substr(file_id, 1, length(?)) <> ? ORDER BY id"),
         { user, group, prefix, prefix }, rows);
    // Rows arrive in id order and insert overwrites, so for a file number with several rows the
    // highest id wins.
    for (const QVariantList& r : qAsConst(rows))
        out.insert(r.value(0).toString(), qMakePair(r.value(1).toString(), r.value(2).toString()));
    return true;
}

#undef ZEL_FILE_UPDATE
