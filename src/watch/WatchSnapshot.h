#pragma once
// One picture of a watched folder tree: every folder and every file below the
// watched folder, each with the identity of the item on disk, so that two
// pictures can tell a moved item from a deleted one and a new one.

#include <QHash>
#include <QString>
#include <QtGlobal>

struct WatchEntry
{
    // A picture holds one entry per item of a large tree: the members are
    // laid out without padding between them (48 bytes).

    // Identity of the item: device and inode, and (where the file system
    // keeps it) the birth time. A rename keeps all three.
    quint64 m_nDev = 0;
    quint64 m_nIno = 0;
    qint64 m_nBirthNs = 0;    // 0 when the file system does not report it

    // Files only: last-modified time (whole seconds since the epoch, UTC),
    // its nanoseconds and the size. A rename keeps them; a new file with other
    // content does not, even when it happens to get a reused inode number.
    qint64 m_nTime = 0;
    qint64 m_nSize = 0;
    qint32 m_nTimeNs = 0;     // 0 .. 999,999,999

    bool m_bHasIdentity = false;
    bool m_bHasTime = false;

    bool sameContentStamp(const WatchEntry& other) const
    {
        return m_bHasTime && other.m_bHasTime && m_nSize == other.m_nSize && m_nTime == other.m_nTime
            && m_nTimeNs == other.m_nTimeNs;
    }

    // Whether `other` (seen later) is this same file on disk. Device and
    // inode must agree; a birth time on both sides settles it, so a file
    // renamed and written to between two pictures is still the same file.
    // Without birth times a reused inode number cannot be told from the old
    // file, so size and modification time must agree as well. Where the file
    // system gives no identity, an equal size and modification time (to the
    // nanosecond) is all there is; the caller pairs such files only when the
    // match is unique.
    bool sameFileAs(const WatchEntry& other) const
    {
        if (!m_bHasIdentity || !other.m_bHasIdentity)
            return !m_bHasIdentity && !other.m_bHasIdentity && sameContentStamp(other);
        if (m_nDev != other.m_nDev || m_nIno != other.m_nIno)
            return false;
        if (m_nBirthNs != 0 && other.m_nBirthNs != 0)
            return m_nBirthNs == other.m_nBirthNs;
        return sameContentStamp(other);
    }

    // The same for folders: device and inode, and the birth time where both
    // sides have one. A folder without identity is never paired.
    bool sameFolderAs(const WatchEntry& other) const
    {
        if (!m_bHasIdentity || !other.m_bHasIdentity)
            return false;
        if (m_nDev != other.m_nDev || m_nIno != other.m_nIno)
            return false;
        return m_nBirthNs == 0 || other.m_nBirthNs == 0 || m_nBirthNs == other.m_nBirthNs;
    }
};

static_assert(sizeof(WatchEntry) <= 48, "a picture holds one entry per item of the tree");

struct WatchSnapshot
{
    QString m_strRoot;                  // the watched folder itself (never listed below)
    QHash<QString, WatchEntry> m_dirs;  // full paths of the folders below the root
    QHash<QString, WatchEntry> m_files; // full paths of files and shortcut files

    void clear()
    {
        m_dirs.clear();
        m_files.clear();
    }
};
