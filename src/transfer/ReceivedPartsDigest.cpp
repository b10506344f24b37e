/*
 * Computes a multi-part MD5 while the stream is still arriving. add() cuts the stream at part
 * boundaries and queues each piece to the lane numbered part modulo lane count; laneMain() hashes
 * it and files a part's digest once a chunk of a later part shows up; finish() closes the part
 * each lane still has open and joins the digests in part order. One mutex guards the queues and
 * counters, while a lane's busy flag lends its hasher and part number to its thread. start() must
 * come first, as add() ignores data until the threads exist.
 */
#include "transfer/ReceivedPartsDigest.h"

#include "core/Md5Stream.h"
#include "core/PartsMd5Accumulator.h"

namespace {

constexpr qint64 PartSize = PartsMd5Accumulator::PartSize;

} // namespace

ReceivedPartsDigest::ReceivedPartsDigest(int lanes)
    : m_lanes(size_t(qMax(1, lanes)))
{
    for (Lane& lane : m_lanes)
        lane.md5 = std::make_unique<Md5Stream>();
}

ReceivedPartsDigest::~ReceivedPartsDigest()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bStop = true;
        for (Lane& lane : m_lanes)
            lane.work.notify_all();
    }
    for (std::thread& t : m_threads)
        t.join();
}

// An empty queue alone is not idle: the lane's thread hashes its chunk outside the lock, and until
// busy is cleared its MD5 and part number must not be touched.
bool ReceivedPartsDigest::idleLocked() const
{
    for (const Lane& lane : m_lanes) {
        if (lane.busy || !lane.queue.empty())
            return false;
    }
    return true;
}

void ReceivedPartsDigest::waitIdleLocked(std::unique_lock<std::mutex>& lock)
{
    m_done.wait(lock, [this] { return idleLocked(); });
}

void ReceivedPartsDigest::clearLocked()
{
    // Only called with every lane idle: the lanes' streams are ours here.
    for (Lane& lane : m_lanes) {
        lane.part = -1;
        lane.md5->reset();
    }
    m_digests.clear();
    m_nBytes = 0;
    m_nPending = 0;
}

void ReceivedPartsDigest::start()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (Lane& lane : m_lanes)
        lane.queue.clear();
    // The queues are emptied before this wait, so at most the one chunk each lane holds has to be
    // finished.
    waitIdleLocked(lock);
    clearLocked();
    while (m_threads.size() < m_lanes.size()) {
        const size_t lane = m_threads.size();
        m_threads.emplace_back([this, lane] { laneMain(lane); });
    }
}

void ReceivedPartsDigest::reset()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (Lane& lane : m_lanes)
        lane.queue.clear();
    waitIdleLocked(lock);
    clearLocked();
    m_done.notify_all();
}

void ReceivedPartsDigest::add(const QByteArray& data, qint64 length)
{
    length = qMin<qint64>(length, data.size());
    if (length <= 0)
        return;
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_threads.empty())
        return; // never started
    // Bounded: the receiver waits while the lanes catch up.
    m_done.wait(lock, [this] { return m_nPending < MaxPendingBytes; });
    // The bound was tested once for the whole call, so the call may pass it by nearly its own
    // length: with 3 MiB pending, a 2 MiB buffer brings it to 5 MiB.
    qint64 from = 0;
    while (from < length) {
        // A buffer that spans the end of a part is queued in two pieces,
        // each to the lane of its own part.
        const qint64 part = m_nBytes / PartSize;
        // With 64 MiB parts and 63 MiB already added, a 2 MiB buffer gives 1 MiB to part 0 and, on
        // the next pass, 1 MiB to part 1.
        const qint64 take = qMin(length - from, (part + 1) * PartSize - m_nBytes);
        Chunk chunk;
        chunk.data = data;
        chunk.from = from;
        chunk.length = take;
        chunk.part = part;
        Lane& lane = m_lanes[size_t(part % qint64(m_lanes.size()))];
        lane.queue.push_back(std::move(chunk));
        lane.work.notify_one();
        m_nBytes += take;
        m_nPending += take;
        from += take;
    }
}

void ReceivedPartsDigest::laneMain(size_t index)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    Lane& lane = m_lanes[index];
    for (;;) {
        lane.work.wait(lock, [this, &lane] { return m_bStop || !lane.queue.empty(); });
        if (m_bStop)
            return;
        Chunk chunk = std::move(lane.queue.front());
        lane.queue.pop_front();
        lane.busy = true;
        QByteArray finished;
        // Read before the switch below overwrites lane.part, so the digest is filed under its own
        // part.
        const qint64 finishedPart = lane.part;
        lock.unlock();
        if (chunk.part != lane.part) {
            // Parts reach a lane in order: a chunk of a later part means the
            // lane's earlier part is complete.
            if (lane.part >= 0)
                finished = lane.md5->result();
            lane.md5->reset();
            lane.part = chunk.part;
        }
        lane.md5->addData(chunk.data.constData() + chunk.from, chunk.length);
        chunk.data.clear();
        lock.lock();
        if (!finished.isEmpty()) {
            if (qint64(m_digests.size()) <= finishedPart)
                m_digests.resize(size_t(finishedPart) + 1);
            m_digests[size_t(finishedPart)] = finished;
        }
        m_nPending -= chunk.length;
        lane.busy = false;
        m_done.notify_all();
    }
}

QString ReceivedPartsDigest::finish(qint64 size)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    waitIdleLocked(lock);
    // Rounds up: 150 MiB gives 3 parts, exactly 128 MiB gives 2.
    const qint64 parts = size <= 0 ? 0 : (size - 1) / PartSize + 1;
    // No later chunk comes to close a lane's last part, so it is closed here: with two lanes and
    // three parts, part 0 is already filed while 2 and 1 are still open.
    for (Lane& lane : m_lanes) {
        if (lane.part < 0)
            continue;
        if (qint64(m_digests.size()) <= lane.part)
            m_digests.resize(size_t(lane.part) + 1);
        m_digests[size_t(lane.part)] = lane.md5->result();
    }
    bool complete = size > 0 && m_nBytes == size && qint64(m_digests.size()) == parts;
    QByteArray all;
    for (qint64 p = 0; complete && p < parts; ++p) {
        if (m_digests[size_t(p)].isEmpty())
            complete = false;
        else
            all += m_digests[size_t(p)];
    }
    clearLocked();
    if (!complete)
        return QString();
    if (parts == 1)
        return QString::fromLatin1(all.toHex());
    return QString::fromLatin1(Md5Stream::hash(all).toHex()) + QLatin1Char('-') + QString::number(parts);
}
