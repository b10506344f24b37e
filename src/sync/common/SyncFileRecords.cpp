/*
 * Reads and writes the TSyncFiles records, in which the c_ columns hold the local side of a file
 * and the s_ columns the service side. A difference between the two, or c_edit 1, marks a change
 * still to be sent. Setters for local changes mostly store a c_sn with the change, and the step
 * after an upload clears the edit only if that c_sn still stands. Setters that bring both sides to
 * the same value settle the difference. Apart from two setters that go by the store's own user and
 * group or by folder, a record is addressed by file id, user and group.
 */
#include "sync/common/SyncFileRecords.h"

#include "sync/common/SyncRecordColumns.h"
#include "store/BestEffort.h"

using namespace SyncRecordColumns;

namespace {
// A present file whose record holds a change the service lacks.
const char* const kUnsent = "c_status = 1 AND (c_edit = 1 OR c_name <> s_name OR c_pid <> s_pid)";
} // namespace

// An invalid c_sn stops the call before anything is written, so the new parent is never stored
// without its number. The caller sees the same false as for a failed write. s_pid stays as it was,
// and its difference from c_pid is what marks the move as unsent.
bool SyncFileRecords::Update_TSyncFiles_c_pid_c_sn(const QString& c_pid, int c_sn, const QString& fileId,
                                                     const QString& user, int group)
{
    if (!m_core.ValidSn(c_sn))
        return false;
    // The parentheses around the lists are needed: the preprocessor would otherwise split the
    // macro's arguments at the commas inside the braces. The macro is not handed fileId, user or
    // group, so keep those parameter names as they are.
    return ZEL_FILE_UPDATE("提示  更新 TSyncFiles  c_pid  s_pid 失败 8.5  12.19", (QStringList{ kC_pid, kC_sn }),
                           (QVariantList{ c_pid, c_sn }));
}

// Takes no user or group and works on the store's own pair. Equal values for c_pid and s_pid end a
// pending move; different ones leave a present file counted as unsent.
void SyncFileRecords::Update_TSyncFiles_c_pid_s_pid(const QString& c_pid, const QString& s_pid,
                                                      const QString& fileId)
{
    // Reports nothing: a failure counts as a failed statement of the thread,
    // which rolls back an enclosing checked transaction.
    bestEffort(m_core.UpdateRow("提示  更新 TSyncFiles  c_pid  s_pid 失败 8.5  12.25", "TSyncFiles", "file_id",
                         { kC_pid, kS_pid }, { c_pid, s_pid }, fileId, m_core.OwnUser(), m_core.OwnGroup()));
}

// Stores the edit flag and its number together because Update_TSyncFiles_c_edit_Uploaded later
// matches on both: c_edit 1 and the c_sn that was sent.
bool SyncFileRecords::Update_TSyncFiles_c_edit_c_sn(int c_edit, int c_sn, const QString& fileId,
                                                      const QString& user, int group)
{
    if (!m_core.ValidSn(c_sn))
        return false;
    return ZEL_FILE_UPDATE("提示  更新 TSyncFiles 失败 8.9   919", (QStringList{ QStringLiteral("c_edit"), kC_sn }),
                           (QVariantList{ c_edit, c_sn }));
}

// Only the service side moves. If c_pid is 5 and s_pid goes from 3 to 5, the move no longer counts
// as unsent; if s_pid becomes 8, it still does.
bool SyncFileRecords::Update_TSyncFiles_s_pid(const QString& s_pid, const QString& fileId, const QString& user,
                                                int group)
{
    return ZEL_FILE_UPDATE("提示  更新 TSyncFiles 失败 9.18     953", (QStringList{ kS_pid }),
                           (QVariantList{ s_pid }));
}

// Leaves c_name alone, so a local rename the service does not have yet stays visible as a
// difference between the two names.
bool SyncFileRecords::Update_TSyncFiles_s_name(const QString& s_name, const QString& fileId, const QString& user,
                                                 int group)
{
    return ZEL_FILE_UPDATE("提示  更新 TSyncFiles 失败 9.18     953", (QStringList{ kS_name }),
                           (QVariantList{ s_name }));
}

