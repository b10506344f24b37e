/*
 * Hashes a byte stream on one worker thread fed through a bounded queue. add() queues buffers,
 * threadMain() takes them out one at a time and hashes with the mutex released, and m_bHashing
 * marks that span so that reset() and finish() touch the digest only between chunks. add(),
 * reset() and finish() must come from one thread, since add() raises m_nAdded outside the lock.
 */
#include "transfer/ReceivedBytesDigest.h"

ReceivedBytesDigest::ReceivedBytesDigest(qint64 maxQueuedBytes)
    : m_nMaxQueued(maxQueuedBytes > 0 ? maxQueuedBytes : DefaultQueuedBytes)
{
}

ReceivedBytesDigest::~ReceivedBytesDigest()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bStop = true;
    }
    m_work.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void ReceivedBytesDigest::reset()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_queue.clear();
    // A chunk being hashed is finished first: the digest is the hasher's
    // until then.
    m_room.wait(lock, [this] { return !m_bHashing; });
    // Zeroed only after the wait: the hasher still subtracts its chunk's length when it is done,
    // which would otherwise leave the count negative.
    m_nQueued = 0;
    m_digest.reset();
    m_nAdded = 0;
}

void ReceivedBytesDigest::add(const QByteArray& data, qint64 length)
{
    length = qMin<qint64>(length, data.size());
    if (length <= 0)
        return;
    m_nAdded += length;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_thread.joinable())
            m_thread = std::thread([this] { threadMain(); });
        // A chunk larger than the bound is taken once the queue is empty.
        m_room.wait(lock, [this, length] { return m_nQueued == 0 || m_nQueued + length <= m_nMaxQueued; });
        m_queue.push_back(Chunk{ data, length });
        m_nQueued += length;
    }
    m_work.notify_one();
}

QString ReceivedBytesDigest::finish()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_room.wait(lock, [this] { return m_queue.empty() && !m_bHashing; });
    return m_digest.result();
}

void ReceivedBytesDigest::threadMain()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_work.wait(lock, [this] { return m_bStop || !m_queue.empty(); });
        // Stop is tested before the queue, so chunks still waiting at destruction are dropped
        // unhashed.
        if (m_bStop)
            return;
        Chunk chunk = std::move(m_queue.front());
        m_queue.pop_front();
        m_bHashing = true;
        lock.unlock();
        m_digest.addData(chunk.data.constData(), chunk.length);
        chunk.data.clear();
        lock.lock();
        m_bHashing = false;
        m_nQueued -= chunk.length;
        m_room.notify_all();
    }
}
