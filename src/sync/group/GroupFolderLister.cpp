/*
 * Reads one folder level through a file descriptor and turns it into a sorted list with links and
 * special files left out. The folder is opened once, and its identity, its entries and any extra
 * type lookups all come from that descriptor, so they describe the same folder even if the path is
 * renamed meanwhile.
 */
#include "sync/group/GroupFolderLister.h"

#include <QFile>

#include <algorithm>
#include <memory>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
struct DirCloser
{
    void operator()(DIR* d) const
    {
        if (d)
            closedir(d);
    }
};
} // namespace

bool GroupFolderLister::list(const QString& dir, QVector<GroupListEntry>& out, bool followLink, Identity* identity)
{
    out.clear();
    // O_NOFOLLOW makes the open fail when the last part of the path is a link; links earlier in
    // the path are still followed.
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW);
    const int fd = ::open(QFile::encodeName(dir).constData(), flags);
    if (fd < 0)
        return false;
    if (identity) {
        struct stat st;
        if (::fstat(fd, &st) == 0)
            *identity = Identity{quint64(st.st_dev), quint64(st.st_ino)};
    }
    // On success the stream owns the descriptor and closedir closes it; on failure it has to be
    // closed by hand.
    std::unique_ptr<DIR, DirCloser> d(::fdopendir(fd));
    if (!d) {
        ::close(fd);
        return false;
    }
    while (const struct dirent* e = ::readdir(d.get())) {
        if (e->d_name[0] == '.')
            continue; // ".", ".." and hidden entries
        unsigned char type = e->d_type;
        // Some file systems do not fill in d_type. The lookup does not follow links, and whatever
        // is neither folder nor regular file becomes DT_LNK, so the filter below drops it.
        if (type == DT_UNKNOWN) {
            struct stat st;
            if (::fstatat(::dirfd(d.get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
        }
        if (type != DT_DIR && type != DT_REG)
            continue; // links and special files are never listed
        const QString name = QFile::decodeName(e->d_name);
        out.append(GroupListEntry{name, type == DT_DIR && !GroupDirDiff::isShortcut(name)});
    }
    // Folder "z" comes before file "b.txt", and capitals sort before small letters because QString
    // compares code units.
    std::sort(out.begin(), out.end(), [](const GroupListEntry& a, const GroupListEntry& b) {
        if (a.m_bDir != b.m_bDir)
            return a.m_bDir;
        return a.m_strName < b.m_strName;
    });
    return true;
}

QStringList GroupFolderLister::names(const QVector<GroupListEntry>& entries)
{
    QStringList out;
    out.reserve(entries.size());
    for (const GroupListEntry& e : entries)
        out << e.m_strName;
    return out;
}

bool GroupFolderLister::isRealDir(const QString& path)
{
    if (GroupDirDiff::isShortcut(path))
        return false;
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool GroupFolderLister::isRegularFile(const QString& path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}
