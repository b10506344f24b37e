// Renames inside the local cloud folder: an item is addressed by the id of
// the folder that holds it and its name. One attempt, never a copy, and
// never onto an existing item.

#include "sync/personal/MySyncThread.h"

#include "store/SafeName.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>

bool MySyncThread::LocalRename(bool folder, const QString& folderId, const QString& oldName, const QString& newName)
{
    const char* missing = folder ? "9.18  重命名 文件夹 出错111" : "9.18  重命名 文件 出错111";
    const char* failed = folder ? "9.18  重命名 文件夹 出错222" : "9.18  重命名 文件 出错222";
    if (!SafeName::isSafeComponent(oldName) || !SafeName::isSafeComponent(newName)) {
        qCWarning(lcPersonalSync) << failed << "name is not a single component";
        return false;
    }
    // A folder whose path is unknown is not the sync root: renaming there
    // would touch an unrelated item of the same name.
    QString relative;
    if (folderId != QLatin1String("0")
        && !m_store.folderMap().Select_TSync_Folder_IdPath_Map_path_By_folder_id(relative, folderId, m_store.OwnUser(),
                                                                      m_store.OwnGroup())) {
        qCWarning(lcPersonalSync) << missing << "folder without a stored path:" << folderId;
        return false;
    }
    const QString oldPath = LocalItemPath(folderId, oldName);
    const QString newPath = LocalItemPath(folderId, newName);
    if (oldPath.isEmpty() || newPath.isEmpty()) {
        qCWarning(lcPersonalSync) << failed;
        return false;
    }
    const QFileInfo old(oldPath);
    if (folder ? !old.isDir() : !old.exists()) {
        qCDebug(lcPersonalSync) << missing;
        return false;
    }
    // The target must be free: a folder rename would otherwise replace an
    // empty folder of that name.
    if (QFileInfo::exists(newPath) || QFileInfo(newPath).isSymLink()) {
        qCDebug(lcPersonalSync) << failed;
        return false;
    }
    if (!QDir().rename(oldPath, newPath)) {
        qCDebug(lcPersonalSync) << failed;
        return false;
    }
    NoteOwnRename(oldPath, newPath);
    return true;
}

void MySyncThread::NoteOwnRename(const QString& from, const QString& to)
{
    // Bounded: a rename the watcher never reports must not pile up.
    static constexpr int kKept = 512;
    if (m_ownRenames.size() >= kKept)
        m_ownRenames.removeFirst();
    m_ownRenames.append({ QDir::cleanPath(from), QDir::cleanPath(to) });
}

bool MySyncThread::TakeOwnRename(const QString& from, const QString& to)
{
    const int at = m_ownRenames.indexOf({ QDir::cleanPath(from), QDir::cleanPath(to) });
    if (at < 0)
        return false;
    m_ownRenames.removeAt(at);
    return true;
}

bool MySyncThread::Rename_Local_Folder(const QString& folderId, const QString& oldName, const QString& newName)
{
    return LocalRename(true, folderId, oldName, newName);
}

bool MySyncThread::Rename_Local_File(const QString& folderId, const QString& oldName, const QString& newName)
{
    return LocalRename(false, folderId, oldName, newName);
}
