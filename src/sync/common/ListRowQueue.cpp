/*
 * A first-in, first-out queue with a timer that queueing starts and taking the last row stops.
 */
#include "sync/common/ListRowQueue.h"

#include <QTimer>

ListRowQueue::ListRowQueue(int intervalMs) : m_nIntervalMs(intervalMs) {}

ListRowQueue::~ListRowQueue() = default;

void ListRowQueue::MakeTimer(std::function<void()> onTick)
{
    m_pTimer = std::make_unique<QTimer>();
    QObject::connect(m_pTimer.get(), &QTimer::timeout, m_pTimer.get(), std::move(onTick));
}

void ListRowQueue::QueueListItemMes(const listItemMes& item)
{
    m_rows.append(item);
    // Starting a running QTimer again would restart its interval, so rows queued faster than the
    // interval would keep putting off the tick.
    if (m_pTimer && !m_pTimer->isActive())
        m_pTimer->start(m_nIntervalMs);
}

bool ListRowQueue::TakeNext(listItemMes& row)
{
    const bool taken = !m_rows.isEmpty();
    if (taken)
        row = m_rows.takeFirst();
    if (m_rows.isEmpty() && m_pTimer)
        m_pTimer->stop();
    return taken;
}

bool ListRowQueue::IsTimerActive() const
{
    return m_pTimer && m_pTimer->isActive();
}
