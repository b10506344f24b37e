#pragma once
// Helpers of the local folder walks (share chooser, folder chooser, sizes):
// a walk descends only into real folders, never through a symbolic link, so
// a link loop or a link out of the tree is neither listed nor counted.

#include <QString>
#include <QStringList>

class FolderWalk
{
public:
    // The path names a folder and is not itself a symbolic link (or shortcut).
    static bool IsRealFolder(const QString& path);
    // The names (entries of folder) to descend into: each once, real folders
    // only, and no name ending in ".lnk" (a shortcut, compared exactly).
    static QStringList SubFolders(const QString& folder, const QStringList& names);
};
