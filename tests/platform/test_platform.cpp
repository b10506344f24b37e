// The owner lock that tells a live single-instance owner from a dead one.
#include "core/ZelConfig.h"
#include "platform/DesktopOpener.h"
#include "platform/FileStamp.h"
#include "platform/FileSystemKind.h"
#include "platform/FreedMemory.h"
#include "platform/InstanceOwnerLock.h"
#include "platform/LowDelaySockets.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// Everything the process writes on its error output and every log message,
// while it lives.
class OutputCapture
{
public:
    // Only one capture may live at a time: the text is shared by the whole class, the file name
    // depends on the process number alone, and descriptor 2 belongs to the process.
    OutputCapture()
    {
        s_text().clear();
        m_file = QDir::temp().filePath(QStringLiteral("zel-stderr-%1.txt").arg(QCoreApplication::applicationPid()));
        ::fflush(stderr);
        // Keeps a second descriptor on the real error output, so stop() can put it back. The flush
        // before it sends text buffered earlier to the real output and not into the capture.
        m_saved = ::dup(2);
        const int fd = ::open(QFile::encodeName(m_file).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
        // Qt's messages go to the handler, which only stores them, so they do not reach descriptor
        // 2 and are not captured twice.
        m_previous = qInstallMessageHandler(&OutputCapture::handler);
    }
    ~OutputCapture() { stop(); }
    QString stop()
    {
        // The saved descriptor doubles as the "still capturing" mark. A second call, such as the
        // destructor's after an explicit stop(), skips the restoring and just returns the text
        // again.
        if (m_saved >= 0) {
            qInstallMessageHandler(m_previous);
            ::fflush(stderr);
            ::dup2(m_saved, 2);
            ::close(m_saved);
            m_saved = -1;
            QFile f(m_file);
            // What was written to descriptor 2, also by child processes that inherited it, is
            // added after all log messages. The result is therefore not in the order of writing.
            if (f.open(QIODevice::ReadOnly))
                s_text() += QString::fromUtf8(f.readAll());
            QFile::remove(m_file);
        }
        return s_text();
    }

private:
    // Static because a Qt message handler is a plain function pointer and gets no object to store
    // into.
    static QString& s_text()
    {
        static QString text;
        return text;
    }
    static void handler(QtMsgType, const QMessageLogContext&, const QString& message)
    {
        s_text() += message + QLatin1Char('\n');
    }
    QString m_file;
    int m_saved = -1;
    QtMessageHandler m_previous = nullptr;
};

// Gives an empty string while the file is missing, so a caller can poll it until another process
// has written the file.
QString readText(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

} // namespace

// The sockets of this process connected to 127.0.0.1:port, found through
// their descriptors (Qt's network manager keeps its own out of reach).
QList<int> socketsConnectedTo(quint16 port)
{
    QList<int> found;
    // The entries are links. Those of sockets point to names like "socket:[123]" that exist in no
    // folder, and QDir lists such dangling links only with the System flag.
    const QStringList fds = QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System);
    for (const QString& name : fds) {
        bool ok = false;
        const int fd = name.toInt(&ok);
        if (!ok)
            continue;
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        // getpeername fails for descriptors that are no connected socket, the listening one
        // included. The server's accepted ends are left out too, since their peer port is the
        // client's own port and not the one asked for.
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 && peer.sin_family == AF_INET
            && ntohs(peer.sin_port) == port)
            found << fd;
    }
    return found;
}

class TestPlatform : public QObject
{
    Q_OBJECT
private slots:
    void ownerLockExcludesSecondOwner();
    void ownerLockFollowsOwnerProcess();
    void ownerLockFolder_data();
    void ownerLockFolder();
    void privateFolderRefusesForeignOrOpenFolders();
    void webAddressOpenedWithoutLeakingItsQuery();
    void changeHintsByFileSystem_data();
    void changeHintsByFileSystem();
    void lowDelayOnOutgoingTcpOnlyWhenEnabled();
    void freedMemoryGoesBackToTheSystem();
    void fileStampAgreesWithFileInfo_data();
    void fileStampAgreesWithFileInfo();
};

