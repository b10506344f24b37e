// Single instance with the real ZelSync program: a first client and second
// starts, each process with folders and an environment of its own, as a
// start from run.sh and one from a desktop or a terminal would have.
#include "platform/InstanceOwnerLock.h"
#include "platform/InstanceSegmentKey.h"

#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QSharedMemory>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QUuid>
#include <QtTest>

#include <csignal>
#include <cstring>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

const QByteArray kFirstLine = "zel.instance: first client, segment of ";
const QByteArray kMessageLine = "zel.instance: message from a second start: ";
const QByteArray kHandedOver = "zel.instance: a client is running; the message went to it";

// The message as the client's log line shows it.
QByteArray shown(const QString& text)
{
    QString s;
    QDebug(&s) << text;
    return kMessageLine + s.trimmed().toUtf8();
}

// An environment of its own under `root`: home, XDG folders, TMPDIR. With
// `likeRunSh` the data and documents folders are set as run.sh sets them.
// Starts of one login session share its runtime folder `runtime`.
QProcessEnvironment ownEnvironment(const QString& root, bool likeRunSh, const QString& runtime)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString& name : env.keys())
        if (name.startsWith(QLatin1String("ZELSYNC_")) || name.startsWith(QLatin1String("XDG_")))
            env.remove(name);
    env.remove(QStringLiteral("QT_MESSAGE_PATTERN"));
    env.remove(QStringLiteral("TMPDIR"));
    const QStringList dirs{QStringLiteral("home/Documents"), QStringLiteral("config"), QStringLiteral("data"),
                           QStringLiteral("cache"), QStringLiteral("tmp"), QStringLiteral("runtime")};
    for (const QString& d : dirs)
        QDir().mkpath(root + QLatin1Char('/') + d);
    QFile::setPermissions(root + QStringLiteral("/runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    env.insert(QStringLiteral("HOME"), root + QStringLiteral("/home"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), root + QStringLiteral("/cache"));
    if (likeRunSh) {
        env.insert(QStringLiteral("ZELSYNC_DATA_DIR"), root + QStringLiteral("/run/data"));
        env.insert(QStringLiteral("ZELSYNC_DOCUMENTS_DIR"), root + QStringLiteral("/run/Documents"));
    } else {
        env.insert(QStringLiteral("TMPDIR"), root + QStringLiteral("/tmp"));
    }
    if (!runtime.isNull())
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("zel.instance.info=true"));
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    env.insert(QStringLiteral("ZELSYNC_API_BASEURL"), QStringLiteral("http://zel-service.invalid"));
    env.insert(QStringLiteral("ZELSYNC_API_HOST"), QStringLiteral("zel-service.invalid"));
    env.insert(QStringLiteral("ZELSYNC_INSTANCE_POLL_MS"), QStringLiteral("200"));
    return env;
}

// Removes what a killed client left behind for the key: the segment (the
// last detach removes it) and the files in the user's folder.
void removeLeftovers(const QString& key, const QString& folderOfOtherUser = QString())
{
    InstanceOwnerLock owner(key);
    QString base = owner.filePath();
    base.chop(int(qstrlen(".lock")));
    if (!folderOfOtherUser.isEmpty())
        base = folderOfOtherUser + QLatin1Char('/') + QFileInfo(base).fileName();
    else if (owner.tryAcquire() != InstanceOwnerLock::Acquired)
        return;  // a client still runs
    QSharedMemory shm;
    shm.setNativeKey(base + QStringLiteral(".shm"));
    if (shm.attach())
        shm.detach();
    for (const char* suffix : {".shm", ".shmlock", ".lock"})
        QFile::remove(base + QLatin1String(suffix));
}

