// The engine's report of being in step with the service, which the panel's
// "all synced" label waits for: given once a cycle went through with
// nothing left, withdrawn at once by a local change, a cycle that ended
// early or a download that failed, and not given while a download of the
// cycle is still under way.

#include "SyncHarness.h"
#include "fixtures/SyncHarnessMirror.h"

#include "DevTransfers.h"

#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

const QString kFiles = QStringLiteral("group_version_opera/get_version_files");

// The last report, or -1 when none came.
int lastReport(const QSignalSpy& spy)
{
    return spy.isEmpty() ? -1 : int(spy.last().at(0).toBool());
}

// Starts the service and the engine with the service's tree mirrored and
// runs one quiet cycle, which reports the engine in step; the spy records
// the reports from the engine's start.
bool startInStep(SyncHarness& h, std::unique_ptr<QSignalSpy>& spy)
{
    if (!h.start(QStringLiteral("keep.txt=k")))
        return false;
    spy = std::make_unique<QSignalSpy>(h.engine(), &MySyncThread::sig_SyncSettled_To_MyWindow);
    return SyncHarnessMirror::mirrorService(h) && h.runCycle() && lastReport(*spy) == 1;
}

} // namespace

class TestSyncSettled : public QObject
{
    Q_OBJECT
private slots:
    void reportsFollowTheWorkLeft();
    void notSettledWhileADownloadRuns();
};

void TestSyncSettled::reportsFollowTheWorkLeft()
{
    SyncHarness h;
    std::unique_ptr<QSignalSpy> reportsOf;
    QVERIFY2(startInStep(h, reportsOf), qPrintable(h.error()));
    QSignalSpy& spy = *reportsOf;
    // Sent on changes only: a second quiet cycle says nothing new.
    const int reports = spy.size();
    QVERIFY(h.runCycle());
    QCOMPARE(spy.size(), reports);

    // A cycle whose listing fails.
    h.faults().forceStatus(kFiles, 500, 1);
    bool reached = true;
    QVERIFY(h.runCycle(10000, &reached));
    QVERIFY(!reached);
    QCOMPARE(lastReport(spy), 0);
    QVERIFY(h.runCycle());
    QCOMPARE(lastReport(spy), 1);

    // A local change taken in: at once, before any cycle.
    QVERIFY(h.localWrite(QStringLiteral("mine.txt"), "mine"));
    const QString path = h.cloudDir() + QStringLiteral("/mine.txt");
    h.onEngine([&](MySyncThread& e) {
        e.slot_From_myWindow_FileChange__S2_New(FileObject_File, FileChange_Add, QString(), path);
    });
    QCOMPARE(lastReport(spy), 0);

    // A failed download of the cycle.
    SyncHarness g;
    std::unique_ptr<QSignalSpy> reportsOfOther;
    QVERIFY2(startInStep(g, reportsOfOther), qPrintable(g.error()));
    QSignalSpy& other = *reportsOfOther;
    g.serverWrite(QStringLiteral("new.txt"), "new");
    g.faults().forceStatus(QStringLiteral("files/data"), 404, -1);
    QVERIFY(g.runCycle());
    QVERIFY(SyncHarness::waitFor([&] { return lastReport(other) == 0; }));
    g.faults().clear();
    QVERIFY(SyncHarness::waitFor([&] {
        g.runCycle();
        return lastReport(other) == 1;
    }));
    QVERIFY(g.treesMatch());
}

void TestSyncSettled::notSettledWhileADownloadRuns()
{
    SyncHarness h;
    std::unique_ptr<QSignalSpy> reportsOf;
    QVERIFY2(startInStep(h, reportsOf), qPrintable(h.error()));
    QSignalSpy& spy = *reportsOf;

    DevTransfers& transfers = DevTransfers::of(h.model());
    transfers.stallDataAfter(10, 1, 0);
    h.serverWrite(QStringLiteral("held.txt"), QByteArray(4096, 'h'));
    bool reached = false;
    QVERIFY(h.runCycle(10000, &reached));
    QVERIFY(reached);
    QVERIFY(SyncHarness::waitFor([&] { return h.faults().count(QStringLiteral("files/data")) == 1; }));
    // The cycle went through, the download holds: not in step.
    QCOMPARE(lastReport(spy), 0);
    transfers.releaseDataStalls();
    QVERIFY(SyncHarness::waitFor([&] {
        h.runCycle();
        return lastReport(spy) == 1;
    }));
    QVERIFY(h.treesMatch());
}

QTEST_MAIN(TestSyncSettled)
#include "test_sync_settled.moc"
