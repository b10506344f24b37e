/*
 * Passes each folder record call on to the personal store's object behind m_core.Shared(), with
 * the arguments in the same order. The class keeps no rows or state of its own, so a changed
 * statement is changed for personal and group records alike. Calls that carry user and group name
 * the space themselves; those without them leave that choice to the shared object.
 */
#include "sync/group/GroupFolderRecords.h"

bool GroupFolderRecords::Replace_TSyncFolders(const SyncFolderRow_Info& row, const QString& user, int group)
{
    return m_core.Shared().Replace_TSyncFolders(row, user, group);
}

bool GroupFolderRecords::Update_TSyncFolders_s_name(const QString& s_name, const QString& folderId, const QString& user, int group)
{
    return m_core.Shared().Update_TSyncFolders_s_name(s_name, folderId, user, group);
}

// Name and parent travel in one call, so a folder both renamed and moved is not left half updated
// by a failure between two calls.
bool GroupFolderRecords::Update_TSyncFolders_s_name_s_pid(const QString& s_name, const QString& s_pid, const QString& folderId, const QString& user, int group)
{
    return m_core.Shared().Update_TSyncFolders_s_name_s_pid(s_name, s_pid, folderId, user, group);
}

bool GroupFolderRecords::Update_TSyncFolders_c_name_s_name_s_pid(const QString& c_name, const QString& s_name, const QString& s_pid, const QString& folderId, const QString& user, int group)
{
    return m_core.Shared().Update_TSyncFolders_c_name_s_name_s_pid(c_name, s_name, s_pid, folderId, user, group);
}

bool GroupFolderRecords::Update_TSyncFolders_c_name_s_name(const QString& c_name, const QString& s_name, const QString& folderId, const QString& user, int group)
{
    return m_core.Shared().Update_TSyncFolders_c_name_s_name(c_name, s_name, folderId, user, group);
}

// The three names and parents in a row are all QString, so swapped arguments compile without a
// word; keep the order of the method's name.
bool GroupFolderRecords::Update_TSyncFolders_c_name_s_name_s_pid_c_sn(const QString& c_name, const QString& s_name, const QString& s_pid, int c_sn, const QString& folderId, const QString& user, int group)
{
    return m_core.Shared().Update_TSyncFolders_c_name_s_name_s_pid_c_sn(c_name, s_name, s_pid, c_sn, folderId, user, group);
}

bool GroupFolderRecords::Update_TSyncFolders_c_name_s_name_c_sn(const QString& c_name, const QString& s_name, int c_sn, const QString& folderId, const QString& user, int group)
{
    return m_core.Shared().Update_TSyncFolders_c_name_s_name_c_sn(c_name, s_name, c_sn, folderId, user, group);
}

// There is no user or group to pass here, so this cannot be used for another user's or group's
// rows.
bool GroupFolderRecords::Update_TSyncFolders_s_name_s_pid_s_status(const QString& s_name, const QString& s_pid, int s_status, const QString& folderId)
{
    return m_core.Shared().Update_TSyncFolders_s_name_s_pid_s_status(s_name, s_pid, s_status, folderId);
}

bool GroupFolderRecords::Update_TSyncFolders_c_name(const QString& c_name, const QString& folderId)
{
    return m_core.Shared().Update_TSyncFolders_c_name(c_name, folderId);
}

bool GroupFolderRecords::Update_TSyncFolders_c_name_c_sn(const QString& c_name, int c_sn, const QString& folderId, const QString& user, int group)
{
    return m_core.Shared().Update_TSyncFolders_c_name_c_sn(c_name, c_sn, folderId, user, group);
}

bool GroupFolderRecords::Update_TSyncFolders_s_pid(const QString& s_pid, const QString& folderId, const QString& user, int group)
{
    return m_core.Shared().Update_TSyncFolders_s_pid(s_pid, folderId, user, group);
}

