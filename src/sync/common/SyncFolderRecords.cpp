/*
 * Keeps the folder rows of TSyncFolders through the shared SyncStoreCore and makes folders on disk
 * below its sync root. Updates go through the core's UpdateRow with a key column, a list of
 * columns and a parallel list of values, so each method differs mainly in which columns it
 * touches. Every write that sets c_sn first asks ValidSn and gives up before any statement runs.
 * Single-row reads go through ReadLast and copy the result out only when a row came back, while
 * list reads use the core's Runner directly.
 */
#include "sync/common/SyncFolderRecords.h"

#include "sync/common/SyncRecordColumns.h"
#include "core/ZelFileUtil.h"
#include "store/BestEffort.h"
#include "store/SyncStoreRules.h"

using namespace SyncRecordColumns;

namespace {

// Compared as text, since folder ids are strings here; Select_TSyncFolders_Row answers this id
// without a query.
const QString kRootId = QStringLiteral("0");

} // namespace

// Inserts the folder's row or overwrites the one it already has. The inner SELECT looks up the id
// of the row for this user, folder and group, so REPLACE hits that same id instead of adding a
// second row. With no such row it yields NULL and the database numbers a new one, which relies on
// id being the table's key.
bool SyncFolderRecords::Replace_TSyncFolders(const SyncFolder_Info& row, const QString& user, int group)
{
    if (!m_core.ValidSn(row.c_sn))
        return false;
    // The placeholders are filled by position: three for the inner SELECT (user, folder, group),
    // then eleven for the columns in the order listed. A new column needs its name, its
    // placeholder and its value added at the same position, or later values land in the wrong
    // columns.
    const QString sql = QStringLiteral(
        "REPLACE INTO TSyncFolders (id, user_number, folder_id, group_number, c_name, c_pid, c_status, s_name, "
        "s_pid, s_status, c_sn, s_level) VALUES ((SELECT id FROM TSyncFolders WHERE user_number = ? AND "
        "folder_id = ? AND group_number = ? ORDER BY id LIMIT 1), ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    return m_core.Write("警告, 更新插入个人同步文件出错  9.19   222", sql,
                 { user, row.folder_id, group, user, row.folder_id, group, row.c_name, row.c_pid, row.c_status,
                   row.s_name, row.s_pid, row.s_status, row.c_sn, row.s_level });
}

// The macro picks up folderId, user, group and m_core by name from the surrounding method, so
// renaming one of these parameters breaks the build. The same holds for the other methods that use
// it.
bool SyncFolderRecords::Update_TSyncFolders_s_name(const QString& s_name, const QString& folderId,
                                                   const QString& user, int group)
{
    return ZEL_FOLDER_UPDATE("提示  更新 TSyncFolders c_name , s_name  出错 8.5 23  54132", (QStringList{ kS_name }),
                             (QVariantList{ s_name }));
}

bool SyncFolderRecords::Update_TSyncFolders_s_name_s_pid(const QString& s_name, const QString& s_pid,
                                                         const QString& folderId, const QString& user, int group)
{
    // The parentheses around the lists are required: the preprocessor does not treat braces as
    // grouping, so the comma between kS_name and kS_pid would otherwise split the macro argument.
    // Columns and values pair up by position.
    return ZEL_FOLDER_UPDATE("提示  更新 TSyncFolders   出错 9.26     5415732", (QStringList{ kS_name, kS_pid }),
                             (QVariantList{ s_name, s_pid }));
}

bool SyncFolderRecords::Update_TSyncFolders_c_name_s_name_s_pid(const QString& c_name, const QString& s_name,
                                                                const QString& s_pid, const QString& folderId,
                                                                const QString& user, int group)
{
    return ZEL_FOLDER_UPDATE("提示  更新 TSyncFolders c_name , s_name  出错 8.5 23  54132",
                             (QStringList{ kC_name, kS_name, kS_pid }), (QVariantList{ c_name, s_name, s_pid }));
}