void TestPlatform::ownerLockExcludesSecondOwner()
{
    // The lock's folder is the user's, shared by every run on the machine: keys of this run only.
    const QString one = QStringLiteral("key one ") + QUuid::createUuid().toString();
    InstanceOwnerLock a(one);
    // Two lock objects with one key in the same process must exclude each other just as two
    // processes do, which lets this test do without a second process.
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
    // Removes the file shared by a and b while b still holds it. On Unix an open file can be
    // unlinked, and the lock goes with b's descriptor.
    QFile::remove(a.filePath());
    QFile::remove(other.filePath());
}

void TestPlatform::ownerLockFollowsOwnerProcess()
{
    // Another process holds the lock file (flock, as the owner does); once that
    // process is killed, the lock is free without anyone cleaning up.
    InstanceOwnerLock probe(QStringLiteral("key of a killed owner ") + QUuid::createUuid().toString());
    QProcess holder;
    // With "sh -c" the first argument after the command becomes $0, so the path needs no quoting
    // inside the script. The last exec turns the shell itself into sleep; a separate sleep child
    // would inherit descriptor 9 and keep the lock after the shell was killed.
    holder.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("exec 9>\"$0\" && flock -x 9 && echo locked && exec sleep 30"),
                                        probe.filePath()});
    if (!holder.waitForStarted(5000))
        QSKIP("no shell");
    // The word "locked" is printed only after flock succeeded. Trying the lock before that could
    // win it and make the test fail by chance.
    QVERIFY(holder.waitForReadyRead(5000));
    QCOMPARE(holder.readAllStandardOutput().trimmed(), QByteArray("locked"));
    QCOMPARE(probe.tryAcquire(), InstanceOwnerLock::HeldByOther);
    holder.kill();
    QVERIFY(holder.waitForFinished(5000));
    QTRY_COMPARE_WITH_TIMEOUT(probe.tryAcquire(), InstanceOwnerLock::Acquired, 5000);
    QFile::remove(probe.filePath());
}

// Sets environment variables for the life of the object.
class ScopedEnv
{
public:
    // A null string unsets the variable, while an empty but non-null one sets it to nothing. The
    // old state is noted before each change.
    ScopedEnv(std::initializer_list<std::pair<const char*, QString>> values)
    {
        for (const auto& v : values) {
            m_saved.append({v.first, qgetenv(v.first), qEnvironmentVariableIsSet(v.first)});
            if (v.second.isNull())
                qunsetenv(v.first);
            else
                qputenv(v.first, QFile::encodeName(v.second));
        }
    }
    ~ScopedEnv()
    {
        // Restores in the order of the list, so each name may be given only once. With a name
        // given twice, the second entry would have saved the first new value and would put that
        // back last.
        for (const Saved& s : m_saved) {
            if (s.set)
                qputenv(s.name, s.value);
            else
                qunsetenv(s.name);
        }
    }

private:
    struct Saved
    {
        // Only the pointer is kept, so the name must outlive the object, as a string literal does.
        const char* name;
        QByteArray value;
        // Tells a variable that was unset from one that was set to an empty value.
        bool set;
    };
    QList<Saved> m_saved;
};

