// Single instance with real processes: the first client and second starts.
#include <QProcess>
#include <QTextCodec>
#include <QUuid>
#include <QtTest>

#include <csignal>
#include <sys/types.h>

namespace {

class Client
{
public:
    explicit Client(const QProcessEnvironment& env) { m_proc.setProcessEnvironment(env); }
    ~Client()
    {
        // A case that failed half-way: end the client normally (it then
        // releases its segment), by force only if that does not work.
        if (m_proc.state() != QProcess::NotRunning) {
            m_proc.terminate();
            if (!m_proc.waitForFinished(3000)) {
                m_proc.kill();
                m_proc.waitForFinished(5000);
            }
        }
    }
    void start(const QStringList& args = {}) { m_proc.start(QStringLiteral(ZEL_INSTANCE_HELPER), args); }

    // Next output line, waiting up to timeoutMs.
    QByteArray line(int timeoutMs = 5000)
    {
        QElapsedTimer t;
        t.start();
        while (!m_proc.canReadLine()) {
            const int left = timeoutMs - int(t.elapsed());
            if (left <= 0 || !m_proc.waitForReadyRead(left))
                if (!m_proc.canReadLine())
                    return QByteArray();
        }
        return m_proc.readLine().trimmed();
    }
    QProcess& proc() { return m_proc; }

private:
    QProcess m_proc;
};

QByteArray msgLine(const QString& text)
{
    return QByteArray("MSG " + text.toUtf8().toHex()).trimmed();
}

} // namespace

class TestSingleInstance : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void secondStartHandsOver_data();
    void secondStartHandsOver();
    void lastOfTwoQuickStartsWins();
    void longMessageIsCut();
    void killedFirstDoesNotBlock();

private:
    // A second start with the argument; returns its exit code and output.
    int runSecond(const QStringList& args, QByteArray* out = nullptr);
    bool startFirst(Client& c);

    QProcessEnvironment m_env;
};

void TestSingleInstance::initTestCase()
{
    // Arguments reach the helper through the local 8-bit encoding; make it UTF-8 on both sides.
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    m_env = QProcessEnvironment::systemEnvironment();
    m_env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    m_env.insert(QStringLiteral("ZELSYNC_INSTANCE_POLL_MS"), QStringLiteral("200"));
}

void TestSingleInstance::init()
{
    // Each case gets a key of its own, so leftovers of one case never meet the next.
    m_env.insert(QStringLiteral("ZELSYNC_INSTANCE_KEY"),
                 QStringLiteral("zeltest ") + QUuid::createUuid().toString(QUuid::WithoutBraces));
}

bool TestSingleInstance::startFirst(Client& c)
{
    c.start();
    const QByteArray l = c.line();
    return l.startsWith("FIRST ");
}

int TestSingleInstance::runSecond(const QStringList& args, QByteArray* out)
{
    QProcess p;
    p.setProcessEnvironment(m_env);
    p.start(QStringLiteral(ZEL_INSTANCE_HELPER), args);
    if (!p.waitForFinished(10000))
        return -1;
    if (out)
        *out = p.readAllStandardOutput().trimmed();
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
    Client first(m_env);
    QVERIFY(startFirst(first));

    QByteArray out;
    QCOMPARE(runSecond(args, &out), 0);
    QCOMPARE(out, QByteArray("SENT"));
    QElapsedTimer sinceExit;
    sinceExit.start();
    QCOMPARE(first.line(), msgLine(expected));
    QVERIFY2(sinceExit.elapsed() < 1000, "the message should arrive within a second");

    // The poll cleared the segment: nothing is delivered twice.
    QVERIFY(first.line(700).isEmpty());

    QCOMPARE(runSecond({QStringLiteral("--quit")}), 0);
    QCOMPARE(first.line(), msgLine(QStringLiteral("--quit")));
    QVERIFY(first.proc().waitForFinished(5000));
    QCOMPARE(first.proc().exitCode(), 0);
}

void TestSingleInstance::lastOfTwoQuickStartsWins()
{
    Client first(m_env);
    QVERIFY(startFirst(first));
    // Hold the first client between polls while two starts come in.
    QVERIFY(::kill(pid_t(first.proc().processId()), SIGSTOP) == 0);
    const int a = runSecond({QStringLiteral("/one")});
    const int b = runSecond({QStringLiteral("/two")});
    QVERIFY(::kill(pid_t(first.proc().processId()), SIGCONT) == 0);
    QCOMPARE(a, 0);
    QCOMPARE(b, 0);
    QCOMPARE(first.line(), msgLine(QStringLiteral("/two")));
    QVERIFY(first.line(700).isEmpty());
    runSecond({QStringLiteral("--quit")});
    QVERIFY(first.proc().waitForFinished(5000));
}

void TestSingleInstance::longMessageIsCut()
{
    Client first(m_env);
    first.start();
    const QByteArray hello = first.line();
    QVERIFY(hello.startsWith("FIRST "));
    const int size = hello.mid(6).toInt();
    QCOMPARE(size, 4096);

    // "1" + text + NUL must fit; a longer text loses its tail (and its NUL).
    const QString longText(5000, QLatin1Char('x'));
    QCOMPARE(runSecond({longText}), 0);
    QCOMPARE(first.line(), msgLine(longText.left(size - 1)));

    // A shorter message afterwards ends at its own NUL, not at the old tail.
    QCOMPARE(runSecond({QStringLiteral("short")}), 0);
    QCOMPARE(first.line(), msgLine(QStringLiteral("short")));
    runSecond({QStringLiteral("--quit")});
    QVERIFY(first.proc().waitForFinished(5000));
}

void TestSingleInstance::killedFirstDoesNotBlock()
{
    {
        Client crashed(m_env);
        QVERIFY(startFirst(crashed));
        crashed.proc().kill(); // SIGKILL: no detach, the segment stays behind
        QVERIFY(crashed.proc().waitForFinished(5000));
    }
    Client next(m_env);
    QVERIFY2(startFirst(next), "a start after a killed client must become the running client");
    QCOMPARE(runSecond({QStringLiteral("/after/crash")}), 0);
    QCOMPARE(next.line(), msgLine(QStringLiteral("/after/crash")));
    runSecond({QStringLiteral("--quit")});
    QVERIFY(next.proc().waitForFinished(5000));
    QCOMPARE(next.proc().exitCode(), 0);

    // After a clean end the key is free again.
    Client again(m_env);
    QVERIFY(startFirst(again));
    runSecond({QStringLiteral("--quit")});
    QVERIFY(again.proc().waitForFinished(5000));
}

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "test_single_instance.moc"