bool SyncFolderRecords::Update_TSyncFolders_c_name_s_name(const QString& c_name, const QString& s_name,
                                                          const QString& folderId, const QString& user, int group)
{
    return ZEL_FOLDER_UPDATE("提示  更新 TSyncFolders c_name , s_name  出错 8.5 23  54132",
                             (QStringList{ kC_name, kS_name }), (QVariantList{ c_name, s_name }));
}

// Names, parent and c_sn go into one statement, so they change together. A c_sn that ValidSn
// refuses leaves the names and the parent unchanged as well.
bool SyncFolderRecords::Update_TSyncFolders_c_name_s_name_s_pid_c_sn(const QString& c_name, const QString& s_name,
                                                                     const QString& s_pid, int c_sn,
                                                                     const QString& folderId, const QString& user,
                                                                     int group)
{
    if (!m_core.ValidSn(c_sn))
        return false;
    return ZEL_FOLDER_UPDATE("提示  更新 TSyncFolders c_name ,c_sn  出错 9.26  5697436",
                             (QStringList{ kC_name, kS_name, kS_pid, kC_sn }),
                             (QVariantList{ c_name, s_name, s_pid, c_sn }));
}

bool SyncFolderRecords::Update_TSyncFolders_c_name_s_name_c_sn(const QString& c_name, const QString& s_name,
                                                               int c_sn, const QString& folderId,
                                                               const QString& user, int group)
{
    if (!m_core.ValidSn(c_sn))
        return false;
    return ZEL_FOLDER_UPDATE("提示  更新 TSyncFolders c_name ,c_sn  出错 8.5 1278",
                             (QStringList{ kC_name, kS_name, kC_sn }), (QVariantList{ c_name, s_name, c_sn }));
}

// Takes no user or group and addresses the row with the core's own identity, so it calls UpdateRow
// directly; the folder macro would need local variables named user and group.
bool SyncFolderRecords::Update_TSyncFolders_s_name_s_pid_s_status(const QString& s_name, const QString& s_pid,
                                                                  int s_status, const QString& folderId)
{
    return m_core.UpdateRow("提示  更新 TSyncFolders c_name ,c_sn  出错 8.5 5465", "TSyncFolders", "folder_id",
                     { kS_name, kS_pid, kS_status }, { s_name, s_pid, s_status }, folderId, m_core.OwnUser(), m_core.OwnGroup());
}

// Changes the name without touching c_sn, for the core's own user and group.
// Update_TSyncFolders_c_name_c_sn is the variant that stores a number along with the name and
// takes the identity from its caller.
bool SyncFolderRecords::Update_TSyncFolders_c_name(const QString& c_name, const QString& folderId)
{
    return m_core.UpdateRow("提示  更新 TSyncFolders c_name   出错 9.23 6982", "TSyncFolders", "folder_id", { kC_name },
                     { c_name }, folderId, m_core.OwnUser(), m_core.OwnGroup());
}

bool SyncFolderRecords::Update_TSyncFolders_c_name_c_sn(const QString& c_name, int c_sn, const QString& folderId,
                                                        const QString& user, int group)
{
    if (!m_core.ValidSn(c_sn))
        return false;
    return ZEL_FOLDER_UPDATE("提示  更新 TSyncFolders c_name ,c_sn  出错 8.5 5465", (QStringList{ kC_name, kC_sn }),
                             (QVariantList{ c_name, c_sn }));
}

// Moves the s_ side of the parent alone; c_pid keeps its value, so the two can differ after this
// call. Update_TSyncFolders_c_pid_s_pid sets both in one statement.
bool SyncFolderRecords::Update_TSyncFolders_s_pid(const QString& s_pid, const QString& folderId,
                                                  const QString& user, int group)
{
    return ZEL_FOLDER_UPDATE("提示  更新 TSyncFolders  s_pid 失败 9.24  9564", (QStringList{ kS_pid }),
                             (QVariantList{ s_pid }));
}

bool SyncFolderRecords::Update_TSyncFolders_c_pid_c_sn(const QString& c_pid, int c_sn, const QString& folderId,
                                                       const QString& user, int group)
{
    if (!m_core.ValidSn(c_sn))
        return false;
    return ZEL_FOLDER_UPDATE("提示  更新 TSyncFolders  c_status  c_sn 失败 8.5 99874", (QStringList{ kC_pid, kC_sn }),
                             (QVariantList{ c_pid, c_sn }));
}

