// The personal engine against the dev service through the harness: the
// cycle gate, the listing pass into the staging tables, the request layer's
// resends and token refreshes.

#include "SyncHarness.h"

#include <QtTest>

class TestSyncEngine : public QObject
{
    Q_OBJECT
private slots:
    // An empty pass: both listings answered, the passes run, the cycle
    // reaches its end and stores the service's operation version.
    void emptyPassRoundTrip()
    {
        SyncHarness h;
        QVERIFY2(h.start(), qPrintable(h.error()));
        bool reached = false;
        QVERIFY(h.runCycle(10000, &reached));
        QVERIFY(reached);
        QCOMPARE(h.storedServerSn(), int(h.model().lastSerial(h.group())));
        QVERIFY(h.stagedFolderNames().isEmpty());
        QVERIFY(h.stagedFileNames().isEmpty());
        QCOMPARE(h.faults().count(QStringLiteral("group_version_opera/get_version_folders")), 1);
        QCOMPARE(h.faults().count(QStringLiteral("group_version_opera/get_version_files")), 1);
    }

    // A change on the service side reaches the staging tables in the next
    // cycle, and only what changed after the stored version is listed.
    void serviceChangeReachesStaging()
    {
        SyncHarness h;
        QVERIFY2(h.start(QStringLiteral("A/a1:4")), qPrintable(h.error()));
        QVERIFY(h.runCycle());
        QCOMPARE(h.stagedFolderNames(), QStringList{QStringLiteral("A")});
        QCOMPARE(h.stagedFileNames(), QStringList{QStringLiteral("a1")});
        const int sn = h.storedServerSn();
        QCOMPARE(sn, int(h.model().lastSerial(h.group())));

        h.serverMkdir(QStringLiteral("B"));
        h.serverWrite(QStringLiteral("B/b.txt"), "hello");
        QVERIFY(h.runCycle());
        QCOMPARE(h.stagedFolderNames(), (QStringList{QStringLiteral("A"), QStringLiteral("B")}));
        const QList<QVariantList> rows = h.query(
            QStringLiteral("select file_size, hash, status, level, path from TSyncfile_tempStoC where name = ?"),
            {QStringLiteral("b.txt")});
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0].value(0).toLongLong(), 5);
        QVERIFY(!rows[0].value(1).toString().isEmpty());
        QCOMPARE(rows[0].value(2).toInt(), 1);
        QCOMPARE(rows[0].value(3).toInt(), 2);
        QCOMPARE(rows[0].value(4).toString(), QStringLiteral("/B/b.txt"));
        QVERIFY(h.storedServerSn() > sn);
    }
};

QTEST_GUILESS_MAIN(TestSyncEngine)
#include "test_sync_engine.moc"
