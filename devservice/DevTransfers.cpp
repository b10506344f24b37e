/*
 * Keeps uploads in memory between their requests and lets a test stall downloads half way. begin()
 * hands out a token, storePart() and deletePart() change the parts under it, joined() builds the
 * content without ending the upload, and markCompleted() closes it to further parts. Stalls are a
 * queue with one entry taken per download; a waiting thread sleeps until the release generation
 * moves on. One mutex guards the state of an object, another the registry of objects.
 */
#include "DevTransfers.h"

#include "core/ZelConfig.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QRandomGenerator>

namespace {

QMutex g_registryMutex;
QMap<const DevModel*, DevTransfers*> g_registry;

// A part made of one repeated byte is kept as size + fill byte.
DevContent contentOf(const QByteArray& data)
{
    // The scan stops at the first differing byte; shorter parts, empty ones included, skip it, so
    // data.at(0) has a byte to read.
    if (data.size() >= 4096) {
        const char first = data.at(0);
        const char* p = data.constData();
        bool uniform = true;
        for (int i = 1; i < data.size() && uniform; ++i)
            uniform = p[i] == first;
        if (uniform)
            return DevContent::filled(data.size(), first);
    }
    return DevContent::fromBytes(data);
}

} // namespace

DevTransfers& DevTransfers::of(DevModel& model)
{
    QMutexLocker l(&g_registryMutex);
    DevTransfers*& t = g_registry[&model];
    if (!t)
        t = new DevTransfers(); // lives as long as the process, like the test's service
    return *t;
}

qint64 DevTransfers::partSize()
{
    const qint64 size = ZelConfig::int64Value(QStringLiteral("transfer_slice_size"), 67108864);
    return size > 0 ? size : 67108864;
}

QString DevTransfers::begin(DevUpload upload)
{
    QMutexLocker l(&m_mutex);
    QByteArray raw(18, Qt::Uninitialized);
    for (int i = 0; i < raw.size(); ++i)
        raw[i] = char(QRandomGenerator::global()->bounded(256));
    upload.token = QString::fromLatin1(raw.toHex());
    m_uploads.insert(upload.token, upload);
    return upload.token;
}

std::optional<DevUpload> DevTransfers::upload(const QString& token) const
{
    QMutexLocker l(&m_mutex);
    const auto it = m_uploads.constFind(token);
    if (it == m_uploads.constEnd())
        return std::nullopt;
    return *it;
}

QList<DevUpload> DevTransfers::uploads() const
{
    QMutexLocker l(&m_mutex);
    return m_uploads.values();
}

bool DevTransfers::storePart(const QString& token, int part, const QByteArray& data, QString* why)
{
    QMutexLocker l(&m_mutex);
    auto it = m_uploads.find(token);
    if (it == m_uploads.end()) {
        *why = QStringLiteral("unknown upload token");
        return false;
    }
    if (it->completed) {
        *why = QStringLiteral("upload already completed");
        return false;
    }
    if (part < 1 || part > it->parts) {
        *why = QStringLiteral("part %1 outside 1..%2").arg(part).arg(it->parts);
        return false;
    }
    // Only the last part may be shorter: 150 bytes in 3 parts of 64 leave 150 - 2 * 64 = 22 for
    // part 3.
    const qint64 expected = part < it->parts ? it->partSize : it->size - qint64(it->parts - 1) * it->partSize;
    if (data.size() != expected) {
        *why = QStringLiteral("part %1 has %2 bytes, expected %3").arg(part).arg(data.size()).arg(expected);
        return false;
    }
    it->stored.insert(part, contentOf(data));
    return true;
}

bool DevTransfers::deletePart(const QString& token, int key)
{
    QMutexLocker l(&m_mutex);
    auto it = m_uploads.find(token);
    if (it == m_uploads.end() || it->completed)
        return false;
    // Keys count from 0 and parts from 1, so key 0 removes part 1. The key is recorded even when
    // no such part was stored.
    it->stored.remove(key + 1);
    it->deletedKeys.append(key);
    return true;
}