void TestPlatform::ownerLockFolder_data()
{
    // How the runtime folder and the data folder are prepared, and where the
    // lock must end up ("" : nowhere, no guard).
    QTest::addColumn<QString>("runtime");
    QTest::addColumn<QString>("data");
    QTest::addColumn<QString>("expected");
    QTest::newRow("private runtime folder") << "private" << "private" << "runtime";
    QTest::newRow("no runtime folder set: the data folder") << "unset" << "private" << "data";
    QTest::newRow("runtime folder others may enter") << "open" << "private" << "data";
    QTest::newRow("runtime folder missing") << "missing" << "private" << "data";
    QTest::newRow("relative runtime folder") << "relative" << "private" << "data";
    QTest::newRow("instance folder squatted, writable by all") << "unset" << "squatted" << "";
    QTest::newRow("program folder a link elsewhere") << "open" << "linked" << "";
    // Giving a folder to another user takes root's rights, so these rows exist only when the test
    // runs as root.
    if (::getuid() == 0) {
        QTest::newRow("runtime folder of another user") << "foreign" << "private" << "data";
        QTest::newRow("both of another user") << "foreign" << "foreign" << "";
    }
}

void TestPlatform::ownerLockFolder()
{
    QFETCH(QString, runtime);
    QFETCH(QString, data);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString runtimeDir = dir.filePath(QStringLiteral("runtime"));
    const QString dataDir = dir.filePath(QStringLiteral("data"));
    const QString instanceDir = dataDir + QStringLiteral("/ZelSync/instance");
    const auto owner = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    QString runtimeValue = runtimeDir;
    // The null value makes ScopedEnv unset the variable. For "missing" the value stays the full
    // path, but the folder is not made.
    if (runtime == QLatin1String("unset"))
        runtimeValue = QString();
    else if (runtime == QLatin1String("relative"))
        runtimeValue = QStringLiteral("runtime");
    else if (runtime != QLatin1String("missing")) {
        QVERIFY(QDir().mkpath(runtimeDir));
        // Qt's permission flags have one hex digit each for owner, user, group and others. 0x7755
        // thus gives the owner everything and lets group and others read and enter, like mode
        // 0755.
        QVERIFY(QFile::setPermissions(runtimeDir, runtime == QLatin1String("open") ? QFileDevice::Permissions(0x7755)
                                                                                   : owner));
        if (runtime == QLatin1String("foreign"))
            QVERIFY(::chown(QFile::encodeName(runtimeDir).constData(), 65534, 65534) == 0);
    }
    if (data == QLatin1String("squatted") || data == QLatin1String("foreign")) {
        QVERIFY(QDir().mkpath(instanceDir));
        // Set separately after mkpath, because the process's umask would otherwise take the write
        // rights of others away.
        QVERIFY(QFile::setPermissions(instanceDir, QFileDevice::Permissions(0x7777)));
        if (data == QLatin1String("foreign"))
            QVERIFY(::chown(QFile::encodeName(instanceDir).constData(), 65534, 65534) == 0);
    } else if (data == QLatin1String("linked")) {
        const QString elsewhere = dir.filePath(QStringLiteral("elsewhere"));
        // The link's target is made as a real folder, so a refusal comes from the link itself and
        // not from a target that does not exist.
        QVERIFY(QDir().mkpath(elsewhere) && QDir().mkpath(dataDir));
        QVERIFY(QFile::link(elsewhere, dataDir + QStringLiteral("/ZelSync")));
    }

    // HOME and TMPDIR play no part; the data folder is $XDG_DATA_HOME.
    const ScopedEnv env{{"XDG_RUNTIME_DIR", runtimeValue},
                        {"XDG_DATA_HOME", dataDir},
                        {"HOME", dir.filePath(QStringLiteral("home"))},
                        {"TMPDIR", QStringLiteral("/nonexistent/tmp")}};
    const QString key = QStringLiteral("folder ") + QUuid::createUuid().toString();
    // Both locks are made after the environment is set and, being declared later, are destroyed
    // before env restores it.
    InstanceOwnerLock lock(key);
    InstanceOwnerLock again(key);
    // With no acceptable folder there are no paths at all, and tryAcquire() answers Unavailable.
    // That differs from HeldByOther, which would mean that another owner is running.
    if (expected.isEmpty()) {
        QCOMPARE(lock.filePath(), QString());
        QCOMPARE(lock.segmentKeyPath(), QString());
        QCOMPARE(lock.tryAcquire(), InstanceOwnerLock::Unavailable);
        QVERIFY(!lock.isHeld());
        return;
    }
    // Under the runtime folder the lock gets a subfolder "zelsync" of its own; under the data
    // folder it is the program's instance folder.
    const QString folder = expected == QLatin1String("runtime") ? runtimeDir + QStringLiteral("/zelsync") : instanceDir;
    QCOMPARE(QFileInfo(lock.filePath()).absolutePath(), folder);
    QCOMPARE(QFileInfo(lock.segmentKeyPath()).absolutePath(), folder);
    QCOMPARE(again.filePath(), lock.filePath());
    QCOMPARE(lock.tryAcquire(), InstanceOwnerLock::Acquired);
    QCOMPARE(again.tryAcquire(), InstanceOwnerLock::HeldByOther);
    const auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther | QFileDevice::WriteOther;
    // The folder may give group and others neither reading nor writing. For the lock file, the
    // next check looks only at the rights of others.
    QCOMPARE(QFileInfo(folder).permissions() & others, QFileDevice::Permissions());
    QCOMPARE(QFileInfo(lock.filePath()).permissions() & (QFileDevice::ReadOther | QFileDevice::WriteOther),
             QFileDevice::Permissions());
    lock.release();
}

