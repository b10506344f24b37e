#include "transfer/BackgroundDigest.h"

BackgroundDigest::~BackgroundDigest()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bStop = true;
        m_queue.clear();
    }
    m_work.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void BackgroundDigest::reset()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_queue.clear();
    m_nQueued = 0;
    m_drained.wait(lock, [this] { return !m_bBusy; });
    m_acc.reset();
    m_drained.notify_all();
}

void BackgroundDigest::addData(const QByteArray& chunk)
{
    if (chunk.isEmpty())
        return;
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_thread.joinable())
        m_thread = std::thread([this] { run(); });
    m_drained.wait(lock, [this] { return m_nQueued < MaxQueued; });
    m_queue.push_back(chunk);
    m_nQueued += chunk.size();
    m_work.notify_one();
}

QString BackgroundDigest::result()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_drained.wait(lock, [this] { return m_queue.empty() && !m_bBusy; });
    return m_acc.result();
}

void BackgroundDigest::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_work.wait(lock, [this] { return m_bStop || !m_queue.empty(); });
        if (m_bStop)
            return;
        QByteArray chunk = m_queue.front();
        m_queue.pop_front();
        m_bBusy = true;
        lock.unlock();
        // Only this thread folds data in; reset() waits until it is idle.
        m_acc.addData(chunk);
        lock.lock();
        m_nQueued -= chunk.size();
        if (m_nQueued < 0)
            m_nQueued = 0;
        m_bBusy = false;
        m_drained.notify_all();
    }
}
