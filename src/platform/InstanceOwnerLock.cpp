/*
 * Lets one process at a time own a name, by an flock on a file in a folder that belongs to the
 * user. The constructor picks the folder and derives the file paths from a hash of the name.
 * tryAcquire and release handle the owner lock without waiting for another holder, while
 * SegmentGuard waits for a second lock file and holds it for its own lifetime. With no usable
 * folder the paths stay empty and tryAcquire gives Unavailable.
 */
#include "InstanceOwnerLock.h"

#include <QCryptographicHash>
#include <QDir>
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
    // A file left by an earlier run is opened as it stands: the lock marks an owner, not the
    // file's presence.
    return ::open(native.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}

// Repeats only when a signal interrupted the call; for other failures errno is left for the caller
// to read.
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
    if (!QDir::isAbsolutePath(path))
        return QString();
    const QByteArray native = QFile::encodeName(path);
    // An existing folder is accepted here and judged by the lstat below: mode 0755 passes, while
    // 0775, a link or another user's folder gives an empty string.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return QString();
    struct stat st;
    if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()
        || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return QString();
    return path;
}

QString InstanceOwnerLock::runtimeFolder()
{
    // The login session's folder of the user: the user's own, and for the
    // user alone (owner and mode checked, never through a link).
    const QString runtime = QFile::decodeName(qgetenv("XDG_RUNTIME_DIR"));
    if (runtime.isEmpty() || !QDir::isAbsolutePath(runtime))
        return QString();
    struct stat st;
    // Stricter than privateFolder: group or other bits of any sort refuse the folder, so 0750
    // fails here.
    if (::lstat(QFile::encodeName(runtime).constData(), &st) != 0 || !S_ISDIR(st.st_mode)
        || st.st_uid != ::getuid() || (st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        return QString();
    return privateFolder(runtime + QStringLiteral("/zelsync"));
}

QString InstanceOwnerLock::dataFolder()
{
    QString data = QFile::decodeName(qgetenv("XDG_DATA_HOME"));
    if (data.isEmpty() || !QDir::isAbsolutePath(data)) {
        QString home = QFile::decodeName(qgetenv("HOME"));
        if (home.isEmpty() || !QDir::isAbsolutePath(home)) {
            const struct passwd* pw = ::getpwuid(::getuid());
            home = pw ? QFile::decodeName(pw->pw_dir) : QString();
        }
        if (home.isEmpty() || !QDir::isAbsolutePath(home))
            return QString();
        data = home + QStringLiteral("/.local/share");
    }
    // The program's folder below the data folder must be the user's too:
    // whoever may write there could swap the instance folder.
    const QString program = data + QStringLiteral("/ZelSync");
    // The result is not needed: if the folder could not be made, the lstat below fails.
    QDir().mkpath(program);
    struct stat st;
    const QByteArray native = QFile::encodeName(program);
    if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return QString();
    // The program's own folder, made under a loose umask: only the user writes it.
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && ::chmod(native.constData(), st.st_mode & 07755) != 0)
        return QString();
    return privateFolder(program + QStringLiteral("/instance"));
}

QString InstanceOwnerLock::userFolder()
{
    const QString runtime = runtimeFolder();
    return runtime.isEmpty() ? dataFolder() : runtime;
}

InstanceOwnerLock::InstanceOwnerLock(const QString& name)
{
    const QString folder = userFolder();
    if (folder.isEmpty())
        return;
    // The hash gives a file name of fixed length without slashes, whatever the name holds: 16 hex
    // digits from the first 8 bytes.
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
    // Opening the file again would conflict with our own lock, since flock belongs to the open
    // file and not to the process; the holder would see HeldByOther.
    if (m_fd >= 0)
        return Acquired;
    const int fd = openLockFile(m_strPath);
    if (fd < 0)
        return Unavailable;
    if (flockRetrying(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved first, as close may change errno.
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

// Waits until the lock is free, unlike tryAcquire. A second guard for the same file in one thread
// would wait for itself forever. m_fd is set only once the lock is held, so after a failure the
// destructor has nothing to release.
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
