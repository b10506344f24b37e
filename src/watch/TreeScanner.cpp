/*
 * Walks a folder tree depth first and fills a WatchSnapshot with the folders and files found.
 * scan() opens the root; scanDir() lists one folder, records its entries through entryPath() and
 * fillEntry(), then opens each subfolder relative to its parent's descriptor and recurses. A
 * ScanState carries the output, the previous picture and one path buffer down the recursion. Where
 * something cannot be read, carryOver() copies the old records, so missing access is not taken for
 * a deletion.
 */
#include "watch/TreeScanner.h"
#include "core/ZelLog.h"

#include "platform/DirChangeHint.h"

#include <QDebug>
#include <QFile>
#include <QVector>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

const unsigned kStatxMask = STATX_TYPE | STATX_MODE | STATX_INO | STATX_MTIME | STATX_SIZE | STATX_BTIME;

struct ScanState
{
    WatchSnapshot* out;
    const WatchSnapshot* previous;
    DirChangeHint* hint;
    QStringList* unreadable;
    QString buf; // path under construction, reused for every entry
};

// The path of entry `name` of dirPath. A path the previous picture already
// holds shares that picture's text, so an unchanged tree allocates no text.
QString entryPath(ScanState& st, const QString& dirPath, const char* name, const QHash<QString, WatchEntry>* known)
{
    QString& b = st.buf;
    b.truncate(0);
    b.append(dirPath);
    b.append(QLatin1Char('/'));
    const char* c = name;
    while (*c && !(uchar(*c) & 0x80))
        ++c;
    if (*c)
        b.append(QString::fromUtf8(name));
    else
        b.append(QLatin1String(name, int(c - name)));
    if (known) {
        auto it = known->constFind(b);
        if (it != known->constEnd())
            return it.key();
    }
    // This is a deep copy. Returning the buffer itself would share its data, and the next entry
    // would then have to detach and allocate anew.
    return QString(b.constData(), b.size());
}

void fillEntry(WatchEntry& e, const struct statx& sx, bool isFile)
{
    e.m_nDev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    e.m_nIno = sx.stx_ino;
    // Zero stands for unknown; stx_mask says whether the file system filled the field in.
    e.m_nBirthNs = (sx.stx_mask & STATX_BTIME)
        ? qint64(sx.stx_btime.tv_sec) * 1000000000LL + sx.stx_btime.tv_nsec
        : 0;
    e.m_bHasIdentity = true;
    if (isFile) {
        e.m_nTime = sx.stx_mtime.tv_sec;
        e.m_nTimeNs = qint32(sx.stx_mtime.tv_nsec);
        e.m_nSize = qint64(sx.stx_size);
        e.m_bHasTime = true;
    }
}

// Keeps what the previous picture held at and below path.
void carryOver(ScanState& st, const QString& path, bool withSelf)
{
    if (st.unreadable)
        st.unreadable->append(path);
    if (!st.previous)
        return;
    // withSelf is for an entry this scan has not recorded; a folder already in m_dirs keeps its
    // fresh record.
    if (withSelf) {
        auto d = st.previous->m_dirs.constFind(path);
        if (d != st.previous->m_dirs.constEnd())
            st.out->m_dirs.insert(path, d.value());
        auto f = st.previous->m_files.constFind(path);
        if (f != st.previous->m_files.constEnd())
            st.out->m_files.insert(path, f.value());
    }
    // The slash keeps siblings out: "/a/b/" matches "/a/b/c" but not "/a/bc".
    const QString prefix = path + QLatin1Char('/');
    for (auto it = st.previous->m_dirs.constBegin(); it != st.previous->m_dirs.constEnd(); ++it)
        if (it.key().startsWith(prefix))
            st.out->m_dirs.insert(it.key(), it.value());
    for (auto it = st.previous->m_files.constBegin(); it != st.previous->m_files.constEnd(); ++it)
        if (it.key().startsWith(prefix))
            st.out->m_files.insert(it.key(), it.value());
}

