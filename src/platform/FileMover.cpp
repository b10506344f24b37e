/*
 * Renames, copies and moves paths with direct system calls on native byte names, without replacing
 * what it finds at the target. movePath tries a rename first, and only when the two paths lie on
 * different file systems does it copy the tree, compare the result and remove the source, in that
 * order. The rename helpers return 0 or an errno value, which callers use to tell a taken target
 * from a file system boundary; the tree helpers return only success or failure.
 */
#include "platform/FileMover.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#ifndef RENAME_NOREPLACE
// Some C library headers lack the flag; the call below goes through syscall and needs only the
// value.
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace {

QByteArray nat(const QString& p)
{
    return QFile::encodeName(p);
}

int doRenameNoReplace(const QByteArray& from, const QByteArray& to)
{
    long rc = ::syscall(SYS_renameat2, AT_FDCWD, from.constData(), AT_FDCWD, to.constData(),
                        RENAME_NOREPLACE);
    if (rc == 0)
        return 0;
    int err = errno;
    // ENOSYS means that the kernel lacks the call, EINVAL usually that the file system lacks the
    // flag. EINVAL also stands for moving a folder into itself; the plain rename then reports the
    // same error again.
    if (err != EINVAL && err != ENOSYS)
        return err;
    // File systems without the flag: check, then rename (small window).
    struct stat st;
    // lstat rather than stat, so a dangling link at the target counts as existing.
    if (::lstat(to.constData(), &st) == 0)
        return EEXIST;
    if (::rename(from.constData(), to.constData()) == 0)
        return 0;
    return errno;
}

bool copyFile(const QByteArray& from, const QByteArray& to, const struct stat& st)
{
    // O_NOFOLLOW makes the open fail if a link has taken the file's place since the caller's
    // lstat.
    int in = ::open(from.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0)
        return false;
    // O_EXCL fails on an existing file, which also proves that the file removed after an error
    // further down was created here.
    int out = ::open(to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777);
    if (out < 0) {
        ::close(in);
        return false;
    }
    bool ok = true;
    static const size_t kBuf = 1 << 20;
    std::vector<char> buf(kBuf);
    for (;;) {
        ssize_t n = ::read(in, buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ok = false;
            break;
        }
        if (n == 0)
            break;
        const char* p = buf.data();
        // write may take less than it was given: if 1000 of 4096 bytes are written, p moves on by
        // 1000 and the remaining 3096 are tried again.
        while (n > 0) {
            ssize_t w = ::write(out, p, size_t(n));
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                ok = false;
                break;
            }
            p += w;
            n -= w;
        }
        if (!ok)
            break;
    }
    // Set after the last write, since writing changes the modification time. The result is
    // ignored, so a copy whose times cannot be set still counts.
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(out, times);
    // Some file systems report a delayed write error only on close, so a failure here fails the
    // copy too.
    if (::close(out) != 0)
        ok = false;
    ::close(in);
    if (!ok)
        ::unlink(to.constData()); // created above, exclusively: ours to remove
    return ok;
}

// Calls visit with the path of every entry of a folder but "." and "..";
// a visit that returns false ends the walk. False when the folder cannot
// be opened.
template <typename Visit>
bool forEachEntry(const QByteArray& dir, Visit visit)
{
    DIR* d = ::opendir(dir.constData());
    if (!d)
        return false;
    while (struct dirent* e = ::readdir(d)) {
        if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, ".."))
            continue;
        if (!visit(dir + QByteArray("/") + QByteArray(e->d_name), QByteArray(e->d_name)))
            break;
    }
    ::closedir(d);
    // True means only that the folder was opened, even if a visit ended the walk early. Callers
    // therefore keep the outcome of the visits in a flag of their own.
    return true;
}

// Removes a tree without following links.
bool removeTree(const QByteArray& path)
{
    struct stat st;
    if (::lstat(path.constData(), &st) != 0)
        return errno == ENOENT;
    if (!S_ISDIR(st.st_mode))
        return ::unlink(path.constData()) == 0;
    bool ok = true;
    const bool listed = forEachEntry(path, [&ok](const QByteArray& entry, const QByteArray&) {
        if (!removeTree(entry))
            ok = false;
        return true; // remove what can be removed
    });
    if (!listed)
        return false;
    // rmdir fails while an entry is left, and ok carries failures from below, so true means that
    // the whole tree is gone.
    return ::rmdir(path.constData()) == 0 && ok;
}

