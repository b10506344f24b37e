#pragma once
// Tells a live owner of a named single-instance resource from a dead one.
//
// A System V shared-memory segment outlives a process that was killed, so its
// mere existence does not prove that a client is running. The owner therefore
// also holds an exclusive flock() on a small per-user lock file; the kernel
// drops the lock when the owner's process ends in any way, so a later start
// that gets the lock knows that whatever segment it finds is left over.

#include <QString>

class InstanceOwnerLock
{
public:
    // name: any text (e.g. the shared-memory key); it is hashed into the file name.
    explicit InstanceOwnerLock(const QString& name);
    ~InstanceOwnerLock();
    InstanceOwnerLock(const InstanceOwnerLock&) = delete;
    InstanceOwnerLock& operator=(const InstanceOwnerLock&) = delete;

    enum Result {
        Acquired,   // this process is now the owner
        HeldByOther,// a live process owns it
        Unavailable // the lock file could not be opened; ownership unknown
    };

    // Non-blocking attempt; the lock is kept until release() or destruction.
    Result tryAcquire();
    bool isHeld() const { return m_fd >= 0; }
    void release();

    // Full path of the lock file: $XDG_RUNTIME_DIR (when usable), else the data folder.
    QString filePath() const { return m_strPath; }

private:
    QString m_strPath;
    int m_fd = -1;
};
