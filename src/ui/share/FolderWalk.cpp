/*
 * Picks out the entries a recursive walk may enter: SubFolders drops repeats and shortcuts, then
 * asks IsRealFolder about each remaining name.
 */
#include "ui/share/FolderWalk.h"

#include <QFileInfo>
#include <QSet>

bool FolderWalk::IsRealFolder(const QString& path)
{
    const QFileInfo info(path);
    // isDir() follows a link to its target, so links need their own test.
    return !info.isSymLink() && info.isDir();
}

QStringList FolderWalk::SubFolders(const QString& folder, const QStringList& names)
{
    QSet<QString> seen;
    QStringList folders;
    for (const QString& name : names) {
        if (seen.contains(name) || name.endsWith(QLatin1String(".lnk")))
            continue;
        seen.insert(name);
        if (IsRealFolder(QStringLiteral("%1/%2").arg(folder, name)))
            folders.append(name);
    }
    return folders;
}
