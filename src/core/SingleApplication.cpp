#include "SingleApplication.h"

#include "core/ZelConfig.h"
#include "platform/InstanceOwnerLock.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QSharedMemory>
#include <QThread>
#include <QTimer>

#include <cstring>

namespace {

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
    m_pSharedMemory = new QSharedMemory();
    m_pSharedMemory->setKey(key);
    m_pOwnerLock = new InstanceOwnerLock(key);

    const InstanceOwnerLock::Result owner = m_pOwnerLock->tryAcquire();
    if (owner == InstanceOwnerLock::HeldByOther) {
        // A live client owns the key. It may be creating its segment right
        // now, so allow it a moment before giving up on it.
        const int waitMs = ZelConfig::intValue(QStringLiteral("instance_attach_wait_ms"), 1000);
        QElapsedTimer waited;
        waited.start();
        while (!m_pSharedMemory->attach(QSharedMemory::ReadWrite)) {
            if (waited.elapsed() >= waitMs)
                break;
            QThread::msleep(20);
        }
        if (m_pSharedMemory->isAttached()) {
            m_bIsRunning = true;
            return;
        }
    } else if (owner == InstanceOwnerLock::Unavailable) {
        // No way to tell a live owner from a dead one: an existing segment
        // means a running client.
        if (m_pSharedMemory->attach(QSharedMemory::ReadWrite)) {
            m_bIsRunning = true;
            return;
        }
    }

    m_bIsRunning = false;
    if (!createAsFirst()) {
        qDebug() << "Unable to create single instance.";
        return;
    }
    m_pPollTimer = new QTimer(this);
    connect(m_pPollTimer, &QTimer::timeout, this, &SingleApplication::checkForMessage);
    m_pPollTimer->start(ZelConfig::intValue(QStringLiteral("instance_poll_ms"), 300));
}

bool SingleApplication::createAsFirst()
{
    bool ok = m_pSharedMemory->create(kSegmentSize, QSharedMemory::ReadWrite);
    if (!ok && m_pSharedMemory->error() == QSharedMemory::AlreadyExists && m_pOwnerLock->isHeld()) {
        // Left over by a client that ended without detaching (killed or
        // crashed): we own the key now, so take the segment over.
        ok = m_pSharedMemory->attach(QSharedMemory::ReadWrite);
    }
    if (!ok)
        return false;
    if (m_pSharedMemory->lock()) {
        copyIntoSegment(m_pSharedMemory, QByteArrayLiteral("0"));
        m_pSharedMemory->unlock();
    }
    return true;
}

SingleApplication::~SingleApplication()
{
    if (m_pPollTimer)
        m_pPollTimer->stop();
    delete m_pSharedMemory; // detaches; the last user removes the segment
    m_pSharedMemory = nullptr;
    delete m_pOwnerLock;    // only now may another client take over
    m_pOwnerLock = nullptr;
}

bool SingleApplication::isRunning() const
{
    return m_bIsRunning;
}

int SingleApplication::segmentSize() const
{
    return m_pSharedMemory && m_pSharedMemory->isAttached() ? m_pSharedMemory->size() : 0;
}

bool SingleApplication::sendMessage(const QString& message)
{
    if (!m_bIsRunning)
        return false;
    QByteArray bytes("1");
    bytes += message.toUtf8();
    bytes += '\0';
    if (m_pSharedMemory->lock()) {
        copyIntoSegment(m_pSharedMemory, bytes);
        m_pSharedMemory->unlock();
    }
    return true;
}

void SingleApplication::checkForMessage()
{
    if (!m_pSharedMemory->isAttached() || !m_pSharedMemory->lock())
        return;
    const int size = m_pSharedMemory->size();
    const char* data = static_cast<const char*>(m_pSharedMemory->constData());
    const bool pending = size > 0 && data[0] != '0';
    QByteArray text;
    if (pending) {
        const char* begin = data + 1;
        const char* nul = static_cast<const char*>(std::memchr(begin, '\0', size_t(size - 1)));
        text = QByteArray(begin, int(nul ? nul - begin : size - 1));
        // Taken and cleared under the same hold, so a message written right
        // after this poll is not wiped out unseen.
        static_cast<char*>(m_pSharedMemory->data())[0] = '0';
    }
    m_pSharedMemory->unlock();
    if (pending)
        emit messageAvailable(QString::fromUtf8(text));
}
