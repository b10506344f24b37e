// What a run that ended between putting a downloaded file in place and
// recording it leaves for the next one: the service's new file already
// stands in the cloud folder, unrecorded or taken in as a local addition.
// The engine records it as downloaded; it neither fetches it again beside
// itself under a temporary name nor keeps a local record that would upload
// it back as a second copy. A local file of other content at that name is
// still kept beside the service's.

#include "SyncHarness.h"
#include "fixtures/SyncHarnessMirror.h"

#include "DevContent.h"
#include "DevModel.h"

#include <QtTest>

namespace {

const QString kData = QStringLiteral("files/data");

int countOf(SyncHarness& h, const QString& sql)
{
    const QList<QVariantList> rows = h.query(sql);
    return rows.isEmpty() ? -1 : rows.first().value(0).toInt();
}

bool holdsDigest(const SyncTree& tree, const QString& digest)
{
    for (auto it = tree.cbegin(); it != tree.cend(); ++it)
        if (!it->folder && it->digest == digest)
            return true;
    return false;
}

} // namespace

class TestRestartRecovery : public QObject
{
    Q_OBJECT
private slots:
    void newServerFileAlreadyInPlace_data();
    void newServerFileAlreadyInPlace();
};

void TestRestartRecovery::newServerFileAlreadyInPlace_data()
{
    QTest::addColumn<QByteArray>("local");
    QTest::addColumn<bool>("reported"); // taken in as a local addition before the cycle
    QTest::addColumn<bool>("adopted");

    const QByteArray same = "the service's content\n";
    QTest::newRow("same content, unrecorded") << same << false << true;
    QTest::newRow("same content, taken in as a local addition") << same << true << true;
    QTest::newRow("other content, taken in as a local addition") << QByteArray("mine\n") << true << false;
}

void TestRestartRecovery::newServerFileAlreadyInPlace()
{
    QFETCH(QByteArray, local);
    QFETCH(bool, reported);
    QFETCH(bool, adopted);

    SyncHarness h;
    QVERIFY2(h.start(QStringLiteral("keep.txt=k")), qPrintable(h.error()));
    QVERIFY(SyncHarnessMirror::mirrorService(h));
    QVERIFY(h.runCycle());

    const QByteArray server = "the service's content\n";
    h.serverWrite(QStringLiteral("report.txt"), server);
    QVERIFY(h.localWrite(QStringLiteral("report.txt"), local));
    if (reported) {
        const QString path = h.cloudDir() + QStringLiteral("/report.txt");
        h.onEngine([&](MySyncThread& e) {
            e.slot_From_myWindow_FileChange__S2_New(FileObject_File, FileChange_Add, QString(), path);
        });
        QCOMPARE(countOf(h, QStringLiteral("SELECT count(*) FROM TSyncFiles WHERE file_id LIKE 'client_temp_FileId%'")),
                 1);
    }
    h.faults().resetCounts();
    QString why;
    const QString serverDigest = DevContent::fromBytes(server).digest();
    if (adopted) {
        QVERIFY2(h.runUntilStable(8, &why), qPrintable(why));
    } else {
        // The service's copy arrives beside the local one (the local one may
        // go up under a numbered name meanwhile); cycles run until it is here.
        QVERIFY(SyncHarness::waitFor(
            [&] {
                h.runCycle();
                return holdsDigest(h.localTree(), serverDigest);
            },
            30000));
    }
    const SyncTree tree = h.localTree();
    if (adopted) {
        QCOMPARE(h.faults().count(kData), 0);
        QVERIFY2(h.treesMatch(&why), qPrintable(why));
        const QString id = QString::number(h.model().numberOf(h.group(), QStringLiteral("report.txt")));
        QCOMPARE(countOf(h, QStringLiteral("SELECT count(*) FROM TSyncFiles WHERE file_id = '%1' AND c_name = "
                                           "'report.txt' AND c_sn = -1").arg(id)),
                 1);
        QCOMPARE(countOf(h, QStringLiteral("SELECT count(*) FROM TSyncFiles WHERE file_id LIKE 'client_temp%'")), 0);
        QCOMPARE(countOf(h, QStringLiteral("SELECT count(*) FROM TSync_file_tempForClient_CtoS")), 0);
    } else {
        // Fetched beside the local file, which keeps its own content.
        QVERIFY(h.faults().count(kData) >= 1);
        QVERIFY(holdsDigest(tree, DevContent::fromBytes(local).digest()));
    }
}

QTEST_MAIN(TestRestartRecovery)
#include "test_restart_recovery.moc"