// Name and parent go in one update, so a failure cannot leave the new service name beside the old
// service parent.
bool SyncFileRecords::Update_TSyncFiles_s_name_s_pid(const QString& s_name, const QString& s_pid,
                                                       const QString& fileId, const QString& user, int group)
{
    return ZEL_FILE_UPDATE("提示  更新 TSyncFiles 失败 9.26     56936", (QStringList{ kS_name, kS_pid }),
                           (QVariantList{ s_name, s_pid }));
}

// c_pid is not among the columns: if the given s_pid differs from it, a present file counts as
// moved here and unsent.
bool SyncFileRecords::Update_TSyncFiles_c_name_s_name_s_pid(const QString& c_name, const QString& s_name,
                                                              const QString& s_pid, const QString& fileId,
                                                              const QString& user, int group)
{
    return ZEL_FILE_UPDATE("提示  更新 TSyncFiles 失败 8.9     950", (QStringList{ kC_name, kS_name, kS_pid }),
                           (QVariantList{ c_name, s_name, s_pid }));
}

// The two names are separate arguments and may differ. Then a present file counts as renamed here
// until they agree again.
bool SyncFileRecords::Update_TSyncFiles_c_name_s_name(const QString& c_name, const QString& s_name,
                                                        const QString& fileId, const QString& user, int group)
{
    return ZEL_FILE_UPDATE("提示  更新 TSyncFiles 失败 8.9     950", (QStringList{ kC_name, kS_name }),
                           (QVariantList{ c_name, s_name }));
}

// All four columns depend on the c_sn check: with an invalid number neither the names nor the
// parent are written.
bool SyncFileRecords::Update_TSyncFiles_c_name_s_name_s_pid_c_sn(const QString& c_name, const QString& s_name,
                                                                   const QString& s_pid, int c_sn,
                                                                   const QString& fileId, const QString& user,
                                                                   int group)
{
    if (!m_core.ValidSn(c_sn))
        return false;
    return ZEL_FILE_UPDATE("提示  更新 TSyncFiles 失败 8.9 005 456", (QStringList{ kC_name, kS_name, kS_pid, kC_sn }),
                           (QVariantList{ c_name, s_name, s_pid, c_sn }));
}

// Unlike the variant above, s_pid is left out, so a pending move is neither settled nor created by
// this call.
bool SyncFileRecords::Update_TSyncFiles_c_name_s_name_c_sn(const QString& c_name, const QString& s_name, int c_sn,
                                                             const QString& fileId, const QString& user, int group)
{
    if (!m_core.ValidSn(c_sn))
        return false;
    return ZEL_FILE_UPDATE("提示  更新 TSyncFiles 失败 8.9 005 456", (QStringList{ kC_name, kS_name, kC_sn }),
                           (QVariantList{ c_name, s_name, c_sn }));
}

// Records a local rename: s_name keeps the old name, and the difference is what
// Select_TSyncFiles_Unsent finds. The new c_sn sets this change apart from one already on its way.
bool SyncFileRecords::Update_TSyncFiles_c_name_c_sn(const QString& c_name, int c_sn, const QString& fileId,
                                                      const QString& user, int group)
{
    if (!m_core.ValidSn(c_sn))
        return false;
    return ZEL_FILE_UPDATE("提示  更新 TSyncFiles 失败 8.9    987", (QStringList{ kC_name, kC_sn }),
                           (QVariantList{ c_name, c_sn }));
}

// Does not touch c_sn, so an upload under way still matches its record when it finishes. Use the
// variant with c_sn when the new name is a change of its own to be sent.
bool SyncFileRecords::Update_TSyncFiles_c_name(const QString& c_name, const QString& fileId, const QString& user,
                                                 int group)
{
    return m_core.UpdateRow("提示  更新 TSyncFiles c_name  出错 9.23 6983", "TSyncFiles", "file_id",
                     { QStringLiteral("c_name") }, { c_name }, fileId, user, group);
}

// c_edit_down plays no part in the unsent condition, so setting it neither marks a file for
// sending nor clears a pending change.
bool SyncFileRecords::Update_TSyncFiles_c_edit_down(int c_edit_down, const QString& fileId, const QString& user,
                                                      int group)
{
    return ZEL_FILE_UPDATE("提示  更新 TSyncFiles c_edit_down 失败 11.19 989308",
                           (QStringList{ QStringLiteral("c_edit_down") }), (QVariantList{ c_edit_down }));
}

