#include "platform/FileSystemKind.h"


#include <QFile>
#include <QRegularExpression>
#include <QStringList>

#include <sys/vfs.h>

namespace {

// f_type values (linux/magic.h and the file systems' own headers) of file
// systems whose changes may arrive without an inotify event.
constexpr quint64 kUnhinted[] = {
    0x6969,     // NFS
    0x517B,     // SMB
    0xFF534D42, // CIFS
    0xFE534D42, // SMB2
    0x65735546, // FUSE (sshfs, rclone, ntfs-3g, gvfs, ...)
    0x65735543, // FUSE control
    0x01021997, // 9P (v9fs)
    0x00C36400, // Ceph
    0x5346414F, // AFS
    0x6B414653, // kAFS
    0x73757245, // Coda
    0x564C,     // NCP
    0x47504653, // GPFS
    0x7461636F, // OCFS2
    0x01161970, // GFS2
    0x0BD00BD0, // Lustre
    0x786F4256, // VirtualBox shared folders
    0x19830326, // FhGFS / BeeGFS
};

} // namespace

bool FileSystemKind::typeOf(const QString& path, quint64* fsType)
{
    struct statfs st;
    if (::statfs(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    *fsType = quint64(static_cast<unsigned long>(st.f_type)) & 0xFFFFFFFFu;
    return true;
}

bool FileSystemKind::changeHintsReliableForType(quint64 fsType, const QString& extraTypes)
{
    for (quint64 t : kUnhinted)
        if (t == fsType)
            return false;
    for (const QString& item : extraTypes.split(QRegularExpression(QStringLiteral("[,\\s]+")), Qt::SkipEmptyParts)) {
        bool ok = false;
        const quint64 t = item.toULongLong(&ok, 16);
        if (ok && t == fsType)
            return false;
    }
    return true;
}

bool FileSystemKind::changeHintsReliable(const QString& path, const QString& extraTypes)
{
    quint64 type = 0;
    return typeOf(path, &type) && changeHintsReliableForType(type, extraTypes);
}
