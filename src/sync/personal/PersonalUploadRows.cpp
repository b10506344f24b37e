/*
 * Reads the staged client changes that are to be sent to the server, checks names against the
 * recorded files and folders, and records failed uploads. The loaders differ only in their
 * condition and order, which they hand to readStagedFiles or readStagedFolders; deleted folders
 * have their own table and query. Temporary ids mark items as new, and all others count as
 * changed. The loaders report a failed read as false with an empty list, whereas the name checks
 * turn it into a fixed answer.
 */
#include "sync/personal/PersonalUploadRows.h"

namespace {

const QString kTempFileId = QStringLiteral("client_temp_FileId");

} // namespace

// Folders come with the smallest level first, so levels 2, 1, 3 are returned as 1, 2, 3; within
// one level the staging order holds. If a folder was staged more than once, only its last row is
// returned.
bool PersonalUploadRows::Load_CtoS_NewFolders(QList<CtoS_NewFolderRow>& out, const QString& user, int group)
{
    return readStagedFolders(out,
                             lastStagingOnly("TSync_folder_tempForClient_CtoS", "folder_id",
                                             QStringLiteral("folder_id LIKE 'client_temp_DirId_%'"))
                                 + QStringLiteral(" ORDER BY level ASC, id ASC"),
                             { user, group });
}

// The counterpart of Load_CtoS_NewFolders for ids without the temporary prefix. No order is
// requested, and lastStagingOnly is not applied, so a folder staged twice appears twice.
bool PersonalUploadRows::Load_CtoS_ChangedFolders(QList<CtoS_FolderRow>& out, const QString& user, int group)
{
    return readStagedFolders(out,
                             QStringLiteral("user_number = ? AND group_number = ? AND folder_id NOT LIKE "
                                            "'client_temp_DirId_%'"),
                             { user, group });
}

// The reverse of the order for new folders: the largest level comes first, so levels 1, 2, 3 are
// returned as 3, 2, 1.
bool PersonalUploadRows::Load_CtoS_DeletedFolders(QList<CtoS_DeletedFolder>& out, const QString& user, int group)
{
    out.clear();
    QList<QVariantList> rows;
    if (m_core.Read(QStringLiteral("SELECT folder_id, level FROM TSync_folder_del_tempforclient_CtoS WHERE user_number = ? "
                            "AND group_number = ? ORDER BY level DESC"),
             { user, group }, rows)
        == SyncStoreCore::ReadFailed)
        return false;
    for (const QVariantList& v : qAsConst(rows))
        out.append({ v.value(0).toString(), v.value(1).toInt() });
    return true;
}

// The prefix is bound twice, once for its length and once for the comparison. It has 18
// characters, so for client_temp_FileId7 the first 18 match and the row is left out, while an id
// that starts differently is kept.
bool PersonalUploadRows::Load_CtoS_EditFiles(QVector<CtoS_EditFileRow>& out, const QString& user, int group)
{
    // In staging order; the prefix is compared with substr ("_" is a LIKE wildcard).
    return readStagedFiles(out,
                           QStringLiteral("user_number = ? AND group_number = ? AND substr(file_id, 1, length(?)) "
                                          "<> ? ORDER BY id"),
                           { user, group, kTempFileId, kTempFileId });
}

bool PersonalUploadRows::Load_CtoS_NewFiles(QVector<CtoS_NewFileRow>& out, const QString& user, int group)
{
    // Smallest file first; rows of equal size keep the order in which they
    // were staged.
    return readStagedFiles(out,
                           lastStagingOnly("TSync_file_tempForClient_CtoS", "file_id",
                                           QStringLiteral("file_id LIKE 'client_temp_FileId%'"))
                               + QStringLiteral(" ORDER BY file_size ASC, id ASC"),
                           { user, group });
}

// Looks for another item of the same kind with this c_name under the same c_pid and with c_status
// 1. The item's own id is excluded, so it does not clash with itself. Only one table is searched,
// so a file does not block a folder's name here, nor a folder a file's.
bool PersonalUploadRows::PresentNameTakenByOther(bool folder, const QString& c_pid, const QString& c_name,
                                                const QString& itemId, const QString& user, int group) const
{
    const QString sql = folder ? QStringLiteral("SELECT folder_id FROM TSyncFolders WHERE user_number = ? AND "
                                                "group_number = ? AND c_pid = ? AND c_name = ? AND c_status = 1 AND "
                                                "folder_id <> ?")
                               : QStringLiteral("SELECT file_id FROM TSyncFiles WHERE user_number = ? AND "
                                                "group_number = ? AND c_pid = ? AND c_name = ? AND c_status = 1 AND "
                                                "file_id <> ?");
    QList<QVariantList> rows;
    const SyncStoreCore::ReadResult r = m_core.Read(sql, { user, group, c_pid, c_name, itemId }, rows);
    if (r == SyncStoreCore::ReadFailed) {
        // Unknown counts as taken: the item then takes a free temporary name.
        qCWarning(m_core.Log) << "提示8.5 " << "name lookup failed, taken assumed";
        return true;
    }
    return r != SyncStoreCore::ReadNone;
}

