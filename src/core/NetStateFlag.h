#pragma once
// The network state the probe leaves for the others (any thread): 0 not
// probed yet, 1 the service's host and port answered, 2 they did not (the
// personal sync engine also writes 2 when a request finds no network).

#include <QMutex>

class NetStateFlag
{
public:
    int Get() const
    {
        QMutexLocker locker(&m_mutex);
        return m_nState;
    }
    void Set(int state)
    {
        QMutexLocker locker(&m_mutex);
        m_nState = state;
    }

private:
    mutable QMutex m_mutex;
    int m_nState = 0;
};
