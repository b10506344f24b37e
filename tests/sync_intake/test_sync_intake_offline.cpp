// Offline changes through the engine as the window runs it: the harness's
// engine in its own thread, the offline checker in another, both on the one
// check board. Records of an earlier session are in place; the cloud folder
// was changed while nothing watched it; the resumption of watching makes the
// engine ask for the check and record what it found, ready for the
// client-to-server stage.

#include "SyncHarness.h"
#include "watch/MyThreadCheckFile.h"

#include <QDateTime>
#include <QFile>
#include <QThread>
#include <QtTest>

class TestSyncIntakeOffline : public QObject
{
    Q_OBJECT

private slots:
    void offlineChangesFoundAtStartUpAreRecorded()
    {
        SyncHarness h;
        QVERIFY2(h.start(), qPrintable(h.error()));
        const QString user = h.userNumber();
        const int group = int(h.group());

        // An earlier session synced folder A with x.txt and old.txt.
        QVERIFY(h.localWrite(QStringLiteral("A/x.txt"), "old"));
        QVERIFY(h.localWrite(QStringLiteral("A/old.txt"), "old"));
        bool seeded = true;
        h.onEngine([&](MySyncThread& e) {
            PersonalSyncStore& s = e.Store();
            SyncFolder_Info a;
            a.folder_id = QStringLiteral("9001");
            a.c_name = a.s_name = QStringLiteral("A");
            a.c_pid = a.s_pid = QStringLiteral("0");
            a.c_status = a.s_status = 1;
            seeded = seeded && s.folders().Replace_TSyncFolders(a, user, group);
            seeded = seeded && s.folderMap().Replace_TSync_Folder_IdPath_Map(QStringLiteral("0"), QStringLiteral(":/"), user, group);
            seeded = seeded && s.folderMap().Replace_TSync_Folder_IdPath_Map(a.folder_id, QStringLiteral(":/A"), user, group);
            for (int scope : { 1, 2 })
                seeded = seeded && s.states().Replace_TPersonalSyncFolderState(a.folder_id, scope, 1, user, group);
            seeded = seeded && s.states().Replace_TPersonalSyncFolderState(QStringLiteral("0"), 3, 1, user, group);
            int n = 0;
            for (const char* name : { "x.txt", "old.txt" }) {
                SyncFile_Info f;
                f.file_id = QStringLiteral("910%1").arg(++n);
                f.c_name = f.s_name = QString::fromLatin1(name);
                f.c_pid = f.s_pid = a.folder_id;
                f.c_status = f.s_status = 1;
                f.c_last_modify_time = 1000;
                f.c_edit_down = 10;
                seeded = seeded && s.files().Replace_TSyncFiles(f, user, group);
            }
        });
        QVERIFY(seeded);
        // Meanwhile, unwatched: x.txt edited, old.txt deleted, a new file in
        // A, a new folder C with a file.
        QVERIFY(h.localWrite(QStringLiteral("A/x.txt"), "edited"));
        QVERIFY(h.localRemove(QStringLiteral("A/old.txt")));
        QVERIFY(h.localWrite(QStringLiteral("A/new.txt"), "new"));
        QVERIFY(h.localWrite(QStringLiteral("C/c.txt"), "c"));

        // The checker on the same board, in its own thread, wired as the
        // window wires it.
        QThread checkThread;
        auto* checker = new MyThreadCheckFile(
            std::shared_ptr<CheckFileBoard>(std::shared_ptr<CheckFileBoard>(), &h.checkFiles()), ZelSettings());
        checker->moveToThread(&checkThread);
        connect(&checkThread, &QThread::finished, checker, &QObject::deleteLater);
        connect(h.engine(), &MySyncThread::sig_CheckFile, checker, &MyThreadCheckFile::slot_CheckFile);
        connect(checker, &MyThreadCheckFile::sig_CheckFile_Complete, h.engine(),
                &MySyncThread::slot_CheckFile_Complete);
        checkThread.start();

        // Watching resumed: the engine asks for the check and feeds it.
        h.command(SyncCmd_SelectionSettled);
        const QString pending = QStringLiteral(
            "SELECT c_name, c_status, c_edit FROM TSyncFiles WHERE user_number = ? AND group_number = ? AND c_sn > "
            "(SELECT c_snNow FROM SyncGroupsSN WHERE user_number = ? AND group_number = ?) ORDER BY c_sn");
        const QVariantList binds{ user, group, user, group };
        const bool fed = SyncHarness::waitFor([&] { return h.query(pending, binds).size() == 4; }, 10000);
        // The feed ends at the tick after the last entry.
        const bool ended = SyncHarness::waitFor([&] {
            bool running = true;
            h.onEngine([&](MySyncThread& e) { running = e.Parts().Intake().IsCheckFeedRunning(); });
            return !running;
        });
        checkThread.quit();
        QVERIFY(checkThread.wait(10000));
        QVERIFY(fed);
        QVERIFY(ended);

        // Folders added, files added, files edited, files deleted; each
        // with its own change number up to c_snAlready.
        QStringList rows;
        for (const QVariantList& r : h.query(pending, binds))
            rows << QStringLiteral("%1/%2/%3").arg(r.value(0).toString(), r.value(1).toString(), r.value(2).toString());
        QCOMPARE(rows, (QStringList{ "new.txt/1/2", "c.txt/1/2", "x.txt/1/1", "old.txt/2/2" }));
        const QList<QVariantList> folders = h.query(
            QStringLiteral("SELECT f.folder_id, f.c_sn, m.path FROM TSyncFolders f JOIN TSync_Folder_IdPath_Map m ON "
                           "m.folder_id = f.folder_id WHERE f.c_name = 'C'"));
        QCOMPARE(folders.size(), 1);
        QVERIFY(folders[0].value(0).toString().startsWith(QLatin1String("client_temp_DirId_")));
        QCOMPARE(folders[0].value(1).toInt(), 1);
        QCOMPARE(folders[0].value(2).toString(), QStringLiteral(":/C"));
        QCOMPARE(h.query(QStringLiteral("SELECT c_snAlready FROM SyncGroupsSN WHERE user_number = ? AND "
                                        "group_number = ?"),
                         { user, group })
                     .value(0)
                     .value(0)
                     .toInt(),
                 5);
        QCOMPARE(h.query(QStringLiteral("SELECT count(*) FROM TSyncFiles f JOIN TSyncFolders p ON f.c_pid = "
                                        "p.folder_id WHERE f.c_name = 'c.txt' AND p.c_name = 'C'"))
                     .value(0)
                     .value(0)
                     .toInt(),
                 1);
    }
};

QTEST_GUILESS_MAIN(TestSyncIntakeOffline)
#include "test_sync_intake_offline.moc"
