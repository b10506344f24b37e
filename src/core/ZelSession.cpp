/*
 * Holds the session's data behind a read/write lock and runs a single-flight gate for token
 * refreshes behind a separate mutex. Getters hand out copies, so a caller keeps a stable value
 * while other threads write. A refresher opens a flight, stores the new pair with setTokens(),
 * then calls finishTokenRefresh(); that order lets threads woken by the finish read the new
 * tokens. Signals are emitted with neither lock held.
 */
#include "core/ZelSession.h"

#include <QDeadlineTimer>

ZelSession::ZelSession(QObject* parent) : QObject(parent) {}

AccountInfo ZelSession::account() const
{
    QReadLocker locker(&m_lock);
    return m_account;
}

void ZelSession::setAccount(const AccountInfo& account)
{
    QWriteLocker locker(&m_lock);
    m_account = account;
}

QString ZelSession::userNum() const
{
    QReadLocker locker(&m_lock);
    return m_account.m_strUserNum;
}

int ZelSession::userGroupId() const
{
    QReadLocker locker(&m_lock);
    return m_account.m_nUserGroupId;
}

QString ZelSession::userKey() const
{
    QReadLocker locker(&m_lock);
    return m_account.m_strUserKey;
}

QString ZelSession::accessToken() const
{
    QReadLocker locker(&m_lock);
    return m_account.m_strXToken;
}

QString ZelSession::refreshToken() const
{
    QReadLocker locker(&m_lock);
    return m_account.m_strRefreshToken;
}

void ZelSession::setTokens(const QString& accessToken, const QString& refreshToken)
{
    // Both tokens change under one write lock, so account() returns a matching pair; separate
    // calls to accessToken() and refreshToken() can straddle a change.
    QWriteLocker locker(&m_lock);
    m_account.m_strXToken = accessToken;
    m_account.m_strRefreshToken = refreshToken;
}

void ZelSession::clear()
{
    // Sync types, the three flags, the speed limits and an open refresh flight all outlive this
    // reset.
    QWriteLocker locker(&m_lock);
    m_account = AccountInfo();
    m_folders = SessionFolders();
}

SessionFolders ZelSession::folders() const
{
    QReadLocker locker(&m_lock);
    return m_folders;
}

void ZelSession::setFolders(const SessionFolders& folders)
{
    QWriteLocker locker(&m_lock);
    m_folders = folders;
}

QString ZelSession::cloudFolder() const
{
    QReadLocker locker(&m_lock);
    return m_folders.m_strCloud;
}

QString ZelSession::conflictFolder() const
{
    QReadLocker locker(&m_lock);
    return m_folders.m_strConflict;
}

QString ZelSession::recycleFolder() const
{
    QReadLocker locker(&m_lock);
    return m_folders.m_strRecycle;
}

QString ZelSession::tempFolder() const
{
    QReadLocker locker(&m_lock);
    return m_folders.m_strTemp;
}

// Each use expands to a getter under the read lock and a setter under the write lock, the same
// locking as the other fields.
#define ZEL_SESSION_FLAG(getter, setter, member)                                                    \
    bool ZelSession::getter() const                                                                \
    {                                                                                              \
        QReadLocker locker(&m_lock);                                                               \
        return member;                                                                             \
    }                                                                                              \
    void ZelSession::setter(bool value)                                                            \
    {                                                                                              \
        QWriteLocker locker(&m_lock);                                                              \
        member = value;                                                                            \
    }

ZEL_SESSION_FLAG(syncAll, setSyncAll, m_bSyncAll)
ZEL_SESSION_FLAG(autoStart, setAutoStart, m_bAutoStart)
ZEL_SESSION_FLAG(movingFolder, setMovingFolder, m_bMovingFolder)

#undef ZEL_SESSION_FLAG

int ZelSession::syncTypeOf(const QString& key, bool* found) const
{
    QReadLocker locker(&m_lock);
    // A stored 0 and a missing key both return 0; only found tells them apart.
    if (found)
        *found = m_map_SyncType.contains(key);
    return m_map_SyncType.value(key, 0);
}

void ZelSession::setSyncType(const QString& key, int type)
{
    QWriteLocker locker(&m_lock);
    m_map_SyncType.insert(key, type);
}

int ZelSession::upSpeedLimit() const
{
    QReadLocker locker(&m_lock);
    return m_nUpLimit;
}

int ZelSession::downSpeedLimit() const
{
    QReadLocker locker(&m_lock);
    return m_nDownLimit;
}

void ZelSession::setUpSpeedLimit(int limit)
{
    QWriteLocker locker(&m_lock);
    m_nUpLimit = limit;
}

void ZelSession::setDownSpeedLimit(int limit)
{
    QWriteLocker locker(&m_lock);
    m_nDownLimit = limit;
}

bool ZelSession::requestTokenRefresh()
{
    if (!beginTokenRefresh())
        return false;
    // The gate's mutex was released when beginTokenRefresh() returned, so a directly connected
    // slot can call finishTokenRefresh() without deadlocking on the non-recursive QMutex.
    emit tokenRefreshRequested();
    return true;
}

bool ZelSession::beginTokenRefresh()
{
    QMutexLocker locker(&m_mutex_Refresh);
    if (m_bRefreshInFlight)
        return false;
    m_bRefreshInFlight = true;
    return true;
}

void ZelSession::finishTokenRefresh(bool ok)
{
    {
        QMutexLocker locker(&m_mutex_Refresh);
        // With no flight open, a repeated finish neither raises the generation nor emits again.
        if (!m_bRefreshInFlight)
            return;
        m_bRefreshInFlight = false;
        // A failed refresh also closes the flight but leaves the generation as it was, so
        // comparing tokenGeneration() before and after a wait shows whether a refresh succeeded.
        if (ok)
            ++m_nTokenGeneration;
        m_cond_Refresh.wakeAll();
    }
    emit tokenRefreshFinished(ok);
}

bool ZelSession::isTokenRefreshInFlight() const
{
    QMutexLocker locker(&m_mutex_Refresh);
    return m_bRefreshInFlight;
}

quint64 ZelSession::tokenGeneration() const
{
    QMutexLocker locker(&m_mutex_Refresh);
    return m_nTokenGeneration;
}

bool ZelSession::waitForTokenRefresh(int timeoutMs) const
{
    QMutexLocker locker(&m_mutex_Refresh);
    // The deadline is fixed once, so wake-ups don't extend it: with 5000 ms, a wake at 2000 ms
    // that finds a flight open leaves 3000 ms.
    QDeadlineTimer deadline(timeoutMs);
    while (m_bRefreshInFlight) {
        if (!m_cond_Refresh.wait(&m_mutex_Refresh, deadline))
            break;
    }
    // The flag is read again under the mutex, so a flight that closes right at the deadline still
    // counts; true does not mean the refresh succeeded.
    return !m_bRefreshInFlight;
}

void ZelSession::reportRefusedConnection(const QString& text)
{
    emit connectionRefused(text);
}
