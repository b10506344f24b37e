#pragma once
// The part digest (the value of Get_Parts_Md5) of bytes as a download
// receives them, hashed on threads of their own beside the transfer, so that
// the end check of a download only waits for the last few chunks instead of
// reading the whole file back.
//
// The received buffers are handed over as they are (shared, not copied).
// Every 64 MiB part is hashed in order by one lane; consecutive parts go to
// different lanes, so a fast transfer of a large file is hashed on more than
// one core. At most a few MiB wait to be hashed: beyond that, add() waits.

#include <QByteArray>
#include <QString>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class Md5Stream;

class ReceivedPartsDigest
{
public:
    explicit ReceivedPartsDigest(int lanes = 2);
    ~ReceivedPartsDigest();
    ReceivedPartsDigest(const ReceivedPartsDigest&) = delete;
    ReceivedPartsDigest& operator=(const ReceivedPartsDigest&) = delete;

    // Starts over on a new stream, at byte 0.
    void start();
    // The next `length` bytes of the stream: the first `length` bytes of
    // `data` (which must hold at least that many).
    void add(const QByteArray& data, qint64 length);
    // Waits for what is queued and returns the part digest of the stream,
    // which must have `size` bytes (more than 0); empty otherwise. The
    // stream is done: the next one needs start().
    QString finish(qint64 size);
    // Drops the stream and whatever of it is still queued.
    void reset();

    // Bytes queued but not hashed yet, beyond which add() waits.
    static constexpr qint64 MaxPendingBytes = 4LL * 1024 * 1024;

private:
    struct Chunk
    {
        QByteArray data;
        qint64 from = 0;
        qint64 length = 0;
        qint64 part = 0;
    };
    struct Lane
    {
        std::deque<Chunk> queue;
        std::condition_variable work;   // a chunk was queued, or the end
        bool busy = false;
        qint64 part = -1;               // part being hashed by this lane
        std::unique_ptr<Md5Stream> md5; // its digest so far
    };
    void laneMain(size_t lane);
    bool idleLocked() const;
    void waitIdleLocked(std::unique_lock<std::mutex>& lock);
    void clearLocked();

    std::mutex m_mutex;
    std::condition_variable m_done;     // a chunk was hashed
    std::vector<Lane> m_lanes;
    std::vector<std::thread> m_threads;
    std::vector<QByteArray> m_digests; // raw MD5 of every finished part
    qint64 m_nBytes = 0;               // bytes added to the stream
    qint64 m_nPending = 0;             // bytes queued, not hashed yet
    bool m_bStop = false;
};
