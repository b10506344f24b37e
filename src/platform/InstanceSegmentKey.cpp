/*
 * Ties a shared-memory segment to its key file by content and not by the ftok() key alone. renew()
 * stores a random tag as hex text in a new file, header() turns that text back into the magic plus
 * the raw tag, and find() compares those bytes with the start of the segment that has the key. The
 * file is read again on each call, so a header fetched before a successful renew() is out of date
 * after it.
 */
#include "InstanceSegmentKey.h"

#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

namespace {

constexpr char kMagic[] = "ZelSync instance";  // 16 bytes without the NUL
constexpr int kTagBytes = 16;
static_assert(sizeof(kMagic) - 1 + kTagBytes == InstanceSegmentKey::kHeaderSize, "header layout");

// The project id Qt gives ftok() for the native key of a System V segment.
constexpr int kQtProjectId = 'Q';

} // namespace

InstanceSegmentKey::InstanceSegmentKey(const QString& path)
    : m_strPath(path)
{
}

InstanceSegmentKey::~InstanceSegmentKey()
{
    for (int fd : qAsConst(m_replaced))
        ::close(fd);
}

QByteArray InstanceSegmentKey::header() const
{
    if (m_strPath.isEmpty())
        return QByteArray();
    const int fd = ::open(QFile::encodeName(m_strPath).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return QByteArray();
    // Room for one byte more than the 32 hex digits: a longer file reads as 33 bytes and is
    // refused instead of being cut to a plausible tag.
    char hex[2 * kTagBytes + 1];
    const ssize_t n = ::read(fd, hex, sizeof(hex));
    ::close(fd);
    if (n != 2 * kTagBytes)
        return QByteArray();
    const QByteArray tag = QByteArray::fromHex(QByteArray(hex, int(n)));
    if (tag.size() != kTagBytes)
        return QByteArray();
    return QByteArray(kMagic, int(sizeof(kMagic) - 1)) + tag;
}

bool InstanceSegmentKey::renew()
{
    if (m_strPath.isEmpty())
        return false;
    QByteArray tag(kTagBytes, Qt::Uninitialized);
    QRandomGenerator::system()->generate(reinterpret_cast<quint32*>(tag.data()),
                                         reinterpret_cast<quint32*>(tag.data() + kTagBytes));
    const QByteArray hex = tag.toHex();
    const QByteArray current = QFile::encodeName(m_strPath);
    const int old = ::open(current.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (old >= 0)
        m_replaced << old;
    // A new file renamed over the old one: while both exist their inodes
    // differ, so the key changes.
    const QByteArray fresh = QFile::encodeName(m_strPath + QStringLiteral(".new"));
    ::unlink(fresh.constData());
    const int fd = ::open(fresh.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, hex.constData(), size_t(hex.size())) == hex.size();
    ::close(fd);
    // The rename swaps the file in one step, so a reader of the path gets the old tag or the
    // complete new one. If it fails, the old key file is still in place.
    if (!written || ::rename(fresh.constData(), current.constData()) != 0) {
        ::unlink(fresh.constData());
        return false;
    }
    return true;
}

InstanceSegmentKey::Found InstanceSegmentKey::find(int size) const
{
    const QByteArray expected = header();
    if (expected.isEmpty())
        return NoSegment;
    const key_t key = ::ftok(QFile::encodeName(m_strPath).constData(), kQtProjectId);
    if (key == key_t(-1))
        return NoSegment;
    // Size 0 without IPC_CREAT only looks up a segment, whatever its size, and creates none.
    const int id = ::shmget(key, 0, 0);
    // Only ENOENT shows that the key is free. Another error, such as EACCES for a segment of
    // another user, counts as Foreign.
    if (id < 0)
        return errno == ENOENT ? NoSegment : Foreign;
    struct shmid_ds ds;
    if (::shmctl(id, IPC_STAT, &ds) != 0)
        return Foreign;
    // The creator is compared too, because IPC_SET can change a segment's owner but not its
    // creator.
    if (ds.shm_perm.uid != ::getuid() || ds.shm_perm.cuid != ::getuid() || ds.shm_segsz != size_t(size))
        return Foreign;
    // Read-only, and detached by hand: nothing here ever removes a segment.
    void* data = ::shmat(id, nullptr, SHM_RDONLY);
    if (data == reinterpret_cast<void*>(-1))
        return Foreign;
    const bool same = std::memcmp(data, expected.constData(), size_t(kHeaderSize)) == 0;
    ::shmdt(data);
    return same ? Ours : Foreign;
}
