// Local path conversions of the personal engine, and the local name checks
// and free temporary names that its passes use before they rename anything.

#include "sync/personal/MySyncThread.h"

#include "core/RandInt.h"
#include "core/ZelLog.h"
#include "store/SafeName.h"
#include "store/SyncStoreRules.h"

#include <QFileInfo>

namespace {

// Turns local paths into paths relative to the sync root and back, and finds names that are not in
// use yet. On the way in, ToRelativePath strips the root, GetParentPath cuts the last part and the
// folder map gives the id of the holding folder; on the way out, LocalItemPath joins root, stored
// folder path and name. An empty string from either conversion means the path was refused, so
// callers have to test for it. The two temp-name methods check candidates against both the store
// and the disk.
QString collapseSlashes(QString path)
{
    path.replace(QStringLiteral("//"), QStringLiteral("/"));
    // One pass turns "///" into "//" because replaced text is not scanned again; the second pass
    // brings it down to "/".
    path.replace(QStringLiteral("//"), QStringLiteral("/"));
    return path;
}

// Compares whole segments, so "/a/../b" is caught while names such as "a..b" or ".cache" pass.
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
    // Replacing characters cannot repair an empty name or the dot names, so these become "_" as a
    // whole.
    if (out.isEmpty() || out == QLatin1String(".") || out == QLatin1String(".."))
        out = QStringLiteral("_");
    return out;
}

} // namespace

void MySyncThread::IntakeLog(const QString& line)
{
    qCDebug(lcSyncPersonal).noquote() << line;
}

// The result keeps its leading slash: with root "/home/u/Cloud/", the path "/home/u/Cloud/a/b.txt"
// gives "/a/b.txt", and "/home/u/Cloud2/a" gives an empty string.
QString MySyncThread::ToRelativePath(const QString& path, const QString& root)
{
    QString base = root;
    // Stopping at one character keeps a root of "/" from shrinking to an empty string, which the
    // next check rejects.
    while (base.size() > 1 && base.endsWith(QLatin1Char('/')))
        base.chop(1);
    if (base.isEmpty()) {
        qCDebug(lcSyncPersonal).noquote() << QStringLiteral("PersonalFolder 出现错误 s2");
        qCDebug(lcSyncPersonal).noquote() << QStringLiteral("警告, 转化文件路径出错");
        return QString();
    }
    if (path == base || path == base + QLatin1Char('/'))
        return QStringLiteral("/");
    // Only a path that begins with the root followed by "/" lies inside it;
    // the root's text elsewhere in the path means nothing.
    QString relative;
    if (base == QLatin1String("/"))
        relative = path.startsWith(QLatin1Char('/')) ? path : QString();
    else if (path.startsWith(base + QLatin1Char('/')))
        relative = path.mid(base.size());
    // Only logs; an empty result has no leading slash, so the next check returns it as a failure.
    if (relative.isEmpty())
        qCDebug(lcSyncPersonal).noquote() << QStringLiteral("10.21 转化地址 出现错误  s2");
    if (!relative.startsWith(QLatin1Char('/')) || hasDotSegment(relative)) {
        qCDebug(lcSyncPersonal).noquote() << QStringLiteral("警告, 转化文件路径出错");
        return QString();
    }
    return relative;
}