std::optional<DevContent> DevTransfers::joined(const QString& token, QString* why) const
{
    QMutexLocker l(&m_mutex);
    const auto it = m_uploads.constFind(token);
    if (it == m_uploads.constEnd()) {
        *why = QStringLiteral("unknown upload token");
        return std::nullopt;
    }
    if (it->completed) {
        *why = QStringLiteral("upload already completed");
        return std::nullopt;
    }
    if (it->size == 0)
        return DevContent::fromBytes(QByteArray());
    bool allFill = true;
    char fill = 0;
    for (int p = 1; p <= it->parts; ++p) {
        if (!it->stored.contains(p)) {
            *why = QStringLiteral("part %1 of %2 missing").arg(p).arg(it->parts);
            return std::nullopt;
        }
        const DevContent& c = it->stored[p];
        // Part 1 has nothing to compare with, hence p > 1. The loop goes on after allFill turns
        // false because later parts must still be checked for presence; storePart() has already
        // checked their lengths.
        if (!c.isFill() || (p > 1 && c.fillByte() != fill))
            allFill = false;
        fill = c.isFill() ? c.fillByte() : fill;
    }
    if (allFill)
        return DevContent::filled(it->size, fill);
    QByteArray all;
    for (int p = 1; p <= it->parts; ++p)
        all += it->stored[p].bytes();
    return DevContent::fromBytes(all);
}

void DevTransfers::markCompleted(const QString& token)
{
    QMutexLocker l(&m_mutex);
    auto it = m_uploads.find(token);
    if (it != m_uploads.end()) {
        // The entry stays, so a late request is told the upload is completed rather than unknown,
        // while its parts are dropped.
        it->completed = true;
        it->stored.clear();
    }
}

void DevTransfers::setPartHost(const QString& host)
{
    QMutexLocker l(&m_mutex);
    m_partHost = host;
}

QString DevTransfers::partHost() const
{
    QMutexLocker l(&m_mutex);
    return m_partHost;
}

void DevTransfers::stallDataAfter(qint64 afterBytes, int times, int skipRequests)
{
    QMutexLocker l(&m_mutex);
    // stallDataAfter(1000, 2, 1) queues -1, 1000, 1000: one normal download, then two stalled
    // ones. An earlier queue is replaced.
    m_stalls.clear();
    for (int i = 0; i < skipRequests; ++i)
        m_stalls.append(-1);
    for (int i = 0; i < times; ++i)
        m_stalls.append(afterBytes);
}

void DevTransfers::releaseDataStalls()
{
    QMutexLocker l(&m_mutex);
    m_stalls.clear();
    ++m_releaseGen;
    m_wake.wakeAll();
}

qint64 DevTransfers::takeDataStall(quint64* generation)
{
    QMutexLocker l(&m_mutex);
    // Read under the same lock as the queue entry, so a release between this call and
    // waitDataStall() changes the number and ends that wait at once.
    if (generation)
        *generation = m_releaseGen;
    return m_stalls.isEmpty() ? -1 : m_stalls.takeFirst();
}

bool DevTransfers::waitDataStall(quint64 gen)
{
    QMutexLocker l(&m_mutex);
    QDeadlineTimer deadline(60000);
    // wait() gives up the mutex while asleep, so a release can take it. The loop absorbs wake-ups
    // without a release, and the fixed deadline keeps them from extending the 60 seconds.
    while (gen == m_releaseGen) {
        if (!m_wake.wait(&m_mutex, deadline))
            return false;
    }
    return true;
}

void DevTransfers::clear()
{
    QMutexLocker l(&m_mutex);
    m_uploads.clear();
    m_partHost.clear();
    m_stalls.clear();
    // Also frees threads held in a stall, which would otherwise sleep until their deadline.
    ++m_releaseGen;
    m_wake.wakeAll();
}
