#pragma once
// Whether a folder can hold the client's folders: it exists (or can be
// created where its nearest existing ancestor is) and this user may write
// into it. The check writes and removes a small probe file, so a read-only
// mount or a folder without write permission is found before anything is
// stored.

#include <QString>

class FolderAccess
{
public:
    // True when `path` is an absolute path of an existing writable folder,
    // or of a missing folder whose nearest existing ancestor is a writable
    // folder. Creates nothing that stays.
    static bool canHoldFolders(const QString& path);
};
