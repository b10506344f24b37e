#pragma once
// Tells a live owner of a named single-instance resource from a dead one, and
// gives the resource one scope: the user on this machine.
//
// A System V shared-memory segment outlives a process that was killed, so its
// mere existence does not prove that a client is running. The owner therefore
// also holds an exclusive flock() on a small lock file; the kernel drops the
// lock when the owner's process ends in any way, so a later start that gets
// the lock knows that whatever segment it finds is left over.
//
// The lock file, the file that names the segment and the file that guards the
// segment's content all live in one folder per user id ("/tmp/zelsync-<uid>",
// private to the user), whatever HOME, XDG_*, TMPDIR or the data folder say:
// two starts by the same user always meet, starts by different users never do.

#include <QString>

class InstanceOwnerLock
{
public:
    // name: any text (e.g. the shared-memory key); it is hashed into the file names.
    explicit InstanceOwnerLock(const QString& name);
    ~InstanceOwnerLock();
    InstanceOwnerLock(const InstanceOwnerLock&) = delete;
    InstanceOwnerLock& operator=(const InstanceOwnerLock&) = delete;

    enum Result {
        Acquired,   // this process is now the owner
        HeldByOther,// a live process owns it
        Unavailable // no usable per-user folder or lock file; ownership unknown
    };

    // Non-blocking attempt; the lock is kept until release() or destruction.
    Result tryAcquire();
    bool isHeld() const { return m_fd >= 0; }
    void release();

    // Full path of the lock file (empty when there is no usable folder).
    QString filePath() const { return m_strPath; }
    // The file whose identity names the shared-memory segment of this name
    // (its native key); empty when there is no usable folder.
    QString segmentKeyPath() const { return m_strSegmentKey; }

    // The user's private folder for these files, created 0700 when missing.
    // A folder of that name that another user owns, that others may write
    // or that is a link is not used; the fallback is a folder in the user's
    // home as the password database names it. Empty when neither is usable.
    static QString userFolder();
    // `path` as such a private folder: created 0700 when missing; empty when
    // it is not a real folder of this user that only the user may write.
    static QString privateFolder(const QString& path);

    // Holds the lock that guards the segment's content (a blocking flock()
    // on a file of its own) for its lifetime.
    class SegmentGuard
    {
    public:
        explicit SegmentGuard(const InstanceOwnerLock& owner);
        ~SegmentGuard();
        SegmentGuard(const SegmentGuard&) = delete;
        SegmentGuard& operator=(const SegmentGuard&) = delete;
        bool isLocked() const { return m_fd >= 0; }

    private:
        int m_fd = -1;
    };

private:
    QString m_strPath;
    QString m_strSegmentKey;
    QString m_strSegmentLock;
    int m_fd = -1;
};
