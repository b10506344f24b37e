#pragma once
// The signed-in user's session, shared by the main window and every sync
// engine and worker (thread-safe; any thread may read or write it):
//  * the account (user number, names, group, type, tokens),
//  * the user's folders derived from the chosen location,
//  * the transfer rate limits (KB/s, -1 unlimited),
//  * the one token-refresh gate of the process.
//
// Token-refresh gate (single flight). Whoever learns that the access token
// expired calls requestTokenRefresh(): the first call while no refresh is in
// flight opens a flight and emits tokenRefreshRequested() once (the main
// window performs the refresh); further calls only join that flight. The
// main window may also open a flight itself with beginTokenRefresh() (false
// when one is already under way, so two refreshes never run at once). The
// refresh ends with finishTokenRefresh(ok), which stores nothing by itself
// (the refresher sets the tokens first), closes the flight and emits
// tokenRefreshFinished(ok); waiters on other threads either connect to that
// signal or block in waitForTokenRefresh().

#include "core/AccountInfo.h"

#include <QMap>
#include <QMutex>
#include <QObject>
#include <QReadWriteLock>
#include <QString>
#include <QWaitCondition>

// The user's folders, all derived from the chosen location (root).
struct SessionFolders
{
    QString m_strRoot;     // the chosen location
    QString m_strCloud;    // "<root>/<name>的Zel云盘"
    QString m_strConflict; // "<root>/<name>的Zel云盘_冲突"
    QString m_strRecycle;  // the recycle folder
    QString m_strTemp;     // the temporary folder
    QString m_strPersonal; // the personal space folder
};

class ZelSession : public QObject
{
    Q_OBJECT
public:
    explicit ZelSession(QObject* parent = nullptr);

    // ---- account (tokens included) -----------------------------------------
    AccountInfo account() const;
    void setAccount(const AccountInfo& account);
    // Edits the account under the write lock in one step.
    template <typename F>
    void updateAccount(F edit)
    {
        QWriteLocker locker(&m_lock);
        edit(m_account);
    }
    QString userNum() const;
    int userGroupId() const;
    QString userKey() const;
    QString accessToken() const;
    QString refreshToken() const;
    void setTokens(const QString& accessToken, const QString& refreshToken);
    // Forgets the account, tokens and folders (sign-out); limits stay.
    void clear();

    // ---- folders ---------------------------------------------------------------
    SessionFolders folders() const;
    void setFolders(const SessionFolders& folders);
    QString cloudFolder() const;
    QString conflictFolder() const;
    QString recycleFolder() const;
    QString tempFolder() const;

    // ---- the user's choices held for the session --------------------------------
    bool syncAll() const;
    void setSyncAll(bool value);
    bool autoStart() const;
    void setAutoStart(bool value);
    // A move of the cloud folder is under way.
    bool movingFolder() const;
    void setMovingFolder(bool value);

    // ---- sync type (SyncTypeCode) of each user key (user number + group) --------
    // 0 for a key without one.
    int syncTypeOf(const QString& key, bool* found = nullptr) const;
    void setSyncType(const QString& key, int type);

    // ---- rate limits (KB/s, -1 unlimited) ------------------------------------------
    int upSpeedLimit() const;
    int downSpeedLimit() const;
    void setUpSpeedLimit(int limit);
    void setDownSpeedLimit(int limit);

    // ---- token-refresh gate -------------------------------------------------
    // True when this call opened the flight (and tokenRefreshRequested was emitted).
    bool requestTokenRefresh();
    // The refresher's own start: true when no flight was open (one is now).
    bool beginTokenRefresh();
    // Closes the flight and emits tokenRefreshFinished(ok); nothing when none is open.
    void finishTokenRefresh(bool ok);
    bool isTokenRefreshInFlight() const;
    // Number of flights that ended with a new token.
    quint64 tokenGeneration() const;
    // Blocks until no flight is open or timeoutMs passed; true when none is
    // open at return. For worker threads without an event loop to wait in.
    bool waitForTokenRefresh(int timeoutMs) const;

    // ---- connections refused for their security ------------------------------
    // A worker refused a connection (certificate not accepted, redirect to
    // plain http): emits connectionRefused with the text for the user, which
    // the main window shows. Any thread.
    void reportRefusedConnection(const QString& text);

signals:
    void connectionRefused(QString text);
    void tokenRefreshRequested();
    void tokenRefreshFinished(bool ok);

private:
    mutable QReadWriteLock m_lock;
    AccountInfo m_account;
    SessionFolders m_folders;
    bool m_bSyncAll = false;
    bool m_bAutoStart = false;
    bool m_bMovingFolder = false;
    QMap<QString, int> m_map_SyncType;
    int m_nUpLimit = -1;
    int m_nDownLimit = -1;

    mutable QMutex m_mutex_Refresh;
    mutable QWaitCondition m_cond_Refresh;
    bool m_bRefreshInFlight = false;
    quint64 m_nTokenGeneration = 0;
};
