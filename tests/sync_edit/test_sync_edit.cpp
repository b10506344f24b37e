// Changed files through the engine's cycles and the dev service: local
// deletions, renames, moves and moves with a new name of files the service
// knows go out one request at a time in a fixed order; rows below a folder
// the service has not numbered wait; a failed reply does not stop the pass;
// an edited file gone before its upload is dropped; a failed upload is
// recorded and never taken for a success.

#include "SyncEditSteps.h"

#include "DevModel.h"

#include <QDir>
#include <QFile>
#include <QtTest>

namespace {

using namespace SyncEditSteps;

bool moveLocal(SyncHarness& h, const QString& fromRel, const QString& toRel)
{
    return QDir(h.cloudDir()).rename(fromRel, toRel);
}

QString numberOf(SyncHarness& h, const QString& path)
{
    return QString::number(h.model().numberOf(h.group(), path));
}

// One column of the file's record (invalid without a row).
QVariant fileColumn(SyncHarness& h, const QString& fileId, const char* column)
{
    const QList<QVariantList> rows =
        h.query(QStringLiteral("SELECT %1 FROM TSyncFiles WHERE file_id = ?").arg(QLatin1String(column)), { fileId });
    return rows.isEmpty() ? QVariant() : rows.last().value(0);
}

// Names of the file rows staged for the service, in staging order.
QStringList stagedForService(SyncHarness& h)
{
    QStringList out;
    for (const QVariantList& row : h.query(QStringLiteral("SELECT c_name FROM TSync_file_tempForClient_CtoS WHERE "
                                                          "user_number = ? AND group_number = ? ORDER BY id"),
                                           { h.userNumber(), h.group() }))
        out << row.value(0).toString();
    return out;
}

int storedSnNow(SyncHarness& h)
{
    const QList<QVariantList> rows = h.query(QStringLiteral("SELECT c_snNow FROM SyncGroupsSN WHERE user_number = ? "
                                                            "AND group_number = ?"),
                                             { h.userNumber(), h.group() });
    return rows.isEmpty() ? -1 : rows.last().value(0).toInt();
}

} // namespace

class TestSyncEdit : public QObject
{
    Q_OBJECT

private slots:
    // Staged in the order d, m, r, x (record order), sent as: deletions,
    // renames, moves, moves with a new name; one request each, none again.
    void changesGoOutInStepOrder()
    {
        SyncHarness h;
        QVERIFY2(startInStep(h, QStringLiteral("A/, A/d.txt:8, A/m.txt:9, A/r.txt:10, A/x.txt:11, B/")),
                 qPrintable(h.error()));
        const QString d = numberOf(h, QStringLiteral("A/d.txt"));
        QVERIFY(h.localRemove(QStringLiteral("A/d.txt")));
        report(h, false, FileChange_Delete, QString(), QStringLiteral("A/d.txt"));
        QVERIFY(moveLocal(h, QStringLiteral("A/m.txt"), QStringLiteral("B/m.txt")));
        report(h, false, FileChange_Move, QStringLiteral("A/m.txt"), QStringLiteral("B/m.txt"));
        QVERIFY(h.localRename(QStringLiteral("A/r.txt"), QStringLiteral("r2.txt")));
        report(h, false, FileChange_Rename, QStringLiteral("A/r.txt"), QStringLiteral("A/r2.txt"));
        QVERIFY(moveLocal(h, QStringLiteral("A/x.txt"), QStringLiteral("B/y.txt")));
        report(h, false, FileChange_Move, QStringLiteral("A/x.txt"), QStringLiteral("B/x.txt"));
        report(h, false, FileChange_Rename, QStringLiteral("B/x.txt"), QStringLiteral("B/y.txt"));

        h.faults().resetCounts();
        QVERIFY(runToEnd(h));
        QCOMPARE(fileRequests(h),
                 QStringList({ "delete", "rename:r2.txt", "move", "move_rename_file" }));
        QString diff;
        QVERIFY2(h.treesMatch(&diff), qPrintable(diff));
        QVERIFY(h.serverTree().contains(QStringLiteral("B/y.txt")));
        QVERIFY(!fileColumn(h, d, "c_name").isValid());
        QVERIFY(stagedForService(h).isEmpty());

        h.faults().resetCounts();
        QVERIFY(runToEnd(h));
        QCOMPARE(fileRequests(h), QStringList());
    }

