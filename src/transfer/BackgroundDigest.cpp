/*
 * Computes the part digest of a stream on two hashing threads while the producer goes on. addData
 * cuts chunks at part borders and queues the pieces; part p goes to lane p % Lanes, where run
 * hashes it in order. One mutex guards the queues, counters and finished digests, and m_drained
 * wakes whoever waits for room or for idle lanes. result and reset both wait until the lanes are
 * idle before they touch a lane's stream.
 */
#include "transfer/BackgroundDigest.h"

#include "transfer/PartsMd5Accumulator.h"

namespace {
constexpr qint64 PartSize = PartsMd5Accumulator::PartSize;
}

BackgroundDigest::BackgroundDigest()
{
    for (auto& lane : m_lanes)
        lane.reset(new Lane);
}

BackgroundDigest::~BackgroundDigest()
{
    {
        // The flag is set under the lock, so a lane about to wait cannot miss it. A piece being
        // hashed is finished first; queued ones are dropped.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bStop = true;
        for (auto& lane : m_lanes)
            lane->queue.clear();
    }
    for (auto& lane : m_lanes) {
        lane->work.notify_all();
        if (lane->thread.joinable())
            lane->thread.join();
    }
}

// The caller holds m_mutex. The busy flag is needed beside the queue, because a piece being hashed
// has already left it.
bool BackgroundDigest::idleLocked() const
{
    for (const auto& lane : m_lanes)
        if (lane->busy || !lane->queue.empty())
            return false;
    return true;
}

void BackgroundDigest::reset()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (auto& lane : m_lanes)
        lane->queue.clear();
    m_drained.wait(lock, [this] { return idleLocked(); });
    for (auto& lane : m_lanes) {
        lane->md5.reset();
        lane->part = -1;
    }
    m_partDigests.clear();
    m_nFed = 0;
    m_nQueued = 0;
    m_drained.notify_all();
}

// m_nFed is read before the lock is taken, so calls must come from one producer at a time.
void BackgroundDigest::addData(const QByteArray& chunk)
{
    int offset = 0;
    int left = chunk.size();
    while (left > 0) {
        const qint64 part = m_nFed / PartSize;
        // Stops at the part border: with 64 MiB parts and 63 MiB fed, a 3 MiB chunk becomes 1 MiB
        // for part 0 and 2 MiB for part 1.
        const int take = int(qMin<qint64>(left, PartSize - m_nFed % PartSize));
        Lane* lane = m_lanes[part % Lanes].get();
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!lane->thread.joinable())
            lane->thread = std::thread([this, lane] { run(lane); });
        m_drained.wait(lock, [this] { return m_nQueued < MaxQueued; });
        Piece piece;
        piece.data = chunk;
        piece.offset = offset;
        piece.length = take;
        piece.part = part;
        lane->queue.push_back(std::move(piece));
        m_nQueued += take;
        m_nFed += take;
        lane->work.notify_one();
        offset += take;
        left -= take;
    }
}

QString BackgroundDigest::result()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_drained.wait(lock, [this] { return idleLocked(); });
    // Rounds up: 130 MiB in 64 MiB parts makes 3. Part 0 was stored when lane 0 moved on to part
    // 2; parts 1 and 2 are still open in their lanes.
    const qint64 parts = m_nFed == 0 ? 0 : (m_nFed - 1) / PartSize + 1;
    QByteArray all;
    for (qint64 p = 0; p < parts; ++p) {
        const Lane* lane = m_lanes[p % Lanes].get();
        if (lane->part == p)
            all += lane->md5.result(); // still open: its lane has seen no later part
        else
            all += m_partDigests.value(int(p));
    }
    // A single part gives its plain digest; otherwise the digest of the joined raw digests is
    // followed by a dash and the part count.
    if (parts == 1)
        return QString::fromLatin1(all.toHex());
    return QString::fromLatin1(Md5Stream::hash(all).toHex()) + QLatin1Char('-') + QString::number(parts);
}

void BackgroundDigest::run(Lane* lane)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        lane->work.wait(lock, [this, lane] { return m_bStop || !lane->queue.empty(); });
        if (m_bStop)
            return;
        Piece piece = std::move(lane->queue.front());
        lane->queue.pop_front();
        lane->busy = true;
        // Only this thread touches the lane's stream while it is busy;
        // reset() and result() wait until every lane is idle.
        if (lane->part != piece.part) {
            // A piece of a later part means the lane's previous part is complete, so its digest is
            // stored before the stream starts over.
            if (lane->part >= 0) {
                const QByteArray digest = lane->md5.result();
                if (m_partDigests.size() <= lane->part)
                    m_partDigests.resize(int(lane->part) + 1);
                m_partDigests[int(lane->part)] = digest;
            }
            lane->md5.reset();
            lane->part = piece.part;
        }
        lock.unlock();
        lane->md5.addData(piece.data.constData() + piece.offset, piece.length);
        piece.data = QByteArray(); // release the chunk outside the lock
        lock.lock();
        m_nQueued -= piece.length;
        if (m_nQueued < 0)
            m_nQueued = 0;
        lane->busy = false;
        m_drained.notify_all();
    }
}