// Copies a tree; links are copied as links.
bool copyTree(const QByteArray& from, const QByteArray& to)
{
    struct stat st;
    if (::lstat(from.constData(), &st) != 0)
        return false;
    if (S_ISLNK(st.st_mode)) {
        // The length that lstat reports for a link is that of its target; the extra byte leaves
        // room for a terminating zero.
        QByteArray target(int(st.st_size) + 1, '\0');
        ssize_t n = ::readlink(from.constData(), target.data(), size_t(target.size()));
        if (n < 0)
            return false;
        target.truncate(int(n));
        return ::symlink(target.constData(), to.constData()) == 0;
    }
    if (S_ISREG(st.st_mode))
        return copyFile(from, to, st);
    if (!S_ISDIR(st.st_mode))
        return false; // devices, sockets and pipes are not carried along
    if (::mkdir(to.constData(), st.st_mode & 07777) != 0)
        return false;
    bool ok = true;
    const bool listed = forEachEntry(from, [&ok, &to](const QByteArray& entry, const QByteArray& name) {
        ok = copyTree(entry, to + QByteArray("/") + name);
        return ok; // the first failure ends the copy
    });
    if (!listed)
        return false;
    // Creating entries changes the folder's modification time, so the times are set only after its
    // content is complete.
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::utimensat(AT_FDCWD, to.constData(), times, AT_SYMLINK_NOFOLLOW);
    return ok;
}

// True when `copy` holds what `orig` holds: the same kinds of entries under
// the same names, regular files of the same size and links with the same
// target. Checked before a source is removed after a copy.
bool sameTree(const QByteArray& orig, const QByteArray& copy)
{
    struct stat a, b;
    if (::lstat(orig.constData(), &a) != 0 || ::lstat(copy.constData(), &b) != 0)
        return false;
    if ((a.st_mode & S_IFMT) != (b.st_mode & S_IFMT))
        return false;
    if (S_ISREG(a.st_mode))
        return a.st_size == b.st_size;
    if (S_ISLNK(a.st_mode)) {
        // Both buffers hold one byte more than the original target, so a longer target in the copy
        // shows: "abc" against "abcd" reads 3 and 4 bytes instead of an equal prefix.
        std::vector<char> x(size_t(a.st_size) + 1), y(size_t(a.st_size) + 1);
        const ssize_t n = ::readlink(orig.constData(), x.data(), x.size());
        const ssize_t m = ::readlink(copy.constData(), y.data(), y.size());
        return n >= 0 && n == m && std::memcmp(x.data(), y.data(), size_t(n)) == 0;
    }
    if (!S_ISDIR(a.st_mode))
        return false;
    bool same = true;
    int entries = 0;
    const bool listed = forEachEntry(orig, [&](const QByteArray& entry, const QByteArray& name) {
        ++entries;
        same = sameTree(entry, copy + QByteArray("/") + name);
        return same;
    });
    if (!listed || !same)
        return false;
    // The walk above looks up each original name in the copy and so cannot see additional entries.
    // The count reveals them: 3 originals against 4 copied entries is a mismatch.
    int copied = 0;
    if (!forEachEntry(copy, [&copied](const QByteArray&, const QByteArray&) {
            ++copied;
            return true;
        }))
        return false;
    return copied == entries;
}

} // namespace

bool FileMover::copyFileNoReplace(const QString& from, const QString& to)
{
    const QByteArray f = nat(from), t = nat(to);
    struct stat st;
    // A link is refused even when it points to a regular file, because lstat does not follow it.
    if (::lstat(f.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    return copyFile(f, t, st);
}

int FileMover::renameNoReplace(const QString& from, const QString& to)
{
    return doRenameNoReplace(nat(from), nat(to));
}

bool FileMover::movePath(const QString& from, const QString& to, QString* error)
{
    const QByteArray f = nat(from), t = nat(to);
    struct stat st;
    if (::lstat(f.constData(), &st) != 0) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    int err = doRenameNoReplace(f, t);
    if (err == 0)
        return true;
    // Only a file system boundary leads to the copy; other errors go back to the caller with both
    // paths left alone.
    if (err != EXDEV) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(err));
        return false;
    }
    // Across file systems: copy, check the copy, then remove the source.
    struct stat tst;
    // Must come before the copy: when copyTree or sameTree fails, removeTree clears whatever
    // stands at the target, so an entry that was there beforehand has to end the move here.
    if (::lstat(t.constData(), &tst) == 0) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(EEXIST));
        return false;
    }
    if (!copyTree(f, t) || !sameTree(f, t)) {
        removeTree(t);
        if (error)
            *error = QStringLiteral("copy failed");
        return false;
    }
    // False at this point does not mean that nothing moved: the target is complete and the source
    // may be partly removed. Only the error text tells this case from the others.
    if (!removeTree(f)) {
        if (error)
            *error = QStringLiteral("copied, but the source could not be removed completely");
        return false;
    }
    return true;
}
