#include "app/SingleApplication.h"

#include "core/ZelSettings.h"
#include "platform/InstanceOwnerLock.h"
#include "platform/InstanceSegmentKey.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QSharedMemory>
#include <QThread>
#include <QTimer>

#include <cstring>

namespace {

Q_LOGGING_CATEGORY(lcInstance, "zel.instance")

// Usable size of the segment, after its header. A System V segment keeps
// exactly the size it was created with, so the first instance asks for one
// page and the header.
constexpr int kMessageArea = 4096;
constexpr int kHeaderSize = InstanceSegmentKey::kHeaderSize;
constexpr int kSegmentSize = kHeaderSize + kMessageArea;
// How often the first instance tries a fresh key when other programs'
// segments hold the ones it got.
constexpr int kKeyAttempts = 8;

// Copies bytes into the message area, cut at its size (the caller holds the
// lock and checked the header).
void copyIntoSegment(QSharedMemory* shm, const QByteArray& bytes)
{
    const int n = qMin(bytes.size(), shm->size() - kHeaderSize);
    if (n > 0)
        std::memcpy(static_cast<char*>(shm->data()) + kHeaderSize, bytes.constData(), size_t(n));
}

} // namespace

SingleApplication::SingleApplication(int& argc, char** argv, const QString& key)
    : QApplication(argc, argv)
{
    m_pSharedMemory = std::make_unique<QSharedMemory>();
    m_pOwnerLock = std::make_unique<InstanceOwnerLock>(key);
    // The segment is named by a file in the user's private folder, so that
    // neither TMPDIR nor another user's segment of the same key can interfere.
    m_pSegmentKey = std::make_unique<InstanceSegmentKey>(m_pOwnerLock->segmentKeyPath());

    const InstanceOwnerLock::Result owner = m_pOwnerLock->tryAcquire();
    if (owner == InstanceOwnerLock::HeldByOther) {
        // A live client owns the key: this start is a second one in any case.
        // The client may be creating its segment (or taking a fresh key) right
        // now, so allow it a moment to appear.
        m_bIsRunning = true;
        const int waitMs = ZelSettings::current(ZelKeys::InstanceAttachWaitMs);
        QElapsedTimer waited;
        waited.start();
        while (!attachOurs()) {
            if (waited.elapsed() >= waitMs)
                break;
            QThread::msleep(20);
        }
        if (!m_pSharedMemory->isAttached())
            qCWarning(lcInstance) << "a client is running, but its segment cannot be reached:"
                                  << m_pSharedMemory->errorString();
        return;
    }
    if (owner == InstanceOwnerLock::Unavailable) {
        // Without the guard nothing tells whether a client runs already, so
        // this start must not become one: two clients would sync one folder.
        m_bGuardUnavailable = true;
        qCCritical(lcInstance).noquote()
            << "the single-instance guard cannot be taken (no private runtime or data folder of this user:"
            << (m_pOwnerLock->filePath().isEmpty() ? QStringLiteral("none usable") : m_pOwnerLock->filePath())
            << "); the client does not start";
        return;
    }

    m_bIsRunning = false;
    if (!createAsFirst()) {
        qCDebug(lcInstance) << "Unable to create single instance.";
        return;
    }
    qCInfo(lcInstance) << "first client, segment of" << segmentSize() << "bytes";
    m_pPollTimer = new QTimer(this);
    connect(m_pPollTimer, &QTimer::timeout, this, &SingleApplication::checkForMessage);
    m_pPollTimer->start(ZelSettings::current(ZelKeys::InstancePollMs));
}

void SingleApplication::resetSegment()
{
    // A failed create leaves the object unable to attach, and Qt keeps the
    // System V key it derived once: each try needs a fresh object.
    m_pSharedMemory = std::make_unique<QSharedMemory>();
    m_pSharedMemory->setNativeKey(m_pSegmentKey->path());
}

bool SingleApplication::headerIsOurs() const
{
    const QByteArray header = m_pSegmentKey->header();
    return m_pSharedMemory->isAttached() && m_pSharedMemory->size() == kSegmentSize && header.size() == kHeaderSize
           && std::memcmp(m_pSharedMemory->constData(), header.constData(), size_t(kHeaderSize)) == 0;
}

bool SingleApplication::attachOurs()
{
    // Looked at first without attaching: attaching and detaching a segment
    // nobody else is attached to would remove it.
    if (m_pSegmentKey->find(kSegmentSize) != InstanceSegmentKey::Ours)
        return false;
    resetSegment();
    if (!m_pSharedMemory->attach(QSharedMemory::ReadWrite))
        return false;
    InstanceOwnerLock::SegmentGuard hold(*m_pOwnerLock);
    return hold.isLocked() && headerIsOurs();
}

