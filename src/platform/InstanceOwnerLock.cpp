#include "InstanceOwnerLock.h"

#include "platform/PlatformPaths.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

QString lockFolder()
{
    const QString runtime = QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR"));
    if (!runtime.isEmpty()) {
        QFileInfo info(runtime);
        if (info.isDir() && info.isWritable())
            return runtime;
    }
    return PlatformPaths::dataFolder();
}

} // namespace

InstanceOwnerLock::InstanceOwnerLock(const QString& name)
{
    const QByteArray hash = QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha1).toHex().left(16);
    m_strPath = lockFolder() + QStringLiteral("/zelsync-instance-") + QString::fromLatin1(hash) + QStringLiteral(".lock");
}

InstanceOwnerLock::~InstanceOwnerLock()
{
    release();
}

InstanceOwnerLock::Result InstanceOwnerLock::tryAcquire()
{
    if (m_fd >= 0)
        return Acquired;
    // O_CLOEXEC: programs this process starts (the updater, a restart) must
    // not inherit the lock.
    const QByteArray path = QFile::encodeName(m_strPath);
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return Unavailable;
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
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