QString MySyncThread::GetParentPath(QString path)
{
    path = collapseSlashes(path);
    if (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    if (path == QLatin1String("/"))
        return path;
    const int i = path.lastIndexOf(QLatin1Char('/'));
    // Index 0 is an item directly below the root: "/a" has the parent "/". The input "/" ends here
    // too, since the chop above left it empty and the search gives -1.
    if (i <= 0) {
        qCDebug(lcSyncPersonal).noquote() << QStringLiteral("10.13出错:") + path;
        return QStringLiteral("/");
    }
    return path.left(i);
}

// "/a/b.txt" gives folder "/a" and name "b.txt". An item directly below "/" counts as a failure
// like a path without a slash, and both outputs are cleared.
bool MySyncThread::SplitLocalPath(const QString& path, QString& name, QString& folder)
{
    const int i = path.lastIndexOf(QLatin1Char('/'));
    if (i <= 0) {
        name.clear();
        folder.clear();
        return false;
    }
    folder = path.left(i);
    name = path.mid(i + 1);
    return true;
}

bool MySyncThread::Select_ParentFolderId_By_LocalPath(QString& folderId, const QString& path, const QString& user,
                                                      int group, const QString& root)
{
    const QString relative = ToRelativePath(path, root);
    // Outside the root, or the root itself: no folder holds it.
    if (relative.isEmpty() || relative == QLatin1String("/"))
        return false;
    // The map is searched by the parent path behind a colon: the relative path "/a/b.txt" gives
    // ":/a", and a top-level item gives ":/".
    const QString key = QLatin1Char(':') + GetParentPath(relative);
    return m_store.folderMap().Select_TSync_Folder_IdPath_Map_folder_id_By_path(folderId, key, user, group);
}

// Removes just the stored row, not the file on disk. The row is found by the parent folder's id
// and the given name, which is not taken from the path, so the two arguments must describe the
// same item.
void MySyncThread::DeleteFileRecordByPath(const QString& path, const QString& name, const QString& root,
                                          const QString& user, int group)
{
    QString parentId;
    if (!Select_ParentFolderId_By_LocalPath(parentId, path, user, group, root)) {
        qCDebug(lcSyncPersonal).noquote() << QStringLiteral("10.13 删除文件出错 ， 文件找不到  父目录ID");
        return;
    }
    QString fileId;
    // No row under that name means there is nothing to delete, so this ends without a log line.
    if (!m_store.files().Select_TSyncFiles_file_id_By_c_name_c_pid(fileId, parentId, name, user, group))
        return;
    if (!m_store.files().Delete_TSyncFiles_By_file_id(fileId, user, group))
        qCDebug(lcSyncPersonal).noquote() << QStringLiteral("在sql中删除文件不成功:") + fileId;
}

QString MySyncThread::LocalItemPath(const QString& folderId, const QString& name)
{
    QString relative;
    // A folder without a stored path leaves the middle part empty.
    m_store.folderMap().Select_TSync_Folder_IdPath_Map_path_By_folder_id(relative, folderId, m_store.OwnUser(),
                                                             m_store.OwnGroup());
    if (m_store.SyncRoot().isEmpty() || !IsSafeRelativePath(relative) || !SafeName::isSafeComponent(name)) {
        qCWarning(lcSyncPersonal) << "本地路径不在同步目录内, 不使用:" << folderId;
        return QString();
    }
    // Without a stored folder path the join holds three slashes in a row, which collapse to one,
    // so the item lands directly below the sync root.
    return collapseSlashes(m_store.SyncRoot() + QLatin1Char('/') + relative + QLatin1Char('/') + name);
}

bool MySyncThread::LocalDirExists(const QString& folderId, const QString& name)
{
    const QString path = LocalItemPath(folderId, name);
    // A name that cannot be a local item counts as taken: nothing is ever
    // put there.
    return path.isEmpty() || QFileInfo::exists(path);
}

// The same test serves files and folders, because the two cannot share a name within one folder.
bool MySyncThread::LocalFileExists(const QString& folderId, const QString& name)
{
    return LocalDirExists(folderId, name);
}

int MySyncThread::DrawTempNumber()
{
    const int r1 = RandInt(100, 999);
    const int r2 = RandInt(0, 999);
    const int r3 = RandInt(100, 999);
    // Places the three draws side by side as nine digits: 123, 45 and 678 give 123045678. The
    // largest value, 999999999, still fits an int.
    return r1 * 1000000 + r2 * 1000 + r3;
}

// Builds names such as "Docstemp_123045678" and accepts one when no folder row with status 1 or 0
// and no local item uses it. The name is not reserved, so it can be taken again before the caller
// uses it.
void MySyncThread::FreeTempDirName(const QString& parentId, const QString& name, QString& tempName)
{
    const QString base = plainName(name);
    for (;;) {
        const QString candidate = base + QStringLiteral("temp_") + QString::number(DrawTempNumber());
        if (!m_store.folders().Select_TSyncFolders_folder_id_By_c_name_c_pid_c_status(parentId, candidate, 1).isEmpty())
            continue;
        if (!m_store.folders().Select_TSyncFolders_folder_id_By_c_name_c_pid_c_status(parentId, candidate, 0).isEmpty())
            continue;
        if (LocalDirExists(parentId, candidate))
            continue;
        tempName = candidate;
        return;
    }
}

void MySyncThread::FreeTempFileName(const QString& parentId, const QString& name, QString& tempName)
{
    const QString base = plainName(name);
    const int dot = base.lastIndexOf(QLatin1Char('.'));
    const QString user = m_store.OwnUser();
    const int group = m_store.OwnGroup();
    for (;;) {
        const QString suffix = QStringLiteral("_temp") + QString::number(DrawTempNumber());
        // The suffix goes before the last dot so that the extension survives: "a.txt" becomes
        // "a_temp123045678.txt". A name without a dot gets it at the end.
        const QString candidate = dot < 0 ? base + suffix : base.left(dot) + suffix + base.mid(dot);
        if (!m_store.files().Select_TSyncFiles_file_id_By_c_name_c_pid_c_status(parentId, candidate, 1, user, group).isEmpty())
            continue;
        if (!m_store.files().Select_TSyncFiles_file_id_By_c_name_c_pid_c_status(parentId, candidate, 0, user, group).isEmpty())
            continue;
        if (LocalFileExists(parentId, candidate))
            continue;
        tempName = candidate;
        return;
    }
}

// Returns the path with its slashes collapsed if nothing exists there, otherwise the first free
// numbered form: "/d/a.txt" becomes "/d/a(1).txt", then "/d/a(2).txt". Nothing is created, so the
// answer holds just for the moment of the check.
QString MySyncThread::UniqueLocalName(QString path)
{
    path = collapseSlashes(path);
    if (!QFileInfo::exists(path))
        return path;
    const int dot = path.lastIndexOf(QLatin1Char('.'));
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    // A last dot in front of the last slash belongs to a folder name, not to an extension:
    // "/d.x/a" becomes "/d.x/a(1)".
    if (dot < 0 || dot < slash) {
        if (dot < 0)
            qCDebug(lcSyncPersonal).noquote() << QStringLiteral("没有 .");
        else if (dot > 0)
            qCDebug(lcSyncPersonal).noquote() << QStringLiteral("文件夹中有 .");
        for (int n = 1;; ++n) {
            const QString candidate = path + QStringLiteral("(%1)").arg(n);
            if (!QFileInfo::exists(candidate))
                return candidate;
        }
    }
    if (dot == 0)
        qCDebug(lcSyncPersonal).noquote() << QStringLiteral("11.23  这是不可能的 1");
    const QString left = path.left(dot);
    const QString right = path.mid(dot + 1);
    qCDebug(lcSyncPersonal).noquote() << QStringLiteral("left    :") + left;
    qCDebug(lcSyncPersonal).noquote() << QStringLiteral("right   :") + right;
    for (int n = 1;; ++n) {
        // The number is filled into the literal before the joining, so a "%1" inside the path
        // itself stays untouched. The literal also puts back the dot that left and right both
        // leave out.
        const QString candidate = left + QStringLiteral("(%1).").arg(n) + right;
        if (!QFileInfo::exists(candidate))
            return candidate;
    }
}
