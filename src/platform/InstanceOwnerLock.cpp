#include "InstanceOwnerLock.h"

#include <QCryptographicHash>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Opens (creating it 0600) a file of the user's folder; never through a link.
int openLockFile(const QString& path)
{
    if (path.isEmpty())
        return -1;
    // O_CLOEXEC: programs this process starts (the updater, a restart) must
    // not inherit the lock.
    const QByteArray native = QFile::encodeName(path);
    return ::open(native.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}

int flockRetrying(int fd, int operation)
{
    int rc;
    do {
        rc = ::flock(fd, operation);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

} // namespace

QString InstanceOwnerLock::privateFolder(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return QString();
    struct stat st;
    if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()
        || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return QString();
    return path;
}

QString InstanceOwnerLock::userFolder()
{
    const uid_t uid = ::getuid();
    QString folder = privateFolder(QStringLiteral("/tmp/zelsync-%1").arg(uid));
    if (folder.isEmpty()) {
        // Someone else took the name in /tmp: use the user's own home instead
        // (from the password database, not $HOME, so that it is one place).
        if (const struct passwd* pw = ::getpwuid(uid)) {
            const QString home = QFile::decodeName(pw->pw_dir);
            if (!home.isEmpty())
                folder = privateFolder(home + QStringLiteral("/.zelsync-instance"));
        }
    }
    return folder;
}

InstanceOwnerLock::InstanceOwnerLock(const QString& name)
{
    const QString folder = userFolder();
    if (folder.isEmpty())
        return;
    const QString base = folder + QStringLiteral("/instance-")
                         + QString::fromLatin1(QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha1)
                                                   .toHex()
                                                   .left(16));
    m_strPath = base + QStringLiteral(".lock");
    m_strSegmentKey = base + QStringLiteral(".shm");
    m_strSegmentLock = base + QStringLiteral(".shmlock");
}

InstanceOwnerLock::~InstanceOwnerLock()
{
    release();
}

InstanceOwnerLock::Result InstanceOwnerLock::tryAcquire()
{
    if (m_fd >= 0)
        return Acquired;
    const int fd = openLockFile(m_strPath);
    if (fd < 0)
        return Unavailable;
    if (flockRetrying(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        ::close(fd);
        return err == EWOULDBLOCK ? HeldByOther : Unavailable;
    }
    m_fd = fd;
    return Acquired;
}

void InstanceOwnerLock::release()
{
    if (m_fd < 0)
        return;
    ::flock(m_fd, LOCK_UN);
    ::close(m_fd);
    m_fd = -1;
}

InstanceOwnerLock::SegmentGuard::SegmentGuard(const InstanceOwnerLock& owner)
{
    const int fd = openLockFile(owner.m_strSegmentLock);
    if (fd < 0)
        return;
    if (flockRetrying(fd, LOCK_EX) != 0) {
        ::close(fd);
        return;
    }
    m_fd = fd;
}

InstanceOwnerLock::SegmentGuard::~SegmentGuard()
{
    if (m_fd < 0)
        return;
    ::flock(m_fd, LOCK_UN);
    ::close(m_fd);
}
