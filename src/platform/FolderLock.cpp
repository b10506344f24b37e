/*
 * Keeps a descriptor on a folder together with the device and inode read from it, so that a path
 * can later be compared with the folder held.
 */
#include "platform/FolderLock.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

FolderLock::~FolderLock()
{
    close();
}

bool FolderLock::open(const QString& path)
{
    close();
    const QByteArray native = QFile::encodeName(path);
    int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        m_nError = errno;
        return false;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        m_nError = errno;
        ::close(fd);
        return false;
    }
    // Set only after both calls succeeded, so a failed open leaves no folder held.
    m_nFd = fd;
    m_nDev = st.st_dev;
    m_nIno = st.st_ino;
    m_nError = 0;
    return true;
}

bool FolderLock::close()
{
    if (m_nFd < 0)
        return false;
    int rc = ::close(m_nFd);
    // Forgotten even when close failed: Linux frees the number anyway, and closing it again could
    // hit a descriptor opened since.
    m_nFd = -1;
    if (rc != 0) {
        m_nError = errno;
        return false;
    }
    return true;
}

bool FolderLock::stillAt(const QString& path) const
{
    if (m_nFd < 0)
        return false;
    struct stat held;
    if (::fstat(m_nFd, &held) != 0 || held.st_nlink == 0)
        return false; // removed while held
    struct stat now;
    const QByteArray native = QFile::encodeName(path);
    if (::stat(native.constData(), &now) != 0 || !S_ISDIR(now.st_mode))
        return false;
    return quint64(now.st_dev) == m_nDev && quint64(now.st_ino) == m_nIno;
}