    // A file moved into a folder whose creation failed keeps the folder's
    // temporary id: nothing is sent for it until the folder has a number.
    void rowBelowNewFolderWaitsForItsNumber()
    {
        SyncHarness h;
        QVERIFY2(startInStep(h, QStringLiteral("A/, A/f.txt:8")), qPrintable(h.error()));
        QVERIFY(h.localMkdir(QStringLiteral("N")));
        report(h, true, FileChange_Add, QString(), QStringLiteral("N"));
        QVERIFY(moveLocal(h, QStringLiteral("A/f.txt"), QStringLiteral("N/f.txt")));
        report(h, false, FileChange_Move, QStringLiteral("A/f.txt"), QStringLiteral("N/f.txt"));

        h.faults().forceStatus(QStringLiteral("folder/tree"), 500, 1);
        h.faults().resetCounts();
        QVERIFY(runToEnd(h));
        QCOMPARE(fileRequests(h), QStringList());
        QCOMPARE(stagedForService(h), QStringList{ "f.txt" });
        QVERIFY(h.serverTree().contains(QStringLiteral("A/f.txt")));

        h.faults().resetCounts();
        QVERIFY(runToEnd(h));
        QCOMPARE(fileRequests(h), QStringList{ "move" });
        QVERIFY(h.serverTree().contains(QStringLiteral("N/f.txt")));
        QString diff;
        QVERIFY2(h.treesMatch(&diff), qPrintable(diff));
    }

    // A local deletion of a file the service no longer holds as present
    // (server status not 1) sends no deletion.
    void deletionOfFileNotPresentOnServiceSendsNothing()
    {
        SyncHarness h;
        QVERIFY2(startInStep(h, QStringLiteral("A/, A/g.txt:8")), qPrintable(h.error()));
        const QString g = numberOf(h, QStringLiteral("A/g.txt"));
        h.onEngine([&](MySyncThread& e) {
            QVERIFY(e.Store().Runner().ExecSql(QStringLiteral("UPDATE TSyncFiles SET s_status = 2 WHERE file_id = ?"),
                                               { g }));
        });
        QVERIFY(h.localRemove(QStringLiteral("A/g.txt")));
        report(h, false, FileChange_Delete, QString(), QStringLiteral("A/g.txt"));
        h.faults().resetCounts();
        QVERIFY(runToEnd(h));
        QCOMPARE(fileRequests(h), QStringList());
        QVERIFY(h.serverTree().contains(QStringLiteral("A/g.txt")));
    }

    // A rename the service refuses does not stop the pass: the move after
    // it still goes out, and the next cycle sends the rename again.
    void failedRenameReplyDoesNotStopThePass()
    {
        SyncHarness h;
        QVERIFY2(startInStep(h, QStringLiteral("A/, A/m.txt:8, A/r.txt:8, B/")), qPrintable(h.error()));
        QVERIFY(h.localRename(QStringLiteral("A/r.txt"), QStringLiteral("r2.txt")));
        report(h, false, FileChange_Rename, QStringLiteral("A/r.txt"), QStringLiteral("A/r2.txt"));
        QVERIFY(moveLocal(h, QStringLiteral("A/m.txt"), QStringLiteral("B/m.txt")));
        report(h, false, FileChange_Move, QStringLiteral("A/m.txt"), QStringLiteral("B/m.txt"));

        h.faults().forceStatus(QStringLiteral("rename_ext"), 500, 1);
        h.faults().resetCounts();
        QVERIFY(runToEnd(h));
        QCOMPARE(fileRequests(h), QStringList({ "rename:r2.txt", "move" }));
        QVERIFY(h.serverTree().contains(QStringLiteral("A/r.txt")));
        QVERIFY(h.serverTree().contains(QStringLiteral("B/m.txt")));

        h.faults().resetCounts();
        QVERIFY(runToEnd(h));
        QCOMPARE(fileRequests(h), QStringList{ "rename:r2.txt" });
        QString diff;
        QVERIFY2(h.treesMatch(&diff), qPrintable(diff));
    }

    // An edited file removed before its upload (the watcher not heard yet)
    // is dropped instead of failing every cycle; its reported deletion then
    // goes out.
    void editedFileGoneBeforeItsUpload()
    {
        SyncHarness h;
        QVERIFY2(startInStep(h, QStringLiteral("A/, A/e.txt:8")), qPrintable(h.error()));
        QVERIFY(h.localWrite(QStringLiteral("A/e.txt"), "new content"));
        report(h, false, FileChange_Edit, QString(), QStringLiteral("A/e.txt"));
        QVERIFY(QFile::remove(h.cloudDir() + QStringLiteral("/A/e.txt")));

        h.faults().resetCounts();
        QVERIFY(runToEnd(h));
        QCOMPARE(fileRequests(h), QStringList());
        QVERIFY(stagedForService(h).isEmpty());

        report(h, false, FileChange_Delete, QString(), QStringLiteral("A/e.txt"));
        QVERIFY(runToEnd(h));
        QCOMPARE(fileRequests(h), QStringList{ "delete" });
        QVERIFY(!h.serverTree().contains(QStringLiteral("A/e.txt")));
    }

