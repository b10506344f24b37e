#pragma once
// Process-wide state every part of the client reaches without being handed
// it: the database mutex, the request counter, the sync type of each user
// key and a few values shared between windows.

#include <QMap>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QVector>

class ZelSession;

class GlobalData : public QObject
{
    Q_OBJECT
public:
    // The one instance of the process, built on the first call (thread-safe)
    // and destroyed at process exit. Later arguments are ignored.
    static GlobalData* instance(QObject* parent = nullptr);

    // Next number of the process-wide sequence 1, 2, 3, ... (any thread).
    int NextNumber();

    // Stored sync type (SyncTypeCode) of the key, 0 when it has none. Held
    // by the session once one is attached (the engines read it there).
    int SyncTypeOf(const QString& key);
    void SetSyncType(const QString& key, int type);
    // The session that holds the sync types from now on (null: this object).
    void AttachSession(ZelSession* session);

    // The windows' shared values (window list, history window, layout
    // units) live in ui/common/UiState.h.
    QString m_str_TempNetCloudPath;
    bool m_b_AutoStartPending = true;
    qint32 m_nLastNumber = 0; // guarded by m_mutex_Number
    QMutex m_mutex_Number;
    bool m_b_FirstLogin = false;
    // Held around every statement on every connection to the main database file.
    QMutex m_mutex_Db;
    QMap<QString, int> m_map_SyncType; // guarded by m_mutex_SyncType
    QMutex m_mutex_SyncType;
    ZelSession* m_pSession = nullptr; // guarded by m_mutex_SyncType

private:
    explicit GlobalData(QObject* parent = nullptr);
};
