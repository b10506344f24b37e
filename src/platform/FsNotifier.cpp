/*
 * Turns inotify events into signals that name the watched paths. Two hashes are kept in step: path
 * to watch descriptor and kind, and descriptor to the paths that reach it, since inotify gives one
 * descriptor per inode. The socket notifier calls readEvents when events wait; it drains the
 * queue, merges events by descriptor, drops the watches whose inode is gone, and only then emits.
 */
#include "platform/FsNotifier.h"

#include <QFile>
#include <QLoggingCategory>
#include <QSocketNotifier>

#include <cerrno>
#include <sys/inotify.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcFsNotifier, "zel.platform.notifier", QtInfoMsg)

namespace {
// IN_MASK_ADD matters when a second path reaches an inode already watched: the new bits join the
// old mask instead of replacing it. IN_ONLYDIR makes the kernel refuse anything but a folder.
constexpr uint32_t kDirMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF
    | IN_ONLYDIR | IN_MASK_ADD;
constexpr uint32_t kFileMask = IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_DONT_FOLLOW | IN_MASK_ADD;
// The inode is gone: the kernel drops the watch itself.
constexpr uint32_t kGoneMask = IN_DELETE_SELF | IN_IGNORED | IN_UNMOUNT;
} // namespace

FsNotifier::FsNotifier(int maxWatches, QObject* parent)
    : QObject(parent), m_nMaxWatches(maxWatches)
{
    // Non-blocking because readEvents reads until nothing is left; otherwise its last read would
    // hang the thread.
    m_nFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_nFd < 0) {
        qCWarning(lcFsNotifier) << "no change notifications:" << strerror(errno);
        return;
    }
    m_pNotifier = new QSocketNotifier(m_nFd, QSocketNotifier::Read, this);
    connect(m_pNotifier, &QSocketNotifier::activated, this, &FsNotifier::readEvents);
}

FsNotifier::~FsNotifier()
{
    if (m_nFd >= 0)
        ::close(m_nFd); // drops every watch
}

QString FsNotifier::resultText(AddResult r)
{
    switch (r) {
    case AddResult::Added:
        return QStringLiteral("added");
    case AddResult::AlreadyWatched:
        return QStringLiteral("already watched");
    case AddResult::Missing:
        return QStringLiteral("missing");
    case AddResult::LimitReached:
        return QStringLiteral("watch limit reached");
    case AddResult::Failed:
        break;
    }
    return QStringLiteral("refused");
}

FsNotifier::AddResult FsNotifier::addDirectory(const QString& path, bool followLink)
{
    return add(path, true, followLink);
}

FsNotifier::AddResult FsNotifier::addFile(const QString& path)
{
    return add(path, false, false);
}

FsNotifier::AddResult FsNotifier::add(const QString& path, bool dir, bool followLink)
{
    if (path.isEmpty())
        return AddResult::Missing;
    // The path alone decides: asked for again as the other kind, it keeps its first entry.
    if (m_hashPaths.contains(path))
        return AddResult::AlreadyWatched;
    // The cap counts descriptors, not paths. With a cap of 2 and two descriptors held, a further
    // path is refused even if it names an inode already watched, since that shows only after the
    // kernel call. Zero or less means no cap.
    if (m_nFd < 0 || (m_nMaxWatches > 0 && m_hashWdPaths.size() >= m_nMaxWatches))
        return AddResult::LimitReached;
    uint32_t mask = dir ? kDirMask : kFileMask;
    if (dir && !followLink)
        mask |= IN_DONT_FOLLOW;
    const int wd = inotify_add_watch(m_nFd, QFile::encodeName(path).constData(), mask);
    if (wd < 0) {
        const int err = errno;
        // ENOSPC is the kernel's answer when the user's watch limit is used up, not a full disk.
        if (err == ENOSPC)
            return AddResult::LimitReached;
        // A file at a folder's path ends here too, as ENOTDIR from IN_ONLYDIR.
        if (err == ENOENT || err == ENOTDIR || err == ELOOP)
            return AddResult::Missing;
        qCDebug(lcFsNotifier) << "watch refused:" << path << strerror(err);
        return AddResult::Failed;
    }
    m_hashPaths.insert(path, PathEntry{wd, dir});
    // Two hard links a and b of one file get the same wd: the entry becomes [a, b] and
    // watchCount() stays 1.
    m_hashWdPaths[wd].append(path);
    return AddResult::Added;
}

bool FsNotifier::removePath(const QString& path)
{
    const auto it = m_hashPaths.find(path);
    if (it == m_hashPaths.end())
        return false;
    const int wd = it->wd;
    m_hashPaths.erase(it);
    auto w = m_hashWdPaths.find(wd);
    if (w != m_hashWdPaths.end()) {
        w->removeOne(path);
        // The kernel watch goes only with its last path. The IN_IGNORED event this queues finds no
        // entry in readEvents and is skipped.
        if (w->isEmpty()) {
            m_hashWdPaths.erase(w);
            inotify_rm_watch(m_nFd, wd);
        }
    }
    return true;
}