bool SingleApplication::createAsFirst()
{
    if (m_pSegmentKey->path().isEmpty())
        return false;
    for (int attempt = 0; attempt < kKeyAttempts; ++attempt) {
        QByteArray header = m_pSegmentKey->header();
        const InstanceSegmentKey::Found found =
            header.isEmpty() ? InstanceSegmentKey::Foreign : m_pSegmentKey->find(kSegmentSize);
        if (found == InstanceSegmentKey::Ours) {
            // Left over by a client that ended without detaching (killed or
            // crashed): we own the key now, so take the segment over.
            if (attachOurs()) {
                InstanceOwnerLock::SegmentGuard hold(*m_pOwnerLock);
                if (hold.isLocked())
                    copyIntoSegment(m_pSharedMemory.get(), QByteArrayLiteral("0"));
                qCInfo(lcInstance) << "took over the segment of a client that ended without releasing it";
                return true;
            }
        } else if (found == InstanceSegmentKey::NoSegment) {
            resetSegment();
            if (m_pSharedMemory->create(kSegmentSize, QSharedMemory::ReadWrite)) {
                InstanceOwnerLock::SegmentGuard hold(*m_pOwnerLock);
                if (hold.isLocked()) {
                    std::memcpy(m_pSharedMemory->data(), header.constData(), size_t(kHeaderSize));
                    copyIntoSegment(m_pSharedMemory.get(), QByteArrayLiteral("0"));
                }
                return true;
            }
            if (m_pSharedMemory->error() != QSharedMemory::AlreadyExists)
                return false;
            // Made by someone else since we looked: looked at again below.
            continue;
        }
        // No tag yet, or another program's segment has the key: a fresh key.
        if (!header.isEmpty())
            qCInfo(lcInstance) << "a segment that is not ours has the key; taking a fresh one";
        resetSegment();
        if (!m_pSegmentKey->renew())
            return false;
    }
    return false;
}

SingleApplication::~SingleApplication()
{
    if (m_pPollTimer)
        m_pPollTimer->stop();
    m_pSharedMemory.reset(); // detaches; the last user removes the segment
    m_pOwnerLock.reset();    // only now may another client take over
}

bool SingleApplication::isRunning() const
{
    return m_bIsRunning;
}

bool SingleApplication::guardUnavailable() const
{
    return m_bGuardUnavailable;
}

int SingleApplication::segmentSize() const
{
    return m_pSharedMemory && m_pSharedMemory->isAttached() ? qMax(0, m_pSharedMemory->size() - kHeaderSize) : 0;
}

bool SingleApplication::sendMessage(const QString& message)
{
    if (!m_bIsRunning)
        return false;
    if (!m_pSharedMemory->isAttached()) {
        qCWarning(lcInstance) << "the running client could not be given the message";
        return true;
    }
    QByteArray bytes("1");
    bytes += message.toUtf8();
    bytes += '\0';
    InstanceOwnerLock::SegmentGuard hold(*m_pOwnerLock);
    if (!hold.isLocked() || !headerIsOurs()) {
        qCWarning(lcInstance) << "the running client's segment is no longer ours; the message was not written";
        return true;
    }
    copyIntoSegment(m_pSharedMemory.get(), bytes);
    qCInfo(lcInstance) << "a client is running; the message went to it";
    return true;
}

void SingleApplication::checkForMessage()
{
    if (!m_pSharedMemory->isAttached())
        return;
    QByteArray text;
    bool pending = false;
    {
        InstanceOwnerLock::SegmentGuard hold(*m_pOwnerLock);
        if (!hold.isLocked() || !headerIsOurs())
            return;
        const int size = m_pSharedMemory->size() - kHeaderSize;
        const char* data = static_cast<const char*>(m_pSharedMemory->constData()) + kHeaderSize;
        pending = size > 0 && data[0] != '0';
        if (pending) {
            const char* begin = data + 1;
            const char* nul = static_cast<const char*>(std::memchr(begin, '\0', size_t(size - 1)));
            text = QByteArray(begin, int(nul ? nul - begin : size - 1));
            // Taken and cleared under the same hold, so a message written right
            // after this poll is not wiped out unseen.
            static_cast<char*>(m_pSharedMemory->data())[kHeaderSize] = '0';
        }
    }
    if (!pending)
        return;
    const QString message = QString::fromUtf8(text);
    qCInfo(lcInstance) << "message from a second start:" << message;
    emit messageAvailable(message);
}
