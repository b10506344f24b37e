// New content of files the service knows, through the engine's cycles, the
// upload worker and the dev service: the content and its version reach the
// service once, the record takes the version and digests, a file renamed
// and edited is renamed before its upload, a failed upload is recorded and
// sent again next cycle, and an edit made while the upload completes still
// goes up.

#include "SyncEditSteps.h"

#include "DevModel.h"

#include <QtTest>

namespace {

using namespace SyncEditSteps;

// A local edit as the watcher reports it.
bool editLocal(SyncHarness& h, const QString& rel, const QByteArray& bytes)
{
    if (!h.localWrite(rel, bytes))
        return false;
    report(h, false, FileChange_Edit, QString(), rel);
    return true;
}

QVariantList fileRecord(SyncHarness& h, const QString& fileId)
{
    const QList<QVariantList> rows = h.query(QStringLiteral("SELECT c_version, s_version, c_md5, s_md5, c_edit FROM "
                                                            "TSyncFiles WHERE file_id = ?"),
                                             { fileId });
    return rows.isEmpty() ? QVariantList() : rows.last();
}

int stagedRows(SyncHarness& h)
{
    return h.query(QStringLiteral("SELECT id FROM TSync_file_tempForClient_CtoS")).size();
}

} // namespace

class TestSyncEditUpload : public QObject
{
    Q_OBJECT

private slots:
    void editReachesServiceOnce()
    {
        SyncHarness h;
        QVERIFY2(startInStep(h, QStringLiteral("A/, A/e.txt:8")), qPrintable(h.error()));
        const qint64 number = h.model().numberOf(h.group(), QStringLiteral("A/e.txt"));
        const int before = h.model().node(h.group(), number)->version;
        QVERIFY(editLocal(h, QStringLiteral("A/e.txt"), "content edited here"));

        h.faults().resetCounts();
        QVERIFY(runToEnd(h));
        QCOMPARE(fileRequests(h), QStringList({ "upload:e.txt", "complete" }));
        QCOMPARE(h.faults().lastRequest(QStringLiteral("file/upload_url")).queryValue(QStringLiteral("file_number")),
                 QString::number(number));
        QString diff;
        QVERIFY2(h.treesMatch(&diff), qPrintable(diff));
        const DevNode node = *h.model().node(h.group(), number);
        QVERIFY(node.version > before);
        const QVariantList rec = fileRecord(h, QString::number(number));
        QCOMPARE(rec.value(0).toInt(), node.version);
        QCOMPARE(rec.value(1).toInt(), node.version);
        QCOMPARE(rec.value(2).toString(), node.content.digest());
        QCOMPARE(rec.value(3).toString(), node.content.digest());
        QCOMPARE(rec.value(4).toInt(), 2);
        QCOMPARE(stagedRows(h), 0);

        // Nothing goes up again.
        h.faults().resetCounts();
        QVERIFY(runToEnd(h));
        QCOMPARE(fileRequests(h), QStringList());
    }

    // b.txt renamed and edited, a.txt only edited: every rename goes out
    // before any upload, and each file is sent once.
    void renamedAndEditedFileRenamesFirst()
    {
        SyncHarness h;
        QVERIFY2(startInStep(h, QStringLiteral("A/, A/a.txt:8, A/b.txt:8")), qPrintable(h.error()));
        QVERIFY(editLocal(h, QStringLiteral("A/a.txt"), "a edited"));
        QVERIFY(h.localRename(QStringLiteral("A/b.txt"), QStringLiteral("b2.txt")));
        report(h, false, FileChange_Rename, QStringLiteral("A/b.txt"), QStringLiteral("A/b2.txt"));
        QVERIFY(editLocal(h, QStringLiteral("A/b2.txt"), "b edited after its rename"));

        h.faults().resetCounts();
        QVERIFY(runToEnd(h));
        QCOMPARE(fileRequests(h),
                 QStringList({ "rename:b2.txt", "upload:a.txt", "complete", "upload:b2.txt", "complete" }));
        QString diff;
        QVERIFY2(h.treesMatch(&diff), qPrintable(diff));
        QCOMPARE(stagedRows(h), 0);

        h.faults().resetCounts();
        QVERIFY(runToEnd(h));
        QCOMPARE(fileRequests(h), QStringList());
    }