// The checked value is c_sn, not c_status: any status number is passed on to the row as given.
bool SyncFolderRecords::Update_TSyncFolders_c_status_c_sn(int c_status, int c_sn, const QString& folderId,
                                                          const QString& user, int group)
{
    if (!m_core.ValidSn(c_sn))
        return false;
    return ZEL_FOLDER_UPDATE("提示  更新 TSyncFolders  c_status  c_sn 失败 8.5   786412",
                             (QStringList{ kC_status, kC_sn }), (QVariantList{ c_status, c_sn }));
}

void SyncFolderRecords::Update_TSyncFolders_c_pid_s_pid(const QString& c_pid, const QString& s_pid,
                                                        const QString& folderId, const QString& user, int group)
{
    // Reports nothing: a failure counts as a failed statement of the thread,
    // which rolls back an enclosing checked transaction.
    bestEffort(ZEL_FOLDER_UPDATE("提示  更新 TSyncFolders  c_pid  s_pid 失败 8.5 56   9844456",
                                 (QStringList{ kC_pid, kS_pid }), (QVariantList{ c_pid, s_pid })));
}

// Gives a folder's row a new id. folder_id is both the column searched and the column set, so
// after success the row is found under newFolderId only. Rows of child folders still name the old
// id in c_pid; Update_TSyncFolders_c_pid_By_c_pid is the call that repoints them. For a change
// from "a1" to "77", this one handles the row "a1" and the other the rows whose c_pid is "a1".
bool SyncFolderRecords::Update_TSyncFolders_folder_id(const QString& newFolderId, const QString& oldFolderId,
                                                      const QString& user, int group)
{
    return m_core.UpdateRow("提示  更新 TSyncFolders  folder_id 失败 8.17  12.11", "TSyncFolders", "folder_id",
                     { QStringLiteral("folder_id") }, { newFolderId }, oldFolderId, user, group);
}

// Searches by c_pid instead of folder_id, so the rows addressed are the children of oldFolderId
// and not that folder's own row. Their s_pid is left as it was.
bool SyncFolderRecords::Update_TSyncFolders_c_pid_By_c_pid(const QString& newFolderId, const QString& oldFolderId,
                                                           const QString& user, int group)
{
    return m_core.UpdateRow("提示  更新 TSyncFolders  c_pid 失败 8.17 ", "TSyncFolders", "c_pid", { kC_pid },
                     { newFolderId }, oldFolderId, user, group);
}

// Sets c_status to 1 for each listed folder of the core's own user and group, keyed by the first
// half of the pair. An empty list runs no statement and returns true.
bool SyncFolderRecords::Update_TSyncFolders_c_status_To_1(const QList<QPair<QString, QString>>& folders)
{
    // Held until the method returns, so the hold spans the whole loop and not each update
    // separately.
    const SyncStoreCore::DatabaseHold hold(m_core);
    bool ok = true;
    // UpdateRow stands to the left of && so that it runs for every folder, even after an earlier
    // failure. If the second of three folders fails, the third is still updated and the result is
    // false; with the operands swapped the third would be skipped.
    for (const auto& pair : folders)
        ok = m_core.UpdateRow("提示  更新 TSyncFolders c_name ,c_sn  出错 8.5  5698", "TSyncFolders", "folder_id",
                              { kC_status }, { 1 }, pair.first, m_core.OwnUser(), m_core.OwnGroup())
             && ok;
    return ok;
}

bool SyncFolderRecords::Delete_TSyncFolders_All(const QString& user, int group)
{
    return m_core.Write("提示  删除  TSyncFolders  出错 2.17  6318",
                 QStringLiteral("DELETE FROM TSyncFolders WHERE user_number = ? AND group_number = ?"),
                 { user, group });
}

