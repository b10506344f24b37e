// Local path conversions, the local name checks and free temporary names
// that the passes use before they rename anything, and the checked renames.

#include "sync/common/LocalPaths.h"

#include "core/RandInt.h"
#include "store/SafeName.h"
#include "store/SyncStoreRules.h"
#include "sync/common/LocalFolderLookup.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcSyncPaths, "zel.sync.paths", QtInfoMsg)

namespace {

// Each pass halves a run of slashes, so two passes bring a run of up to four down to one: "////"
// becomes "//", then "/".
QString collapseSlashes(QString path)
{
    path.replace(QStringLiteral("//"), QStringLiteral("/"));
    path.replace(QStringLiteral("//"), QStringLiteral("/"));
    return path;
}

// Whole segments are compared, so "/a/../b" is caught while "/a/..b" passes.
bool hasDotSegment(const QString& relative)
{
    const QStringList parts = relative.split(QLatin1Char('/'));
    for (const QString& part : parts) {
        if (part == QLatin1String(".") || part == QLatin1String(".."))
            return true;
    }
    return false;
}

// A name that may become part of a local path: "/", "\\", control
// characters and the names "." and ".." are replaced by "_".
QString plainName(const QString& name)
{
    if (SafeName::isSafeComponent(name))
        return name;
    QString out;
    for (const QChar c : name) {
        const ushort u = c.unicode();
        if (u < 0x20 || u == 0x7f || u == '/' || u == '\\' || c.category() == QChar::Other_Control)
            out += QLatin1Char('_');
        else
            out += c;
    }
    // The loop leaves dots alone, so "." and ".." come through it unchanged and have to be caught
    // here, together with an empty name.
    if (out.isEmpty() || out == QLatin1String(".") || out == QLatin1String(".."))
        out = QStringLiteral("_");
    return out;
}

} // namespace

// The lookup is kept by reference and must outlive this object.
LocalPaths::LocalPaths(const LocalFolderLookup& lookup, RenameNote noteRename)
    : m_lookup(lookup), m_noteRename(std::move(noteRename))
{
}

QString LocalPaths::ToRelativePath(const QString& path, const QString& root)
{
    QString base = root;
    // Makes "/s" and "/s/" the same root. The size test keeps a root of "/" from being cut down to
    // nothing.
    while (base.size() > 1 && base.endsWith(QLatin1Char('/')))
        base.chop(1);
    if (base.isEmpty()) {
        qCDebug(lcSyncPaths).noquote() << QStringLiteral("PersonalFolder 出现错误 s2");
        qCDebug(lcSyncPaths).noquote() << QStringLiteral("警告, 转化文件路径出错");
        return QString();
    }
    if (path == base || path == base + QLatin1Char('/'))
        return QStringLiteral("/");
    // Only a path that begins with the root followed by "/" lies inside it;
    // the root's text elsewhere in the path means nothing.
    QString relative;
    // A root of "/" needs its own branch, because base + "/" would be "//" and ordinary paths do
    // not begin with that. For the root "/s", "/s/a/b" gives "/a/b"; "/sx/b" gives nothing, since
    // the slash after the root is part of the comparison.
    if (base == QLatin1String("/"))
        relative = path.startsWith(QLatin1Char('/')) ? path : QString();
    else if (path.startsWith(base + QLatin1Char('/')))
        relative = path.mid(base.size());
    if (relative.isEmpty())
        qCDebug(lcSyncPaths).noquote() << QStringLiteral("10.21 转化地址 出现错误  s2");
    // An empty relative path fails the first test, so paths outside the root and paths with dot
    // segments both end here with an empty result.
    if (!relative.startsWith(QLatin1Char('/')) || hasDotSegment(relative)) {
        qCDebug(lcSyncPaths).noquote() << QStringLiteral("警告, 转化文件路径出错");
        return QString();
    }
    return relative;
}