// A System V segment of another program that has the key the client's key
// file gives (ftok(path, 'Q'), as Qt derives it): left behind, or in use.
class ForeignSegment
{
public:
    ForeignSegment(const QString& keyFile, const QByteArray& content, bool inUse)
        : m_content(content)
    {
        const key_t key = ::ftok(QFile::encodeName(keyFile).constData(), 'Q');
        m_id = key == key_t(-1) ? -1 : ::shmget(key, size_t(content.size()), IPC_CREAT | IPC_EXCL | 0600);
        if (m_id < 0)
            return;
        void* at = ::shmat(m_id, nullptr, 0);
        if (at == reinterpret_cast<void*>(-1))
            return;
        std::memcpy(at, content.constData(), size_t(content.size()));
        if (inUse)
            m_attached = at;
        else
            ::shmdt(at);
    }
    ~ForeignSegment()
    {
        if (m_attached)
            ::shmdt(m_attached);
        if (m_id >= 0)
            ::shmctl(m_id, IPC_RMID, nullptr);
    }
    ForeignSegment(const ForeignSegment&) = delete;
    ForeignSegment& operator=(const ForeignSegment&) = delete;

    bool isValid() const { return m_id >= 0; }
    // Empty when it no longer exists (or differs): exactly what it was made with otherwise.
    QString change() const
    {
        struct shmid_ds ds;
        if (::shmctl(m_id, IPC_STAT, &ds) != 0)
            return QStringLiteral("the foreign segment was removed");
        void* at = ::shmat(m_id, nullptr, SHM_RDONLY);
        if (at == reinterpret_cast<void*>(-1))
            return QStringLiteral("the foreign segment cannot be read");
        const QByteArray now(static_cast<const char*>(at), m_content.size());
        ::shmdt(at);
        return now == m_content ? QString() : QStringLiteral("the foreign segment was written");
    }

private:
    QByteArray m_content;
    int m_id = -1;
    void* m_attached = nullptr;
};

class Client
{
public:
    Client(const QProcessEnvironment& env, const QStringList& wrapper = {})
        : m_wrapper(wrapper)
    {
        m_proc.setProcessEnvironment(env);
        m_proc.setProcessChannelMode(QProcess::MergedChannels);
    }
    ~Client()
    {
        if (m_proc.state() != QProcess::NotRunning) {
            m_proc.kill();
            m_proc.waitForFinished(5000);
        }
    }
    void start(const QStringList& args = {})
    {
        if (m_wrapper.isEmpty())
            m_proc.start(QStringLiteral(ZEL_CLIENT_PROGRAM), args);
        else
            m_proc.start(m_wrapper.first(), m_wrapper.mid(1) + QStringList{QStringLiteral(ZEL_CLIENT_PROGRAM)} + args);
    }

    // The next output line that starts with `prefix`, waiting up to timeoutMs.
    QByteArray line(const QByteArray& prefix, int timeoutMs = 15000)
    {
        QElapsedTimer t;
        t.start();
        for (;;) {
            while (m_proc.canReadLine()) {
                const QByteArray l = m_proc.readLine().trimmed();
                m_seen += l + '\n';
                if (l.startsWith(prefix))
                    return l;
            }
            const int left = timeoutMs - int(t.elapsed());
            if (left <= 0 || m_proc.state() == QProcess::NotRunning)
                return QByteArray();
            m_proc.waitForReadyRead(qMin(left, 200));
        }
    }
    // Waits for the first-client line; the segment size, -1 when it did not come.
    int waitFirst()
    {
        const QByteArray l = line(kFirstLine);
        return l.isEmpty() ? -1 : l.mid(kFirstLine.size()).split(' ').value(0).toInt();
    }
    QByteArray seen() const { return m_seen; }
    QProcess& proc() { return m_proc; }

private:
    QProcess m_proc;
    QStringList m_wrapper;
    QByteArray m_seen;
};

} // namespace

class TestSingleInstance : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void secondStartHandsOver_data();
    void secondStartHandsOver();
    void lastOfTwoQuickStartsWins();
    void longMessageIsCut();
    void killedFirstDoesNotBlock();
    void foreignSegmentWithTheKey_data();
    void foreignSegmentWithTheKey();
    void otherUserRunsOwnClient();
    void noGuardNoClient();

private:
    // A second start with the argument, in an environment of its own; its
    // exit code (-1: did not end) and output.
    int runSecond(const QStringList& args, QByteArray* out = nullptr);
    QProcessEnvironment firstEnv() const { return withKey(ownEnvironment(m_dir->filePath("first"), true, runtime())); }
    // The runtime folder of this case's login session (private to the user).
    QString runtime() const { return m_dir->filePath(QStringLiteral("session-runtime")); }
    // The owner lock of this case's key, as the clients of this case see it.
    std::unique_ptr<InstanceOwnerLock> ownerLock() const
    {
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime()));
        return std::make_unique<InstanceOwnerLock>(m_key);
    }
    QProcessEnvironment withKey(QProcessEnvironment env) const
    {
        env.insert(QStringLiteral("ZELSYNC_INSTANCE_KEY"), m_key);
        return env;
    }

    QString m_key;
    std::unique_ptr<QTemporaryDir> m_dir;
    int m_seconds = 0;
};

