// The owner lock that tells a live single-instance owner from a dead one.
#include "core/ZelConfig.h"
#include "platform/InstanceOwnerLock.h"
#include "platform/PlatformPaths.h"

#include <QFileInfo>
#include <QProcess>
#include <QtTest>

class TestPlatform : public QObject
{
    Q_OBJECT
private slots:
    void ownerLockExcludesSecondOwner();
    void ownerLockFollowsOwnerProcess();
    void ownerLockFolder();
};

void TestPlatform::ownerLockExcludesSecondOwner()
{
    InstanceOwnerLock a(QStringLiteral("key one"));
    InstanceOwnerLock b(QStringLiteral("key one"));
    InstanceOwnerLock other(QStringLiteral("key two"));
    QCOMPARE(a.filePath(), b.filePath());
    QVERIFY(a.filePath() != other.filePath());

    QCOMPARE(a.tryAcquire(), InstanceOwnerLock::Acquired);
    QCOMPARE(a.tryAcquire(), InstanceOwnerLock::Acquired); // idempotent for the owner
    QCOMPARE(b.tryAcquire(), InstanceOwnerLock::HeldByOther);
    QVERIFY(!b.isHeld());
    QCOMPARE(other.tryAcquire(), InstanceOwnerLock::Acquired);

    a.release();
    QCOMPARE(b.tryAcquire(), InstanceOwnerLock::Acquired);
}

void TestPlatform::ownerLockFollowsOwnerProcess()
{
    // Another process holds the lock file (flock, as the owner does); once that
    // process is killed, the lock is free without anyone cleaning up.
    InstanceOwnerLock probe(QStringLiteral("key of a killed owner"));
    QProcess holder;
    holder.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("exec 9>\"$0\" && flock -x 9 && echo locked && exec sleep 30"),
                                        probe.filePath()});
    if (!holder.waitForStarted(5000))
        QSKIP("no shell");
    QVERIFY(holder.waitForReadyRead(5000));
    QCOMPARE(holder.readAllStandardOutput().trimmed(), QByteArray("locked"));
    QCOMPARE(probe.tryAcquire(), InstanceOwnerLock::HeldByOther);
    holder.kill();
    QVERIFY(holder.waitForFinished(5000));
    QTRY_COMPARE_WITH_TIMEOUT(probe.tryAcquire(), InstanceOwnerLock::Acquired, 5000);
}

void TestPlatform::ownerLockFolder()
{
    const QString runtime = QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR"));
    {
        InstanceOwnerLock lock(QStringLiteral("k"));
        if (!runtime.isEmpty())
            QCOMPARE(QFileInfo(lock.filePath()).absolutePath(), QFileInfo(runtime).absoluteFilePath());
    }
    // Without a usable runtime folder the lock lives in the private data folder.
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", "/nonexistent/runtime");
    InstanceOwnerLock lock(QStringLiteral("k"));
    QCOMPARE(QFileInfo(lock.filePath()).absolutePath(), QFileInfo(PlatformPaths::dataFolder()).absoluteFilePath());
    QCOMPARE(lock.tryAcquire(), InstanceOwnerLock::Acquired);
    QCOMPARE(QFileInfo(lock.filePath()).permissions() & (QFileDevice::ReadOther | QFileDevice::WriteOther),
             QFileDevice::Permissions());
    qputenv("XDG_RUNTIME_DIR", saved);
}

QTEST_GUILESS_MAIN(TestPlatform)
#include "test_platform.moc"