// Parent and change number are written together, so the record does not show the new parent under
// the old number.
bool GroupFolderRecords::Update_TSyncFolders_c_pid_c_sn(const QString& c_pid, int c_sn, const QString& folderId, const QString& user, int group)
{
    return m_core.Shared().Update_TSyncFolders_c_pid_c_sn(c_pid, c_sn, folderId, user, group);
}

bool GroupFolderRecords::Update_TSyncFolders_c_status_c_sn(int c_status, int c_sn, const QString& folderId, const QString& user, int group)
{
    return m_core.Shared().Update_TSyncFolders_c_status_c_sn(c_status, c_sn, folderId, user, group);
}

// Nothing is returned, so a caller that depends on the new parents has to read the row again.
void GroupFolderRecords::Update_TSyncFolders_c_pid_s_pid(const QString& c_pid, const QString& s_pid, const QString& folderId, const QString& user, int group)
{
    m_core.Shared().Update_TSyncFolders_c_pid_s_pid(c_pid, s_pid, folderId, user, group);
}

// The new id comes first and the old one second. Subfolders name their parent by c_pid, so they
// need Update_TSyncFolders_c_pid_By_c_pid as well.
bool GroupFolderRecords::Update_TSyncFolders_folder_id(const QString& newFolderId, const QString& oldFolderId, const QString& user, int group)
{
    return m_core.Shared().Update_TSyncFolders_folder_id(newFolderId, oldFolderId, user, group);
}

bool GroupFolderRecords::Update_TSyncFolders_c_pid_By_c_pid(const QString& newFolderId, const QString& oldFolderId, const QString& user, int group)
{
    return m_core.Shared().Update_TSyncFolders_c_pid_By_c_pid(newFolderId, oldFolderId, user, group);
}

void GroupFolderRecords::Update_TSyncFolders_c_status_To_1(const QList<QPair<QString, QString>>& folders)
{
    m_core.Shared().Update_TSyncFolders_c_status_To_1(folders);
}

// GroupFolderRecovery reads the subfolders by c_pid after this call, so the delete must stay
// limited to the folder's own row.
bool GroupFolderRecords::Delete_TSyncFolders_By_folder_id(const QString& folderId, const QString& user, int group)
{
    return m_core.Shared().Delete_TSyncFolders_By_folder_id(folderId, user, group);
}

bool GroupFolderRecords::Select_TSyncFolders_Row(SyncFolder_Info& row, const QString& folderId, const QString& user, int group)
{
    return m_core.Shared().Select_TSyncFolders_Row(row, folderId, user, group);
}

// The parent comes before the name here, while Select_TSyncFolders_id_By_c_name_c_pid takes the
// name first; both are QString, so a mix-up still compiles.
QString GroupFolderRecords::Select_TSyncFolders_folder_id_By_c_name_c_pid_c_status(const QString& c_pid, const QString& c_name, int c_status)
{
    return m_core.Shared().Select_TSyncFolders_folder_id_By_c_name_c_pid_c_status(c_pid, c_name, c_status);
}

// Two answers come back: a name is known to be free only when the call returns true and exists is
// false.
bool GroupFolderRecords::Select_TSyncFolders_id_By_c_name_c_pid(bool& exists, const QString& c_name, const QString& c_pid, const QString& user, int group)
{
    return m_core.Shared().Select_TSyncFolders_id_By_c_name_c_pid(exists, c_name, c_pid, user, group);
}

// folderId is the parent here. Deeper levels take a further call for each id returned, as
// DeleteDirRecursive does.
QStringList GroupFolderRecords::Select_TSyncFolders_folder_id_By_c_pid(const QString& folderId, const QString& user, int group)
{
    return m_core.Shared().Select_TSyncFolders_folder_id_By_c_pid(folderId, user, group);
}

// No result comes back; a caller that needs the folder has to look at the disk afterwards.
void GroupFolderRecords::EnsureSyncDir(const QString& path)
{
    m_core.Shared().EnsureSyncDir(path);
}