void TestPlatform::privateFolderRefusesForeignOrOpenFolders()
{
    QTemporaryDir dir;
    // Missing: made, for the user only.
    const QString fresh = dir.filePath(QStringLiteral("fresh"));
    // privateFolder() answers with the path itself when the folder is usable and with an empty
    // string when it is refused.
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
    // The link leads to the folder that was accepted above, so only being a link can be the reason
    // for its refusal.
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

void TestPlatform::webAddressOpenedWithoutLeakingItsQuery()
{
    // A stand-in desktop opener: it records its argument and, like a real
    // one that finds no browser, complains about it on both outputs.
    QTemporaryDir bin;
    // Later serves as a PATH in which no opener can be found.
    QTemporaryDir empty;
    QVERIFY(bin.isValid() && empty.isValid());
    const QString args = bin.filePath(QStringLiteral("args.txt"));
    {
        QFile script(bin.filePath(QStringLiteral("xdg-open")));
        QVERIFY(script.open(QIODevice::WriteOnly));
        // Here arg() fills only '%1', the path of args.txt; "%s" and "$1" are left to the shell.
        // The address is recorded last, so once it can be read there, both complaints have already
        // been written.
        script.write(QStringLiteral("#!/bin/sh\necho \"opening $1\"\n"
                                    "echo \"xdg-open: no method available for opening '$1'\" >&2\n"
                                    "printf '%s' \"$1\" > '%1'\n").arg(args).toUtf8());
        script.close();
        QVERIFY(script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    }
    const QByteArray path = qgetenv("PATH");
    const QByteArray browser = qgetenv("BROWSER");
    // Keeps the browser setting of whoever runs the test from having a say in how the address is
    // opened.
    qunsetenv("BROWSER");
    const QUrl url(QStringLiteral("http://127.0.0.1:18630/identity/other_login?client_id=c1&key=S3CRETKEY%2B&swoole_name=s"));

    qputenv("PATH", bin.path().toLocal8Bit());
    QString seen;
    {
        OutputCapture capture;
        QVERIFY(DesktopOpener::openUrl(url));
        // The opener is a separate process, so its file is polled. Comparing the fully encoded
        // form also proves that "%2B" arrived as it was and not as a plus sign.
        QTRY_COMPARE(readText(args), url.toString(QUrl::FullyEncoded)); // the whole address reached the opener
        // Leaves a moment for late output before the capture ends.
        QTest::qWait(50);
        seen = capture.stop();
    }
    QVERIFY2(!seen.contains(QLatin1String("S3CRETKEY")), qPrintable(seen));

    // Nothing to open it with: refused, logged without the query.
    qputenv("PATH", empty.path().toLocal8Bit());
    {
        OutputCapture capture;
        QVERIFY(!DesktopOpener::openUrl(url));
        seen = capture.stop();
    }
    // Put back before the last two checks, because a failing QVERIFY2 leaves the function at once.
    qputenv("PATH", path);
    if (!browser.isNull())
        qputenv("BROWSER", browser);
    QVERIFY2(seen.contains(QLatin1String("http://127.0.0.1:18630/identity/other_login")), qPrintable(seen));
    QVERIFY2(!seen.contains(QLatin1String("S3CRETKEY")) && !seen.contains(QLatin1String("key=")), qPrintable(seen));
}

void TestPlatform::changeHintsByFileSystem_data()
{
    QTest::addColumn<quint64>("type");
    QTest::addColumn<QString>("extra"); // the setting of further types
    QTest::addColumn<bool>("reliable");
    QTest::newRow("ext4") << quint64(0xEF53) << QString() << true;
    QTest::newRow("tmpfs") << quint64(0x01021994) << QString() << true;
    QTest::newRow("btrfs") << quint64(0x9123683E) << QString() << true;
    QTest::newRow("NFS") << quint64(0x6969) << QString() << false;
    QTest::newRow("CIFS") << quint64(0xFF534D42) << QString() << false;
    QTest::newRow("SMB2") << quint64(0xFE534D42) << QString() << false;
    QTest::newRow("FUSE") << quint64(0x65735546) << QString() << false;
    QTest::newRow("9P") << quint64(0x01021997) << QString() << false;
    // The setting is a list of hexadecimal types, with or without "0x". Here "ef53" matches 0xEF53
    // and turns a type that is otherwise reliable into an unreliable one.
    QTest::newRow("ext4 named in the setting") << quint64(0xEF53) << QStringLiteral("1234, ef53") << false;
    // Neither 0x1234 nor the unreadable "zz" matches 0xEF53, so the type keeps its usual answer.
    QTest::newRow("other type in the setting") << quint64(0xEF53) << QStringLiteral("0x1234 zz") << true;
}

void TestPlatform::changeHintsByFileSystem()
{
    QFETCH(quint64, type);
    QFETCH(QString, extra);
    QFETCH(bool, reliable);
    QCOMPARE(FileSystemKind::changeHintsReliableForType(type, extra), reliable);
    // A folder's own type is read; a path that does not exist has none.
    quint64 own = 0;
    QVERIFY(FileSystemKind::typeOf(QDir::tempPath(), &own));
    // The file system of the temporary folder differs between machines, so no fixed answer is
    // expected, only the one that its own type gives.
    QCOMPARE(FileSystemKind::changeHintsReliable(QDir::tempPath(), extra),
             FileSystemKind::changeHintsReliableForType(own, extra));
    // A path whose type cannot be read counts as unreliable.
    QVERIFY(!FileSystemKind::changeHintsReliable(QDir::tempPath() + QStringLiteral("/zel-no-such-folder"), extra));
}

void TestPlatform::lowDelayOnOutgoingTcpOnlyWhenEnabled()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    connect(&server, &QTcpServer::newConnection, this, [&] {
        while (QTcpSocket* peer = server.nextPendingConnection()) {
            // A minimal HTTP answer once the request's body is in.
            connect(peer, &QTcpSocket::readyRead, peer, [peer] {
                // The request may arrive in several pieces. They are gathered in a property of the
                // socket until the blank line and the whole body are there.
                QByteArray in = peer->property("in").toByteArray() + peer->readAll();
                peer->setProperty("in", in);
                if (in.endsWith("\r\n\r\nbody"))
                    peer->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
            });
        }
    });

    // Off by default: a plain connection keeps the system's behaviour.
    LowDelaySockets::disable();
    QTcpSocket plain;
    plain.connectToHost(QHostAddress::LocalHost, server.serverPort());
    // Needs no event loop on the server's side: the system completes the connection for a
    // listening socket before the server accepts it.
    QVERIFY(plain.waitForConnected(5000));
    QVERIFY(!LowDelaySockets::hasNoDelay(int(plain.socketDescriptor())));

    LowDelaySockets::enable();
    QTcpSocket quick;
    quick.connectToHost(QHostAddress::LocalHost, server.serverPort());
    QVERIFY(quick.waitForConnected(5000));
    QVERIFY(LowDelaySockets::hasNoDelay(int(quick.socketDescriptor())));

    // The network manager's own connection gets it too, and a POST through it works.
    plain.abort();
    quick.abort();
    {
        QNetworkAccessManager manager;
        QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/x").arg(server.serverPort())));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("text/plain"));
        QNetworkReply* reply = manager.post(request, QByteArray("body"));
        // Waiting here runs the event loop, which the manager and the server both need, as they
        // share this thread.
        QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 10000);
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QCOMPARE(reply->readAll(), QByteArray("ok"));
        // The answer does not ask to close the connection, so the manager keeps it open after the
        // reply and its descriptor can still be found.
        const QList<int> fds = socketsConnectedTo(server.serverPort());
        // Without this check, an empty list would let the loop below pass without testing
        // anything.
        QVERIFY(!fds.isEmpty());
        for (int fd : fds)
            QVERIFY2(LowDelaySockets::hasNoDelay(fd), qPrintable(QString::number(fd)));
        reply->deleteLater();
    }

    // A refused connection still fails as the system reports it.
    const quint16 closedPort = server.serverPort();
    server.close();
    QTcpSocket refused;
    refused.connectToHost(QHostAddress::LocalHost, closedPort);
    QVERIFY(!refused.waitForConnected(5000));
    QCOMPARE(refused.error(), QAbstractSocket::ConnectionRefusedError);
    // The switch acts on the whole process, so it is turned off again for the tests that follow.
    LowDelaySockets::disable();
}

