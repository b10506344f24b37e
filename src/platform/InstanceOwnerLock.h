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
// segment's content all live in one folder that only the user owns: the login
// session's runtime folder ($XDG_RUNTIME_DIR/zelsync), else a folder under the
// user's own data folder ($XDG_DATA_HOME/ZelSync/instance). A folder that
// another user owns or others may write is never used; with neither folder
// usable there is no guard, and the client does not run (see SingleApplication).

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

    // The user's private folder for these files: runtimeFolder(), else
    // dataFolder(). Empty when neither is usable.
    static QString userFolder();
    // $XDG_RUNTIME_DIR/zelsync, when $XDG_RUNTIME_DIR is a real folder of the
    // user that no one else may enter; empty otherwise.
    static QString runtimeFolder();
    // <data folder>/ZelSync/instance ($XDG_DATA_HOME, else ~/.local/share),
    // when it and ZelSync are the user's and only the user may write them.
    static QString dataFolder();
    // `path` (absolute) as such a private folder: created 0700 when missing;
    // empty when it is not a real folder of this user that only the user may write.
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
