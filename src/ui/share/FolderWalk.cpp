#include "ui/share/FolderWalk.h"

#include <QFileInfo>

bool FolderWalk::IsRealFolder(const QString& path)
{
    const QFileInfo info(path);
    return !info.isSymLink() && info.isDir();
}
