// Statements of the changed-files step of the client-to-server pass: its
// load, the edit mark after an upload and the re-staging of a change that
// has to be sent again.

#include "sync/personal/PersonalSyncStore.h"

namespace {
// Serves the staged files whose ids do not start with this prefix and settles their records
// afterwards. Load_CtoS_EditFiles hands out the rows, and after an upload
// Update_TSyncFiles_c_edit_Uploaded marks the edit as done if the record still has the serial that
// was sent. To send a change again, Select_TSyncFiles_Unsent tells whether the record still
// differs, Update_TSyncFiles_Unsent_c_sn gives it a new serial, and the old staged row is deleted.
const QString kTempFileId = QStringLiteral("client_temp_FileId");
} // namespace

// Works like readStagedFolders: where is put into the statement, binds fill its placeholders in
// order, and an empty result is still true.
bool PersonalSyncStore::readStagedFiles(QVector<CtoS_FileRow>& out, const QString& where,
                                        const QVariantList& binds) const
{
    out.clear();
    QList<QVariantList> rows;
    if (read(QStringLiteral("SELECT file_id, c_name, c_pid, c_status, c_version, s_name, s_pid, s_status, "
                            "s_version, file_size, level, c_sn, state, c_edit, c_last_modify_time FROM "
                            "TSync_file_tempForClient_CtoS WHERE %1")
                 .arg(where),
             binds, rows)
        == ReadFailed)
        return false;
    out.reserve(rows.size());
    for (const QVariantList& v : qAsConst(rows)) {
        CtoS_FileRow r;
        r.file_id = v.value(0).toString();
        r.c_name = v.value(1).toString();
        r.c_pid = v.value(2).toString();
        r.c_status = v.value(3).toInt();
        r.c_version = v.value(4).toInt();
        r.s_name = v.value(5).toString();
        r.s_pid = v.value(6).toString();
        r.s_status = v.value(7).toInt();
        r.s_version = v.value(8).toInt();
        // Read as 64 bits: a file of 3 GB has 3221225472 bytes, more than the 2147483647 an int
        // can hold.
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

// The prefix is bound twice, once for its length and once for the comparison. It has 18
// characters, so "client_temp_FileId7" is cut to exactly the prefix and left out.
bool PersonalSyncStore::Load_CtoS_EditFiles(QVector<CtoS_EditFileRow>& out, const QString& user, int group)
{
    // In staging order; the prefix is compared with substr ("_" is a LIKE wildcard).
    return readStagedFiles(out,
                           QStringLiteral("user_number = ? AND group_number = ? AND substr(file_id, 1, length(?)) "
                                          "<> ? ORDER BY id"),
                           { user, group, kTempFileId, kTempFileId });
}

// DISTINCT because one file may have been staged several times. A failed read gives an empty list,
// which the caller can't tell from no match.
QStringList PersonalSyncStore::Select_TSync_file_tempForClient_CtoS_file_id_Empty_s_pid(const QString& user,
                                                                                         int group)
{
    QList<QVariantList> rows;
    QStringList ids;
    if (read(QStringLiteral("SELECT DISTINCT file_id FROM TSync_file_tempForClient_CtoS WHERE user_number = ? AND "
                            "group_number = ? AND s_pid = '' AND substr(file_id, 1, length(?)) <> ?"),
             { user, group, kTempFileId, kTempFileId }, rows)
        == ReadFailed)
        return ids;
    for (const QVariantList& v : qAsConst(rows))
        ids << v.value(0).toString();
    return ids;
}

// Example: the edit went out with c_sn 41 and the file was saved again as 44. The condition c_sn =
// 41 then matches no row and c_edit stays 1. Asking for c_edit = 1 also keeps other marks, such as
// EditNameRefused, from being overwritten.
bool PersonalSyncStore::Update_TSyncFiles_c_edit_Uploaded(const QString& fileId, int c_sn, const QString& user,
                                                          int group)
{
    // Only the edit that was sent: a change recorded meanwhile took a new
    // c_sn and still has to go out.
    return write("提示  更新 TSyncFiles c_edit 失败 上传编辑后",
                 QStringLiteral("UPDATE TSyncFiles SET c_edit = 2 WHERE user_number = ? AND group_number = ? AND "
                                "file_id = ? AND c_sn = ? AND c_edit = 1"),
                 { user, group, fileId, c_sn });
}

namespace {
// A present file whose record holds a change the service lacks.
const char* const kUnsent = "c_status = 1 AND (c_edit = 1 OR c_name <> s_name OR c_pid <> s_pid)";
} // namespace

bool PersonalSyncStore::Select_TSyncFiles_Unsent(bool& unsent, const QString& fileId, const QString& user,
                                                 int group)
{
    QList<QVariantList> rows;
    const ReadResult r = read(QStringLiteral("SELECT id FROM TSyncFiles WHERE user_number = ? AND group_number = ? AND "
                                             "file_id = ? AND %1")
                                  .arg(QLatin1String(kUnsent)),
                              { user, group, fileId }, rows);
    // The answer is in unsent, while the return value only tells whether the read worked. After a
    // failed read unsent is false too, so the return value has to be checked first.
    unsent = r == ReadOne || r == ReadMany;
    return r != ReadFailed;
}

// Repeats the condition of Select_TSyncFiles_Unsent inside the update, so a record that was
// settled in between gets no new serial. Both take it from kUnsent and so can't drift apart.
bool PersonalSyncStore::Update_TSyncFiles_Unsent_c_sn(int c_sn, const QString& fileId, const QString& user,
                                                      int group)
{
    // An unusable serial is refused before the record is touched.
    if (!validSn(c_sn))
        return false;
    return write("提示  更新 TSyncFiles c_sn 失败 重新暂存",
                 QStringLiteral("UPDATE TSyncFiles SET c_sn = ? WHERE user_number = ? AND group_number = ? AND "
                                "file_id = ? AND %1")
                     .arg(QLatin1String(kUnsent)),
                 { c_sn, user, group, fileId });
}

// Removes every staged row of the file that has c_status 1. A staged deletion has another status
// and stays, so it can still be sent.
bool PersonalSyncStore::Delete_TSync_file_tempForClient_CtoS_Present_By_file_id(const QString& fileId,
                                                                                const QString& user, int group)
{
    return write("提示  删除  TSync_file_tempForClient_CtoS  根据 file_id, c_status 出错",
                 QStringLiteral("DELETE FROM TSync_file_tempForClient_CtoS WHERE user_number = ? AND "
                                "group_number = ? AND file_id = ? AND c_status = 1"),
                 { user, group, fileId });
}
