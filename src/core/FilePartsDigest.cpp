/*
 * Hashes a file part by part on worker threads and joins the part digests into one text. A caller
 * starts on a path or descriptor, may announce progress with setAvailable or setComplete, and ends
 * with finish, which works off remaining parts beside the workers. A counter under one mutex hands
 * out parts in ascending order; reading and hashing run outside it. A generation number, raised on
 * reset, finish and destruction, marks jobs of an earlier file as stale, and the busy count tells
 * when the descriptor is no longer in use.
 */
#include "core/FilePartsDigest.h"

#include <QFile>
#include <QThread>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "core/Md5Stream.h"
#include "core/PartsMd5Accumulator.h"

namespace {

constexpr qint64 PartSize = PartsMd5Accumulator::PartSize;
// One read: large enough for few system calls, small enough to be hashed
// while it is still in the core's cache.
constexpr qint64 ReadBlock = 2LL * 1024 * 1024;

qint64 partsOf(qint64 size)
{
    // Rounds up without adding to size first, which could overflow: 128 MiB gives 2 parts, 130 MiB
    // gives 3.
    return size <= 0 ? 0 : (size - 1) / PartSize + 1;
}

} // namespace

int FilePartsDigest::defaultThreads()
{
    return qMax(1, QThread::idealThreadCount());
}

FilePartsDigest::FilePartsDigest(int maxThreads)
    : m_nMaxThreads(maxThreads > 0 ? maxThreads : defaultThreads())
{
}

FilePartsDigest::~FilePartsDigest()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bStop = true;
        // Jobs in progress see the new number at their next block and stop, so the joins need not
        // wait for whole parts.
        ++m_nGeneration;
    }
    m_work.notify_all();
    // The mutex must be free here, since a worker needs it to end its job and to see m_bStop.
    for (std::thread& t : m_threads)
        t.join();
    std::lock_guard<std::mutex> lock(m_mutex);
    closeLocked();
}

void FilePartsDigest::closeLocked()
{
    if (m_bOwnsFd && m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_bOwnsFd = false;
}

void FilePartsDigest::reset()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    ++m_nGeneration;
    // Parts being read notice the new generation at their next block.
    m_done.wait(lock, [this] { return m_nBusy == 0; });
    // Closing only after the wait keeps a worker from reading a closed or reused descriptor
    // number.
    closeLocked();
    m_nReadyParts = 0;
    m_nNextPart = 0;
    m_nSize = -1;
    m_bFailed = false;
    m_digests.clear();
}

bool FilePartsDigest::start(const QString& path)
{
    reset();
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    std::lock_guard<std::mutex> lock(m_mutex);
    // A failed open stores -1, which keeps takeJobLocked from handing out parts and makes finish
    // fail.
    m_fd = fd;
    m_bOwnsFd = fd >= 0;
    return fd >= 0;
}

void FilePartsDigest::startOnHandle(int fd)
{
    reset();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_fd = fd;
    m_bOwnsFd = false;
}

qint64 FilePartsDigest::partLengthLocked(qint64 part) const
{
    // Only the last part can be short, and only once the size is known: for 130 MiB, part 2 has 2
    // MiB.
    if (m_nSize >= 0 && part == partsOf(m_nSize) - 1)
        return m_nSize - part * PartSize;
    return PartSize;
}

bool FilePartsDigest::takeJobLocked(Job& job)
{
    if (m_bStop || m_fd < 0 || m_nNextPart >= m_nReadyParts)
        return false;
    job.fd = m_fd;
    job.part = m_nNextPart++;
    job.length = partLengthLocked(job.part);
    job.generation = m_nGeneration;
    ++m_nBusy;
    return true;
}

void FilePartsDigest::wakeWorkersLocked()
{
    const qint64 pending = m_nReadyParts - m_nNextPart;
    if (pending <= 0 || m_fd < 0)
        return;
    // Busy threads are not counted: 3 pending parts with 1 idle thread start 2 new threads, if the
    // limit allows.
    qint64 wanted = pending - m_nIdle;
    while (wanted > 0 && int(m_threads.size()) < m_nMaxThreads) {
        m_threads.emplace_back([this] { threadMain(); });
        --wanted;
    }
    m_work.notify_all();
}

void FilePartsDigest::setAvailable(qint64 bytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Rounds down, so a part still growing is not queued: 130 MiB written makes 2 parts ready.
    const qint64 parts = bytes / PartSize;
    if (parts <= m_nReadyParts)
        return;
    m_nReadyParts = parts;
    wakeWorkersLocked();
}

