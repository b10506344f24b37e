// The owner lock that tells a live single-instance owner from a dead one.
#include "core/ZelConfig.h"
#include "platform/InstanceOwnerLock.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

#include <unistd.h>

class TestPlatform : public QObject
{
    Q_OBJECT
private slots:
    void ownerLockExcludesSecondOwner();
    void ownerLockFollowsOwnerProcess();
    void ownerLockFolder();
    void privateFolderRefusesForeignOrOpenFolders();
};

void TestPlatform::ownerLockExcludesSecondOwner()
{
    // The lock's folder is the user's, shared by every run on the machine: keys of this run only.
    const QString one = QStringLiteral("key one ") + QUuid::createUuid().toString();
    InstanceOwnerLock a(one);
    InstanceOwnerLock b(one);
    InstanceOwnerLock other(QStringLiteral("key two ") + QUuid::createUuid().toString());
    QCOMPARE(a.filePath(), b.filePath());
    QVERIFY(a.filePath() != other.filePath());

    QCOMPARE(a.tryAcquire(), InstanceOwnerLock::Acquired);
    QCOMPARE(a.tryAcquire(), InstanceOwnerLock::Acquired); // idempotent for the owner
    QCOMPARE(b.tryAcquire(), InstanceOwnerLock::HeldByOther);
    QVERIFY(!b.isHeld());
    QCOMPARE(other.tryAcquire(), InstanceOwnerLock::Acquired);

    a.release();
    QCOMPARE(b.tryAcquire(), InstanceOwnerLock::Acquired);
    QFile::remove(a.filePath());
    QFile::remove(other.filePath());
}

void TestPlatform::ownerLockFollowsOwnerProcess()
{
    // Another process holds the lock file (flock, as the owner does); once that
    // process is killed, the lock is free without anyone cleaning up.
    InstanceOwnerLock probe(QStringLiteral("key of a killed owner ") + QUuid::createUuid().toString());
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
    QFile::remove(probe.filePath());
}

void TestPlatform::ownerLockFolder()
{
    // One folder per user, whatever the environment says: a start from run.sh
    // and one from a desktop meet there.
    const QString key = QStringLiteral("folder ") + QUuid::createUuid().toString();
    InstanceOwnerLock lock(key);
    const QString folder = QFileInfo(lock.filePath()).absolutePath();
    QCOMPARE(folder, QStringLiteral("/tmp/zelsync-%1").arg(::getuid()));
    QCOMPARE(QFileInfo(lock.segmentKeyPath()).absolutePath(), folder);
    const QByteArray saved[] = {qgetenv("XDG_RUNTIME_DIR"), qgetenv("HOME"), qgetenv("TMPDIR")};
    qputenv("XDG_RUNTIME_DIR", "/nonexistent/runtime");
    qputenv("HOME", "/nonexistent/home");
    qputenv("TMPDIR", "/nonexistent/tmp");
    InstanceOwnerLock elsewhere(key);
    qputenv("XDG_RUNTIME_DIR", saved[0]);
    qputenv("HOME", saved[1]);
    qputenv("TMPDIR", saved[2]);
    QCOMPARE(elsewhere.filePath(), lock.filePath());
    QCOMPARE(elsewhere.segmentKeyPath(), lock.segmentKeyPath());

    QCOMPARE(lock.tryAcquire(), InstanceOwnerLock::Acquired);
    QCOMPARE(elsewhere.tryAcquire(), InstanceOwnerLock::HeldByOther);
    QCOMPARE(QFileInfo(folder).permissions() & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther
                                                | QFileDevice::WriteOther),
             QFileDevice::Permissions());
    QCOMPARE(QFileInfo(lock.filePath()).permissions() & (QFileDevice::ReadOther | QFileDevice::WriteOther),
             QFileDevice::Permissions());
    lock.release();
    QFile::remove(lock.filePath());
}

void TestPlatform::privateFolderRefusesForeignOrOpenFolders()
{
    QTemporaryDir dir;
    // Missing: made, for the user only.
    const QString fresh = dir.filePath(QStringLiteral("fresh"));
    QCOMPARE(InstanceOwnerLock::privateFolder(fresh), fresh);
    QCOMPARE(QFileInfo(fresh).permissions() & (QFileDevice::WriteGroup | QFileDevice::WriteOther | QFileDevice::ReadOther),
             QFileDevice::Permissions());
    QCOMPARE(InstanceOwnerLock::privateFolder(fresh), fresh);  // found again
    // Writable by others: not used.
    const QString open = dir.filePath(QStringLiteral("open"));
    QVERIFY(QDir().mkdir(open));
    QVERIFY(QFile::setPermissions(open, QFileDevice::Permissions(0x7777)));
    QVERIFY(InstanceOwnerLock::privateFolder(open).isEmpty());
    // A link to a private folder: not used either.
    const QString link = dir.filePath(QStringLiteral("link"));
    QVERIFY(QFile::link(fresh, link));
    QVERIFY(InstanceOwnerLock::privateFolder(link).isEmpty());
    // A plain file of that name.
    const QString file = dir.filePath(QStringLiteral("file"));
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();
    QVERIFY(InstanceOwnerLock::privateFolder(file).isEmpty());
    // Another user's folder (root can make one to try).
    if (::getuid() == 0) {
        const QString foreign = dir.filePath(QStringLiteral("foreign"));
        QVERIFY(QDir().mkdir(foreign));
        QVERIFY(::chown(QFile::encodeName(foreign).constData(), 65534, 65534) == 0);
        QVERIFY(InstanceOwnerLock::privateFolder(foreign).isEmpty());
    }
}

QTEST_GUILESS_MAIN(TestPlatform)
#include "test_platform.moc"