namespace {

long residentAnonKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("RssAnon:"))
            return line.mid(8).trimmed().split(' ').value(0).toLong();
    return -1;
}

} // namespace

void TestPlatform::freedMemoryGoesBackToTheSystem()
{
#ifndef __GLIBC__
    QSKIP("only the C library of the build machine keeps freed pages");
#else
    // A worker thread fills its own part of the allocator with small blocks
    // and frees all but the last, which keeps the allocator from shrinking
    // on its own: the freed pages stay resident until they are given back.
    if (residentAnonKiB() < 0)
        QSKIP("no /proc/self/status");
    std::vector<void*> kept;
    long filled = 0;
    std::thread worker([&] {
        std::vector<void*> blocks;
        // Reserved up front so that the list does not grow, and move its own memory, between the
        // small blocks.
        blocks.reserve(300000);
        for (int i = 0; i < 300000; ++i) {
            void* p = std::malloc(200);
            // Writing to the block makes its pages resident; memory that is only allocated would
            // not show in the figure.
            std::memset(p, 1, 200);
            blocks.push_back(p);
        }
        kept.push_back(blocks.back());
        blocks.pop_back();
        for (void* p : blocks)
            std::free(p);
        // Read after the blocks were freed, so it counts the pages the allocator still holds. The
        // test measures what giveBack() returns, not what free() did.
        filled = residentAnonKiB();
    });
    worker.join();
    FreedMemory::giveBack();
    // Measured while the kept block is still allocated, so that freeing it cannot be what shrinks
    // the memory.
    const long after = residentAnonKiB();
    for (void* p : kept)
        std::free(p);
    // About 64 MiB were freed; at least half of it must have gone back.
    QVERIFY2(filled - after > 32 * 1024, qPrintable(QStringLiteral("%1 KiB before, %2 KiB after").arg(filled).arg(after)));
#endif
}

