// File and folder records: TSyncFiles and TSyncFolders.

#include "sync/personal/PersonalSyncStore.h"

namespace {

// Writes, re-keys, deletes and reads the rows that describe synced files and folders, each picked
// by user, group and usually an id. Single-row changes go through updateRow, which takes a list of
// columns and a list of values matched by position. Wherever a c_sn is written, validSn must
// accept it first, or nothing is changed. Parent links are plain ids in c_pid, so changing a
// folder's id means changing its children and the related tables too, which Rekey_TempFolderId
// does in one transaction. The loaders at the end fill maps keyed by file or folder id.
const QString kC_pid = QStringLiteral("c_pid");
const QString kC_sn = QStringLiteral("c_sn");
const QString kC_name = QStringLiteral("c_name");
const QString kS_name = QStringLiteral("s_name");
const QString kS_pid = QStringLiteral("s_pid");
const QString kC_status = QStringLiteral("c_status");
const QString kS_status = QStringLiteral("s_status");

} // namespace

// ---- whole rows ----------------------------------------------------------------

bool PersonalSyncStore::Replace_TSyncFolders(const SyncFolder_Info& row, const QString& user, int group)
{
    // A rejected c_sn stops the call before any SQL runs, so the stored row stays as it was. The
    // caller sees the same false as for a failed write.
    if (!validSn(row.c_sn))
        return false;
    // The id of the existing row is looked up inside the statement, so REPLACE overwrites that
    // row; with no match the id is NULL and a new row is added. REPLACE writes a whole row, so a
    // column added to the table must be added here as well, or it falls back to its default on
    // each save.
    const QString sql = QStringLiteral(
        "REPLACE INTO TSyncFolders (id, user_number, folder_id, group_number, c_name, c_pid, c_status, s_name, "
        "s_pid, s_status, c_sn, s_level) VALUES ((SELECT id FROM TSyncFolders WHERE user_number = ? AND "
        "folder_id = ? AND group_number = ? ORDER BY id LIMIT 1), ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    // The first three values belong to the subselect and the other eleven to the columns after id,
    // in the order of the column list. The key order here is user, folder, group, unlike the user,
    // group, id order of the reads below.
    return write("警告, 更新插入个人同步文件出错  9.19   222", sql,
                 { user, row.folder_id, group, user, row.folder_id, group, row.c_name, row.c_pid, row.c_status,
                   row.s_name, row.s_pid, row.s_status, row.c_sn, row.s_level });
}

bool PersonalSyncStore::Replace_TSyncFiles(const SyncFile_Info& row, const QString& user, int group)
{
    if (!validSn(row.c_sn))
        return false;
    qCDebug(lcPersonalStore) << "12.23  : " << row.file_id;
    qCDebug(lcPersonalStore) << "这里断了吗";
    // The c_edit column is the literal 2 in the VALUES list, not a placeholder: any saved row
    // starts with c_edit 2, whatever the caller had stored before. Load_TSyncFiles_EditedMd5
    // selects on that same value.
    const QString sql = QStringLiteral(
        "REPLACE INTO TSyncFiles (id, user_number, file_id, group_number, c_name, c_pid, c_status, c_version, "
        "c_file_size, c_md5, s_name, s_pid, s_status, s_version, s_md5, c_edit, s_file_size, c_level, c_sn, "
        "c_last_modify_time, c_edit_down) VALUES ((SELECT id FROM TSyncFiles WHERE user_number = ? AND "
        "file_id = ? AND group_number = ? ORDER BY id LIMIT 1), ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 2, ?, ?, "
        "?, ?, ?)");
    // Three values for the subselect come first, then nineteen for the columns. As c_edit has no
    // placeholder, s_md5 is followed directly by s_file_size; adding a value for c_edit here would
    // shift the ones after it.
    return write("警告, 更新插入个人同步文件出错  10.31", sql,
                 { user, row.file_id, group, user, row.file_id, group, row.c_name, row.c_pid, row.c_status,
                   row.c_version, row.c_file_size, row.c_md5, row.s_name, row.s_pid, row.s_status, row.s_version,
                   row.s_md5, row.s_file_size, row.c_level, row.c_sn, row.c_last_modify_time, row.c_edit_down });
}

// ---- one file ----------------------------------------------------------------------

#define ZEL_FILE_UPDATE(line, columns, values) \
    updateRow(line, "TSyncFiles", "file_id", columns, values, fileId, user, group)
// Both macros pick up the variables user and group, and fileId or folderId, from the calling
// method, so those parameter names must be kept. The lists at the call sites are typed and wrapped
// in parentheses because the preprocessor would otherwise split the braces at their commas.
#define ZEL_FOLDER_UPDATE(line, columns, values) \
    updateRow(line, "TSyncFolders", "folder_id", columns, values, folderId, user, group)

// Moves the file to another parent on the c_ side alone; s_pid keeps its value until one of the
// s_pid methods sets it.
bool PersonalSyncStore::Update_TSyncFiles_c_pid_c_sn(const QString& c_pid, int c_sn, const QString& fileId,
                                                     const QString& user, int group)
{
    if (!validSn(c_sn))
        return false;
    return ZEL_FILE_UPDATE("提示  更新 TSyncFiles  c_pid  s_pid 失败 8.5  12.19", (QStringList{ kC_pid, kC_sn }),
                           (QVariantList{ c_pid, c_sn }));
}

// Takes no user or group and works on m_strUser and m_nGroup, so it fits only rows of the store's
// current user and group. That is also why it calls updateRow directly instead of using the macro.
void PersonalSyncStore::Update_TSyncFiles_c_pid_s_pid(const QString& c_pid, const QString& s_pid,
                                                      const QString& fileId)
{
    // Reports nothing: a failure counts as a failed statement of the thread,
    // which rolls back an enclosing checked transaction.
    bestEffort(updateRow("提示  更新 TSyncFiles  c_pid  s_pid 失败 8.5  12.25", "TSyncFiles", "file_id",
                         { kC_pid, kS_pid }, { c_pid, s_pid }, fileId, m_strUser, m_nGroup));
}

// Versions and hashes change in one statement, so a row never shows a new version next to an old
// hash. The edit state and the sizes are left alone.
bool PersonalSyncStore::Update_TSyncFiles_Versions(int c_version, int s_version, const QString& c_md5,
                                                   const QString& s_md5, const QString& fileId,
                                                   const QString& user, int group)
{
    return ZEL_FILE_UPDATE("提示  更新 TSyncFiles  c_version ,s_version 失败 8.25  916",
                           (QStringList{ QStringLiteral("c_version"), QStringLiteral("s_version"),
                                         QStringLiteral("c_md5"), QStringLiteral("s_md5") }),
                           (QVariantList{ c_version, s_version, c_md5, s_md5 }));
}

// Records edit state, sizes, c_sn and modification time together. Hashes and versions are not
// touched here. The two sizes are neighbouring arguments of the same type, so the compiler will
// not notice if they are swapped.
bool PersonalSyncStore::Update_TSyncFiles_LocalEdit(int c_edit, qint64 c_file_size, qint64 s_file_size, int c_sn,
                                                    int c_last_modify_time, const QString& fileId,
                                                    const QString& user, int group)
{
    if (!validSn(c_sn))
        return false;
    return ZEL_FILE_UPDATE("提示  更新 TSyncFiles 失败 9.17   92000",
                           (QStringList{ QStringLiteral("c_edit"), QStringLiteral("c_file_size"),
                                         QStringLiteral("s_file_size"), kC_sn,
                                         QStringLiteral("c_last_modify_time") }),
                           (QVariantList{ c_edit, c_file_size, s_file_size, c_sn, c_last_modify_time }));
}

// The narrow form of the edit update: sizes and modification time keep their stored values, which
// suits a change of state without new content data.
bool PersonalSyncStore::Update_TSyncFiles_c_edit_c_sn(int c_edit, int c_sn, const QString& fileId,
                                                      const QString& user, int group)
{
    if (!validSn(c_sn))
        return false;
    return ZEL_FILE_UPDATE("提示  更新 TSyncFiles 失败 8.9   919", (QStringList{ QStringLiteral("c_edit"), kC_sn }),
                           (QVariantList{ c_edit, c_sn }));
}

bool PersonalSyncStore::Update_TSyncFiles_s_pid(const QString& s_pid, const QString& fileId, const QString& user,
                                                int group)
{
    return ZEL_FILE_UPDATE("提示  更新 TSyncFiles 失败 9.18     953", (QStringList{ kS_pid }),
                           (QVariantList{ s_pid }));
}

bool PersonalSyncStore::Update_TSyncFiles_s_name(const QString& s_name, const QString& fileId, const QString& user,
                                                 int group)
{
    return ZEL_FILE_UPDATE("提示  更新 TSyncFiles 失败 9.18     953", (QStringList{ kS_name }),
                           (QVariantList{ s_name }));
}

// Name and parent go into one statement, so a file that was renamed and moved at once is never
// stored with only half of the change.
bool PersonalSyncStore::Update_TSyncFiles_s_name_s_pid(const QString& s_name, const QString& s_pid,
                                                       const QString& fileId, const QString& user, int group)
{
    return ZEL_FILE_UPDATE("提示  更新 TSyncFiles 失败 9.26     56936", (QStringList{ kS_name, kS_pid }),
                           (QVariantList{ s_name, s_pid }));
}

bool PersonalSyncStore::Update_TSyncFiles_c_name_s_name_s_pid(const QString& c_name, const QString& s_name,
                                                              const QString& s_pid, const QString& fileId,
                                                              const QString& user, int group)
{
    return ZEL_FILE_UPDATE("提示  更新 TSyncFiles 失败 8.9     950", (QStringList{ kC_name, kS_name, kS_pid }),
                           (QVariantList{ c_name, s_name, s_pid }));
}

// Sets both names but leaves the parent and c_sn alone. Use the variants ending in c_sn when the
// change also brings a new c_sn.
bool PersonalSyncStore::Update_TSyncFiles_c_name_s_name(const QString& c_name, const QString& s_name,
                                                        const QString& fileId, const QString& user, int group)
{
    return ZEL_FILE_UPDATE("提示  更新 TSyncFiles 失败 8.9     950", (QStringList{ kC_name, kS_name }),
                           (QVariantList{ c_name, s_name }));
}

// The check comes before the update, so with a rejected c_sn the names and the parent are not
// changed either.
bool PersonalSyncStore::Update_TSyncFiles_c_name_s_name_s_pid_c_sn(const QString& c_name, const QString& s_name,
                                                                   const QString& s_pid, int c_sn,
                                                                   const QString& fileId, const QString& user,
                                                                   int group)
{
    if (!validSn(c_sn))
        return false;
    return ZEL_FILE_UPDATE("提示  更新 TSyncFiles 失败 8.9 005 456", (QStringList{ kC_name, kS_name, kS_pid, kC_sn }),
                           (QVariantList{ c_name, s_name, s_pid, c_sn }));
}

bool PersonalSyncStore::Update_TSyncFiles_c_name_s_name_c_sn(const QString& c_name, const QString& s_name, int c_sn,
                                                             const QString& fileId, const QString& user, int group)
{
    if (!validSn(c_sn))
        return false;
    return ZEL_FILE_UPDATE("提示  更新 TSyncFiles 失败 8.9 005 456", (QStringList{ kC_name, kS_name, kC_sn }),
                           (QVariantList{ c_name, s_name, c_sn }));
}

// Changes c_name without s_name, so the two names can differ in the row afterwards.
bool PersonalSyncStore::Update_TSyncFiles_c_name_c_sn(const QString& c_name, int c_sn, const QString& fileId,
                                                      const QString& user, int group)
{
    if (!validSn(c_sn))
        return false;
    return ZEL_FILE_UPDATE("提示  更新 TSyncFiles 失败 8.9    987", (QStringList{ kC_name, kC_sn }),
                           (QVariantList{ c_name, c_sn }));
}

// The stored value is handed back by the search by name and parent further down, together with the
// file id.
bool PersonalSyncStore::Update_TSyncFiles_c_edit_down(int c_edit_down, const QString& fileId, const QString& user,
                                                      int group)
{
    return ZEL_FILE_UPDATE("提示  更新 TSyncFiles c_edit_down 失败 11.19 989308",
                           (QStringList{ QStringLiteral("c_edit_down") }), (QVariantList{ c_edit_down }));
}

bool PersonalSyncStore::Update_TSyncFiles_c_status_c_sn(int c_status, int c_sn, const QString& fileId,
                                                        const QString& user, int group)
{
    if (!validSn(c_sn))
        return false;
    return ZEL_FILE_UPDATE("提示  更新 TSyncFiles 失败 8.9 989", (QStringList{ kC_status, kC_sn }),
                           (QVariantList{ c_status, c_sn }));
}

// Sets both status columns at once and leaves c_sn as it is, which is why there is no validSn
// check here.
bool PersonalSyncStore::Update_TSyncFiles_c_status_s_status(int c_status, int s_status, const QString& fileId,
                                                            const QString& user, int group)
{
    return ZEL_FILE_UPDATE("提示  更新 TSyncFiles 失败 8.9 0099", (QStringList{ kC_status, kS_status }),
                           (QVariantList{ c_status, s_status }));
}

// Unlike most methods here, user and group come first and the file id after them. Eight columns
// are set in one statement, so versions, sizes, hashes and edit state describe the same content.
// Names, parents and c_sn are kept.
bool PersonalSyncStore::Update_TSyncFiles_Downloaded(const QString& user, int group, const QString& fileId,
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

// ---- one folder ----------------------------------------------------------------------

bool PersonalSyncStore::Update_TSyncFolders_s_name(const QString& s_name, const QString& folderId,
                                                   const QString& user, int group)
{
    return ZEL_FOLDER_UPDATE("提示  更新 TSyncFolders c_name , s_name  出错 8.5 23  54132", (QStringList{ kS_name }),
                             (QVariantList{ s_name }));
}

// Changes the folder's own row only. Its children refer to it by id, not by name, so they need no
// update when it is renamed or moved.
bool PersonalSyncStore::Update_TSyncFolders_s_name_s_pid(const QString& s_name, const QString& s_pid,
                                                         const QString& folderId, const QString& user, int group)
{
    return ZEL_FOLDER_UPDATE("提示  更新 TSyncFolders   出错 9.26     5415732", (QStringList{ kS_name, kS_pid }),
                             (QVariantList{ s_name, s_pid }));
}

bool PersonalSyncStore::Update_TSyncFolders_c_name_s_name_s_pid(const QString& c_name, const QString& s_name,
                                                                const QString& s_pid, const QString& folderId,
                                                                const QString& user, int group)
{
    return ZEL_FOLDER_UPDATE("提示  更新 TSyncFolders c_name , s_name  出错 8.5 23  54132",
                             (QStringList{ kC_name, kS_name, kS_pid }), (QVariantList{ c_name, s_name, s_pid }));
}

bool PersonalSyncStore::Update_TSyncFolders_c_name_s_name(const QString& c_name, const QString& s_name,
                                                          const QString& folderId, const QString& user, int group)
{
    return ZEL_FOLDER_UPDATE("提示  更新 TSyncFolders c_name , s_name  出错 8.5 23  54132",
                             (QStringList{ kC_name, kS_name }), (QVariantList{ c_name, s_name }));
}

// With a rejected c_sn, neither the names nor the parent are written; the folder row changes
// completely or not at all.
bool PersonalSyncStore::Update_TSyncFolders_c_name_s_name_s_pid_c_sn(const QString& c_name, const QString& s_name,
                                                                     const QString& s_pid, int c_sn,
                                                                     const QString& folderId, const QString& user,
                                                                     int group)
{
    if (!validSn(c_sn))
        return false;
    return ZEL_FOLDER_UPDATE("提示  更新 TSyncFolders c_name ,c_sn  出错 9.26  5697436",
                             (QStringList{ kC_name, kS_name, kS_pid, kC_sn }),
                             (QVariantList{ c_name, s_name, s_pid, c_sn }));
}

bool PersonalSyncStore::Update_TSyncFolders_c_name_s_name_c_sn(const QString& c_name, const QString& s_name,
                                                               int c_sn, const QString& folderId,
                                                               const QString& user, int group)
{
    if (!validSn(c_sn))
        return false;
    return ZEL_FOLDER_UPDATE("提示  更新 TSyncFolders c_name ,c_sn  出错 8.5 1278",
                             (QStringList{ kC_name, kS_name, kC_sn }), (QVariantList{ c_name, s_name, c_sn }));
}

// Works on m_strUser and m_nGroup instead of arguments, so callers must not use it for a row of
// another user or group.
bool PersonalSyncStore::Update_TSyncFolders_s_name_s_pid_s_status(const QString& s_name, const QString& s_pid,
                                                                  int s_status, const QString& folderId)
{
    return updateRow("提示  更新 TSyncFolders c_name ,c_sn  出错 8.5 5465", "TSyncFolders", "folder_id",
                     { kS_name, kS_pid, kS_status }, { s_name, s_pid, s_status }, folderId, m_strUser, m_nGroup);
}

// Like the method above, this is bound to the store's current user and group. The variant with
// c_sn below takes them as arguments.
bool PersonalSyncStore::Update_TSyncFolders_c_name(const QString& c_name, const QString& folderId)
{
    return updateRow("提示  更新 TSyncFolders c_name   出错 9.23 6982", "TSyncFolders", "folder_id", { kC_name },
                     { c_name }, folderId, m_strUser, m_nGroup);
}

bool PersonalSyncStore::Update_TSyncFolders_c_name_c_sn(const QString& c_name, int c_sn, const QString& folderId,
                                                        const QString& user, int group)
{
    if (!validSn(c_sn))
        return false;
    return ZEL_FOLDER_UPDATE("提示  更新 TSyncFolders c_name ,c_sn  出错 8.5 5465", (QStringList{ kC_name, kC_sn }),
                             (QVariantList{ c_name, c_sn }));
}

bool PersonalSyncStore::Update_TSyncFolders_s_pid(const QString& s_pid, const QString& folderId,
                                                  const QString& user, int group)
{
    return ZEL_FOLDER_UPDATE("提示  更新 TSyncFolders  s_pid 失败 9.24  9564", (QStringList{ kS_pid }),
                             (QVariantList{ s_pid }));
}

// Changes where the folder itself hangs, found by its own id. To redirect the children of a
// folder, use Update_TSyncFolders_c_pid_By_c_pid, which searches by c_pid instead.
bool PersonalSyncStore::Update_TSyncFolders_c_pid_c_sn(const QString& c_pid, int c_sn, const QString& folderId,
                                                       const QString& user, int group)
{
    if (!validSn(c_sn))
        return false;
    return ZEL_FOLDER_UPDATE("提示  更新 TSyncFolders  c_status  c_sn 失败 8.5 99874", (QStringList{ kC_pid, kC_sn }),
                             (QVariantList{ c_pid, c_sn }));
}

bool PersonalSyncStore::Update_TSyncFolders_c_status_c_sn(int c_status, int c_sn, const QString& folderId,
                                                          const QString& user, int group)
{
    if (!validSn(c_sn))
        return false;
    return ZEL_FOLDER_UPDATE("提示  更新 TSyncFolders  c_status  c_sn 失败 8.5   786412",
                             (QStringList{ kC_status, kC_sn }), (QVariantList{ c_status, c_sn }));
}

// Takes user and group as arguments, unlike the file method of the same kind, which uses the
// members.
void PersonalSyncStore::Update_TSyncFolders_c_pid_s_pid(const QString& c_pid, const QString& s_pid,
                                                        const QString& folderId, const QString& user, int group)
{
    // Reports nothing: a failure counts as a failed statement of the thread,
    // which rolls back an enclosing checked transaction.
    bestEffort(ZEL_FOLDER_UPDATE("提示  更新 TSyncFolders  c_pid  s_pid 失败 8.5 56   9844456",
                                 (QStringList{ kC_pid, kS_pid }), (QVariantList{ c_pid, s_pid })));
}

#undef ZEL_FILE_UPDATE
#undef ZEL_FOLDER_UPDATE

// ---- numbered temporary ids --------------------------------------------------------

bool PersonalSyncStore::Update_TSyncFiles_UploadedNewFile(const QString& newFileId, int c_version, int s_status,
                                                          int s_version, int c_edit, const QString& s_name,
                                                          const QString& s_pid, const QString& c_md5,
                                                          const QString& s_md5, const QString& oldFileId,
                                                          const QString& user, int group)
{
    // The row is found by the old id and gets the new id in the same statement, together with
    // versions, hashes and edit state. There is thus no moment at which the new id exists with old
    // data. Afterwards the row can be found only under newFileId; c_name, c_pid and c_sn keep
    // their values.
    return updateRow("提示  更新 TSyncFiles  file_id 失败 8.25  12.9", "TSyncFiles", "file_id",
                     { QStringLiteral("file_id"), kS_name, kS_pid, QStringLiteral("c_version"), kS_status,
                       QStringLiteral("s_version"), QStringLiteral("c_edit"), QStringLiteral("c_md5"),
                       QStringLiteral("s_md5") },
                     { newFileId, s_name, s_pid, c_version, s_status, s_version, c_edit, c_md5, s_md5 }, oldFileId,
                     user, group);
}

// The search column is c_pid, the same column that is set, so this addresses the files lying
// directly in the old folder, not a file with that id.
bool PersonalSyncStore::Update_TSyncFiles_c_pid_By_c_pid(const QString& newFolderId, const QString& oldFolderId,
                                                         const QString& user, int group)
{
    return updateRow("提示  更新 TSyncFiles  c_pid 失败 8.17 ", "TSyncFiles", "c_pid", { kC_pid }, { newFolderId },
                     oldFolderId, user, group);
}

// The counterpart for subfolders. Only direct children hold the old id in c_pid; deeper levels
// refer to their own parents and need no change.
bool PersonalSyncStore::Update_TSyncFolders_c_pid_By_c_pid(const QString& newFolderId, const QString& oldFolderId,
                                                           const QString& user, int group)
{
    return updateRow("提示  更新 TSyncFolders  c_pid 失败 8.17 ", "TSyncFolders", "c_pid", { kC_pid },
                     { newFolderId }, oldFolderId, user, group);
}

// Changes the folder's own key and nothing that refers to it. Called alone, it leaves children
// pointing at an id that no folder has, so Rekey_TempFolderId calls it along with the other
// updates.
bool PersonalSyncStore::Update_TSyncFolders_folder_id(const QString& newFolderId, const QString& oldFolderId,
                                                      const QString& user, int group)
{
    return updateRow("提示  更新 TSyncFolders  folder_id 失败 8.17  12.11", "TSyncFolders", "folder_id",
                     { QStringLiteral("folder_id") }, { newFolderId }, oldFolderId, user, group);
}

// Replaces a folder id wherever this store refers to it: the folder row, c_pid of its subfolders
// and files, the path map and the selection state. For example, going from "t1" to "58", a file
// with c_pid "t1" ends with c_pid "58", and the folder's selection is found under "58".
bool PersonalSyncStore::Rekey_TempFolderId(const QString& newFolderId, const QString& oldFolderId,
                                           const QString& user, int group)
{
    // The optional stays empty when the thread is already inside a transaction, so the method can
    // be called alone or as part of a larger change.
    std::optional<SqlTransaction> tx;
    if (!beginUnlessInTransaction(tx))
        return false;
    // The chain stops at the first step that fails, and the later updates are not tried. A new
    // table that stores folder ids needs its own step here.
    const bool ok = Update_TSyncFolders_folder_id(newFolderId, oldFolderId, user, group)
        && Update_TSyncFolders_c_pid_By_c_pid(newFolderId, oldFolderId, user, group)
        && Update_TSyncFiles_c_pid_By_c_pid(newFolderId, oldFolderId, user, group)
        && Update_TSync_Folder_IdPath_Map_folder_id(newFolderId, oldFolderId, user, group)
        && Update_TPersonalSyncFolderState_folder_id(newFolderId, oldFolderId, user, group);
    // Commits only a transaction opened here. Inside an outer one, true just means that the steps
    // succeeded; whether they last depends on the outer commit.
    return ok && (!tx || tx->commit());
}

// ---- deletes -----------------------------------------------------------------------------

bool PersonalSyncStore::Delete_TSyncFiles_All(const QString& user, int group)
{
    // The condition has no file id, so all file records of this user and group go, while folder
    // records and the download queue stay.
    return write("提示  删除  TSyncFiles   出错 2.17  916",
                 QStringLiteral("DELETE FROM TSyncFiles WHERE user_number = ? AND group_number = ?"), { user, group });
}

bool PersonalSyncStore::Delete_TSyncFiles_By_file_id(const QString& fileId, const QString& user, int group)
{
    return deleteRows("提示  删除  TSyncFiles  根据 folder_id 出错 8.5  913", "TSyncFiles", "file_id", fileId, user,
                      group);
}

bool PersonalSyncStore::Delete_TSyncFolders_All(const QString& user, int group)
{
    return write("提示  删除  TSyncFolders  出错 2.17  6318",
                 QStringLiteral("DELETE FROM TSyncFolders WHERE user_number = ? AND group_number = ?"),
                 { user, group });
}

// Removes the folder's row but not its contents: files and folders with this id in c_pid stay in
// the tables. A caller that wants the whole tree gone has to collect the children and delete them
// too.
bool PersonalSyncStore::Delete_TSyncFolders_By_folder_id(const QString& folderId, const QString& user, int group)
{
    return deleteRows("提示  删除  TSyncFolders  根据 folder_id 出错 8.5  1789", "TSyncFolders", "folder_id", folderId,
                      user, group);
}

// ---- reads ---------------------------------------------------------------------------------

bool PersonalSyncStore::Select_TSyncFiles_c_pid_By_file_id(QString& c_pid, const QString& fileId,
                                                           const QString& user, int group)
{
    QVariantList r;
    // No row and a failed read both return false here, and c_pid then keeps the caller's value.
    if (!readLast(QStringLiteral("SELECT c_pid FROM TSyncFiles WHERE user_number = ? AND group_number = ? AND "
                                 "file_id = ? ORDER BY id"),
                  { user, group, fileId }, r, "错误 11.14   同 usernumber,groupnum下  c_pid 超过两条   69742",
                  "标识 9.7 TSyncFiles 出错 0019632"))
        return false;
    c_pid = r.value(0).toString();
    return true;
}

// The user comes before the file id here, the reverse of the method above. Both are strings, so a
// swapped call compiles and simply finds nothing.
bool PersonalSyncStore::Select_TSyncFiles_c_edit_By_file_id(int& c_edit, const QString& user, const QString& fileId,
                                                            int group)
{
    QVariantList r;
    if (!readLast(QStringLiteral("SELECT c_edit FROM TSyncFiles WHERE user_number = ? AND group_number = ? AND "
                                 "file_id = ? ORDER BY id"),
                  { user, group, fileId }, r, "错误 8.9   同 usernumber,groupnum下file_id 超过两条   6974",
                  "标识 9.7 TSyncFiles 出错 0019")) {
        // The output is set even when nothing was read, so -1 marks an unknown state for callers
        // that look only at c_edit.
        c_edit = -1;
        return false;
    }
    c_edit = r.value(0).toInt();
    return true;
}

bool PersonalSyncStore::Select_TSyncFolders_id_By_c_name_c_pid(bool& exists, const QString& c_name,
                                                               const QString& c_pid, const QString& user, int group)
{
    QVariantList r;
    bool failed = false;
    // Only the presence of a row matters, so its id is not passed on and the query needs no
    // ordering. The failed flag separates an error from a plain miss, since readLast returns false
    // for both.
    exists = readLast(QStringLiteral("SELECT id FROM TSyncFolders WHERE user_number = ? AND group_number = ? AND "
                                     "c_name = ? AND c_pid = ?"),
                      { user, group, c_name, c_pid }, r, "出现错误   9.27  ， 有同名文件夹出现在同一位置", nullptr,
                      nullptr, &failed);
    // True means the question was answered, even if the answer is that no such folder exists. A
    // caller that creates the folder when exists is false must check this result first, or a read
    // error could lead to a duplicate.
    return !failed;
}

bool PersonalSyncStore::Select_TSyncFiles_id_file_id_c_edit_down_By_c_name_c_pid(bool& found, QString& fileId,
                                                                                 int& c_edit_down,
                                                                                 const QString& c_name,
                                                                                 const QString& c_pid,
                                                                                 const QString& user, int group)
{
    QVariantList r;
    bool failed = false;
    found = readLast(QStringLiteral("SELECT file_id, c_edit_down FROM TSyncFiles WHERE user_number = ? AND "
                                    "group_number = ? AND c_name = ? AND c_pid = ? ORDER BY id"),
                     { user, group, c_name, c_pid }, r, "4.19 查找 TSyncFiles 错误，记录超过两条", nullptr, nullptr,
                     &failed);
    // The outputs are written only on a hit; after a miss fileId and c_edit_down still hold what
    // the caller put there.
    if (found) {
        fileId = r.value(0).toString();
        c_edit_down = r.value(1).toInt();
    }
    return !failed;
}

// Lists one level only. To walk a whole tree, the caller repeats the call for each id it gets
// back.
QStringList PersonalSyncStore::Select_TSyncFolders_folder_id_By_c_pid(const QString& folderId, const QString& user,
                                                                      int group)
{
    QStringList ids;
    if (!m_runner.QueryTextColumn(QStringLiteral("SELECT folder_id FROM TSyncFolders WHERE user_number = ? AND "
                                                 "group_number = ? AND c_pid = ?"),
                                  ids, { user, group, folderId })) {
        // After a failed query, ids already collected are dropped. The empty list looks the same
        // as a folder without subfolders, so callers cannot tell an error from an empty folder;
        // only the log shows it.
        qCWarning(lcPersonalStore) << "提示  同步 得到同步文件 8.10   587455";
        return QStringList();
    }
    return ids;
}

QStringList PersonalSyncStore::Select_TSyncFiles_file_id_By_c_pid(const QString& folderId, const QString& user,
                                                                  int group)
{
    // Same contract as the folder list above: direct children only, in no fixed order, and an
    // empty list on failure as well as for an empty folder.
    QStringList ids;
    if (!m_runner.QueryTextColumn(QStringLiteral("SELECT file_id FROM TSyncFiles WHERE user_number = ? AND "
                                                 "group_number = ? AND c_pid = ?"),
                                  ids, { user, group, folderId })) {
        qCWarning(lcPersonalStore) << "提示  同步 得到同步文件 8.10   58747";
        return QStringList();
    }
    return ids;
}

// ---- bulk ------------------------------------------------------------------------------------

void PersonalSyncStore::Update_TSyncFolders_c_status_To_1(const QList<QPair<QString, QString>>& folders)
{
    // Held until the method returns, so the lock covers the whole loop and not just single
    // updates. The first member of each pair is used as the folder id; the second is not read. One
    // failed folder does not stop the ones after it.
    SqlRunner::Lock lock;
    // This method reports nothing: a failure counts as a failed statement of
    // the thread, which rolls back an enclosing checked transaction.
    for (const auto& pair : folders)
        bestEffort(updateRow("提示  更新 TSyncFolders c_name ,c_sn  出错 8.5  5698", "TSyncFolders", "folder_id",
                             { kC_status }, { 1 }, pair.first, m_strUser, m_nGroup));
}

// The map is not cleared first, so entries the caller left in it remain unless a row with the same
// file id replaces them. Pass an empty map to get just this user and group.
bool PersonalSyncStore::Load_TSyncFiles_ForCheck(QMap<QString, SyncFile_IdRow>& out, const QString& user, int group)
{
    // Row by row: a large space is never held twice (as rows and as the map).
    return m_runner.QueryEachRow(
        QStringLiteral("SELECT file_id, c_name, c_pid, c_edit, s_file_size, c_last_modify_time FROM TSyncFiles "
                       "WHERE user_number = ? AND group_number = ? ORDER BY id"),
        [&out](const QVariantList& r) {
            // Columns are read by position, so the order in the SELECT and the indexes here must
            // change together.
            SyncFile_IdRow f;
            f.file_id = r.value(0).toString();
            f.c_name = r.value(1).toString();
            f.c_pid = r.value(2).toString();
            f.c_edit = r.value(3).toInt();
            f.s_file_size = r.value(4).toLongLong();
            f.c_last_modify_time = r.value(5).toInt();
            // Inserting under an existing key replaces the entry. As rows arrive sorted by id, a
            // duplicated file id ends with the row of the highest id.
            out.insert(f.file_id, f);
        },
        { user, group });
}

// Works like the file loader, with the same rule for duplicates and for entries already in the
// map, but takes just the id, name and parent.
bool PersonalSyncStore::Load_TSyncFolders_ForCheck(QMap<QString, SyncFolder_IdRow>& out, const QString& user,
                                                   int group)
{
    return m_runner.QueryEachRow(QStringLiteral("SELECT folder_id, c_name, c_pid FROM TSyncFolders WHERE "
                                                "user_number = ? AND group_number = ? ORDER BY id"),
                                 [&out](const QVariantList& r) {
                                     SyncFolder_IdRow f;
                                     f.folder_id = r.value(0).toString();
                                     f.c_name = r.value(1).toString();
                                     f.c_pid = r.value(2).toString();
                                     out.insert(f.folder_id, f);
                                 },
                                 { user, group });
}

// Collects both hashes of files with c_edit 2, leaving out ids that start with the temporary
// prefix. Each entry maps the file id to c_md5 first and s_md5 second.
bool PersonalSyncStore::Load_TSyncFiles_EditedMd5(QMap<QString, QPair<QString, QString>>& out, const QString& user,
                                                  int group)
{
    QList<QVariantList> rows;
    // The prefix is compared with substr, not LIKE: "_" is a wildcard there.
    const QString prefix = QStringLiteral("client_temp_FileId");
    // The prefix is bound twice, once for its length and once for the comparison. It has 18
    // characters, so "client_temp_FileId7" is cut to the prefix itself and skipped, while a
    // shorter id such as "123" is compared whole and kept.
    read(QStringLiteral("SELECT file_id, c_md5, s_md5 FROM TSyncFiles WHERE user_number = ? AND group_number = ? "
                        "AND c_edit = 2 AND substr(file_id, 1, length(?)) <> ? ORDER BY id"),
         { user, group, prefix, prefix }, rows);
    // Rows come in id order, so here too the last of several rows with one file id decides. The
    // const view keeps the loop from detaching the list.
    for (const QVariantList& r : qAsConst(rows))
        out.insert(r.value(0).toString(), qMakePair(r.value(1).toString(), r.value(2).toString()));
    return true;
}