// Removes the rows stored under this folder id and does not descend: rows of child folders, which
// name the id in c_pid, stay until they are deleted themselves.
bool SyncFolderRecords::Delete_TSyncFolders_By_folder_id(const QString& folderId, const QString& user, int group)
{
    return m_core.DeleteRows("提示  删除  TSyncFolders  根据 folder_id 出错 8.5  1789", "TSyncFolders", "folder_id", folderId,
                      user, group);
}

// Fills the names, parents and statuses of row and leaves its other fields, such as c_sn and
// s_level, as the caller had them. When no row is read it returns false with row unchanged.
bool SyncFolderRecords::Select_TSyncFolders_Row(SyncFolder_Info& row, const QString& folderId, const QString& user,
                                                int group)
{
    // The root gets both statuses set to 1 and nothing else, so names and parents in row keep
    // whatever they held before the call.
    if (folderId == kRootId) {
        row.c_status = 1;
        row.s_status = 1;
        return true;
    }
    QVariantList r;
    if (!m_core.ReadLast(QStringLiteral("SELECT c_name, c_pid, c_status, s_name, s_pid, s_status FROM TSyncFolders WHERE "
                                 "user_number = ? AND group_number = ? AND folder_id = ? ORDER BY id"),
                  { user, group, folderId }, r, "提示8.5 ", nullptr, "提示8.5 "))
        return false;
    // The indexes follow the column order of the SELECT above; reordering one without the other
    // mixes up the fields without a build error.
    row.c_name = r.value(0).toString();
    row.c_pid = r.value(1).toString();
    row.c_status = r.value(2).toInt();
    row.s_name = r.value(3).toString();
    row.s_pid = r.value(4).toString();
    row.s_status = r.value(5).toInt();
    return true;
}

// The parent comes before the name in the parameters, the reverse of the order in the method's
// name and in Select_TSyncFolders_id_By_c_name_c_pid. Both are strings, so swapped arguments
// compile and simply find nothing useful. An empty result stands for every case where ReadLast
// delivers no row.
QString SyncFolderRecords::Select_TSyncFolders_folder_id_By_c_name_c_pid_c_status(const QString& c_pid,
                                                                                 const QString& c_name,
                                                                                 int c_status)
{
    QVariantList r;
    if (!m_core.ReadLast(QStringLiteral("SELECT folder_id FROM TSyncFolders WHERE user_number = ? AND group_number = ? AND "
                                 "c_pid = ? AND c_name = ? AND c_status = ? ORDER BY id"),
                  { m_core.OwnUser(), m_core.OwnGroup(), c_pid, c_name, c_status }, r, "提示8.5 ", "提示  8.5 11111  12452"))
        return QString();
    return r.value(0).toString();
}

// Keeps two answers apart: the return value says whether the lookup worked, exists whether a
// folder of that name lies under that parent. Read exists only after a true result, because a
// failed query also leaves it false. The status is not part of the search, so a row counts
// whatever its c_status.
bool SyncFolderRecords::Select_TSyncFolders_id_By_c_name_c_pid(bool& exists, const QString& c_name,
                                                               const QString& c_pid, const QString& user, int group)
{
    QVariantList r;
    bool failed = false;
    exists = m_core.ReadLast(QStringLiteral("SELECT id FROM TSyncFolders WHERE user_number = ? AND group_number = ? AND "
                                     "c_name = ? AND c_pid = ?"),
                      { user, group, c_name, c_pid }, r, "出现错误   9.27  ， 有同名文件夹出现在同一位置", nullptr,
                      nullptr, &failed);
    return !failed;
}

// Lists direct children only; a caller that wants the whole subtree has to call it again for each
// id returned.
QStringList SyncFolderRecords::Select_TSyncFolders_folder_id_By_c_pid(const QString& folderId, const QString& user,
                                                                      int group)
{
    QStringList ids;
    if (!m_core.Runner().QueryTextColumn(QStringLiteral("SELECT folder_id FROM TSyncFolders WHERE user_number = ? AND "
                                                 "group_number = ? AND c_pid = ?"),
                                  ids, { user, group, folderId })) {
        qCWarning(m_core.Log) << "提示  同步 得到同步文件 8.10   587455";
        // A fresh list drops anything gathered before the failure. The caller sees the same empty
        // list as for a folder without children; the log line is what tells them apart.
        return QStringList();
    }
    return ids;
}

