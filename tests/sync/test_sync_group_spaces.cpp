// Group engines in one process with the personal engine, against the dev
// service: order words reach every engine and each acts on its own, the
// one-time set-up opens each group's own database, start and stop and the
// holds of the cycle, the rows for the window, and the group folder taken
// from the group's record again after the root location moved.

#include "SyncHarness.h"

#include "core/CloudFileInfo.h"
#include "core/StoC_FileListRow.h"
#include "core/SyncFile_Info.h"
#include "core/SyncFolder_Info.h"
#include "store/SqlStore.h"
#include "sync/group/FileWatcher_Group.h"
#include "sync/group/GroupChangeIntake.h"
#include "sync/group/GroupDownloadRequests.h"
#include "sync/group/GroupReSelect.h"
#include "sync/group/GroupSyncStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

#include <memory>

namespace {

const char* const kSetUp = "Sync_Group_SetUp";
const char* const kStart = "SyncThread_NewLog_In";
const char* const kSignOut = "SyncThread_NewLog_Out";

// The tables of a group database file, read on a connection of the test.
QStringList tablesOf(const QString& file)
{
    auto store = SqlStore::qtSqlite(file, QStringLiteral("group-spaces-reader"));
    QStringList names;
    if (!store->open()
        || !store->runner().QueryTextColumn(
            QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"), names))
        return { QStringLiteral("<the tables of %1 cannot be read>").arg(file) };
    return names;
}

bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

} // namespace

class TestSyncGroupSpaces : public QObject
{
    Q_OBJECT

private slots:
    void wordsReachTheirOwnEngine()
    {
        SyncHarness h;
        h.setOwnDatabase(true);
        h.addGroupSpace(7101, QStringLiteral("设计"), QStringLiteral("A/a1:4"));
        h.addGroupSpace(7102, QStringLiteral("研发"));
        QVERIFY2(h.start(QStringLiteral("P/p:3")), qPrintable(h.error()));
        SyncGroupSpace& a = h.groupSpace(0);
        SyncGroupSpace& b = h.groupSpace(1);
        QVERIFY(a.key() != b.key());

        // Words for another key, and the sign-out word with the group key,
        // change nothing; not even the set-up happens.
        h.groupWord(QStringLiteral("SyncThread_CanCycle_True"), h.userNumber() + QStringLiteral("9999"));
        bool setUp = true;
        b.onEngine([&](MySync_GroupThread& e) { setUp = e.IsSetUp() || e.Gate().CanCycle(); });
        QVERIFY(!setUp);

        // A's set-up: its own database with its tables; B stays as it was.
        h.groupWord(QLatin1String(kSetUp), a.key());
        QVERIFY(a.waitForEngine([](MySync_GroupThread& e) { return e.IsSetUp() && e.Gate().CanCycle(); }));
        b.onEngine([&](MySync_GroupThread& e) { setUp = e.IsSetUp() || e.Gate().CanCycle(); });
        QVERIFY(!setUp);
        QVERIFY(!QFileInfo::exists(b.dbFile()));
        const QStringList tables = tablesOf(a.dbFile());
        for (const char* t : {"TSyncFiles", "TSyncFolders", "SyncGroupsSN", "TSync_Temp_FolderName_StoC", "TDownFiles"})
            QVERIFY2(tables.contains(QLatin1String(t)), t);

        h.groupWord(QLatin1String(kSetUp), b.key());
        QVERIFY(b.waitForEngine([](MySync_GroupThread& e) { return e.IsSetUp() && e.Gate().CanCycle(); }));
        QVERIFY(tablesOf(b.dbFile()).contains(QStringLiteral("TSyncFolders")));

        // A hold for A is A's alone.
        h.groupWord(QStringLiteral("SyncThread_Stop_PersonalFolder"), a.key());
        QVERIFY(a.waitForEngine([](MySync_GroupThread& e) { return !e.Gate().RootSettled(); }));
        bool bHeld = true;
        b.onEngine([&](MySync_GroupThread& e) { bHeld = !e.Gate().RootSettled(); });
        QVERIFY(!bHeld);

        // The sign-out word addressed with a group key is no sign-out; with
        // the user number it reaches every group engine of the user.
        h.groupWord(QLatin1String(kSignOut), a.key());
        bool stop = true;
        a.onEngine([&](MySync_GroupThread& e) { stop = e.Gate().StopRequested(); });
        QVERIFY(!stop);
        h.groupWord(QLatin1String(kSignOut), h.userNumber());
        QVERIFY(a.waitForEngine([](MySync_GroupThread& e) { return e.Gate().StopRequested(); }));
        QVERIFY(b.waitForEngine([](MySync_GroupThread& e) { return e.Gate().StopRequested(); }));

        // The personal engine beside them lists its own space as before.
        bool reached = false;
        QVERIFY(h.runCycle(10000, &reached));
        QVERIFY(reached);
        QCOMPARE(h.storedServerSn(), int(h.model().lastSerial(h.group())));
        QCOMPARE(h.stagedFileNames(), QStringList{QStringLiteral("p")});
    }

    void startStopAndHolds()
    {
        SyncHarness h;
        h.setOwnDatabase(true);
        h.addGroupSpace(7201, QStringLiteral("运营"));
        QVERIFY2(h.start(), qPrintable(h.error()));
        SyncGroupSpace& g = h.groupSpace(0);

        // Before cycles are allowed a tick starts nothing.
        g.word(QLatin1String(kStart));
        QVERIFY(g.waitForEngine([](MySync_GroupThread& e) { return e.IsSetUp(); }));
        QVERIFY(!g.runCycle());
        g.word(QLatin1String(kSetUp));
        QVERIFY(g.waitForEngine([](MySync_GroupThread& e) { return e.Gate().CanCycle(); }));
        bool timer = false;
        g.onEngine([&](MySync_GroupThread& e) { timer = e.CycleTimerRunning(); });
        QVERIFY(timer);

        bool reached = false;
        QVERIFY(g.runCycle(10000, &reached));
        QVERIFY(reached);

        struct Step
        {
            const char* word;
            bool runs;
        };
        // Each hold keeps the next ticks from starting a cycle until the
        // word that lifts it.
        const Step steps[] = {
            {"SyncThread_Stop_PersonalFolder", false},
            {"SyncThread_CanCycle_PersonalFolder_Fail", true},
            {"Sync_Group_ReSelectSync", false},
            {"SyncThread_CanCycle_SyncDirFiles", true},
            {"SyncThread_Stop_SyncDirFile_NoEmit", false},
            {"SyncThread_CanCycle_SyncDirFiles", true},
            {"SyncThread_NewLog_In", true}, // started already: nothing changes
            {"Refresh_Token_False", true},
        };
        for (const Step& s : steps) {
            g.word(QLatin1String(s.word));
            QVERIFY2(g.runCycle() == s.runs, s.word);
            QVERIFY2(g.runCycle() == s.runs, s.word);
        }
        // The settings window hears of the root hold once.
        QCOMPARE(g.settingWords(), QStringList{"SyncThread_StopCycle__PersonalFolder"});

        // A stop is served at the next tick, before any hold; the start word
        // in between does not cancel it; after it a start makes a new timer.
        g.word(QStringLiteral("SyncThread_Stop_PersonalFolder"));
        h.groupWord(QLatin1String(kSignOut), h.userNumber());
        g.word(QLatin1String(kStart));
        QVERIFY(!g.runCycle());
        QCOMPARE(g.windowWords(), QStringList{"destroy__" + g.key()});
        g.onEngine([&](MySync_GroupThread& e) { timer = e.CycleTimerRunning(); });
        QVERIFY(!timer);
        g.word(QLatin1String(kStart));
        g.word(QStringLiteral("SyncThread_CanCycle_PersonalFolder_Success"));
        QVERIFY(g.waitForEngine([](MySync_GroupThread& e) { return e.CycleTimerRunning(); }));
        QVERIFY(g.runCycle());
    }

    void rowsReachTheWindowOnePerTick()
    {
        SyncHarness h;
        h.setOwnDatabase(true);
        h.addGroupSpace(7301, QStringLiteral("行政"));
        QVERIFY2(h.start(), qPrintable(h.error()));
        SyncGroupSpace& g = h.groupSpace(0);
        g.word(QLatin1String(kSetUp));
        QVERIFY(g.waitForEngine([](MySync_GroupThread& e) { return e.IsSetUp(); }));
        g.onEngine([](MySync_GroupThread& e) {
            for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
                listItemMes row;
                row.m_strFileName = QLatin1String(name);
                row.m_nChangeType = 6;
                e.QueueListRow(row);
            }
        });
        QTRY_COMPARE(g.rows().size(), 3);
        QStringList names;
        for (const listItemMes& row : g.rows()) {
            names << row.m_strFileName;
            QCOMPARE(row.m_strGroupNum, QStringLiteral("7301"));
        }
        QCOMPARE(names, (QStringList{"a.txt", "b.txt", "c.txt"}));
        // A row queued later starts the timer again.
        g.onEngine([](MySync_GroupThread& e) {
            listItemMes row;
            row.m_strFileName = QStringLiteral("d.txt");
            e.QueueListRow(row);
        });
        QTRY_COMPARE(g.rows().size(), 4);
    }

    void groupFolderFollowsTheRootLocation()
    {
        SyncHarness h;
        h.setOwnDatabase(true);
        h.addGroupSpace(7401, QStringLiteral("财务"));
        QVERIFY2(h.start(), qPrintable(h.error()));
        SyncGroupSpace& g = h.groupSpace(0);
        g.word(QLatin1String(kSetUp));
        g.word(QLatin1String(kStart));
        QVERIFY(g.waitForEngine([](MySync_GroupThread& e) { return e.Gate().CanCycle(); }));
        QVERIFY(g.runCycle());

        // The identity is the group's record, not the signed-in account's
        // own group or cloud folder.
        SyncSpace space;
        g.onEngine([&](MySync_GroupThread& e) { space = e.Space(); });
        QCOMPARE(space.user, h.userNumber());
        QCOMPARE(space.group, 7401);
        QVERIFY(qint64(space.group) != h.group());
        QCOMPARE(space.root, g.folder());
        QVERIFY(space.isGroup);

        // The root location moves (the folders with it); the engine holds
        // its cycles meanwhile and takes the folder from the record again.
        g.word(QStringLiteral("SyncThread_Stop_PersonalFolder"));
        QVERIFY(!g.runCycle());
        const QString oldRoot = h.rootDir();
        const QString newRoot = oldRoot + QStringLiteral("_moved");
        QVERIFY(QDir().rename(oldRoot, newRoot));
        SessionFolders folders = h.session().folders();
        for (QString* f : {&folders.m_strRoot, &folders.m_strCloud, &folders.m_strConflict, &folders.m_strRecycle,
                           &folders.m_strTemp, &folders.m_strPersonal})
            f->replace(0, oldRoot.size(), newRoot);
        h.session().setFolders(folders);
        g.word(QStringLiteral("SyncThread_CanCycle_PersonalFolder_Success"));
        QVERIFY(g.runCycle());
        g.onEngine([&](MySync_GroupThread& e) { space = e.Space(); });
        const QString moved = newRoot + g.folder().mid(oldRoot.size());
        QCOMPARE(space.root, moved);
        QVERIFY(QFileInfo(space.root).isDir());
        QCOMPARE(space.tempDir, folders.m_strTemp + QLatin1Char('/') + g.key());
        QString storeRoot;
        g.onEngine([&](MySync_GroupThread& e) { storeRoot = e.Store().SyncRoot(); });
        QCOMPARE(storeRoot, moved);
        QVERIFY(QDir().rename(newRoot, oldRoot)); // the harness cleans up its own folder
    }

    void cycleGivesParkedFoldersTheirNames()
    {
        SyncHarness h;
        h.setOwnDatabase(true);
        h.addGroupSpace(7601, QStringLiteral("市场"));
        QVERIFY2(h.start(), qPrintable(h.error()));
        SyncGroupSpace& g = h.groupSpace(0);
        g.word(QLatin1String(kSetUp));
        g.word(QLatin1String(kStart));
        QVERIFY(g.waitForEngine([](MySync_GroupThread& e) { return e.Gate().CanCycle(); }));

        // A folder parked under a temporary name while the user's own
        // folder held its name, and a parked row naming a place outside.
        QVERIFY(QDir().mkpath(g.folder() + QStringLiteral("/Plan")));
        QVERIFY(QDir().mkpath(g.folder() + QStringLiteral("/Plantemp_400500")));
        bool ok = false;
        g.onEngine([&](MySync_GroupThread& e) {
            SyncFolder_Info row;
            row.folder_id = QStringLiteral("88");
            row.c_name = row.s_name = QStringLiteral("Plan");
            row.c_pid = row.s_pid = QStringLiteral("0");
            row.c_status = row.s_status = 1;
            row.c_sn = -1;
            const QString user = e.Space().user;
            const int group = e.Space().group;
            ok = e.Store().folders().Replace_TSyncFolders(row, user, group)
                 && e.Store().folderMap().Replace_TSync_Folder_IdPath_Map(row.folder_id, QStringLiteral(":/Plantemp_400500"),
                                                                           user, group)
                 && e.Store().staging().Replace_TSync_Temp_FolderName_StoC(row.folder_id, QStringLiteral("0"), QString(),
                                                                            user, group, QStringLiteral("Plan"),
                                                                            QStringLiteral("Plantemp_400500"))
                 && e.Store().staging().Replace_TSync_Temp_FolderName_StoC(QStringLiteral("89"), QStringLiteral("0"),
                                                                            QString(), user, group,
                                                                            QStringLiteral(".."),
                                                                            QStringLiteral("Plan"));
        });
        QVERIFY(ok);
        QVERIFY(g.runCycle());
        QString stored;
        g.onEngine([&](MySync_GroupThread& e) {
            ok = e.Store().folderMap().Select_TSync_Folder_IdPath_Map_path_By_folder_id(stored, QStringLiteral("88"),
                                                                                         e.Space().user, e.Space().group);
        });
        QVERIFY(ok);
        QCOMPARE(stored, QStringLiteral("/Plan"));
        const QStringList names = QDir(g.folder()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        QCOMPARE(names.size(), 2); // the parked folder and the user's, renamed aside
        QVERIFY(names.contains(QStringLiteral("Plan")));
        QVERIFY(!names.contains(QStringLiteral("Plantemp_400500")));
    }

    // A real cycle lists the group space from the stored version through the
    // dev service: another member's new folder and file reach the group's
    // bookkeeping (staged for the passes, or already applied by them) and
    // the version reached is stored; the personal space is not listed into
    // the group's tables.
    void otherMembersChangesAreListedByACycle()
    {
        SyncHarness h;
        h.setOwnDatabase(true);
        h.addGroupSpace(7701, QStringLiteral("资料"), QStringLiteral("A/a:3"));
        QVERIFY2(h.start(QStringLiteral("P/p:3")), qPrintable(h.error()));
        SyncGroupSpace& g = h.groupSpace(0);
        g.word(QLatin1String(kSetUp));
        g.word(QLatin1String(kStart));
        QVERIFY(g.waitForEngine([](MySync_GroupThread& e) { return e.Gate().CanCycle(); }));
        auto storedSn = [&g] {
            int sn = -1;
            g.onEngine([&](MySync_GroupThread& e) {
                if (e.Store().serials().Load_SyncGroupsSN(e.Space().user, e.Space().group))
                    sn = e.Store().serials().Sn(e.Space().user, e.Space().group).s_sn;
            });
            return sn;
        };
        // Where an item of the group space may be after a cycle: staged, in
        // the records, or queued for download (by name).
        auto known = [&g](qint64 number, bool folder) {
            const QString id = QString::number(number);
            QStringList found;
            g.onEngine([&](MySync_GroupThread& e) {
                const QVariantList binds{ id, e.Space().user, e.Space().group };
                const QStringList queries = folder
                    ? QStringList{ "SELECT name FROM TSyncfolder_tempStoC WHERE f_id = ? AND user_number = ? AND group_number = ?",
                                   "SELECT c_name FROM TSyncFolders WHERE folder_id = ? AND user_number = ? AND group_number = ?" }
                    : QStringList{ "SELECT name FROM TSyncfile_tempStoC WHERE f_id = ? AND user_number = ? AND group_number = ?",
                                   "SELECT c_name FROM TSyncFiles WHERE file_id = ? AND user_number = ? AND group_number = ?",
                                   "SELECT name FROM TDownFiles WHERE number = ? AND user_number = ? AND group_number = ?" };
                for (const QString& q : queries)
                    if (!e.Store().Runner().QueryTextColumn(q, found, binds))
                        found << QStringLiteral("<failed: %1>").arg(q);
            });
            return found;
        };

        bool reached = false;
        QVERIFY(g.runCycle(10000, &reached));
        QVERIFY(reached);
        QCOMPARE(storedSn(), int(h.model().lastSerial(g.groupNumber())));

        const qint64 folder = g.memberMkdir(QStringLiteral("N"));
        const qint64 file = g.memberWrite(QStringLiteral("N/n.txt"), "from the other member");
        QVERIFY(folder > 0 && file > 0);
        QVERIFY(g.runCycle(10000, &reached));
        QVERIFY(reached);
        QCOMPARE(storedSn(), int(h.model().lastSerial(g.groupNumber())));
        // (A download the passes started may still be on its way.)
        QTRY_VERIFY_WITH_TIMEOUT(known(folder, true).contains(QStringLiteral("N")), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(known(file, false).contains(QStringLiteral("n.txt")), 10000);
        // Nothing of the personal space ("P/p") is in the group's tables.
        int personal = 0;
        bool counted = false;
        g.onEngine([&](MySync_GroupThread& e) {
            int rows = 0;
            counted = e.Store().Runner().QuerySqlInt(
                QStringLiteral("SELECT COUNT(*) FROM TSyncfolder_tempStoC WHERE name = 'P'"), personal, rows);
        });
        QVERIFY(counted);
        QCOMPARE(personal, 0);
    }

    void otherMemberChangesTheGroupSpace()
    {
        SyncHarness h;
        h.setOwnDatabase(true);
        h.addGroupSpace(7501, QStringLiteral("共享"), QStringLiteral("A/a:3"));
        QVERIFY2(h.start(), qPrintable(h.error()));
        SyncGroupSpace& g = h.groupSpace(0);
        const qint64 before = h.model().lastSerial(g.groupNumber());
        QVERIFY(g.memberMkdir(QStringLiteral("B")) > 0);
        QVERIFY(g.memberWrite(QStringLiteral("B/b.txt"), "from the other member") > 0);
        QVERIFY(g.memberRename(QStringLiteral("A"), QStringLiteral("A2")));
        QVERIFY(g.memberMove(QStringLiteral("B/b.txt"), QStringLiteral("A2")));
        QVERIFY(g.memberRemove(QStringLiteral("B")));
        const QList<DevOp> ops = h.model().opsAfter(g.groupNumber(), before);
        QCOMPARE(ops.size(), 5);
        for (const DevOp& op : ops)
            QCOMPARE(op.userNumber, h.otherMember());
        QCOMPARE(SyncHarness::serverTree(h.model(), g.groupNumber()).keys(),
                 (QStringList{"A2/", "A2/a", "A2/b.txt"}));
        // The personal space is another space: untouched.
        QCOMPARE(h.serverTree().keys(), QStringList{});
    }

    // Another member's changes, as the group's listing stages them, reach
    // the group folder in one cycle: a changed and a new file are asked of
    // the group's downloads, a deleted file leaves, and a file edited here
    // that the member changed too keeps the local edit in the conflict
    // folder (both versions survive: the member's is fetched). A
    // re-selection then makes the newly chosen folders, parents first, and
    // releases the cycles.
    void fileChangesAndReSelectionThroughTheEngine()
    {
        SyncHarness h;
        h.setOwnDatabase(true);
        h.addGroupSpace(7701, QStringLiteral("资料"));
        QVERIFY2(h.start(), qPrintable(h.error()));
        SyncGroupSpace& g = h.groupSpace(0);
        g.word(QLatin1String(kSetUp));
        g.word(QLatin1String(kStart));
        QVERIFY(g.waitForEngine([](MySync_GroupThread& e) { return e.Gate().CanCycle(); }));

        const QString root = g.folder();
        QVERIFY(writeBytes(root + QStringLiteral("/same.txt"), "in step"));
        QVERIFY(writeBytes(root + QStringLiteral("/gone.txt"), "in step too"));
        QVERIFY(writeBytes(root + QStringLiteral("/both.txt"), "edited here"));
        QStringList asked;
        bool stored = true;
        g.onEngine([&](MySync_GroupThread& e) {
            GroupDownloadRequests requests;
            requests.newFile = [&asked](const StoC_NewFileRow& r) { asked << QStringLiteral("new ") + r.name; };
            requests.changedFile = [&asked](const StoC_FileJoinRow& r) { asked << QStringLiteral("changed ") + r.c_name; };
            e.SetDownloadRequests(requests);
            const QString user = e.Space().user;
            const int group = e.Space().group;
            int n = 0;
            for (const char* name : {"same.txt", "gone.txt", "both.txt"}) {
                SyncFile_Info f;
                f.file_id = QStringLiteral("90%1").arg(++n);
                f.c_name = f.s_name = QLatin1String(name);
                f.c_pid = f.s_pid = QStringLiteral("0");
                f.c_status = f.s_status = 1;
                f.c_version = f.s_version = 1;
                f.c_sn = -1;
                stored = e.Store().files().Replace_TSyncFiles(f, user, group) && stored;
            }
            stored = e.Store().files().Update_TSyncFiles_c_edit_c_sn(1, 3, QStringLiteral("903"), user, group) && stored;
            auto stage = [&](const QString& id, const QString& name, int status, int version) {
                StoC_FileListRow row;
                row.type = QStringLiteral("file");
                row.number = id;
                row.name = name;
                row.parent_number = QStringLiteral("0");
                row.status = status;
                row.version = version;
                row.level = 1;
                stored = e.Store().staging().Replace_TSyncfile_tempStoC(row) && stored;
            };
            stage(QStringLiteral("901"), QStringLiteral("same.txt"), 1, 2);
            stage(QStringLiteral("902"), QStringLiteral("gone.txt"), 2, 1);
            stage(QStringLiteral("903"), QStringLiteral("both.txt"), 1, 2);
            stage(QStringLiteral("904"), QStringLiteral("fresh.txt"), 1, 1);
        });
        QVERIFY(stored);
        bool reached = false;
        QVERIFY(g.runCycle(10000, &reached));
        QVERIFY(reached);
        QStringList seen;
        g.onEngine([&](MySync_GroupThread&) { seen = asked; });
        seen.sort();
        QCOMPARE(seen, (QStringList{"changed both.txt", "changed same.txt", "new fresh.txt"}));
        QVERIFY(!QFileInfo::exists(root + QStringLiteral("/gone.txt")));
        QVERIFY(!QFileInfo::exists(root + QStringLiteral("/both.txt")));
        QFile copy(h.conflictDir() + QStringLiteral("/both.txt"));
        QVERIFY(copy.open(QIODevice::ReadOnly));
        QCOMPARE(copy.readAll(), QByteArray("edited here"));

        // The re-selection: the folder chooser's new choice.
        g.onEngine([&](MySync_GroupThread& e) {
            e.SetReSelectSource([](GroupReSelection& choice) {
                auto folder = [](const QString& id, const QString& name, const QString& pid, const QString& parentPath) {
                    CloudFileInfo f;
                    f.m_strNumber = id;
                    f.m_strName = name;
                    f.m_strParentNumber = pid;
                    f.m_strParentPathNumber = parentPath;
                    return f;
                };
                choice.states = { { QStringLiteral("0"), 3, 2 }, { QStringLiteral("81"), 1, 2 },
                                  { QStringLiteral("82"), 1, 2 } };
                choice.folders = { folder(QStringLiteral("82"), QStringLiteral("Sub"), QStringLiteral("81"),
                                          QStringLiteral("/Top")),
                                   folder(QStringLiteral("81"), QStringLiteral("Top"), QStringLiteral("0"),
                                          QStringLiteral("/")) };
                return true;
            });
        });
        g.word(QStringLiteral("Sync_Group_ReSelectSync"));
        QVERIFY(g.waitForEngine([](MySync_GroupThread& e) { return !e.Gate().SelectionSettled(); }));
        g.tick();
        QVERIFY(g.waitForEngine([](MySync_GroupThread& e) { return e.Gate().SelectionSettled(); }));
        QVERIFY(QFileInfo(root + QStringLiteral("/Top/Sub")).isDir());
        QVERIFY(QFileInfo::exists(root + QStringLiteral("/same.txt"))); // the root's files stay selected
        reached = false;
        QVERIFY(g.runCycle(10000, &reached));
        QVERIFY(reached);
    }

    // The group folder's watcher reports the user's changes to the engine;
    // a rename made in one go with other changes in the same folder stays a
    // rename of the recorded file, and the next cycle stages every change
    // for the service.
    void localChangesAreStagedForTheService()
    {
        SyncHarness h;
        h.setOwnDatabase(true);
        h.addGroupSpace(7702, QStringLiteral("协作"));
        QVERIFY2(h.start(), qPrintable(h.error()));
        SyncGroupSpace& g = h.groupSpace(0);
        g.word(QLatin1String(kSetUp));
        g.word(QLatin1String(kStart));
        QVERIFY(g.waitForEngine([](MySync_GroupThread& e) { return e.Gate().CanCycle(); }));

        // Folder A with a.txt, both known to the service and chosen for sync.
        QVERIFY(QDir().mkpath(g.folder() + QStringLiteral("/A")));
        QVERIFY(writeBytes(g.folder() + QStringLiteral("/A/a.txt"), "known"));
        bool ok = false;
        g.onEngine([&](MySync_GroupThread& e) {
            const QString user = e.Space().user;
            const int group = e.Space().group;
            SyncFolder_Info a;
            a.folder_id = QStringLiteral("70");
            a.c_name = a.s_name = QStringLiteral("A");
            a.c_pid = a.s_pid = QStringLiteral("0");
            a.c_status = a.s_status = 1;
            a.c_sn = -1;
            SyncFile_Info f;
            f.file_id = QStringLiteral("71");
            f.c_name = f.s_name = QStringLiteral("a.txt");
            f.c_pid = f.s_pid = QStringLiteral("70");
            f.c_status = f.s_status = 1;
            f.c_version = f.s_version = 1;
            f.s_file_size = 5;
            f.c_sn = -1;
            GroupSyncStore& s = e.Store();
            ok = s.folders().Replace_TSyncFolders(a, user, group)
                 && s.files().Replace_TSyncFiles(f, user, group)
                 && s.folderMap().Replace_TSync_Folder_IdPath_Map(QStringLiteral("0"), QStringLiteral(":/"), user, group)
                 && s.folderMap().Replace_TSync_Folder_IdPath_Map(QStringLiteral("70"), QStringLiteral(":/A"), user, group)
                 && s.states().Replace_TPersonalSyncFolderState(QStringLiteral("0"), 3, 1, user, group)
                 && s.states().Replace_TPersonalSyncFolderState(QStringLiteral("70"), 1, 1, user, group)
                 && s.states().Replace_TPersonalSyncFolderState(QStringLiteral("70"), 2, 1, user, group);
        });
        QVERIFY(ok);

        GroupWatchSettings fast;
        fast.settleIntervalMs = 40;
        fast.refreshDelayMs = 30;
        fast.dropDelayMs = 40;
        auto watcher = std::make_unique<FileWatcher_Group>(g.record().m_strUserNum, g.record().m_strGroupNum, fast);
        int reports = 0;
        MySync_GroupThread* engine = nullptr;
        g.onEngine([&](MySync_GroupThread& e) { engine = &e; });
        connect(watcher.get(), &FileWatcher_Group::FileChange_Mes, engine,
                &MySync_GroupThread::slot_From_myWindow_FileChange__S2, Qt::QueuedConnection);
        connect(watcher.get(), &FileWatcher_Group::FileChange_Mes, this, [&reports] { ++reports; });
        watcher->slot_AddListen(g.folder(), QStringLiteral("AddListen"), g.key());

        // In one go: a.txt renamed, a new file and a new folder beside it.
        QVERIFY(QFile::rename(g.folder() + QStringLiteral("/A/a.txt"), g.folder() + QStringLiteral("/A/b.txt")));
        QVERIFY(writeBytes(g.folder() + QStringLiteral("/A/n.txt"), "new file"));
        QVERIFY(QDir().mkpath(g.folder() + QStringLiteral("/A/N")));
        QTRY_VERIFY(reports >= 3);
        QVERIFY(g.waitForEngine([](MySync_GroupThread& e) {
            return e.Intake().QueuedChanges() == 0 && e.Store().serials().Sn(e.Space().user, e.Space().group).c_snAlready >= 3;
        }));
        QVERIFY(g.runCycle());

        QStringList files;
        QStringList folders;
        bool read = false;
        g.onEngine([&](MySync_GroupThread& e) {
            read = e.Store().Runner().QueryTextColumn(
                       QStringLiteral("SELECT (CASE WHEN file_id LIKE 'client_temp_FileId_%' THEN 'new' ELSE file_id END)||':'"
                                      "||c_name||':'||s_name||':'||c_status FROM TSync_file_tempForClient_CtoS ORDER BY c_name"),
                       files)
                   && e.Store().Runner().QueryTextColumn(
                       QStringLiteral("SELECT c_name||':'||c_pid||':'||s_status FROM TSync_folder_tempForClient_CtoS"),
                       folders);
        });
        QVERIFY(read);
        // The rename is the known file's, not a deletion and a new file.
        QCOMPARE(files, (QStringList{"71:b.txt:a.txt:1", "new:n.txt::1"}));
        QCOMPARE(folders, QStringList{"N:70:-1"});
        watcher->slot_StopListen(QString());
    }
};

QTEST_GUILESS_MAIN(TestSyncGroupSpaces)
#include "test_sync_group_spaces.moc"
