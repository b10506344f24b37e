#pragma once
// The client's application object. Only one client runs per user on the
// machine, whatever its data folder or environment: a second start hands its
// argument to the running client through a named shared-memory segment and
// ends. Starts by different users never meet.
//
// Segment layout: a header (InstanceSegmentKey: a magic and the key file's
// random tag), then a byte '0' (nothing pending) or '1' (a message is
// pending), then the message as UTF-8 and one NUL byte. Every access happens
// under the segment's lock, and only after the header was found to be ours:
// a segment of another program that has the same System V key is never
// written. The key file, the segment's lock and the owner lock live in the
// user's private folder (InstanceOwnerLock), named after the key.

#include <QApplication>
#include <QString>

#include <memory>

class QSharedMemory;
class QTimer;
class InstanceOwnerLock;
class InstanceSegmentKey;

class SingleApplication : public QApplication
{
    Q_OBJECT
public:
    SingleApplication(int& argc, char** argv, const QString& key);
    ~SingleApplication() override;

    // True when another client held the segment at construction.
    bool isRunning() const;
    // True when the guard could not be taken at all (no folder of the user's
    // own for it): whether a client runs is unknown, so this one must not.
    bool guardUnavailable() const;

    // In a second start: leaves the message in the segment for the running
    // client. Returns isRunning() (false, nothing written, in the first instance).
    // A running client whose segment cannot be reached gets nothing; the
    // start still ends and says so in the log.
    bool sendMessage(const QString& message);

    // Usable size of the segment in bytes, after its header (0 when there is none).
    int segmentSize() const;

signals:
    void messageAvailable(QString message);

public slots:
    void checkForMessage();

private:
    bool createAsFirst();
    // Attaches a fresh segment object to what has the key now; true when it
    // is ours (its header checked under the segment's lock).
    bool attachOurs();
    // The segment is attached and its header is ours (the caller holds the lock).
    bool headerIsOurs() const;
    void resetSegment();

    std::unique_ptr<QSharedMemory> m_pSharedMemory;
    std::unique_ptr<InstanceOwnerLock> m_pOwnerLock;
    std::unique_ptr<InstanceSegmentKey> m_pSegmentKey;
    QTimer* m_pPollTimer = nullptr;
    bool m_bIsRunning = false;
    bool m_bGuardUnavailable = false;
};
