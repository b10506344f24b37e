#pragma once
// Helpers of the local folder walks (share chooser, folder chooser, sizes):
// a walk descends only into real folders, never through a symbolic link, so
// a link loop or a link out of the tree is neither listed nor counted.

#include <QString>

class FolderWalk
{
public:
    // The path names a folder and is not itself a symbolic link (or shortcut).
    static bool IsRealFolder(const QString& path);
};
