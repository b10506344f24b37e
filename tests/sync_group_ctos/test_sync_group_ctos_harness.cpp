// A group engine of the sync harness over its own request channel: its
// cycle stages the local changes after the server passes, runs the
// client-to-server sub-passes and ends with them. Changes recorded as the
// change intake leaves them (a new folder with a new file inside, a renamed
// file) reach the group on the dev service, the files keep their content
// and the records take the service's numbers.

#include "SyncHarness.h"

#include "store/SqlStore.h"
#include "sync/group/GroupCtoSSubPasses.h"
#include "sync/group/GroupCtoSPass.h"
#include "sync/group/GroupSyncStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

namespace {

// Both the space registered with the harness and the rows inserted by hand use this number; if
// they differed, the engine would not find the staged changes under its own group.
const qint64 kGroup = 7301;
const char* const kSetUp = "Sync_Group_SetUp";
const char* const kStart = "SyncThread_NewLog_In";

} // namespace

class TestSyncGroupCtoSHarness : public QObject
{
    Q_OBJECT

private slots:
    // Writes the files and the database rows by hand, runs one cycle, then compares the service's
    // model with the engine's own tables. Lambdas passed to onEngine fill locals by reference that
    // are read straight after the call, so the test relies on onEngine returning only when the
    // lambda is done.
    void localChangesReachTheService()
    {
        SyncHarness h;
        // The database choice and the group space, whose old.txt is the file to be renamed, are
        // given before start().
        h.setOwnDatabase(true);
        h.addGroupSpace(kGroup, QStringLiteral("设计"), QStringLiteral("old.txt=old"));
        QVERIFY2(h.start(), qPrintable(h.error()));
        SyncGroupSpace& g = h.groupSpace(0);
        g.word(QLatin1String(kStart));
        g.word(QLatin1String(kSetUp));
        // The two words only ask for the set-up, so the test waits until the engine is set up and
        // its gate allows a cycle; rows written earlier could meet an engine that is not ready.
        QVERIFY(g.waitForEngine([](MySync_GroupThread& e) { return e.IsSetUp() && e.Gate().CanCycle(); }));

        const QString user = h.userNumber();
        // Taken before the cycle, because afterwards the name old.txt no longer resolves and
        // numberOf gives -1.
        const QString old = QString::number(h.model().numberOf(kGroup, QStringLiteral("old.txt")));
        const QString root = g.folder();
        QVERIFY(QDir().mkpath(root + QStringLiteral("/N")));
        QFile f(root + QStringLiteral("/N/f.txt"));
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write("fresh") == 5);
        f.close();
        QFile r(root + QStringLiteral("/renamed.txt"));
        QVERIFY(r.open(QIODevice::WriteOnly) && r.write("old") == 3);
        r.close();
        // Read only after both files are closed, so the times put into the records are those of
        // the finished files on disk.
        const qint64 mtime = QFileInfo(root + QStringLiteral("/N/f.txt")).lastModified().toSecsSinceEpoch();
        const qint64 rtime = QFileInfo(root + QStringLiteral("/renamed.txt")).lastModified().toSecsSinceEpoch();

        bool ok = false;
        g.onEngine([&](MySync_GroupThread& e) {
            const SqlRunner& db = e.Store().Runner();
            // The new folder and file carry client_temp ids, s_status -1 and empty service names,
            // and f.txt names the folder's temporary id as its parent. The renamed file keeps its
            // service number: c_name is renamed.txt while s_name is still old.txt, and c_edit is 2
            // where the new file has 1. The c_sn values 1, 2 and 3 put the folder before the file
            // inside it.
            ok = db.ExecSql(QStringLiteral("INSERT INTO TSyncFolders (user_number, folder_id, group_number, c_name, "
                                           "c_pid, c_status, s_name, s_pid, s_status, c_sn, s_level) VALUES "
                                           "(?,?,?,?,?,?,?,?,?,?,?)"),
                            { user, "client_temp_DirId_1", kGroup, "N", "0", 1, "", "", -1, 1, 1 })
                && db.ExecSql(QStringLiteral("INSERT INTO TSync_Folder_IdPath_Map (user_number, group_number, "
                                             "folder_id, path) VALUES (?,?,?,?)"),
                              { user, kGroup, "client_temp_DirId_1", ":/N" })
                && db.ExecSql(QStringLiteral("INSERT INTO TSyncFiles (user_number, file_id, group_number, c_name, "
                                             "c_pid, c_status, c_version, s_name, s_pid, s_status, s_version, c_edit, "
                                             "s_file_size, c_level, c_sn, c_last_modify_time, c_edit_down) VALUES "
                                             "(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,10), (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,10)"),
                              { user, "client_temp_FileId_1", kGroup, "f.txt", "client_temp_DirId_1", 1, 0, "", "", -1,
                                0, 1, 5, 2, 2, mtime, user, old, kGroup, "renamed.txt", "0", 1, 1, "old.txt", "0", 1,
                                1, 2, 3, 1, 3, rtime });
            // The rows were inserted with fixed numbers, so the counter has to catch up with them:
            // it is advanced until c_snAlready reaches 3, the highest c_sn used. A NoClientSn
            // result clears ok and ends the loop.
            while (ok && e.Store().serials().Sn(user, int(kGroup)).c_snAlready < 3)
                ok = e.Store().serials().NextClientSnOf(user, int(kGroup)) != SyncSerials::NoClientSn;
        });
        // Checked out here because a QVERIFY inside the lambda would leave only the lambda, and
        // the test would go on.
        QVERIFY(ok);

        bool reached = false;
        QVERIFY(g.runCycle(20000, &reached));
        QVERIFY(reached);

        QCOMPARE(h.model().nodeByPath(kGroup, QStringLiteral("N/f.txt"))->content.bytes(), QByteArray("fresh"));
        // The old number now answers to the new name, which shows a rename of the same file and
        // not a delete followed by an upload.
        QCOMPARE(h.model().pathOf(kGroup, old.toLongLong()), QStringLiteral("renamed.txt"));
        QCOMPARE(h.model().numberOf(kGroup, QStringLiteral("old.txt")), qint64(-1));
        QString fileNumber;
        // Starts at -1 so that a count that was never read cannot pass for the expected 0.
        int staged = -1;
        bool idle = false;
        bool read = false;
        g.onEngine([&](MySync_GroupThread& e) {
            int rows = 0;
            read = e.Store().Runner().QuerySqlText(QStringLiteral("SELECT file_id FROM TSyncFiles WHERE c_name = 'f.txt'"),
                                                   fileNumber, rows)
                   && e.Store().Runner().QuerySqlInt(QStringLiteral("SELECT count(*) FROM TSync_file_tempForClient_CtoS"),
                                                     staged, rows);
            idle = e.SubPasses() && !e.SubPasses()->Running() && !e.Gate().CycleBusy();
        });
        QVERIFY(read);
        // The record was inserted as client_temp_FileId_1; equality here means the cycle replaced
        // that id with the number the service gave the file.
        QCOMPARE(fileNumber, QString::number(h.model().numberOf(kGroup, QStringLiteral("N/f.txt"))));
        QCOMPARE(staged, 0);
        QVERIFY(idle);
        QCOMPARE(g.cyclesEnded(), 1);
    }
};

// The guiless main creates a QCoreApplication, so the test needs no display. The moc include below
// is needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestSyncGroupCtoSHarness)
#include "test_sync_group_ctos_harness.moc"
