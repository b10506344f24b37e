/*
 * Keeps process-wide state: a running number, and a sync type per key that is mirrored into a
 * session once one is attached. While a session is attached it answers the lookups, otherwise the
 * local map does. One mutex guards the number, another the map together with the session pointer.
 */
#include "GlobalData.h"
#include "core/ZelLog.h"

#include "core/ZelSession.h"

#include <QDebug>
#include <QMutexLocker>

GlobalData::GlobalData(QObject* parent) : QObject(parent) {}

GlobalData* GlobalData::instance(QObject* parent)
{
    // Built once on first use (thread-safe static), destroyed at process exit.
    // Every caller passes no parent; the argument is ignored.
    Q_UNUSED(parent);
    static GlobalData s_data(nullptr);
    return &s_data;
}

int GlobalData::NextNumber()
{
    QMutexLocker lock(&m_mutex_Number);
    return ++m_nLastNumber;
}

void GlobalData::AttachSession(ZelSession* session)
{
    QMutexLocker lock(&m_mutex_SyncType);
    // Types set before the session came are copied under the lock, so no SetSyncType falls between
    // copy and attach.
    if (session)
        for (auto it = m_map_SyncType.constBegin(); it != m_map_SyncType.constEnd(); ++it)
            session->setSyncType(it.key(), it.value());
    m_pSession = session;
}

int GlobalData::SyncTypeOf(const QString& key)
{
    QMutexLocker lock(&m_mutex_SyncType);
    if (m_pSession) {
        bool found = false;
        const int type = m_pSession->syncTypeOf(key, &found);
        if (!found)
            qCDebug(lcCore) << "3.1 没有同步类型信息";
        return type;
    }
    auto it = m_map_SyncType.constFind(key);
    if (it == m_map_SyncType.constEnd()) {
        qCDebug(lcCore) << "3.1 没有同步类型信息";
        return 0;
    }
    return it.value();
}

void GlobalData::SetSyncType(const QString& key, int type)
{
    QMutexLocker lock(&m_mutex_SyncType);
    // The map is filled even with a session attached, so lookups still work after
    // AttachSession(nullptr).
    m_map_SyncType.insert(key, type);
    if (m_pSession)
        m_pSession->setSyncType(key, type);
}
