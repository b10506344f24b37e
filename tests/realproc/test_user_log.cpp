// The user's log (qlog.txt) as a sync leaves it: with the program's routing
// of the client's lines on, a file sent up, a file and a folder received and a
// local edit that met an edit on the service each leave their line, and the engine's
// diagnostics (debug level) leave none.

#include "SyncHarness.h"
#include "fixtures/SyncHarnessMirror.h"

#include "core/ZelCodes.h"
#include "platform/PlatformPaths.h"
#include "core/ZelConfig.h"
#include "platform/MyLogger.h"
#include "sync/personal/MySyncThread.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

void report(SyncHarness& h, FileChangeType change, const QString& rel)
{
    const QString path = h.cloudDir() + QLatin1Char('/') + rel;
    h.onEngine([&](MySyncThread& e) {
        e.slot_From_myWindow_FileChange__S2_New(FileObject_File, change, QString(), path);
    });
}

QStringList logLines()
{
    QFile f(MyLogger::LogFilePath());
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
}

// The first line that begins with `start` and holds `part`.
QString lineWith(const QString& start, const QString& part)
{
    for (const QString& line : logLines())
        if (line.startsWith(start) && line.contains(part))
            return line;
    return QString();
}

} // namespace

class TestUserLog : public QObject
{
    Q_OBJECT
private slots:
    void init()
    {
        QVERIFY(m_data.isValid());
        PlatformPaths::setDataFolder(m_data.path());
        QFile::remove(MyLogger::LogFilePath());
        MyLogger::RouteClientLines(true);
    }
    void cleanup()
    {
        MyLogger::RouteClientLines(false);
        PlatformPaths::setDataFolder(QString());
    }

    void routedLevels_data();
    void routedLevels();
    void syncLeavesItsEvents();
    void failedUploadIsTold();

private:
    QTemporaryDir m_data;
};

void TestUserLog::routedLevels_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("category");
    QTest::addColumn<QString>("logged"); // empty: not in the user's log

    QTest::newRow("a diagnostic") << int(QtDebugMsg) << QByteArray("zel.sync.personal") << QString();
    QTest::newRow("an event") << int(QtInfoMsg) << QByteArray("zel.sync.personal") << QStringLiteral("x");
    QTest::newRow("a failure") << int(QtWarningMsg) << QByteArray("zel.store") << QStringLiteral("Error x");
    QTest::newRow("a critical failure") << int(QtCriticalMsg) << QByteArray("zel.net") << QStringLiteral("Error x");
    QTest::newRow("Qt's own warning") << int(QtWarningMsg) << QByteArray("qt.network.ssl") << QString();
    QTest::newRow("the default category") << int(QtWarningMsg) << QByteArray("default") << QString();
    QTest::newRow("a name that only begins alike") << int(QtInfoMsg) << QByteArray("zelsync") << QString();
}

void TestUserLog::routedLevels()
{
    QFETCH(int, type);
    QFETCH(QByteArray, category);
    QFETCH(QString, logged);
    QCOMPARE(MyLogger::RoutedText(QtMsgType(type), category.constData(), QStringLiteral("x")), logged);
}

void TestUserLog::syncLeavesItsEvents()
{
    SyncHarness h;
    QVERIFY2(h.start(QStringLiteral("d.txt:4, A/a.txt:4")), qPrintable(h.error()));
    QVERIFY(SyncHarnessMirror::mirrorService(h));
    QVERIFY(h.runCycle());

    // Sent: a new local file.
    QVERIFY(h.localWrite(QStringLiteral("mine.txt"), "my new file"));
    report(h, FileChange_Add, QStringLiteral("mine.txt"));
    // Received: a new file and a new folder on the service.
    h.serverWrite(QStringLiteral("theirs.txt"), "their new file");
    QVERIFY(h.serverMkdir(QStringLiteral("A/their folder")) > 0);
    // A conflict: both sides edited d.txt.
    QVERIFY(h.localWrite(QStringLiteral("d.txt"), "my edit"));
    report(h, FileChange_Edit, QStringLiteral("d.txt"));
    h.serverWrite(QStringLiteral("d.txt"), "their edit");

    // Downloads end after their cycle: cycles run until all three are done.
    QVERIFY2(SyncHarness::waitFor(
                 [&] {
                     h.runCycle();
                     return h.serverTree().contains(QStringLiteral("mine.txt"))
                         && h.localTree().contains(QStringLiteral("theirs.txt")) && !h.conflictTree().isEmpty()
                         && h.localTree().contains(QStringLiteral("A/their folder/"))
                         && !lineWith(QStringLiteral("已从云端接收 下载: "), QStringLiteral("/theirs.txt")).isEmpty();
                 },
                 20000),
             qPrintable(SyncHarness::describeDiff(h.serverTree(), h.localTree())));

    const QString sent = lineWith(QStringLiteral("已发送到云端 上传新文件: "), QStringLiteral("/mine.txt"));
    const QString received = lineWith(QStringLiteral("已从云端接收 下载: "), QStringLiteral("/theirs.txt"));
    const QString conflict = lineWith(QStringLiteral("冲突: "), QStringLiteral("/d.txt "));
    const QString folder = lineWith(QStringLiteral("已从云端接收 新建文件夹: "), QStringLiteral("/A/their folder"));
    const QString all = logLines().join(QLatin1Char('\n'));
    QVERIFY2(!sent.isEmpty(), qPrintable(all));
    QVERIFY2(!received.isEmpty(), qPrintable(all));
    QVERIFY2(!conflict.isEmpty(), qPrintable(all));
    QVERIFY2(!folder.isEmpty(), qPrintable(all));
    // The copy it names is the one in the conflict folder.
    QVERIFY2(conflict.contains(h.conflictDir() + QLatin1Char('/')), qPrintable(conflict));
    // The engine's own diagnostics stay out of it.
    QVERIFY2(!all.contains(QStringLiteral("StepOne")), qPrintable(all));
}

void TestUserLog::failedUploadIsTold()
{
    SyncHarness h;
    QVERIFY2(h.start(QStringLiteral("d.txt:4")), qPrintable(h.error()));
    QVERIFY(SyncHarnessMirror::mirrorService(h));
    QVERIFY(h.runCycle());
    // The service fails the upload's completion: the file is sent again later.
    h.faults().forceStatus(QStringLiteral("file/complete"), 500, 100);
    QVERIFY(h.localWrite(QStringLiteral("late.txt"), "sent at the second try"));
    report(h, FileChange_Add, QStringLiteral("late.txt"));
    QVERIFY2(SyncHarness::waitFor(
                 [&] {
                     h.runCycle();
                     return !lineWith(QStringLiteral("Error 上传未完成, 下次再试: "), QStringLiteral("/late.txt")).isEmpty();
                 },
                 20000),
             qPrintable(logLines().join(QLatin1Char('\n'))));
    h.faults().clear();
    QVERIFY2(SyncHarness::waitFor(
                 [&] {
                     h.runCycle();
                     return !lineWith(QStringLiteral("已发送到云端 上传新文件: "), QStringLiteral("/late.txt")).isEmpty();
                 },
                 20000),
             qPrintable(logLines().join(QLatin1Char('\n'))));
    QVERIFY(h.serverTree().contains(QStringLiteral("late.txt")));
}

QTEST_MAIN(TestUserLog)
#include "test_user_log.moc"