// Any c_status other than 1 takes the record out of the unsent condition, whatever its edit flag
// and names say. A local deletion is therefore not reported by Select_TSyncFiles_Unsent.
bool SyncFileRecords::Update_TSyncFiles_c_status_c_sn(int c_status, int c_sn, const QString& fileId,
                                                        const QString& user, int group)
{
    if (!m_core.ValidSn(c_sn))
        return false;
    return ZEL_FILE_UPDATE("提示  更新 TSyncFiles 失败 8.9 989", (QStringList{ kC_status, kC_sn }),
                           (QVariantList{ c_status, c_sn }));
}

// Sets both sides in one update and leaves c_sn as it is, so the record cannot end up with only
// one of the two statuses changed.
bool SyncFileRecords::Update_TSyncFiles_c_status_s_status(int c_status, int s_status, const QString& fileId,
                                                            const QString& user, int group)
{
    return ZEL_FILE_UPDATE("提示  更新 TSyncFiles 失败 8.9 0099", (QStringList{ kC_status, kS_status }),
                           (QVariantList{ c_status, s_status }));
}

// The key here is the old parent, not a file id, so every file record of that folder in the space
// is rehung at once. s_pid is not changed: a present file with c_pid and s_pid both 10, moved to
// 20, then has c_pid 20 against s_pid 10 and counts as unsent.
bool SyncFileRecords::Update_TSyncFiles_c_pid_By_c_pid(const QString& newFolderId, const QString& oldFolderId,
                                                         const QString& user, int group)
{
    return m_core.UpdateRow("提示  更新 TSyncFiles  c_pid 失败 8.17 ", "TSyncFiles", "c_pid", { kC_pid }, { newFolderId },
                     oldFolderId, user, group);
}

// Say an edit was sent with c_sn 40 and the file was edited again under 41. The call with 40 then
// matches no row, and c_edit stays 1 for the next upload. Without a second edit, c_edit becomes 2,
// which the unsent condition no longer matches.
bool SyncFileRecords::Update_TSyncFiles_c_edit_Uploaded(const QString& fileId, int c_sn, const QString& user,
                                                          int group)
{
    // Only the edit that was sent: a change recorded meanwhile took a new
    // c_sn and still has to go out.
    return m_core.Write("提示  更新 TSyncFiles c_edit 失败 上传编辑后",
                 QStringLiteral("UPDATE TSyncFiles SET c_edit = 2 WHERE user_number = ? AND group_number = ? AND "
                                "file_id = ? AND c_sn = ? AND c_edit = 1"),
                 { user, group, fileId, c_sn });
}

// A present file is unsent when its content, name or parent differs: c_name "b.txt" against s_name
// "a.txt" is enough, even with c_edit 2. SQL's <> is not true against NULL, so a NULL name or
// parent does not count as a difference.
bool SyncFileRecords::Select_TSyncFiles_Unsent(bool& unsent, const QString& fileId, const QString& user,
                                                 int group)
{
    QList<QVariantList> rows;
    const SyncStoreCore::ReadResult r = m_core.Read(QStringLiteral("SELECT id FROM TSyncFiles WHERE user_number = ? AND group_number = ? AND "
                                             "file_id = ? AND %1")
                                  .arg(QLatin1String(kUnsent)),
                              { user, group, fileId }, rows);
    // A failed read also gives unsent false, so the return value has to be checked before unsent
    // is believed.
    unsent = r == SyncStoreCore::ReadOne || r == SyncStoreCore::ReadMany;
    return r != SyncStoreCore::ReadFailed;
}

// The unsent condition is part of the UPDATE itself, so a record whose change was settled in the
// meantime keeps its number. No separate read is needed first, and none could go stale.
bool SyncFileRecords::Update_TSyncFiles_Unsent_c_sn(int c_sn, const QString& fileId, const QString& user,
                                                      int group)
{
    if (!m_core.ValidSn(c_sn))
        return false;
    // The values bind by position: c_sn comes first because its placeholder stands in SET, ahead
    // of the WHERE clause.
    return m_core.Write("提示  更新 TSyncFiles c_sn 失败 重新暂存",
                 QStringLiteral("UPDATE TSyncFiles SET c_sn = ? WHERE user_number = ? AND group_number = ? AND "
                                "file_id = ? AND %1")
                     .arg(QLatin1String(kUnsent)),
                 { c_sn, user, group, fileId });
}

