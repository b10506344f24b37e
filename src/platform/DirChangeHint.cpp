/*
 * Keeps one non-blocking inotify descriptor, watches the folders named in each round and reduces
 * the pending events to a yes or no. Watches carry over from round to round; endRound drops those
 * that were not named again. Without a descriptor takeChanged answers true, so the caller keeps
 * scanning.
 */
#include "platform/DirChangeHint.h"

#include <cerrno>
#include <sys/inotify.h>
#include <unistd.h>

namespace {
// The last two flags are no events: they limit a watch to a real folder, neither a file nor a
// link.
const uint32_t kMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_ATTRIB
    | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;
}

DirChangeHint::DirChangeHint()
{
    m_nFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
}

DirChangeHint::~DirChangeHint()
{
    if (m_nFd >= 0)
        ::close(m_nFd);
}

void DirChangeHint::beginRound()
{
    m_setSeen.clear();
    m_bComplete = true;
}

void DirChangeHint::watchDir(const QByteArray& nativePath)
{
    if (m_nFd < 0)
        return;
    int wd = ::inotify_add_watch(m_nFd, nativePath.constData(), kMask);
    if (wd < 0) {
        // A folder that vanished meanwhile is found by the scan itself; any
        // other failure (watch limit, no access) makes the hint untrustworthy.
        if (errno != ENOENT && errno != ENOTDIR)
            m_bComplete = false;
        return;
    }
    // Watching a folder again returns the descriptor it already has, so repeated rounds add no
    // duplicates.
    m_setWatched.insert(wd);
    m_setSeen.insert(wd);
}

void DirChangeHint::endRound()
{
    if (m_nFd < 0)
        return;
    for (auto it = m_setWatched.begin(); it != m_setWatched.end();) {
        if (!m_setSeen.contains(*it)) {
            ::inotify_rm_watch(m_nFd, *it);
            it = m_setWatched.erase(it);
        } else {
            ++it;
        }
    }
}

bool DirChangeHint::takeChanged()
{
    if (m_nFd < 0)
        return true;
    bool changed = false;
    alignas(struct inotify_event) char buf[16384];
    for (;;) {
        ssize_t n = ::read(m_nFd, buf, sizeof buf);
        if (n <= 0)
            break;
        for (char* p = buf; p < buf + n;) {
            auto* ev = reinterpret_cast<struct inotify_event*>(p);
            if (ev->mask & IN_IGNORED) {
                // The kernel has already dropped this watch, for example because its folder was
                // deleted, so endRound must not remove it again.
                m_setWatched.remove(ev->wd);
            }
            // Every event but the removal notice of a watch we dropped counts.
            if (!(ev->mask == IN_IGNORED))
                changed = true;
            // Records vary in length: a fixed header followed by len bytes of name.
            p += sizeof(struct inotify_event) + ev->len;
        }
    }
    return changed;
}

void DirChangeHint::reset()
{
    if (m_nFd < 0)
        return;
    for (int wd : qAsConst(m_setWatched))
        ::inotify_rm_watch(m_nFd, wd);
    m_setWatched.clear();
    m_setSeen.clear();
    // Called only to drain the queue, including the notices caused by the removals above.
    takeChanged();
}