    // An old edit of a file waits while the file is deleted; the service
    // refuses the deletion once: the edit is dropped, the deletion is sent
    // again by the next cycle.
    void refusedDeletionSurvivesTheDroppedEdit()
    {
        SyncHarness h;
        QVERIFY2(startInStep(h, QStringLiteral("A/, A/e.txt:8")), qPrintable(h.error()));
        QVERIFY(h.localWrite(QStringLiteral("A/e.txt"), "edited"));
        report(h, false, FileChange_Edit, QString(), QStringLiteral("A/e.txt"));
        h.faults().forceStatus(QStringLiteral("file/upload_url"), 500, 1);
        QVERIFY(runToEnd(h));
        QCOMPARE(stagedForService(h), QStringList{ "e.txt" });

        QVERIFY(h.localRemove(QStringLiteral("A/e.txt")));
        report(h, false, FileChange_Delete, QString(), QStringLiteral("A/e.txt"));
        h.faults().forceStatus(QStringLiteral("operationFileOrFolder"), 500, 1);
        h.faults().resetCounts();
        QVERIFY(runToEnd(h));
        QCOMPARE(fileRequests(h), QStringList{ "delete" });
        QCOMPARE(stagedForService(h), QStringList{ "e.txt" });

        h.faults().resetCounts();
        QVERIFY(runToEnd(h));
        QCOMPARE(fileRequests(h), QStringList{ "delete" });
        QVERIFY(!h.serverTree().contains(QStringLiteral("A/e.txt")));
        QVERIFY(stagedForService(h).isEmpty());
    }

    // The worker's failure report: a row in the failure table, nothing of
    // the record applied, and the edit staged again for the next cycle; a
    // failure for a file gone meanwhile only drops its staged rows.
    void failedUploadIsRecordedNotApplied()
    {
        SyncHarness h;
        QVERIFY2(startInStep(h, QStringLiteral("A/, A/e.txt:8, A/v.txt:8")), qPrintable(h.error()));
        const QString e = numberOf(h, QStringLiteral("A/e.txt"));
        const QString v = numberOf(h, QStringLiteral("A/v.txt"));
        const QString a = numberOf(h, QStringLiteral("A"));
        const int version = fileColumn(h, e, "c_version").toInt();
        const QString digest = fileColumn(h, e, "c_md5").toString();
        for (const char* rel : { "A/e.txt", "A/v.txt" }) {
            QVERIFY(h.localWrite(QString::fromLatin1(rel), "edited here"));
            report(h, false, FileChange_Edit, QString(), QString::fromLatin1(rel));
        }
        // Staged in a cycle whose upload addresses are refused.
        h.faults().forceStatus(QStringLiteral("file/upload_url"), 500, -1);
        QVERIFY(runToEnd(h));
        QCOMPARE(stagedForService(h).size(), 2);
        const int snNow = storedSnNow(h);
        QVERIFY(QFile::remove(h.cloudDir() + QStringLiteral("/A/v.txt")));

        h.onEngine([&](MySyncThread& engine) {
            for (const QString& id : { e, v }) {
                UpEditFile_BackInfo info;
                info.m_strFileId = id;
                info.m_strUserNum = h.userNumber();
                info.m_nGroupNum = int(h.group());
                info.m_strFileName = id == e ? QStringLiteral("e.txt") : QStringLiteral("v.txt");
                info.m_strParentNumber = a;
                info.m_strDirPath = h.cloudDir() + QStringLiteral("/A");
                info.m_bFailed = true;
                info.m_nVersion = version + 7;
                info.m_strMd5 = QStringLiteral("not-applied");
                engine.Slot_UpEdit_File_Complete_2(info);
            }
        });
        const QList<QVariantList> failures =
            h.query(QStringLiteral("SELECT FileType, FilePath FROM TSyncUpFileFailRecord WHERE user_number = ?"),
                    { h.userNumber() });
        QCOMPARE(failures.size(), 2);
        QCOMPARE(failures.first().value(0).toInt(), 12);
        QCOMPARE(failures.first().value(1).toString(), h.cloudDir() + QStringLiteral("/A"));
        QCOMPARE(fileColumn(h, e, "c_version").toInt(), version);
        QCOMPARE(fileColumn(h, e, "c_md5").toString(), digest);
        QCOMPARE(fileColumn(h, e, "c_edit").toInt(), 1);
        QVERIFY(stagedForService(h).isEmpty());
        // Present: staged again by the next pass; gone: left to the intake.
        QVERIFY(fileColumn(h, e, "c_sn").toInt() > snNow);
        QVERIFY(fileColumn(h, v, "c_sn").toInt() <= snNow);

        QVERIFY(runToEnd(h));
        QCOMPARE(stagedForService(h), QStringList{ "e.txt" });
    }
};

QTEST_GUILESS_MAIN(TestSyncEdit)
#include "test_sync_edit.moc"