// Removes every record of the space, unsent changes included; the files on disk are not touched.
bool SyncFileRecords::Delete_TSyncFiles_All(const QString& user, int group)
{
    return m_core.Write("提示  删除  TSyncFiles   出错 2.17  916",
                 QStringLiteral("DELETE FROM TSyncFiles WHERE user_number = ? AND group_number = ?"), { user, group });
}

bool SyncFileRecords::Delete_TSyncFiles_By_file_id(const QString& fileId, const QString& user, int group)
{
    return m_core.DeleteRows("提示  删除  TSyncFiles  根据 folder_id 出错 8.5  913", "TSyncFiles", "file_id", fileId, user,
                      group);
}

// False covers both a missing record and a failed read, and c_pid then keeps the value the caller
// gave it.
bool SyncFileRecords::Select_TSyncFiles_c_pid_By_file_id(QString& c_pid, const QString& fileId,
                                                           const QString& user, int group)
{
    QVariantList r;
    if (!m_core.ReadLast(QStringLiteral("SELECT c_pid FROM TSyncFiles WHERE user_number = ? AND group_number = ? AND "
                                 "file_id = ? ORDER BY id"),
                  { user, group, fileId }, r, "错误 11.14   同 usernumber,groupnum下  c_pid 超过两条   69742",
                  "标识 9.7 TSyncFiles 出错 0019632"))
        return false;
    c_pid = r.value(0).toString();
    return true;
}

// Here user comes before fileId, unlike in the neighbouring methods. Both are QString, so swapped
// arguments compile and simply find no record.
bool SyncFileRecords::Select_TSyncFiles_c_edit_By_file_id(int& c_edit, const QString& user, const QString& fileId,
                                                            int group)
{
    QVariantList r;
    if (!m_core.ReadLast(QStringLiteral("SELECT c_edit FROM TSyncFiles WHERE user_number = ? AND group_number = ? AND "
                                 "file_id = ? ORDER BY id"),
                  { user, group, fileId }, r, "错误 8.9   同 usernumber,groupnum下file_id 超过两条   6974",
                  "标识 9.7 TSyncFiles 出错 0019")) {
        // Overwrites any earlier value, so a caller that ignores the return does not take an old
        // flag for this file's; -1 is neither the edited 1 nor the uploaded 2.
        c_edit = -1;
        return false;
    }
    c_edit = r.value(0).toInt();
    return true;
}

// Keeps apart what most lookups here merge: no such record gives found false and returns true,
// while a failed read returns false. There is no filter on c_status, so the record of a deleted
// file can be the one found.
bool SyncFileRecords::Select_TSyncFiles_id_file_id_c_edit_down_By_c_name_c_pid(bool& found, QString& fileId,
                                                                                 int& c_edit_down,
                                                                                 const QString& c_name,
                                                                                 const QString& c_pid,
                                                                                 const QString& user, int group)
{
    QVariantList r;
    bool failed = false;
    found = m_core.ReadLast(QStringLiteral("SELECT file_id, c_edit_down FROM TSyncFiles WHERE user_number = ? AND "
                                    "group_number = ? AND c_name = ? AND c_pid = ? ORDER BY id"),
                     { user, group, c_name, c_pid }, r, "4.19 查找 TSyncFiles 错误，记录超过两条", nullptr, nullptr,
                     &failed);
    // The outputs are set only for a found record; otherwise they keep the caller's values.
    if (found) {
        fileId = r.value(0).toString();
        c_edit_down = r.value(1).toInt();
    }
    return !failed;
}

// Lists the files of one folder whatever their status, deleted ones included, and does not go into
// subfolders.
QStringList SyncFileRecords::Select_TSyncFiles_file_id_By_c_pid(const QString& folderId, const QString& user,
                                                                  int group)
{
    QStringList ids;
    if (!m_core.Runner().QueryTextColumn(QStringLiteral("SELECT file_id FROM TSyncFiles WHERE user_number = ? AND "
                                                 "group_number = ? AND c_pid = ?"),
                                  ids, { user, group, folderId })) {
        // A failed read gives the same empty list as an empty folder, and only this log line tells
        // them apart. Ids already collected are dropped, so the caller never works on part of a
        // folder.
        qCWarning(m_core.Log) << "提示  同步 得到同步文件 8.10   58747";
        return QStringList();
    }
    return ids;
}

