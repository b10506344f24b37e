/*
 * Turns record ids and names into paths below the group folder, and looks up, renames and finds
 * free names there. LocalItemPath and FolderLocalPath build the paths from the stored folder path
 * and pass them through IsInsideRoot; an empty result means the path must not be used. The
 * existence tests, the renames and the searches for temporary names all start from LocalItemPath.
 * The parent lookup and the plain path helpers are left to the shared LocalPaths.
 */
#include "sync/group/GroupLocalPaths.h"

#include "core/RandInt.h"
#include "core/ZelLog.h"
#include "platform/FileMover.h"
#include "store/SafeName.h"
#include "store/SyncStoreRules.h"
#include "sync/group/GroupSyncStore.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

namespace {

// Replacing does not look again at its own output, so one pass turns three or four slashes into
// two; the second pass brings them down to one.
QString collapseSlashes(QString path)
{
    path.replace(QStringLiteral("//"), QStringLiteral("/"));
    path.replace(QStringLiteral("//"), QStringLiteral("/"));
    return path;
}

// A lone "/" is kept, since removing it would leave an empty path.
QString withoutTrailingSlash(QString path)
{
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

// The nearest existing folder at or above the path, resolved.
QString resolvedExistingParent(const QString& path)
{
    // The search starts at the parent, so the last part of the path is not resolved itself. It
    // climbs until something exists and gives an empty string if even the top does not.
    QString at = QFileInfo(path).absolutePath();
    for (;;) {
        const QFileInfo fi(at);
        if (fi.exists())
            return fi.canonicalFilePath();
        const QString up = fi.absolutePath();
        if (up == at)
            return QString();
        at = up;
    }
}

// The slash after the root keeps /data/group2 from counting as inside /data/group. The root itself
// is not inside either, because something must follow the slash.
bool lexicallyInside(const QString& path, const QString& root)
{
    return !root.isEmpty() && path.startsWith(root + QLatin1Char('/')) && path.size() > root.size() + 1;
}

} // namespace

GroupLocalPaths::GroupLocalPaths(GroupSyncStore& store, const SyncSpace& space)
    : m_store(store)
    , m_space(space)
    , m_lookup(store, space)
    , m_shared(m_lookup, LocalPaths::RenameNote())
{
}

QString GroupLocalPaths::GetParentPath(QString relative)
{
    return LocalPaths::GetParentPath(relative);
}

QString GroupLocalPaths::ToRelativePath(const QString& path, const QString& root)
{
    return LocalPaths::ToRelativePath(path, root);
}

bool GroupLocalPaths::Select_ParentFolderId_By_LocalPath(QString& folderId, const QString& path, const QString& user,
                                                         int group, const QString& root)
{
    return m_shared.Select_ParentFolderId_By_LocalPath(folderId, path, user, group, root);
}

// Tests the path twice, first as text and then with links resolved. With root /home/g, the path
// /home/g/../x is cleaned to /home/x and fails the first test.
bool GroupLocalPaths::IsInsideRoot(const QString& path) const
{
    // A relative root is refused, as it would depend on the current working directory.
    const QString root = withoutTrailingSlash(QDir::cleanPath(m_space.root));
    if (root.isEmpty() || !QDir::isAbsolutePath(root))
        return false;
    const QString clean = QDir::cleanPath(path);
    if (!lexicallyInside(clean, root))
        return false;
    // The folders on the way must not lead out of the group folder (a link
    // to elsewhere, made by the user or by anything else).
    const QString rootResolved = QFileInfo(root).canonicalFilePath();
    if (rootResolved.isEmpty())
        return true; // nothing of it exists yet: nothing can lead out
    // Both sides are resolved, so a group folder that is itself reached through a link still
    // matches. An equal parent means the item lies directly in the root, or that none of the
    // folders between exist yet.
    const QString parent = resolvedExistingParent(clean);
    return parent == rootResolved || lexicallyInside(parent, rootResolved);
}

// Joins root, stored folder path and name: /g, A/B and x.txt give /g/A/B/x.txt. The name must be a
// single plain component, so it cannot add levels of its own.
QString GroupLocalPaths::LocalItemPath(const QString& parentId, const QString& name) const
{
    if (m_space.root.isEmpty() || !SafeName::isSafeComponent(name))
        return QString();
    QString relative;
    // A folder without a stored path leaves the middle part empty.
    if (!m_store.folderMap().Select_TSync_Folder_IdPath_Map_path_By_folder_id(relative, parentId, m_space.user,
                                                                              m_space.group))
        relative.clear();
    if (!IsSafeRelativePath(relative)) {
        qCWarning(lcSyncGroup) << "stored folder path not plain, not used:" << parentId;
        return QString();
    }
    // An empty middle part gives two slashes in a row, which are collapsed before the path is
    // tested.
    const QString path = collapseSlashes(m_space.root + QLatin1Char('/') + relative + QLatin1Char('/') + name);
    if (!IsInsideRoot(path)) {
        qCWarning(lcSyncGroup) << "local path outside the group folder, not used:" << parentId;
        return QString();
    }
    return path;
}

// Stricter than LocalItemPath: a folder without a stored path gives an empty result here, because
// the path would otherwise be that of the root.
QString GroupLocalPaths::FolderLocalPath(const QString& folderId) const
{
    if (m_space.root.isEmpty() || folderId == QLatin1String("0"))
        return QString();
    QString relative;
    if (!m_store.folderMap().Select_TSync_Folder_IdPath_Map_path_By_folder_id(relative, folderId, m_space.user,
                                                                              m_space.group))
        return QString();
    // A stored path made only of slashes has no parts and would also mean the root, so it is
    // refused.
    if (relative.split(QLatin1Char('/'), Qt::SkipEmptyParts).isEmpty() || !IsSafeRelativePath(relative))
        return QString();
    const QString path = withoutTrailingSlash(collapseSlashes(m_space.root + QLatin1Char('/') + relative));
    return IsInsideRoot(path) ? path : QString();
}

// Answers whether the name is taken, by a file as well as by a folder. A path that cannot be used
// counts as taken, and the link test adds links whose target is missing.
bool GroupLocalPaths::LocalDirExists(const QString& parentId, const QString& name) const
{
    const QString path = LocalItemPath(parentId, name);
    return path.isEmpty() || QFileInfo(path).exists() || QFileInfo(path).isSymLink();
}

bool GroupLocalPaths::LocalFileExists(const QString& parentId, const QString& name) const
{
    const QString path = LocalItemPath(parentId, name);
    // An unusable path counts as an existing file, so callers do not take the name for free.
    if (path.isEmpty())
        return true;
    const QFileInfo fi(path);
    return fi.exists() && !fi.isDir();
}

// Both names are resolved under the same parent, so this never moves anything to another folder. A
// missing source and a failed rename both return false and differ only in the log text.
bool GroupLocalPaths::RenameInPlace(const QString& parentId, const QString& oldName, const QString& newName,
                                    bool folder) const
{
    const QString from = LocalItemPath(parentId, oldName);
    const QString to = LocalItemPath(parentId, newName);
    const char* missing = folder ? "9.18  重命名 文件夹 出错111" : "9.18  重命名 文件 出错111";
    const char* failed = folder ? "9.18  重命名 文件夹 出错222" : "9.18  重命名 文件 出错222";
    if (from.isEmpty() || to.isEmpty()) {
        qCDebug(lcSyncGroup).noquote() << QString::fromUtf8(missing);
        return false;
    }
    const QFileInfo fi(from);
    // A link to a folder is not accepted as the folder. In file mode whatever exists and is not a
    // folder will do.
    const bool present = folder ? (fi.isDir() && !fi.isSymLink()) : (fi.exists() && !fi.isDir());
    if (!present) {
        qCDebug(lcSyncGroup).noquote() << QString::fromUtf8(missing);
        return false;
    }
    // A plain rename in the same folder; whatever holds the new name stays.
    if (FileMover::renameNoReplace(from, to) != 0) {
        qCDebug(lcSyncGroup).noquote() << QString::fromUtf8(failed);
        return false;
    }
    return true;
}

bool GroupLocalPaths::Rename_Local_Folder(const QString& parentId, const QString& oldName, const QString& newName) const
{
    return RenameInPlace(parentId, oldName, newName, true);
}

bool GroupLocalPaths::Rename_Local_File(const QString& parentId, const QString& oldName, const QString& newName) const
{
    return RenameInPlace(parentId, oldName, newName, false);
}

// Puts three draws side by side as nine digits: 123, 45 and 678 give 123045678. The first draw
// starts at 100, so the length is fixed, and the largest value, 999999999, fits a 32-bit int.
int GroupLocalPaths::DrawTempNumber()
{
    const int r1 = RandInt(100, 999);
    const int r2 = RandInt(0, 999);
    const int r3 = RandInt(100, 999);
    return r1 * 1000000 + r2 * 1000 + r3;
}

// Six digits made the same way: 123 and 45 give 123045.
int GroupLocalPaths::DrawShortTempNumber()
{
    return RandInt(100, 999) * 1000 + RandInt(0, 999);
}

bool GroupLocalPaths::FreeTempDirName(const QString& parentId, const QString& prefix, QString& tempName) const
{
    // A trial name shows first whether the parent and prefix give a usable path at all.
    // LocalDirExists answers true for an unusable one, so every draw would be turned down in vain.
    if (LocalItemPath(parentId, prefix + QStringLiteral("temp_0")).isEmpty())
        return false;
    for (int i = 0; i < MaxDraws; ++i) {
        const QString candidate = prefix + QStringLiteral("temp_") + QString::number(DrawTempNumber());
        // The name must be free both in the records and on disk, as either side can hold a name
        // the other does not know.
        if (m_lookup.FolderNameRecorded(parentId, candidate) || LocalDirExists(parentId, candidate))
            continue;
        tempName = candidate;
        return true;
    }
    return false;
}

bool GroupLocalPaths::FreeTempFileName(const QString& parentId, const QString& name, QString& tempName) const
{
    if (LocalItemPath(parentId, name).isEmpty())
        return false;
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    for (int i = 0; i < MaxDraws; ++i) {
        const QString suffix = QStringLiteral("_temp") + QString::number(DrawTempNumber());
        // The number goes before the last dot to keep the extension: a.tar.gz becomes
        // a.tar_temp123045678.gz. A name without a dot gets it at the end.
        const QString candidate = dot < 0 ? name + suffix : name.left(dot) + suffix + name.mid(dot);
        // LocalDirExists is used for files too, since a folder with that name would also be in the
        // way.
        if (m_lookup.FileNameRecorded(parentId, candidate) || LocalDirExists(parentId, candidate))
            continue;
        tempName = candidate;
        return true;
    }
    return false;
}

// Gives back only the suffix, which the caller appends to the name: Docs with temp_123045 is
// parked as Docstemp_123045. On false the suffix is left untouched.
bool GroupLocalPaths::FreeParkingSuffix(const QString& parentId, const QString& name, QString& suffix) const
{
    if (LocalItemPath(parentId, name).isEmpty())
        return false;
    for (int i = 0; i < MaxDraws; ++i) {
        const QString candidate = QStringLiteral("temp_") + QString::number(DrawShortTempNumber());
        const QString aside = name + candidate;
        // Folders and files are both asked, but only rows with c_status 1 count, so a name held by
        // a deleted record may be used.
        const bool recorded =
            !m_store.folders().Select_TSyncFolders_folder_id_By_c_name_c_pid_c_status(parentId, aside, 1).isEmpty()
            || !m_store.files()
                    .Select_TSyncFiles_file_id_By_c_name_c_pid_c_status(parentId, aside, 1, m_space.user, m_space.group)
                    .isEmpty();
        if (recorded || LocalDirExists(parentId, aside))
            continue;
        suffix = candidate;
        return true;
    }
    return false;
}

// Returns the size of the first file that is not empty, not a total. A result of 0 means that none
// was found or that the folder is not there.
qint64 GroupLocalPaths::FirstNonEmptyFileSize(const QString& folder)
{
    const QDir dir(folder);
    if (!QFileInfo(folder).isDir())
        return 0;
    const QFileInfoList files = dir.entryInfoList(QDir::Files | QDir::NoSymLinks);
    // The files of this level come before any subfolder, so the recursion goes deeper only when
    // all of them are empty.
    for (const QFileInfo& fi : files) {
        if (fi.size() != 0)
            return fi.size();
    }
    // Links are not followed: a link to a folder could lead anywhere, also
    // back into this one.
    const QFileInfoList subfolders = dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QFileInfo& fi : subfolders) {
        if (fi.fileName().endsWith(QLatin1String(".lnk")))
            continue;
        const qint64 size = FirstNonEmptyFileSize(fi.absoluteFilePath());
        if (size != 0)
            return size;
    }
    return 0;
}

// Lists the full paths of the files directly in the folder, without going into subfolders. A
// folder that does not exist gives an empty list.
QStringList GroupLocalPaths::ListFilesInFolder(const QString& folder)
{
    QStringList out;
    QSet<QString> seen;
    const QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        if (seen.contains(name))
            continue;
        seen.insert(name);
        const QString path = collapseSlashes(folder + QLatin1Char('/') + name);
        const QFileInfo fi(path);
        // The listing takes in every kind of entry, hidden ones too; this test keeps regular files
        // and drops folders and links.
        if (fi.isFile() && !fi.isSymLink())
            out << path;
    }
    return out;
}