void FilePartsDigest::setComplete(qint64 size)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_nSize >= 0 || m_nNextPart > 0)
        return; // lengths already handed out stay as they are
    m_nSize = qMax<qint64>(size, 0);
    m_nReadyParts = partsOf(m_nSize);
    wakeWorkersLocked();
}

void FilePartsDigest::runJob(const Job& job, std::vector<char>& buffer)
{
    Md5Stream md5;
    qint64 offset = job.part * PartSize;
    qint64 left = job.length;
    bool ok = true;
    bool abandoned = false;
    while (left > 0) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            abandoned = job.generation != m_nGeneration;
        }
        if (abandoned)
            break;
        // pread takes its own offset, so threads share one descriptor without moving a common file
        // position.
        const ssize_t n = ::pread(job.fd, buffer.data(), size_t(qMin<qint64>(left, qint64(buffer.size()))), offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // Zero bytes before the part is complete means that the file is shorter than
            // announced.
            ok = false;
            break;
        }
        md5.addData(buffer.data(), n);
        offset += n;
        left -= n;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    // Counted down for abandoned jobs too, as reset and finish wait for zero.
    --m_nBusy;
    if (!abandoned && job.generation == m_nGeneration) {
        if (!ok) {
            m_bFailed = true;
        } else {
            // Parts can end out of order, so the list may grow past slots that are still empty;
            // finish checks for those.
            if (qint64(m_digests.size()) <= job.part)
                m_digests.resize(size_t(job.part) + 1);
            m_digests[size_t(job.part)] = md5.result();
        }
    }
    m_done.notify_all();
}

void FilePartsDigest::threadMain()
{
    std::vector<char> buffer(static_cast<size_t>(ReadBlock));
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        Job job;
        while (!m_bStop && !takeJobLocked(job)) {
            ++m_nIdle;
            m_work.wait(lock);
            --m_nIdle;
        }
        if (m_bStop)
            return;
        // runJob locks the same non-recursive mutex itself.
        lock.unlock();
        runJob(job, buffer);
        lock.lock();
    }
}

QString FilePartsDigest::finish(qint64 size)
{
    const qint64 parts = partsOf(size);
    std::unique_lock<std::mutex> lock(m_mutex);
    // Parts announced as whole that the final size cuts short: the file
    // shrank while it was being hashed.
    if (m_nReadyParts * PartSize > qMax<qint64>(size, 0) && m_nSize != qMax<qint64>(size, 0))
        m_bFailed = true;
    if (m_nSize >= 0 && m_nSize != qMax<qint64>(size, 0))
        m_bFailed = true;
    m_nSize = qMax<qint64>(size, 0);
    m_nReadyParts = qMax(m_nReadyParts, parts);
    if (m_fd < 0)
        m_bFailed = true;
    // The calling thread hashes too, so one part more than the pool's
    // threads are waiting for is never worth a new thread.
    if (m_nReadyParts - m_nNextPart > 1)
        wakeWorkersLocked();
    std::vector<char> buffer;
    Job job;
    while (!m_bFailed && takeJobLocked(job)) {
        lock.unlock();
        if (buffer.empty())
            buffer.resize(static_cast<size_t>(qMin(ReadBlock, qMax<qint64>(job.length, 1))));
        runJob(job, buffer);
        lock.lock();
    }
    // Waits even after a failure, as workers may still be reading from the descriptor closed
    // below.
    m_done.wait(lock, [this] { return m_nBusy == 0; });

    QByteArray all;
    bool complete = !m_bFailed && qint64(m_digests.size()) >= parts;
    for (qint64 p = 0; complete && p < parts; ++p) {
        if (m_digests[size_t(p)].isEmpty())
            complete = false;
        else
            all += m_digests[size_t(p)];
    }
    // Done with this file: later calls need a new start.
    ++m_nGeneration;
    closeLocked();
    m_nReadyParts = 0;
    m_nNextPart = 0;
    m_digests.clear();
    if (!complete)
        return QString();
    if (parts == 1)
        return QString::fromLatin1(all.toHex());
    // For 130 MiB, the three 16-byte digests are joined to 48 bytes and hashed again, and the text
    // ends in "-3".
    return QString::fromLatin1(Md5Stream::hash(all).toHex()) + QLatin1Char('-') + QString::number(parts);
}
