// A file the user renames or moves here while the engine is downloading
// another one: the download lands in the same picture of the folder watcher
// as the rename, and the rename must still reach the service as a rename of
// the same file (same number, history kept), never as a deletion and a new
// upload; and nothing may be lost.

#include "SyncScenario.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>
#include <QtTest>

namespace {

const QString kData = QStringLiteral("files/data");

// Waits without running this thread's events, so that the folder watcher,
// which polls from them, takes no picture meanwhile.
bool waitBlocking(const std::function<bool()>& pred, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QThread::msleep(5);
    }
    return true;
}

} // namespace

class TestSyncWatchRename : public QObject
{
    Q_OBJECT

private slots:
    void renameWhileDownloading_data()
    {
        QTest::addColumn<QString>("kind");   // "rename" or "move"
        QTest::addColumn<QString>("path");   // the file the user renames or moves
        QTest::addColumn<QString>("arg");    // new name, or target folder
        QTest::addColumn<QString>("extra");  // a new local file written at the same time, or ""
        QTest::addColumn<QString>("newPath");

        QTest::newRow("a rename") << "rename" << "A/a.txt" << "c.txt" << "" << "A/c.txt";
        QTest::newRow("a rename and a new file") << "rename" << "A/a.txt" << "c.txt" << "A/n.txt" << "A/c.txt";
        QTest::newRow("a move to another folder") << "move" << "A/a.txt" << "B" << "" << "B/a.txt";
    }

    void renameWhileDownloading()
    {
        QFETCH(QString, kind);
        QFETCH(QString, path);
        QFETCH(QString, arg);
        QFETCH(QString, extra);
        QFETCH(QString, newPath);

        SyncScenario s;
        s.name = QStringLiteral("rename while downloading");
        s.seed = QStringLiteral("A/a.txt=alpha, A/keep.txt=kept, B/");
        SyncHarness h;
        SyncScenarioRun run(h);
        QVERIFY2(run.start(s), qPrintable(run.error()));
        const auto before = h.model().nodeByPath(h.group(), path);
        QVERIFY(before);

        // A new file on the service; its content is held back once asked for.
        QVERIFY2(run.apply(SyncEdit::write(QStringLiteral("A/b.txt"), "beta from the service"), SyncSide::Service),
                 qPrintable(run.error()));
        h.faults().resetCounts();
        h.faults().stall(kData, -1, 1);
        h.tick();
        QVERIFY(SyncHarness::waitFor([&] { return h.faults().count(kData) >= 1; }, 15000));

        // The user's change, and the download landing, before the watcher's
        // next picture.
        const SyncEdit edit = kind == QLatin1String("move") ? SyncEdit::move(path, arg) : SyncEdit::rename(path, arg);
        QVERIFY2(run.apply(edit, SyncSide::Local), qPrintable(run.error()));
        if (!extra.isEmpty())
            QVERIFY2(run.apply(SyncEdit::write(extra, "new here"), SyncSide::Local), qPrintable(run.error()));
        h.faults().releaseStalls();
        // Normally the download lands within moments. Should it fail
        // instead, the cycles below fetch it again; what is checked holds
        // either way.
        const QString landed = h.cloudDir() + QStringLiteral("/A/b.txt");
        waitBlocking([&] { return QFileInfo::exists(landed); }, 5000);

        QVERIFY2(run.runUntilQuiet(), qPrintable(run.error()));
        QVERIFY2(run.checkInvariant(), qPrintable(run.error()));
        QVERIFY(QFileInfo::exists(landed));

        // The same file under its new path; nothing deleted or sent anew for it.
        const auto after = h.model().nodeByPath(h.group(), newPath);
        QVERIFY2(after, qPrintable(newPath + QStringLiteral(" is not on the service")));
        QCOMPARE(after->number, before->number);
        QCOMPARE(after->version, before->version);
        QVERIFY(!h.model().nodeByPath(h.group(), path));
        QCOMPARE(h.faults().count(QStringLiteral("file/swift/batch/delete")), 0);
        QCOMPARE(h.faults().count(QStringLiteral("file/upload_url")), extra.isEmpty() ? 0 : 1);
        QCOMPARE(h.faults().count(QStringLiteral("rename")) + h.faults().count(QStringLiteral("rename_ext"))
                     + h.faults().count(QStringLiteral("operationFileOrFolder")),
                 1);
    }
};

QTEST_GUILESS_MAIN(TestSyncWatchRename)
#include "test_sync_watch_rename.moc"
