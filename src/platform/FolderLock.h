#pragma once
// Holds a folder open (open(O_RDONLY|O_DIRECTORY)) and remembers its device
// and inode. Linux cannot refuse the deletion or the renaming of a folder
// that is open; holding it keeps its file system from being unmounted, and
// the remembered identity tells whether a path still names the same folder.

#include <QString>
#include <QtGlobal>

class FolderLock
{
public:
    FolderLock() = default;
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    // Opens the folder at path (following a link in the path itself); false
    // with lastError() set when it is not a folder or cannot be opened.
    bool open(const QString& path);
    // Closes the handle; false when none was held or close failed.
    bool close();

    bool isOpen() const { return m_nFd >= 0; }
    int fd() const { return m_nFd; }
    quint64 device() const { return m_nDev; }
    quint64 inode() const { return m_nIno; }
    int lastError() const { return m_nError; }

    // True while the held folder still exists and path still names it (same
    // device and inode): false once it was deleted, moved away, replaced by
    // another folder or a link, or its file system was unmounted.
    bool stillAt(const QString& path) const;

private:
    int m_nFd = -1;
    quint64 m_nDev = 0;
    quint64 m_nIno = 0;
    int m_nError = 0;
};