QString LocalPaths::GetParentPath(QString path)
{
    path = collapseSlashes(path);
    if (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    if (path == QLatin1String("/"))
        return path;
    // "/a/b/" has lost its last slash by now and gives "/a". For "/a" the index is 0, and for a
    // text without a slash it is -1; both answer "/".
    const int i = path.lastIndexOf(QLatin1Char('/'));
    if (i <= 0) {
        qCDebug(lcSyncPaths).noquote() << QStringLiteral("10.13出错:") + path;
        return QStringLiteral("/");
    }
    return path.left(i);
}

bool LocalPaths::SplitLocalPath(const QString& path, QString& name, QString& folder)
{
    const int i = path.lastIndexOf(QLatin1Char('/'));
    // "/a/b.txt" splits into "/a" and "b.txt". "/b.txt" is refused because its folder part would
    // be empty. A path that ends in "/" succeeds with an empty name.
    if (i <= 0) {
        name.clear();
        folder.clear();
        return false;
    }
    folder = path.left(i);
    name = path.mid(i + 1);
    return true;
}

bool LocalPaths::Select_ParentFolderId_By_LocalPath(QString& folderId, const QString& path, const QString& user,
                                                    int group, const QString& root) const
{
    const QString relative = ToRelativePath(path, root);
    // Outside the root, or the root itself: no folder holds it.
    if (relative.isEmpty() || relative == QLatin1String("/"))
        return false;
    // With the root "/s", the item "/s/a/b.txt" has the relative path "/a/b.txt", the parent "/a"
    // and so the key ":/a". An item directly in the root looks for ":/".
    const QString key = QLatin1Char(':') + GetParentPath(relative);
    return m_lookup.FolderAtPath(folderId, key, user, group);
}

QString LocalPaths::LocalItemPath(const QString& folderId, const QString& name) const
{
    QString relative;
    // A folder without a stored path leaves the middle part empty.
    if (!m_lookup.FolderPath(folderId, relative))
        relative.clear();
    const QString root = m_lookup.Root();
    // The parts are checked before they are joined, and an empty result means that the place must
    // not be used: LocalDirExists counts it as taken and LocalRename refuses it.
    if (root.isEmpty() || !IsSafeRelativePath(relative) || !SafeName::isSafeComponent(name)) {
        qCWarning(lcSyncPaths) << "本地路径不在同步目录内, 不使用:" << folderId;
        return QString();
    }
    // The stored path brings its own leading slash, so "/s", "/a" and "x" first join to "/s//a/x".
    // With an empty stored path the text is "/s//x", which collapses to "/s/x", an item in the
    // root.
    return collapseSlashes(root + QLatin1Char('/') + relative + QLatin1Char('/') + name);
}

bool LocalPaths::LocalDirExists(const QString& folderId, const QString& name) const
{
    const QString path = LocalItemPath(folderId, name);
    // A name that cannot be a local item counts as taken: nothing is ever
    // put there.
    return path.isEmpty() || QFileInfo::exists(path);
}

bool LocalPaths::LocalFileExists(const QString& folderId, const QString& name) const
{
    // A file and a folder cannot share one name in the same directory, so a single existence test
    // serves both.
    return LocalDirExists(folderId, name);
}

int LocalPaths::DrawTempNumber()
{
    // The first part starts at 100, which keeps the number at nine digits: 123, 4 and 567 give
    // 123004567. The largest value, 999999999, still fits a 32-bit int.
    const int r1 = RandInt(100, 999);
    const int r2 = RandInt(0, 999);
    const int r3 = RandInt(100, 999);
    return r1 * 1000000 + r2 * 1000 + r3;
}

void LocalPaths::FreeTempDirName(const QString& parentId, const QString& name, QString& tempName) const
{
    const QString base = plainName(name);
    for (;;) {
        const QString candidate = base + QStringLiteral("temp_") + QString::number(DrawTempNumber());
        // The rows are asked as well as the disk, because a row can hold a name with nothing on
        // disk behind it, such as a folder deleted locally.
        if (m_lookup.FolderNameRecorded(parentId, candidate))
            continue;
        if (LocalDirExists(parentId, candidate))
            continue;
        tempName = candidate;
        return;
    }
}

void LocalPaths::FreeTempFileName(const QString& parentId, const QString& name, QString& tempName) const
{
    const QString base = plainName(name);
    const int dot = base.lastIndexOf(QLatin1Char('.'));
    for (;;) {
        const QString suffix = QStringLiteral("_temp") + QString::number(DrawTempNumber());
        // The suffix goes before the last dot so that the extension survives: "a.tar.gz" becomes
        // "a.tar_temp123004567.gz". A name without a dot gets it at the end, and ".cfg" becomes
        // "_temp123004567.cfg".
        const QString candidate = dot < 0 ? base + suffix : base.left(dot) + suffix + base.mid(dot);
        if (m_lookup.FileNameRecorded(parentId, candidate))
            continue;
        if (LocalFileExists(parentId, candidate))
            continue;
        tempName = candidate;
        return;
    }
}

QString LocalPaths::UniqueLocalName(QString path)
{
    path = collapseSlashes(path);
    if (!QFileInfo::exists(path))
        return path;
    const int dot = path.lastIndexOf(QLatin1Char('.'));
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    // A dot before the last slash belongs to a folder name, not to an extension: "/a.b/c" has to
    // become "/a.b/c(1)", not "/a(1).b/c".
    if (dot < 0 || dot < slash) {
        if (dot < 0)
            qCDebug(lcSyncPaths).noquote() << QStringLiteral("没有 .");
        else if (dot > 0)
            qCDebug(lcSyncPaths).noquote() << QStringLiteral("文件夹中有 .");
        for (int n = 1;; ++n) {
            const QString candidate = path + QStringLiteral("(%1)").arg(n);
            if (!QFileInfo::exists(candidate))
                return candidate;
        }
    }
    if (dot == 0)
        qCDebug(lcSyncPaths).noquote() << QStringLiteral("11.23  这是不可能的 1");
    const QString left = path.left(dot);
    const QString right = path.mid(dot + 1);
    qCDebug(lcSyncPaths).noquote() << QStringLiteral("left    :") + left;
    qCDebug(lcSyncPaths).noquote() << QStringLiteral("right   :") + right;
    for (int n = 1;; ++n) {
        // The dot is in neither half and is put back here: "/a/b.txt" is tried as "/a/b(1).txt",
        // then as "/a/b(2).txt".
        const QString candidate = left + QStringLiteral("(%1).").arg(n) + right;
        if (!QFileInfo::exists(candidate))
            return candidate;
    }
}

// ---- checked renames -------------------------------------------------------
// An item is addressed by the id of the folder that holds it and its name.
// One attempt, never a copy, and never onto an existing item.

bool LocalPaths::LocalRename(bool folder, const QString& folderId, const QString& oldName, const QString& newName)
{
    // The folder flag changes only the log texts and the test of the old item; both kinds go
    // through the same steps.
    const char* missing = folder ? "9.18  重命名 文件夹 出错111" : "9.18  重命名 文件 出错111";
    const char* failed = folder ? "9.18  重命名 文件夹 出错222" : "9.18  重命名 文件 出错222";
    if (!SafeName::isSafeComponent(oldName) || !SafeName::isSafeComponent(newName)) {
        qCWarning(lcSyncPaths) << failed << "name is not a single component";
        return false;
    }
    // A folder whose path is unknown is not the sync root: renaming there
    // would touch an unrelated item of the same name.
    QString relative;
    // Id "0" is let through because there an empty path does mean the root. For any other id the
    // check has to be made here, since LocalItemPath treats a missing stored path as the root
    // level.
    if (folderId != QLatin1String("0") && !m_lookup.FolderPath(folderId, relative)) {
        qCWarning(lcSyncPaths) << missing << "folder without a stored path:" << folderId;
        return false;
    }
    const QString oldPath = LocalItemPath(folderId, oldName);
    const QString newPath = LocalItemPath(folderId, newName);
    if (oldPath.isEmpty() || newPath.isEmpty()) {
        qCWarning(lcSyncPaths) << failed;
        return false;
    }
    const QFileInfo old(oldPath);
    // A folder rename insists on a directory, while a file rename accepts whatever exists under
    // the old name.
    if (folder ? !old.isDir() : !old.exists()) {
        qCDebug(lcSyncPaths) << missing;
        return false;
    }
    // The target must be free: a folder rename would otherwise replace an
    // empty folder of that name.
    if (QFileInfo::exists(newPath) || QFileInfo(newPath).isSymLink()) {
        qCDebug(lcSyncPaths) << failed;
        return false;
    }
    if (!QDir().rename(oldPath, newPath)) {
        qCDebug(lcSyncPaths) << failed;
        return false;
    }
    // Told only after the rename succeeded, so no rename is announced that did not happen. The
    // callback may be empty, and calling an empty std::function would throw.
    if (m_noteRename)
        m_noteRename(oldPath, newPath);
    return true;
}

bool LocalPaths::Rename_Local_Folder(const QString& folderId, const QString& oldName, const QString& newName)
{
    return LocalRename(true, folderId, oldName, newName);
}

bool LocalPaths::Rename_Local_File(const QString& folderId, const QString& oldName, const QString& newName)
{
    return LocalRename(false, folderId, oldName, newName);
}