void FsNotifier::removeAll()
{
    for (auto it = m_hashWdPaths.constBegin(); it != m_hashWdPaths.constEnd(); ++it)
        inotify_rm_watch(m_nFd, it.key());
    m_hashWdPaths.clear();
    m_hashPaths.clear();
}

bool FsNotifier::isWatchedDirectory(const QString& path) const
{
    const auto it = m_hashPaths.constFind(path);
    return it != m_hashPaths.constEnd() && it->dir;
}

QStringList FsNotifier::directories() const
{
    QStringList out;
    for (auto it = m_hashPaths.constBegin(); it != m_hashPaths.constEnd(); ++it)
        if (it->dir)
            out << it.key();
    return out;
}

QStringList FsNotifier::files() const
{
    QStringList out;
    for (auto it = m_hashPaths.constBegin(); it != m_hashPaths.constEnd(); ++it)
        if (!it->dir)
            out << it.key();
    return out;
}

QStringList FsNotifier::pathsUnder(const QString& path) const
{
    // The added slash keeps /a from matching /ab; for the root it gives //, which the replace
    // turns back into /.
    QString prefix = path + QLatin1Char('/');
    prefix.replace(QStringLiteral("//"), QStringLiteral("/"));
    QStringList out;
    for (auto it = m_hashPaths.constBegin(); it != m_hashPaths.constEnd(); ++it)
        if (it.key() == path || it.key().startsWith(prefix))
            out << it.key();
    return out;
}

// Clears both hashes without inotify_rm_watch, for a watch that the kernel drops itself.
void FsNotifier::dropWd(int wd)
{
    const QStringList paths = m_hashWdPaths.take(wd);
    for (const QString& p : paths)
        m_hashPaths.remove(p);
}

void FsNotifier::processPending()
{
    readEvents();
}

void FsNotifier::readEvents()
{
    if (m_nFd < 0)
        return;
    // Events of one read are merged per watch, in the order they first came.
    struct Merged
    {
        int wd;
        uint32_t mask;
    };
    QVector<Merged> merged;
    QHash<int, int> index;
    bool overflow = false;
    // Aligned because the records are read in place through a cast pointer.
    alignas(struct inotify_event) char buf[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(m_nFd, buf, sizeof buf);
        if (n <= 0)
            break;
        for (ssize_t at = 0; at < n;) {
            const auto* ev = reinterpret_cast<const struct inotify_event*>(buf + at);
            // The name after the header takes len bytes, padding included: a 16-byte header with
            // len 16 puts the next record 32 bytes on.
            at += ssize_t(sizeof(struct inotify_event)) + ev->len;
            // An overflow record belongs to no watch, so it is only remembered and reported after
            // the paths.
            if (ev->mask & IN_Q_OVERFLOW) {
                overflow = true;
                continue;
            }
            const auto i = index.constFind(ev->wd);
            // Three files created in one folder thus give one entry and one directoryChanged for
            // each path of that watch.
            if (i != index.constEnd())
                merged[*i].mask |= ev->mask;
            else {
                index.insert(ev->wd, merged.size());
                merged.append({ev->wd, ev->mask});
            }
        }
    }

    // Who is told what, fixed before anyone is told: a receiver may change
    // the watch set. A watch whose inode is gone is dropped first, so that a
    // receiver can watch the new item at the same path.
    struct Note
    {
        QString path;
        bool dir;
        bool gone;
        int wd;
    };
    QVector<Note> notes;
    for (const Merged& m : qAsConst(merged)) {
        const auto w = m_hashWdPaths.constFind(m.wd);
        if (w == m_hashWdPaths.constEnd())
            continue; // a watch removed before its events were read
        const bool gone = (m.mask & kGoneMask) != 0;
        // The path and its kind are copied now, because dropWd removes both hash entries before
        // the signals go out.
        for (const QString& p : *w)
            notes.append({p, m_hashPaths.value(p).dir, gone, m.wd});
        if (gone)
            dropWd(m.wd);
    }
    if (overflow)
        qCWarning(lcFsNotifier) << "change notifications were lost (queue overflow)";
    for (const Note& n : qAsConst(notes)) {
        // A receiver told earlier may have removed this path, or watched it anew under another
        // descriptor; the old event is then dropped. A gone path has already left the hash, so it
        // is told without this check.
        if (!n.gone) {
            const auto it = m_hashPaths.constFind(n.path);
            if (it == m_hashPaths.constEnd() || it->wd != n.wd)
                continue; // no longer watched
        }
        if (n.dir)
            emit directoryChanged(n.path);
        else
            emit fileChanged(n.path);
    }
    if (overflow)
        emit overflowed();
}
