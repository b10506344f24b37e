#pragma once
// The part digest of a byte stream, computed on a thread of its own while
// the transfer goes on: chunks are queued (implicitly shared, not copied)
// and folded in order. A producer that gets far ahead waits, so the queue
// stays bounded.

#include <QByteArray>
#include <QString>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "transfer/PartsMd5Accumulator.h"

class BackgroundDigest
{
public:
    BackgroundDigest() = default;
    ~BackgroundDigest();
    BackgroundDigest(const BackgroundDigest&) = delete;
    BackgroundDigest& operator=(const BackgroundDigest&) = delete;

    // Drops everything queued or folded so far.
    void reset();
    void addData(const QByteArray& chunk);
    // Waits for the queue and returns the digest of everything added.
    QString result();

    static constexpr qint64 MaxQueued = 128LL * 1024 * 1024;

private:
    void run();

    std::mutex m_mutex;
    std::condition_variable m_work;
    std::condition_variable m_drained;
    std::deque<QByteArray> m_queue;
    qint64 m_nQueued = 0;
    bool m_bBusy = false;
    bool m_bStop = false;
    PartsMd5Accumulator m_acc;
    std::thread m_thread;
};
