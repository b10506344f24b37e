#pragma once
// The part digest of a download taken on a thread of its own while the
// bytes arrive: the receiving thread hands over each buffer it has written
// (QByteArray is shared, so nothing is copied) and goes on receiving; one
// long-lived hashing thread takes the buffers in order. At most a bounded
// number of bytes wait: beyond it add() waits for the hasher, so memory
// stays bounded whatever the rate of the network.

#include <QByteArray>
#include <QString>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "core/PartsMd5Accumulator.h"

class ReceivedBytesDigest
{
public:
    explicit ReceivedBytesDigest(qint64 maxQueuedBytes = DefaultQueuedBytes);
    ~ReceivedBytesDigest();
    ReceivedBytesDigest(const ReceivedBytesDigest&) = delete;
    ReceivedBytesDigest& operator=(const ReceivedBytesDigest&) = delete;

    // Starts a new stream: what is still waiting is dropped.
    void reset();
    // Queues the first `length` bytes of data (at most its size).
    void add(const QByteArray& data, qint64 length);
    // Bytes handed over since the last reset.
    qint64 bytes() const { return m_nAdded; }
    // Waits until everything handed over is hashed; the part digest of the
    // stream (the stream itself is left as it is).
    QString finish();

    static constexpr qint64 DefaultQueuedBytes = 1LL * 1024 * 1024;

private:
    struct Chunk
    {
        QByteArray data;
        qint64 length = 0;
    };
    void threadMain();

    const qint64 m_nMaxQueued;
    std::mutex m_mutex;
    std::condition_variable m_work;  // the hasher: a chunk is waiting, or stop
    std::condition_variable m_room;  // the receiver: room in the queue, or all hashed
    std::deque<Chunk> m_queue;
    qint64 m_nQueued = 0;            // bytes waiting or being hashed
    bool m_bHashing = false;         // the hasher holds a chunk outside the lock
    bool m_bStop = false;
    std::thread m_thread;            // started with the first chunk
    PartsMd5Accumulator m_digest;    // touched by the hasher only while m_bHashing
    qint64 m_nAdded = 0;             // the receiver's own count
};