    // The rename is refused while the new content goes up: the content is
    // not sent again, the rename is.
    void refusedRenameIsSentAgainAfterTheUpload()
    {
        SyncHarness h;
        QVERIFY2(startInStep(h, QStringLiteral("A/, A/b.txt:8")), qPrintable(h.error()));
        QVERIFY(h.localRename(QStringLiteral("A/b.txt"), QStringLiteral("b2.txt")));
        report(h, false, FileChange_Rename, QStringLiteral("A/b.txt"), QStringLiteral("A/b2.txt"));
        QVERIFY(editLocal(h, QStringLiteral("A/b2.txt"), "b edited"));
        h.faults().forceStatus(QStringLiteral("rename_ext"), 500, 1);

        h.faults().resetCounts();
        QVERIFY(runToEnd(h));
        QCOMPARE(fileRequests(h), QStringList({ "rename:b2.txt", "upload:b2.txt", "complete" }));
        QCOMPARE(h.serverTree().value(QStringLiteral("A/b.txt")), h.localTree().value(QStringLiteral("A/b2.txt")));

        h.faults().resetCounts();
        QVERIFY(runToEnd(h));
        QCOMPARE(fileRequests(h), QStringList{ "rename:b2.txt" });
        QString diff;
        QVERIFY2(h.treesMatch(&diff), qPrintable(diff));
    }

    // The service refuses the first upload address: the other edited file
    // still goes up in the same cycle, the first one in the next.
    void refusedAddressGoesOnWithTheNextChangedFile()
    {
        SyncHarness h;
        QVERIFY2(startInStep(h, QStringLiteral("A/, A/a.txt:8, A/b.txt:8")), qPrintable(h.error()));
        QVERIFY(editLocal(h, QStringLiteral("A/a.txt"), "a edited"));
        QVERIFY(editLocal(h, QStringLiteral("A/b.txt"), "b edited"));
        h.faults().forceStatus(QStringLiteral("file/upload_url"), 500, 1);

        h.faults().resetCounts();
        QVERIFY(runToEnd(h));
        QCOMPARE(fileRequests(h), QStringList({ "upload:a.txt", "upload:b.txt", "complete" }));
        QVERIFY(h.serverTree().value(QStringLiteral("A/a.txt")) != h.localTree().value(QStringLiteral("A/a.txt")));

        h.faults().resetCounts();
        QVERIFY(runToEnd(h));
        QCOMPARE(fileRequests(h), QStringList({ "upload:a.txt", "complete" }));
        QString diff;
        QVERIFY2(h.treesMatch(&diff), qPrintable(diff));
    }

    // The completion keeps failing: the worker gives up, the failure is
    // recorded, the service keeps the old content, and the next cycle
    // sends the edit again.
    void failedUploadIsSentAgainNextCycle()
    {
        SyncHarness h;
        QVERIFY2(startInStep(h, QStringLiteral("A/, A/e.txt:8")), qPrintable(h.error()));
        const SyncTree before = h.serverTree();
        QVERIFY(editLocal(h, QStringLiteral("A/e.txt"), "content that fails first"));
        h.faults().forceStatus(QStringLiteral("file/edit_complete"), 500, 5);

        QVERIFY(runToEnd(h));
        QCOMPARE(h.serverTree(), before);
        const QList<QVariantList> failures =
            h.query(QStringLiteral("SELECT FileType FROM TSyncUpFileFailRecord WHERE user_number = ?"),
                    { h.userNumber() });
        QCOMPARE(failures.size(), 1);
        QCOMPARE(failures.first().value(0).toInt(), 12);

        h.faults().resetCounts();
        QVERIFY(runToEnd(h));
        QCOMPARE(fileRequests(h), QStringList({ "upload:e.txt", "complete" }));
        QString diff;
        QVERIFY2(h.treesMatch(&diff), qPrintable(diff));
    }

    // The file is edited again while its first upload completes: that edit
    // is not taken as sent and goes up in the next cycle.
    void editDuringCompletionStillGoesUp()
    {
        SyncHarness h;
        QVERIFY2(startInStep(h, QStringLiteral("A/, A/e.txt:8")), qPrintable(h.error()));
        QVERIFY(editLocal(h, QStringLiteral("A/e.txt"), "first edit"));
        bool once = true;
        SyncHarness* harness = &h;
        h.faults().setHook([harness, &once](const DevRequest& r, DevReply&) {
            if (r.kind == QLatin1String("file/edit_complete") && once) {
                once = false;
                editLocal(*harness, QStringLiteral("A/e.txt"), "second edit, longer than the first");
            }
            return false;
        });

        QVERIFY(runToEnd(h));
        QString diff;
        QVERIFY(!h.treesMatch(&diff));
        h.faults().setHook(nullptr);
        h.faults().resetCounts();
        QVERIFY(runToEnd(h));
        QCOMPARE(fileRequests(h), QStringList({ "upload:e.txt", "complete" }));
        QVERIFY2(h.treesMatch(&diff), qPrintable(diff));
    }
};

QTEST_GUILESS_MAIN(TestSyncEditUpload)
#include "test_sync_edit_upload.moc"
