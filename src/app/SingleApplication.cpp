#include "app/SingleApplication.h"

#include "core/ZelSettings.h"
#include "platform/InstanceOwnerLock.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QSharedMemory>
#include <QThread>
#include <QTimer>

#include <cstring>

namespace {

Q_LOGGING_CATEGORY(lcInstance, "zel.instance")

// Usable size of the segment. A System V segment keeps exactly the size it
// was created with, so the first instance asks for one page.
constexpr int kSegmentSize = 4096;

// Copies bytes into the segment, cut at its size (the caller holds the lock).
void copyIntoSegment(QSharedMemory* shm, const QByteArray& bytes)
{
    const int n = qMin(bytes.size(), shm->size());
    if (n > 0)
        std::memcpy(shm->data(), bytes.constData(), size_t(n));
}

} // namespace

SingleApplication::SingleApplication(int& argc, char** argv, const QString& key)
    : QApplication(argc, argv)
{
    m_pSharedMemory = std::make_unique<QSharedMemory>();
    m_pOwnerLock = std::make_unique<InstanceOwnerLock>(key);
    // The segment is named by a file in the user's private folder, so that
    // neither TMPDIR nor another user's segment of the same key can interfere.
    m_pSharedMemory->setNativeKey(m_pOwnerLock->segmentKeyPath());

    const InstanceOwnerLock::Result owner = m_pOwnerLock->tryAcquire();
    if (owner == InstanceOwnerLock::HeldByOther) {
        // A live client owns the key: this start is a second one in any case.
        // The client may be creating its segment right now, so allow it a
        // moment to appear.
        m_bIsRunning = true;
        const int waitMs = ZelSettings::current(ZelKeys::InstanceAttachWaitMs);
        QElapsedTimer waited;
        waited.start();
        while (!m_pSharedMemory->attach(QSharedMemory::ReadWrite)) {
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

bool SingleApplication::createAsFirst()
{
    if (m_pOwnerLock->segmentKeyPath().isEmpty())
        return false;
    bool ok = m_pSharedMemory->create(kSegmentSize, QSharedMemory::ReadWrite);
    if (!ok && m_pSharedMemory->error() == QSharedMemory::AlreadyExists && m_pOwnerLock->isHeld()) {
        // Left over by a client that ended without detaching (killed or
        // crashed): we own the key now, so take the segment over. A failed
        // create leaves the object unable to attach, so a fresh one does it.
        m_pSharedMemory = std::make_unique<QSharedMemory>();
        m_pSharedMemory->setNativeKey(m_pOwnerLock->segmentKeyPath());
        ok = m_pSharedMemory->attach(QSharedMemory::ReadWrite);
        if (ok)
            qCInfo(lcInstance) << "took over the segment of a client that ended without releasing it";
    }
    if (!ok)
        return false;
    InstanceOwnerLock::SegmentGuard hold(*m_pOwnerLock);
    if (hold.isLocked())
        copyIntoSegment(m_pSharedMemory.get(), QByteArrayLiteral("0"));
    return true;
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
    return m_pSharedMemory && m_pSharedMemory->isAttached() ? m_pSharedMemory->size() : 0;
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
    if (hold.isLocked())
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
        if (!hold.isLocked())
            return;
        const int size = m_pSharedMemory->size();
        const char* data = static_cast<const char*>(m_pSharedMemory->constData());
        pending = size > 0 && data[0] != '0';
        if (pending) {
            const char* begin = data + 1;
            const char* nul = static_cast<const char*>(std::memchr(begin, '\0', size_t(size - 1)));
            text = QByteArray(begin, int(nul ? nul - begin : size - 1));
            // Taken and cleared under the same hold, so a message written right
            // after this poll is not wiped out unseen.
            static_cast<char*>(m_pSharedMemory->data())[0] = '0';
        }
    }
    if (!pending)
        return;
    const QString message = QString::fromUtf8(text);
    qCInfo(lcInstance) << "message from a second start:" << message;
    emit messageAvailable(message);
}