// Takes over dfd: closedir() closes it, or close() when fdopendir() fails. One descriptor per
// level stays open while the recursion is below it.
void scanDir(ScanState& st, int dfd, const QString& dirPath)
{
    DIR* d = ::fdopendir(dfd);
    if (!d) {
        ::close(dfd);
        carryOver(st, dirPath, false);
        return;
    }
    struct SubDir
    {
        QByteArray name;
        QString path;
    };
    QVector<SubDir> subdirs;
    int listError = 0;
    for (;;) {
        // readdir() returns null both at the end and on failure. Only errno tells them apart, so
        // it is reset before each call.
        errno = 0;
        struct dirent* de = ::readdir(d);
        if (!de) {
            listError = errno;
            break;
        }
        const char* name = de->d_name;
        if (TreeScanner::skipsEntry(de))
            continue;
        // A file system may report DT_UNKNOWN. The lookup then uses the file table, which at worst
        // costs a new text, since statx below decides the real type.
        const bool dirLike = de->d_type == DT_DIR;
        const QHash<QString, WatchEntry>* known =
            st.previous ? (dirLike ? &st.previous->m_dirs : &st.previous->m_files) : nullptr;
        const QString path = entryPath(st, dirPath, name, known);
        struct statx sx;
        if (::statx(::dirfd(d), name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, kStatxMask, &sx) != 0) {
            if (errno != ENOENT)
                carryOver(st, path, true); // cannot look at it now; keep what we knew
            continue;                      // vanished since the listing
        }
        const mode_t mode = sx.stx_mode;
        // Links are tested for again because a DT_UNKNOWN entry passes skipsEntry().
        if (S_ISLNK(mode) || !(S_ISDIR(mode) || S_ISREG(mode)))
            continue;
        // Comes before the folder test, so a folder named "x.lnk" is recorded as a file and not
        // entered.
        if (TreeScanner::isShortcutPath(path)) {
            qCDebug(lcWatch).noquote() << QStringLiteral("存在快捷方式 : %1").arg(path);
            WatchEntry e;
            fillEntry(e, sx, true);
            st.out->m_files.insert(path, e);
            continue;
        }
        if (S_ISDIR(mode)) {
            WatchEntry e;
            fillEntry(e, sx, false);
            st.out->m_dirs.insert(path, e);
            subdirs.append({QByteArray(name), path});
        } else {
            WatchEntry e;
            fillEntry(e, sx, true);
            st.out->m_files.insert(path, e);
        }
    }
    if (listError != 0) {
        // The listing broke off: what it did not reach is kept as it was.
        carryOver(st, dirPath, false);
    }
    const int parentFd = ::dirfd(d);
    for (const SubDir& sd : qAsConst(subdirs)) {
        if (st.hint)
            st.hint->watchDir(QFile::encodeName(sd.path));
        // O_DIRECTORY and O_NOFOLLOW make the open fail when the folder was swapped for a file or
        // a link after statx looked at it.
        int cfd = ::openat(parentFd, sd.name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (cfd < 0) {
            if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) {
                st.out->m_dirs.remove(sd.path); // gone or replaced meanwhile
            } else {
                carryOver(st, sd.path, false);
            }
            continue;
        }
        scanDir(st, cfd, sd.path);
    }
    ::closedir(d);
}

} // namespace

bool TreeScanner::scan(const QString& root, WatchSnapshot& out, const WatchSnapshot* previous,
                       DirChangeHint* hint, QStringList* unreadable)
{
    // out is cleared before previous is read, so the two must be different objects.
    out.clear();
    out.m_strRoot = root;
    if (previous) {
        out.m_dirs.reserve(previous->m_dirs.size() + 16);
        out.m_files.reserve(previous->m_files.size() + 64);
    }
    if (hint) {
        hint->beginRound();
        hint->watchDir(QFile::encodeName(root));
    }
    // There is no O_NOFOLLOW here: the root itself may be a link to a folder.
    int fd = ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        if (hint)
            hint->endRound();
        return false;
    }
    ScanState st{&out, previous, hint, unreadable, QString()};
    scanDir(st, fd, root);
    if (hint)
        hint->endRound();
    return true;
}

bool TreeScanner::skipsEntry(const struct dirent* entry)
{
    if (entry->d_name[0] == '.')
        return true; // ".", ".." and hidden entries
    // DT_UNKNOWN is let through; a caller that needs the true type must ask for it, as scanDir()
    // does.
    const unsigned char type = entry->d_type;
    // Links are never followed; special files are not synced.
    return type == DT_LNK || type == DT_FIFO || type == DT_SOCK || type == DT_CHR || type == DT_BLK;
}