// The stamp a transfer compares must be what QFileInfo says of the same path
// (links followed), including a time with milliseconds and one before 1970,
// where whole seconds are cut towards zero as QDateTime cuts them.
void TestPlatform::fileStampAgreesWithFileInfo_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<qint64>("mtimeMs"); // set on the file; 0: left as written
    QTest::newRow("file") << QStringLiteral("file") << qint64(0);
    QTest::newRow("file, time with milliseconds") << QStringLiteral("file") << qint64(1700000000789);
    QTest::newRow("file, time before 1970") << QStringLiteral("file") << qint64(-1500);
    QTest::newRow("empty file") << QStringLiteral("empty") << qint64(0);
    QTest::newRow("folder") << QStringLiteral("folder") << qint64(0);
    QTest::newRow("link to a file") << QStringLiteral("link") << qint64(1600000000250);
    QTest::newRow("link to nothing") << QStringLiteral("dangling") << qint64(0);
    QTest::newRow("nothing") << QStringLiteral("missing") << qint64(0);
}

void TestPlatform::fileStampAgreesWithFileInfo()
{
    QFETCH(QString, kind);
    QFETCH(qint64, mtimeMs);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString target = dir.filePath(QStringLiteral("target.bin"));
    const QString path = dir.filePath(QStringLiteral("looked-at"));
    if (kind == QLatin1String("file") || kind == QLatin1String("empty") || kind == QLatin1String("link")) {
        // For a link the data and the time go to the target; the link itself is made further down.
        QFile f(kind == QLatin1String("link") ? target : path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        if (kind != QLatin1String("empty"))
            f.write(QByteArray(12345, 'x'));
        // Closed before the time is set, since writing out buffered data later would change it
        // again.
        f.close();
        if (mtimeMs != 0) {
            // Rounds down, because the nanoseconds handed to the system must not be negative. For
            // -1500 ms this gives -((1500 + 999) / 1000) = -2 seconds, and the rest is -1500 +
            // 2000 = 500 ms. UTIME_OMIT leaves the access time alone.
            const qint64 secs = mtimeMs >= 0 ? mtimeMs / 1000 : -((-mtimeMs + 999) / 1000);
            const struct timespec times[2] = { { 0, UTIME_OMIT }, { time_t(secs), long(mtimeMs - secs * 1000) * 1000000 } };
            QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(f.fileName()).constData(), times, 0), 0);
        }
    }
    if (kind == QLatin1String("folder"))
        QVERIFY(QDir().mkpath(path));
    // For "dangling" the target was never written, so the link leads to nothing and must count as
    // not existing.
    if (kind == QLatin1String("link") || kind == QLatin1String("dangling"))
        QVERIFY(QFile::link(target, path));

    const FileStamp s = FileStamp::of(path);
    const QFileInfo fi(path);
    QCOMPARE(s.exists, fi.exists());
    QCOMPARE(s.isFile, fi.isFile());
    if (fi.exists()) {
        QCOMPARE(s.modifiedMs, fi.lastModified().toMSecsSinceEpoch());
        // For -1500 ms both sides must say -1, although the time was set above as -2 seconds plus
        // 500 ms.
        QCOMPARE(s.modifiedSecs(), fi.lastModified().toSecsSinceEpoch());
        // The size is compared for files only; for a folder the stamp's size is left open.
        if (fi.isFile())
            QCOMPARE(s.size, fi.size());
    } else {
        QCOMPARE(s.size, qint64(-1));
    }
    // Checks against the time that was set as well, so an error shared by the stamp and QFileInfo
    // would show. For the link this is the target's time.
    if (mtimeMs != 0)
        QCOMPARE(s.modifiedMs, mtimeMs);
    QVERIFY(!FileStamp::of(QString()).exists);
}

// Runs with a QCoreApplication, which gives the sockets and processes their event loop without
// needing a display.
QTEST_GUILESS_MAIN(TestPlatform)
#include "test_platform.moc"