void TestSingleInstance::initTestCase()
{
    // Arguments reach the client through the local 8-bit encoding; make it UTF-8 on both sides.
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    QVERIFY2(QFileInfo(QStringLiteral(ZEL_CLIENT_PROGRAM)).isExecutable(), ZEL_CLIENT_PROGRAM);
}

void TestSingleInstance::init()
{
    // Each case has a key of its own, so that leftovers of one case never
    // meet the next, nor a client that runs on this machine for real.
    m_key = QStringLiteral("zeltest ") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    QVERIFY(QDir().mkpath(runtime()));
    QVERIFY(QFile::setPermissions(runtime(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
}

void TestSingleInstance::cleanup()
{
    removeLeftovers(m_key, runtime() + QStringLiteral("/zelsync"));
}

int TestSingleInstance::runSecond(const QStringList& args, QByteArray* out)
{
    // Another home, other XDG folders, another TMPDIR, no run.sh settings.
    const QString root = m_dir->filePath(QStringLiteral("second%1").arg(++m_seconds));
    QProcess p;
    p.setProcessEnvironment(withKey(ownEnvironment(root, false, runtime())));
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral(ZEL_CLIENT_PROGRAM), args);
    if (!p.waitForFinished(15000)) {
        p.kill();
        p.waitForFinished(5000);
        return -1;
    }
    const QByteArray output = p.readAll();
    if (out)
        *out = output;
    // A second start never becomes a client of its own: it makes no store anywhere.
    QDirIterator it(root, {QStringLiteral("Storage.db")}, QDir::Files, QDirIterator::Subdirectories);
    if (it.hasNext())
        return -2;
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

void TestSingleInstance::secondStartHandsOver_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("expected");
    QTest::newRow("no argument: empty message") << QStringList() << QString();
    QTest::newRow("plain path") << QStringList{QStringLiteral("/tmp/a b/c.txt")} << QStringLiteral("/tmp/a b/c.txt");
    QTest::newRow("Chinese path") << QStringList{QStringLiteral("/home/用户/Personal/报告 第二版.docx")}
                                  << QStringLiteral("/home/用户/Personal/报告 第二版.docx");
    QTest::newRow("only the first argument")
        << QStringList{QStringLiteral("first"), QStringLiteral("second")} << QStringLiteral("first");
}

void TestSingleInstance::secondStartHandsOver()
{
    QFETCH(QStringList, args);
    QFETCH(QString, expected);
    Client first(firstEnv());
    first.start();
    QVERIFY2(first.waitFirst() > 0, first.seen().constData());

    QByteArray out;
    QCOMPARE(runSecond(args, &out), 0);
    QVERIFY2(out.contains(kHandedOver), out.constData());
    QVERIFY2(!out.contains(kFirstLine), out.constData());
    QCOMPARE(first.line(kMessageLine), shown(expected));

    // The poll cleared the segment: nothing is delivered twice.
    QVERIFY(first.line(kMessageLine, 700).isEmpty());
    QCOMPARE(first.proc().state(), QProcess::Running);
}

void TestSingleInstance::lastOfTwoQuickStartsWins()
{
    Client first(firstEnv());
    first.start();
    QVERIFY2(first.waitFirst() > 0, first.seen().constData());
    // Hold the first client between polls while two starts come in.
    QVERIFY(::kill(pid_t(first.proc().processId()), SIGSTOP) == 0);
    const int a = runSecond({QStringLiteral("/one")});
    const int b = runSecond({QStringLiteral("/two")});
    QVERIFY(::kill(pid_t(first.proc().processId()), SIGCONT) == 0);
    QCOMPARE(a, 0);
    QCOMPARE(b, 0);
    QCOMPARE(first.line(kMessageLine), shown(QStringLiteral("/two")));
    QVERIFY(first.line(kMessageLine, 700).isEmpty());
}

void TestSingleInstance::longMessageIsCut()
{
    Client first(firstEnv());
    first.start();
    const int size = first.waitFirst();
    QCOMPARE(size, 4096);

    // "1" + text + NUL must fit; a longer text loses its tail (and its NUL).
    const QString longText(5000, QLatin1Char('x'));
    QCOMPARE(runSecond({longText}), 0);
    QCOMPARE(first.line(kMessageLine), shown(longText.left(size - 1)));

    // A shorter message afterwards ends at its own NUL, not at the old tail.
    QCOMPARE(runSecond({QStringLiteral("short")}), 0);
    QCOMPARE(first.line(kMessageLine), shown(QStringLiteral("short")));
}

void TestSingleInstance::killedFirstDoesNotBlock()
{
    {
        Client crashed(firstEnv());
        crashed.start();
        QVERIFY2(crashed.waitFirst() > 0, crashed.seen().constData());
        crashed.proc().kill(); // SIGKILL: no detach, the segment stays behind
        QVERIFY(crashed.proc().waitForFinished(5000));
    }
    // The next start, from anywhere, becomes the running client and takes the segment over.
    QProcessEnvironment env = withKey(ownEnvironment(m_dir->filePath(QStringLiteral("next")), false, runtime()));
    Client next(env);
    next.start();
    QVERIFY2(next.waitFirst() > 0, next.seen().constData());
    QVERIFY2(next.seen().contains("took over the segment"), next.seen().constData());
    QCOMPARE(runSecond({QStringLiteral("/after/crash")}), 0);
    QCOMPARE(next.line(kMessageLine), shown(QStringLiteral("/after/crash")));
}

// Another program's segment has the key of the client's key file (ftok keys
// share inode bits, so any file may give it). The client never writes into
// it nor removes it: a first start takes a fresh key and is still found by
// second starts; a second start finds no segment of the running client and
// hands nothing over.
void TestSingleInstance::foreignSegmentWithTheKey_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("inUse");
    QTest::addColumn<bool>("clientRuns");  // else the owner lock is held and no segment of ours exists
    const int ourSize = InstanceSegmentKey::kHeaderSize + 4096;
    QByteArray pattern(ourSize, Qt::Uninitialized);
    for (int i = 0; i < pattern.size(); ++i)
        pattern[i] = char(i * 31 + 7);
    // A header like ours but with another tag: a segment of some other key file.
    const QByteArray otherTag = QByteArray("ZelSync instance") + QByteArray(16, 'x') + '1' + QByteArray(ourSize - 33, 'm');
    const QByteArray oldLayout = QByteArray("0") + QByteArray(4095, '\0');
    QTest::newRow("left behind, our size") << pattern << false << true;
    QTest::newRow("in use, our size") << pattern << true << true;
    QTest::newRow("our magic, another tag") << otherTag << false << true;
    QTest::newRow("a page without header") << oldLayout << true << true;
    QTest::newRow("second start, our size") << pattern << false << false;
    QTest::newRow("second start, our magic") << otherTag << true << false;
}

void TestSingleInstance::foreignSegmentWithTheKey()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, inUse);
    QFETCH(bool, clientRuns);
    std::unique_ptr<InstanceOwnerLock> owner = ownerLock();
    InstanceSegmentKey key(owner->segmentKeyPath());
    // The key file a client left, with a tag, whose key no segment has yet.
    std::unique_ptr<ForeignSegment> foreign;
    for (int attempt = 0; attempt < 8 && !(foreign && foreign->isValid()); ++attempt) {
        QVERIFY(key.renew());
        foreign = std::make_unique<ForeignSegment>(key.path(), content, inUse);
    }
    QVERIFY2(foreign->isValid(), strerror(errno));
    QCOMPARE(key.find(InstanceSegmentKey::kHeaderSize + 4096), InstanceSegmentKey::Foreign);

    if (!clientRuns) {
        // A live owner holds the lock, but what has the key is not its segment.
        QCOMPARE(owner->tryAcquire(), InstanceOwnerLock::Acquired);
        QByteArray out;
        QCOMPARE(runSecond({QStringLiteral("/not/for/them")}, &out), 0);
        QVERIFY2(out.contains("segment cannot be reached") && !out.contains(kHandedOver), out.constData());
        QVERIFY2(foreign->change().isEmpty(), qPrintable(foreign->change()));
        return;
    }
    owner.reset();
    Client first(firstEnv());
    first.start();
    QVERIFY2(first.waitFirst() == 4096, first.seen().constData());
    QVERIFY2(first.seen().contains("not ours has the key; taking a fresh one"), first.seen().constData());
    QVERIFY2(!first.seen().contains("took over"), first.seen().constData());
    QCOMPARE(key.find(InstanceSegmentKey::kHeaderSize + 4096), InstanceSegmentKey::Ours);
    QCOMPARE(runSecond({QStringLiteral("/through/the/fresh/key")}), 0);
    QCOMPARE(first.line(kMessageLine), shown(QStringLiteral("/through/the/fresh/key")));
    QVERIFY2(foreign->change().isEmpty(), qPrintable(foreign->change()));
}

