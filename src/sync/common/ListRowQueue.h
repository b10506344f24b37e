#pragma once
// Rows for the recent-operations list, waiting to be shown. The passes queue
// them as they work; a tick timer (sync_list_tick_ms) hands them to the
// engine one per tick, and the engine sends each to the main window with the
// signed-in user and space filled in. Owns the rows and the tick timer.

#include "core/listItemMes.h"

#include <QList>

#include <functional>
#include <memory>

class QTimer;

class ListRowQueue
{
public:
    // intervalMs: the time between two rows.
    explicit ListRowQueue(int intervalMs);
    ~ListRowQueue();
    ListRowQueue(const ListRowQueue&) = delete;
    ListRowQueue& operator=(const ListRowQueue&) = delete;

    // Makes the tick timer in the calling thread (the engine's, at its
    // set-up); each tick calls onTick. Rows queued before wait for the next
    // row queued after.
    void MakeTimer(std::function<void()> onTick);

    // Queues a row; the timer runs while rows wait.
    void QueueListItemMes(const listItemMes& item);
    // Takes the first waiting row (false when none); the timer stops when
    // the last row is taken.
    bool TakeNext(listItemMes& row);

    int Waiting() const { return m_rows.size(); }
    bool IsTimerActive() const;

private:
    int m_nIntervalMs;
    QList<listItemMes> m_rows;
    std::unique_ptr<QTimer> m_pTimer;
};