// c_pid comes before c_name here, the other way round from the lookup that also returns found.
// Both are QString, so a mix-up compiles. Deleted records are matched too.
bool SyncFileRecords::Select_TSyncFiles_file_id_By_c_name_c_pid(QString& fileId, const QString& c_pid,
                                                                  const QString& c_name, const QString& user,
                                                                  int group)
{
    QVariantList r;
    if (!m_core.ReadLast(QStringLiteral("SELECT file_id FROM TSyncFiles WHERE user_number = ? AND group_number = ? AND "
                                 "c_pid = ? AND c_name = ? ORDER BY id"),
                  { user, group, c_pid, c_name }, r, "提示 1.12   出现错误, 出现超过两个file_id  27234242 ",
                  "提示  1.12  11111 3435353 "))
        return false;
    fileId = r.value(0).toString();
    return true;
}

// The c_status filter lets a caller ask for the present file under a name where a deleted record
// with the same name and parent may also exist. False means none found or not readable, with both
// outputs untouched.
bool SyncFileRecords::Select_TSyncFiles_file_id_c_edit_down_By_c_name_c_pid_c_status(QString& fileId,
                                                                                      int& c_edit_down,
                                                                                      const QString& c_pid,
                                                                                      const QString& c_name,
                                                                                      int c_status,
                                                                                      const QString& user, int group)
{
    QVariantList r;
    if (!m_core.ReadLast(QStringLiteral("SELECT file_id, c_edit_down FROM TSyncFiles WHERE user_number = ? AND "
                                 "group_number = ? AND c_pid = ? AND c_name = ? AND c_status = ? ORDER BY id"),
                  { user, group, c_pid, c_name, c_status }, r,
                  "提示 11.19   出现错误, 出现超过两个file_id  278921 "))
        return false;
    fileId = r.value(0).toString();
    c_edit_down = r.value(1).toInt();
    return true;
}

// Returns the id itself, so an empty string stands for both no match and a failed read. Where that
// difference matters, use the lookup that reports found separately.
QString SyncFileRecords::Select_TSyncFiles_file_id_By_c_name_c_pid_c_status(const QString& c_pid,
                                                                             const QString& c_name, int c_status,
                                                                             const QString& user, int group)
{
    QVariantList r;
    if (!m_core.ReadLast(QStringLiteral("SELECT file_id FROM TSyncFiles WHERE user_number = ? AND group_number = ? AND "
                                 "c_pid = ? AND c_name = ? AND c_status = ? ORDER BY id"),
                  { user, group, c_pid, c_name, c_status }, r, "提示8.5 ", "提示  8.5 11111  2354"))
        return QString();
    return r.value(0).toString();
}

// The map is not cleared first: entries already in it stay unless a row has the same file id.
// After a false return it can hold part of the space, so it must not be taken as the full list.
bool SyncFileRecords::Load_TSyncFiles_ForCheck(QMap<QString, SyncFile_IdRow>& out, const QString& user, int group)
{
    // Row by row: a large space is never held twice (as rows and as the map).
    return m_core.Runner().QueryEachRow(
        QStringLiteral("SELECT file_id, c_name, c_pid, c_edit, s_file_size, c_last_modify_time FROM TSyncFiles "
                       "WHERE user_number = ? AND group_number = ? ORDER BY id"),
        [&out](const QVariantList& r) {
            SyncFile_IdRow f;
            f.file_id = r.value(0).toString();
            f.c_name = r.value(1).toString();
            f.c_pid = r.value(2).toString();
            f.c_edit = r.value(3).toInt();
            f.s_file_size = r.value(4).toLongLong();
            f.c_last_modify_time = r.value(5).toInt();
            // insert replaces an earlier entry, and rows come in id order, so for a file id
            // recorded twice the row with the highest id remains.
            out.insert(f.file_id, f);
        },
        { user, group });
}

#undef ZEL_FILE_UPDATE
#undef ZEL_FOLDER_UPDATE