void TestSingleInstance::otherUserRunsOwnClient()
{
    if (::getuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
        QSKIP("needs root and setpriv to start a client as another user");
    Client mine(firstEnv());
    mine.start();
    QVERIFY2(mine.waitFirst() > 0, mine.seen().constData());

    // The same key, started by the user "nobody": a client of its own, not a
    // second start handing over to this user's client.
    const QString root = m_dir->filePath(QStringLiteral("nobody"));
    QProcessEnvironment env = withKey(ownEnvironment(root, false, root + QStringLiteral("/runtime")));
    QProcess::execute(QStringLiteral("chown"), {QStringLiteral("-R"), QStringLiteral("65534:65534"), root});
    QFile::setPermissions(m_dir->path(), QFile::permissions(m_dir->path()) | QFileDevice::ExeOther);
    Client theirs(env, {QStringLiteral("setpriv"), QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                        QStringLiteral("--clear-groups"), QStringLiteral("--")});
    theirs.start({QStringLiteral("/from/nobody")});
    const int size = theirs.waitFirst();
    const QByteArray seen = theirs.seen();
    theirs.proc().kill();
    theirs.proc().waitForFinished(5000);
    removeLeftovers(m_key, root + QStringLiteral("/runtime/zelsync"));
    QVERIFY2(size > 0, seen.constData());
    QVERIFY(mine.line(kMessageLine, 700).isEmpty());
    QCOMPARE(mine.proc().state(), QProcess::Running);
}

// Another user (or anyone, through open modes) took the places of the guard:
// the runtime folder is open to all and the instance folder under the data
// folder is writable by all. No guard can be taken, so no client runs, even
// though none runs already: two could not be told apart.
void TestSingleInstance::noGuardNoClient()
{
    const QString root = m_dir->filePath(QStringLiteral("hostile"));
    const QString openRuntime = root + QStringLiteral("/open-runtime");
    const QString squatted = root + QStringLiteral("/data/ZelSync/instance");
    QVERIFY(QDir().mkpath(openRuntime) && QDir().mkpath(squatted));
    QVERIFY(QFile::setPermissions(openRuntime, QFileDevice::Permissions(0x7777)));
    QVERIFY(QFile::setPermissions(squatted, QFileDevice::Permissions(0x7777)));
    QProcessEnvironment env = withKey(ownEnvironment(root, false, openRuntime));
    for (int start = 0; start < 2; ++start) {
        Client client(env);
        client.start({QStringLiteral("/some/file")});
        QVERIFY(client.proc().waitForFinished(15000));
        client.line("never printed", 0);
        const QByteArray seen = client.seen() + client.proc().readAll();
        QCOMPARE(client.proc().exitCode(), 1);
        QVERIFY2(seen.contains("single-instance guard cannot be taken"), seen.constData());
        QVERIFY2(!seen.contains(kFirstLine) && !seen.contains(kHandedOver), seen.constData());
    }
    // No client ran: no store anywhere, nothing left in the refused folders.
    QDirIterator it(root, {QStringLiteral("Storage.db")}, QDir::Files, QDirIterator::Subdirectories);
    QVERIFY(!it.hasNext());
    QVERIFY(QDir(squatted).isEmpty());
    QVERIFY(QDir(openRuntime).isEmpty());
}

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "test_single_instance.moc"