// True if a folder or a file under s_pid bears this s_name with s_status 1 and c_status 2. Unlike
// PresentNameTakenByOther it searches both tables whatever the kind of the item, and a failed read
// counts as not held.
bool PersonalUploadRows::ServiceNameHeldByLocalDeletion(const QString& s_pid, const QString& s_name,
                                                        const QString& user, int group) const
{
    // Each EXISTS has its own four placeholders, so the same four values are bound twice in the
    // same order.
    const QString sql = QStringLiteral(
        "SELECT EXISTS (SELECT 1 FROM TSyncFolders WHERE user_number = ? AND group_number = ? AND s_pid = ? AND "
        "s_name = ? AND s_status = 1 AND c_status = 2) OR EXISTS (SELECT 1 FROM TSyncFiles WHERE user_number = ? "
        "AND group_number = ? AND s_pid = ? AND s_name = ? AND s_status = 1 AND c_status = 2)");
    QList<QVariantList> rows;
    if (m_core.Read(sql, { user, group, s_pid, s_name, user, group, s_pid, s_name }, rows) == SyncStoreCore::ReadFailed || rows.isEmpty())
        return false;
    return rows.constFirst().value(0).toInt() != 0;
}

bool PersonalUploadRows::Insert_TSyncUpFileFailRecord(const QString& user, int group, int fileType,
                                                     const QString& filePath, const QString& upTime)
{
    return m_core.Write("错误 1.25  插入 TSyncUpFileFailRecord 表 失败",
                 QStringLiteral("INSERT INTO TSyncUpFileFailRecord (user_number, group_number, FileType, FilePath, "
                                "UpTime) VALUES (?, ?, ?, ?, ?)"),
                 { user, group, fileType, filePath, upTime });
}

// The condition is pasted into the SQL and may end in an ORDER BY, so it must be fixed program
// text, with values passed through binds in placeholder order. out is cleared first, so earlier
// contents are gone even when the read fails.
bool PersonalUploadRows::readStagedFiles(QVector<CtoS_FileRow>& out, const QString& where,
                                        const QVariantList& binds) const
{
    out.clear();
    QList<QVariantList> rows;
    if (m_core.Read(QStringLiteral("SELECT file_id, c_name, c_pid, c_status, c_version, s_name, s_pid, s_status, "
                            "s_version, file_size, level, c_sn, state, c_edit, c_last_modify_time FROM "
                            "TSync_file_tempForClient_CtoS WHERE %1")
                 .arg(where),
             binds, rows)
        == SyncStoreCore::ReadFailed)
        return false;
    out.reserve(rows.size());
    for (const QVariantList& v : qAsConst(rows)) {
        CtoS_FileRow r;
        // The indexes follow the column order of the SELECT above; the two have to change
        // together.
        r.file_id = v.value(0).toString();
        r.c_name = v.value(1).toString();
        r.c_pid = v.value(2).toString();
        r.c_status = v.value(3).toInt();
        r.c_version = v.value(4).toInt();
        r.s_name = v.value(5).toString();
        r.s_pid = v.value(6).toString();
        r.s_status = v.value(7).toInt();
        r.s_version = v.value(8).toInt();
        // Read as a 64-bit number, since a file of 3 GB would already overflow a 32-bit int.
        r.file_size = v.value(9).toLongLong();
        r.level = v.value(10).toInt();
        r.c_sn = v.value(11).toInt();
        r.state = v.value(12).toInt();
        r.c_edit = v.value(13).toInt();
        r.c_last_modify_time = v.value(14).toInt();
        out.append(r);
    }
    return true;
}

// Works like readStagedFiles, for the folder table: same rules for where and binds, and out is
// emptied before the read.
bool PersonalUploadRows::readStagedFolders(QList<CtoS_FolderRow>& out, const QString& where,
                                          const QVariantList& binds) const
{
    out.clear();
    QList<QVariantList> rows;
    if (m_core.Read(QStringLiteral("SELECT folder_id, c_name, c_pid, c_status, s_name, s_pid, s_status, level, c_sn FROM "
                            "TSync_folder_tempForClient_CtoS WHERE %1")
                 .arg(where),
             binds, rows)
        == SyncStoreCore::ReadFailed)
        return false;
    for (const QVariantList& v : qAsConst(rows)) {
        qCDebug(m_core.Log) << "存在此人";
        CtoS_FolderRow r;
        r.folder_id = v.value(0).toString();
        r.c_name = v.value(1).toString();
        r.c_pid = v.value(2).toString();
        r.c_status = v.value(3).toInt();
        r.s_name = v.value(4).toString();
        r.s_pid = v.value(5).toString();
        r.s_status = v.value(6).toInt();
        // The staged column level fills s_level in the row.
        r.s_level = v.value(7).toInt();
        r.c_sn = v.value(8).toInt();
        out.append(r);
    }
    return true;
}

// Yields a condition that keeps one row per item: if a file was staged as rows 4 and 9, only 9
// passes. The filter applies inside the subquery, and the caller binds user and group once, in
// that order.
QString PersonalUploadRows::lastStagingOnly(const char* table, const char* idColumn, const QString& filter)
{
    // Staging appends: the highest row id of an item is its last staging.
    return QStringLiteral("id IN (SELECT max(id) FROM %1 WHERE user_number = ? AND group_number = ? AND %3 GROUP BY %2)")
        .arg(QLatin1String(table), QLatin1String(idColumn), filter);
}
