/*
 * Answers the shared folder steps from folder ids: paths come from GroupLocalPaths, and the
 * relative paths that the interface also passes are ignored. Finding a path, testing the disk and
 * changing it are separate calls, so the disk can change between them; MoveFolder and MakeFolder
 * therefore check for themselves and report failure instead of relying on an earlier answer. Only
 * the rename callback is state of its own.
 */
#include "sync/group/GroupFolderDiskPlaces.h"

#include "core/ZelLog.h"
#include "platform/FileMover.h"
#include "sync/common/SyncSpace.h"
#include "sync/group/GroupLocalPaths.h"

#include <QDir>
#include <QFileInfo>

GroupFolderDiskPlaces::GroupFolderDiskPlaces(GroupLocalPaths& paths, const SyncSpace& space)
    : m_paths(paths), m_space(space)
{
}

QString GroupFolderDiskPlaces::FolderPath(const QString& folderId, const QString& rel) const
{
    Q_UNUSED(rel)
    return m_paths.FolderLocalPath(folderId);
}

// An empty path, which is what an unresolved folder yields, counts as not on disk.
bool GroupFolderDiskPlaces::FolderOnDisk(const QString& path) const
{
    const QFileInfo fi(path);
    return !path.isEmpty() && fi.isDir() && !fi.isSymLink();
}

QString GroupFolderDiskPlaces::ItemPath(const QString& parentId, const QString& parentRel, const QString& name) const
{
    Q_UNUSED(parentRel)
    return m_paths.LocalItemPath(parentId, name);
}

bool GroupFolderDiskPlaces::NameTakenOnDisk(const QString& parentId, const QString& parentRel,
                                            const QString& name) const
{
    Q_UNUSED(parentRel)
    return m_paths.LocalDirExists(parentId, name);
}

bool GroupFolderDiskPlaces::FreeParkingSuffix(const QString& parentId, const QString& parentRel, const QString& name,
                                              const QString& source, QString& suffix) const
{
    Q_UNUSED(parentRel)
    Q_UNUSED(source)
    return m_paths.FreeParkingSuffix(parentId, name, suffix);
}

// Parent id "0" stands for the group folder itself, so its path is the root and needs no lookup.
// The result of mkpath is not passed on; a caller notices a missing parent only when the step that
// follows fails.
void GroupFolderDiskPlaces::EnsureFolder(const QString& parentId, const QString& parentRel)
{
    Q_UNUSED(parentRel)
    const QString parentDir = parentId == QLatin1String("0") ? m_space.root : m_paths.FolderLocalPath(parentId);
    if (!parentDir.isEmpty() && !FolderOnDisk(parentDir))
        QDir().mkpath(parentDir);
}

// The result stays false even when the callback is called, so whatever the callback does is not
// counted as a completed move here.
bool GroupFolderDiskPlaces::MoveFolder(const QString& source, const QString& target)
{
    if (FileMover::renameNoReplace(source, target) == 0)
        return true;
    qCDebug(lcSyncGroup).noquote() << QStringLiteral("提示8.5    10.8    剪切文件夹出错") << source << target;
    if (m_renameFailed)
        m_renameFailed(source, target);
    return false;
}

bool GroupFolderDiskPlaces::FreeTempName(const QString& parentId, const QString& name, QString& tempName) const
{
    return m_paths.FreeTempDirName(parentId, name, tempName);
}

bool GroupFolderDiskPlaces::MakeFolder(const QString& parentId, const QString& parentRel, const QString& name,
                                       const QString& target)
{
    Q_UNUSED(parentId)
    Q_UNUSED(parentRel)
    Q_UNUSED(name)
    const QFileInfo fi(target);
    // exists() is false for a link whose target is missing, so isSymLink is asked as well.
    // Anything already at the target that is not a real folder, such as a file, makes the call
    // fail without touching it.
    const bool wasThere = fi.exists() || fi.isSymLink();
    // A folder that was already there also gives true, so success does not prove it was newly
    // made. After mkpath the disk is asked again with a fresh QFileInfo, since the earlier one may
    // hold cached answers.
    if (FolderOnDisk(target) || (!wasThere && QDir().mkpath(target) && FolderOnDisk(target)))
        return true;
    qCDebug(lcSyncGroup).noquote() << QStringLiteral("提示8.9") << target;
    return false;
}

// rmdir removes only an empty folder, so one that has received content in the meantime stays.
void GroupFolderDiskPlaces::UnmakeFolder(const QString& parentId, const QString& parentRel, const QString& name,
                                         const QString& target)
{
    Q_UNUSED(parentId)
    Q_UNUSED(parentRel)
    Q_UNUSED(name)
    QDir().rmdir(target);
}

void GroupFolderDiskPlaces::FolderMade(const QString& target)
{
    qCDebug(lcSyncGroup) << "new folder made:" << target;
}