bool SyncFolderRecords::Select_TSyncFolders_c_pid_By_folder_id(QString& c_pid, const QString& folderId,
                                                               const QString& user, int group)
{
    return selectFolderColumn(c_pid, "c_pid", folderId, user, group);
}

bool SyncFolderRecords::Select_TSyncFolders_c_name_By_folder_id(QString& c_name, const QString& folderId,
                                                                const QString& user, int group)
{
    return selectFolderColumn(c_name, "c_name", folderId, user, group);
}

// Adds to out without clearing it, so entries already in the map survive unless a row has the same
// folder id. Rows inserted before a failure stay too, so the contents count only when the result
// is true.
bool SyncFolderRecords::Load_TSyncFolders_ForCheck(QMap<QString, SyncFolder_IdRow>& out, const QString& user,
                                                   int group)
{
    return m_core.Runner().QueryEachRow(QStringLiteral("SELECT folder_id, c_name, c_pid FROM TSyncFolders WHERE "
                                                "user_number = ? AND group_number = ? ORDER BY id"),
                                 [&out](const QVariantList& r) {
                                     SyncFolder_IdRow f;
                                     f.folder_id = r.value(0).toString();
                                     f.c_name = r.value(1).toString();
                                     f.c_pid = r.value(2).toString();
                                     // insert overwrites, and rows arrive in ascending id, so the
                                     // highest id wins. Two rows with ids 4 and 9 for the same
                                     // folder leave the one with id 9, matching the last-row rule
                                     // of the single-row reads.
                                     out.insert(f.folder_id, f);
                                 },
                                 { user, group });
}

void SyncFolderRecords::EnsureSyncDir(const QString& path)
{
    // This test has to come first: every string starts with an empty one, so with no root set any
    // path would pass as lying inside it.
    if (m_core.SyncRoot().isEmpty()) {
        qCWarning(m_core.Log) << "同步目录未设置, 不创建文件夹";
        return;
    }
    const bool absolute = path.startsWith(m_core.SyncRoot(), Qt::CaseSensitive);
    // What follows the root decides. With root "/data/zel", the path "/data/zel/a" leaves "/a" and
    // goes on to IsSafeRelativePath, while "/data/zelda/x" leaves "da/x" and is refused for
    // lacking the slash. The root itself leaves an empty rest. SyncRoot() must therefore carry no
    // trailing slash. A path that does not start with the root is checked whole, as a relative
    // one.
    const QString relative = absolute ? path.mid(m_core.SyncRoot().size()) : path;
    // Nothing outside the sync root is ever created.
    if ((absolute && !relative.isEmpty() && !relative.startsWith(QLatin1Char('/')))
        || !IsSafeRelativePath(relative)) {
        qCWarning(m_core.Log) << "文件夹路径不在同步目录内, 不创建:" << path;
        return;
    }
    Make_Dir_Path(absolute ? path : m_core.AbsoluteLocal(path));
}

// The column name is put into the SQL text because a placeholder can stand for a value but not for
// a column. It must therefore be a fixed name from the code, as both callers pass, and never
// outside data. The root id gets no special answer here, unlike in Select_TSyncFolders_Row. On
// false, value keeps its old content.
bool SyncFolderRecords::selectFolderColumn(QString& value, const char* column, const QString& folderId,
                                           const QString& user, int group) const
{
    QVariantList r;
    if (!m_core.ReadLast(QStringLiteral("SELECT %1 FROM TSyncFolders WHERE user_number = ? AND group_number = ? AND "
                                 "folder_id = ? ORDER BY id")
                      .arg(QLatin1String(column)),
                  { user, group, folderId }, r, "提示8.5 ", "提示  根据ID 查找文件夹 CS 信息 出错 8.4  5896",
                  "提示8.5 "))
        return false;
    value = r.value(0).toString();
    return true;
}

#undef ZEL_FILE_UPDATE
#undef ZEL_FOLDER_UPDATE
