#pragma once
// The part digest of a byte stream, computed beside the transfer: chunks are
// queued (implicitly shared, not copied) and hashed on threads of their own.
// Every 64 MiB part has a digest of its own, so consecutive parts go to
// different hashing threads and the digest keeps pace with a transfer that
// is quicker than one thread can hash. A producer that gets far ahead waits,
// so the memory held stays bounded whatever the size of the stream.

#include <QByteArray>
#include <QString>
#include <QVector>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "transfer/Md5Stream.h"

class BackgroundDigest
{
public:
    BackgroundDigest();
    ~BackgroundDigest();
    BackgroundDigest(const BackgroundDigest&) = delete;
    BackgroundDigest& operator=(const BackgroundDigest&) = delete;

    // Drops everything queued or hashed so far.
    void reset();
    void addData(const QByteArray& chunk);
    // Waits for the queue and returns the digest of everything added (the
    // same value as PartsMd5Accumulator's); more data may follow.
    QString result();

    // Bytes queued but not yet hashed, at most.
    static constexpr qint64 MaxQueued = 64LL * 1024 * 1024;
    // Hashing threads (each started when it first gets data).
    static constexpr int Lanes = 2;

private:
    struct Piece
    {
        QByteArray data;
        int offset = 0;
        int length = 0;
        qint64 part = 0;
    };
    struct Lane
    {
        std::thread thread;
        std::condition_variable work;
        std::deque<Piece> queue;
        Md5Stream md5;
        qint64 part = -1; // part whose bytes md5 holds
        bool busy = false;
    };

    void run(Lane* lane);
    bool idleLocked() const;

    std::mutex m_mutex;
    std::condition_variable m_drained;
    std::unique_ptr<Lane> m_lanes[Lanes];
    QVector<QByteArray> m_partDigests; // raw digests of finished parts, by part
    qint64 m_nFed = 0;
    qint64 m_nQueued = 0;
    bool m_bStop = false;
};
