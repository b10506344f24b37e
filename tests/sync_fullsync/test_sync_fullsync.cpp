// Full sync and full update through the harness, with the store's own
// listing readers and folder selection (the main window's shared state): the
// first sync of a seeded space into an empty folder and into one that holds
// some of the files already, a change of the selection, the 30-day full
// update after offline changes, and content listings that are not ready,
// run out of their budget or fail half-way.

#include "SyncHarness.h"

#include "DevModel.h"
#include "core/ZelCodes.h"
#include "core/ZelMetaTypes.h"
#include "platform/DesktopOpener.h"
#include "store/MyDatabase.h"
#include "sync/personal/DownloadScheduler.h"
#include "sync/personal/FullSyncPass.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <algorithm>

namespace {

// One selection entry: path in the cloud space, scope, tick state.
struct Pick
{
    QString path;
    int scope;
    int state;
};

class FullSyncEnv
{
public:
    SyncHarness h;
    MyDatabase* db = nullptr;
    QList<QUrl> opened;

    bool start(const QString& seed)
    {
        h.settings().set(ZelKeys::SyncFullSyncStartMs, 20);
        h.settings().set(ZelKeys::SyncFullSyncStepMs, 5);
        h.settings().set(ZelKeys::SyncContentRepollMs, 20);
        db = MyDatabase::instance();
        DesktopOpener::setHandler([this](const QUrl& url) {
            opened.append(url);
            return true;
        });
        if (!h.start(seed))
            return false;
        // The store's readers take the user and the cloud folder from its
        // own session, as after a sign-in.
        db->SetCurrentAccount(h.session().account());
        db->SetCloudFolder(h.cloudDir());
        // The database and the store's maps outlive each harness: start clean.
        for (const char* table :
             { "TSyncFiles", "TSyncFolders", "TSync_Folder_IdPath_Map", "TPersonalSyncFolderState", "TDownFiles",
               "TZelInit", "TSync_Personal_RecentUpdate", "TSync_file_tempForClient_CtoS",
               "TSync_folder_tempForClient_CtoS", "SyncGroupsSN" })
            if (!db->Runner().ExecSql(QStringLiteral("DELETE FROM %1").arg(QLatin1String(table))))
                return false;
        db->ClearSyncFolderMap(QStringLiteral("0"));
        db->SetDownFileMap(DownFileMap());
        db->ResetFolderListing();
        db->SetFileInDownLoad(QStringLiteral("0"), false);
        db->m_b_SelectionUpdating = false;
        return true;
    }

    ~FullSyncEnv() { DesktopOpener::setHandler(DesktopOpener::Handler()); }

    QString id(const QString& path)
    {
        if (path == QLatin1String("/"))
            return QStringLiteral("0");
        qint64 n = h.model().numberOf(h.group(), path.mid(1));
        if (n < 0)
            n = h.model().numberOf(h.group(), path.mid(1), QStringLiteral("backup"));
        return QString::number(n);
    }

    // Saves a confirmed choice, as the folder choosers do.
    bool choose(const QList<Pick>& picks)
    {
        QList<SyncChoiceItem> items;
        for (const Pick& p : picks)
            items.append(SyncChoiceItem{ id(p.path), p.path, p.scope, p.state });
        return db->SaveSyncFolderChoice(h.userNumber(), int(h.group()), items);
    }

    // The main window's own listing of both disks into the tree of "0".
    void buildTreeZero()
    {
        db->ResetFolderListing();
        for (const char* disk : { "cloud", "backup" }) {
            const QString number = h.model().prepareListing(h.group(), QLatin1String(disk), 0, h.userNumber());
            const QByteArray body = "{\"code\":200,\"message\":\"ok\"}\n" + h.model().takeListingAnswer(number)->body;
            QString error;
            QVERIFY2(db->ParseFolderListing(QString::fromUtf8(body), error, QLatin1String(disk) == "backup" ? 1 : 0)
                         == Reply_Success,
                     qPrintable(error));
        }
        db->BuildFolderTree(QStringLiteral("0"));
    }

    // A file stands where the conflict folder belongs, and the downloads'
    // temporary folder lies elsewhere, so that only the conflict folder is
    // in the way of a conflict copy.
    bool blockConflictFolder()
    {
        SessionFolders folders = h.session().folders();
        folders.m_strTemp = QFileInfo(h.recycleDir()).path() + "/temp elsewhere";
        if (!QDir().mkpath(folders.m_strTemp))
            return false;
        h.session().setFolders(folders);
        if (!QDir(h.conflictDir()).removeRecursively())
            return false;
        QFile blocker(h.conflictDir());
        return blocker.open(QIODevice::WriteOnly) && blocker.write("in the way") > 0;
    }

    // The choosers' download map: the files of every folder whose files are
    // selected, saved as the queue.
    bool queueSelectedFiles(const QStringList& fileFolders)
    {
        const QMap<QString, QList<CloudFileInfo>> tree = db->CloudTree(QStringLiteral("0"));
        DownFileMap map;
        for (const QString& p : fileFolders)
            map.insert(p, tree.value(p).toVector());
        return db->ReplaceDownFileQueue(h.userNumber(), int(h.group()), map);
    }

    void setSyncType(int type) { h.session().setSyncType(h.userNumber() + QString::number(h.group()), type); }

    // Queued file names (with extension) of the user.
    QStringList queued() const
    {
        QStringList out;
        for (const QVariantList& r : h.query(QStringLiteral("SELECT name, File_Ext FROM TDownFiles WHERE "
                                                             "user_number = ? ORDER BY name"),
                                             { h.userNumber() }))
            out << (r.value(1).toString().isEmpty() ? r.value(0).toString()
                                                    : r.value(0).toString() + "." + r.value(1).toString());
        out.sort();
        return out;
    }
    QStringList recordedFolders() const
    {
        QStringList out;
        for (const QVariantList& r : h.query(QStringLiteral("SELECT path FROM TSync_Folder_IdPath_Map m WHERE "
                                                             "user_number = ? AND EXISTS (SELECT 1 FROM TSyncFolders "
                                                             "f WHERE f.folder_id = m.folder_id AND f.user_number = "
                                                             "m.user_number)"),
                                             { h.userNumber() }))
            out << r.value(0).toString();
        out.sort();
        return out;
    }
    QStringList recordedFiles() const
    {
        QStringList out;
        for (const QVariantList& r :
             h.query(QStringLiteral("SELECT c_name FROM TSyncFiles WHERE user_number = ?"), { h.userNumber() }))
            out << r.value(0).toString();
        out.sort();
        return out;
    }
    int initState() const
    {
        const auto rows = h.query(QStringLiteral("SELECT * FROM TZelInit WHERE user_number = ?"), { h.userNumber() });
        int code = -1;
        const bool found = db->ReadInitState(code, h.userNumber(), int(h.group()));
        return rows.isEmpty() || !found ? -1 : code;
    }
    bool waitReport(int report, int timeoutMs = 10000)
    {
        return SyncHarness::waitFor([&] { return h.reports().contains(report); }, timeoutMs);
    }
    // Every path below a folder, folders ending in "/".
    static QStringList listing(const QString& root)
    {
        QStringList out;
        QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            out << QDir(root).relativeFilePath(it.filePath()) + (it.fileInfo().isDir() ? "/" : "");
        }
        out.sort();
        return out;
    }
    static QByteArray read(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

const QList<Pick> kEverything = { { "/", 1, 1 }, { "/", 3, 2 } };

} // namespace

class TestSyncFullSync : public QObject
{
    Q_OBJECT

private slots:
    // The 30-day full update into an empty cloud folder: the nested folders
    // of both disks are made and recorded, every selected file is queued
    // (empty files included), the listings are released on the service and
    // the update is recorded; nothing surplus, so no folder is opened.
    void fullUpdateIntoEmptyFolder()
    {
        FullSyncEnv env;
        QVERIFY2(env.start("A/a.txt=hello, A/B/C/, A/B/e:0, D/d.bin:10, Z/z.txt=not chosen"),
                 qPrintable(env.h.error()));
        env.h.model().writeFile(env.h.group(), "Old/o.txt", DevContent::fromBytes("kept"), "backup");
        QList<Pick> picks = kEverything;
        for (const char* f : { "/A", "/A/B", "/A/B/C", "/D", "/Old" })
            picks << Pick{ QString::fromUtf8(f), 1, 2 } << Pick{ QString::fromUtf8(f), 2, 2 };
        picks << Pick{ "/Z", 1, 0 } << Pick{ "/Z", 2, 0 };
        QVERIFY(env.choose(picks));
        env.setSyncType(SyncType_FullUpdate);

        env.h.command(SyncCmd_FullUpdate);
        QVERIFY(env.waitReport(SyncRep_FullUpdateDone));
        QCOMPARE(FullSyncEnv::listing(env.h.cloudDir()), QStringList({ "A/", "A/B/", "A/B/C/", "D/", "Old/" }));
        QCOMPARE(env.recordedFolders(), QStringList({ ":/A", ":/A/B", ":/A/B/C", ":/D", ":/Old" }));
        QCOMPARE(env.queued(), QStringList({ "a.txt", "d.bin", "e", "o.txt" }));
        QCOMPARE(env.initState(), 7);
        qint64 minutes = 0;
        QVERIFY(env.db->ReadRecentUpdateDay(minutes, env.h.userNumber(), int(env.h.group())));
        QVERIFY(QDateTime::currentSecsSinceEpoch() / 60 - minutes <= 1);
        QTRY_COMPARE(env.h.model().listingCount(), 0);
        QVERIFY(env.opened.isEmpty());
        QCOMPARE(env.h.reports(), QList<int>{ SyncRep_FullUpdateDone });
    }

    // The full update after offline changes loses nothing: a recorded
    // folder and file the service no longer has go into the dated
    // full-update folder under their paths (which is opened), an offline-
    // edited file whose edit is not sent yet is neither queued nor replaced
    // and keeps its row, a new file waiting for its upload stays with its
    // row, and a file and a folder made offline that no record knows are
    // taken in as new local items.
    void fullUpdateAfterOfflineChangesLosesNothing()
    {
        FullSyncEnv env;
        QVERIFY2(env.start("A/a.txt=server, A/b.txt=bee"), qPrintable(env.h.error()));
        QVERIFY(env.choose(kEverything + QList<Pick>{ { "/A", 1, 2 }, { "/A", 2, 2 } }));
        env.setSyncType(SyncType_FullUpdate);
        const QString idA = env.id("/A");
        const QString idFileA = env.id("/A/a.txt");
        QVERIFY(env.h.localWrite("A/a.txt", "edited offline"));
        QVERIFY(env.h.localWrite("A/new.txt", "new offline"));
        QVERIFY(env.h.localWrite("A/stray.txt", "stray"));
        QVERIFY(env.h.localWrite("X/Y/deep.txt", "in a folder gone from the service"));
        QVERIFY(env.h.localWrite("A/fresh.txt", "made offline"));
        QVERIFY(env.h.localWrite("A/NewDir/n.txt", "made offline too"));
        const QString user = env.h.userNumber();
        const int group = int(env.h.group());
        env.h.onEngine([&](MySyncThread& e) {
            PersonalSyncStore& s = e.Store();
            SyncFolder_Info a{ idA, "A", "0", 1, "A", "0", 1, -1, 1 };
            QVERIFY(s.folders().Replace_TSyncFolders(a, user, group));
            QVERIFY(s.folderMap().Replace_TSync_Folder_IdPath_Map(idA, ":/A", user, group));
            SyncFile_Info edited;
            edited.file_id = idFileA;
            edited.c_name = edited.s_name = "a.txt";
            edited.c_pid = edited.s_pid = idA;
            edited.c_status = edited.s_status = 1;
            edited.c_sn = -1;
            QVERIFY(s.files().Replace_TSyncFiles(edited, user, group));
            QVERIFY(s.files().Update_TSyncFiles_c_edit_c_sn(1, 5, idFileA, user, group));
            SyncFile_Info fresh = edited;
            fresh.file_id = "client_temp_FileId_100200300";
            fresh.c_name = fresh.s_name = "new.txt";
            fresh.c_sn = 6;
            QVERIFY(s.files().Replace_TSyncFiles(fresh, user, group));
            SyncFile_Info stale = edited;
            stale.file_id = "998877";
            stale.c_name = stale.s_name = "stray.txt";
            QVERIFY(s.files().Replace_TSyncFiles(stale, user, group));
            QVERIFY(s.files().Update_TSyncFiles_c_edit_c_sn(2, -1, "998877", user, group));
            SyncFolder_Info x{ "776655", "X", "0", 1, "X", "0", 1, -1, 1 };
            QVERIFY(s.folders().Replace_TSyncFolders(x, user, group));
            QVERIFY(s.folderMap().Replace_TSync_Folder_IdPath_Map("776655", ":/X", user, group));
        });

        env.h.command(SyncCmd_FullUpdate);
        QVERIFY(env.waitReport(SyncRep_FullUpdateDone));
        QCOMPARE(FullSyncEnv::read(env.h.cloudDir() + "/A/a.txt"), QByteArray("edited offline"));
        QCOMPARE(FullSyncEnv::read(env.h.cloudDir() + "/A/new.txt"), QByteArray("new offline"));
        QCOMPARE(env.queued(), QStringList{ "b.txt" });
        QCOMPARE(env.recordedFiles(), QStringList({ "a.txt", "fresh.txt", "n.txt", "new.txt" }));
        QVERIFY(env.h.query("SELECT 1 FROM TSyncFiles WHERE c_name = 'fresh.txt' AND file_id LIKE 'client_temp%'")
                    .size() == 1);
        QCOMPARE(env.opened.size(), 1);
        const QString trash = env.opened.first().toLocalFile();
        QVERIFY2(trash.startsWith(env.h.recycleDir() + "/全部更新删除 "), qPrintable(trash));
        QCOMPARE(FullSyncEnv::listing(trash), QStringList({ "A/", "A/stray.txt", "X/", "X/Y/", "X/Y/deep.txt" }));
        QCOMPARE(FullSyncEnv::listing(env.h.cloudDir()),
                 QStringList({ "A/", "A/NewDir/", "A/NewDir/n.txt", "A/a.txt", "A/fresh.txt", "A/new.txt" }));
    }

    // Content listings the service has not ready: polled again until they
    // are; a budget that runs out starts the listing again from its roots,
    // and when every attempt fails the update ends without touching the
    // queue, the records or the files, and the cycles resume. A listing
    // refused half-way is started again as well.
    void notReadyListings_data()
    {
        QTest::addColumn<int>("notReady");
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("listings");
        QTest::addColumn<int>("refused");
        QTest::addColumn<bool>("done");
        QTest::addColumn<int>("minPolls"); // content requests at least
        QTest::addColumn<bool>("exact");
        QTest::newRow("203 three times, then ready") << 3 << 203 << 2 << 0 << true << 8 << true;
        QTest::newRow("4017 beyond the budget, then ready") << 6 << 4017 << 1 << 0 << true << 5 + 2 << false;
        QTest::newRow("never ready: every attempt fails") << 100 << 203 << 100 << 0 << false << 2 * 5 << false;
        QTest::newRow("one listing refused half-way") << 0 << 203 << 0 << 1 << true << 1 + 2 << false;
    }
    void notReadyListings()
    {
        QFETCH(int, notReady);
        QFETCH(int, code);
        QFETCH(int, listings);
        QFETCH(int, refused);
        QFETCH(bool, done);
        QFETCH(int, minPolls);
        QFETCH(bool, exact);
        FullSyncEnv env;
        env.h.settings().set(ZelKeys::SyncContentNotReadyMax, 4);
        env.h.settings().set(ZelKeys::SyncFullUpdateAttempts, 2);
        QVERIFY2(env.start("A/a.txt=hello"), qPrintable(env.h.error()));
        QVERIFY(env.choose(kEverything + QList<Pick>{ { "/A", 1, 2 }, { "/A", 2, 2 } }));
        env.setSyncType(SyncType_FullUpdate);
        QVERIFY(env.h.localWrite("mine.txt", "local"));
        CloudFileInfo old;
        old.m_strUserNum = env.h.userNumber();
        old.m_nGroupNum = int(env.h.group());
        old.m_strName = "queued";
        old.m_strNumber = "4242";
        QVERIFY(env.db->SaveDownFile(old));
        env.h.model().setListingNotReady(notReady, code, listings);
        if (refused)
            env.h.faults().forceStatus("folder/content_file/get", 500, refused);
        env.h.faults().resetCounts();

        env.h.command(SyncCmd_FullUpdate);
        QVERIFY(env.waitReport(done ? SyncRep_FullUpdateDone : SyncRep_DownloadsDone));
        QCOMPARE(env.h.reports().size(), 1);
        const int polls = env.h.faults().count("folder/content_file/get");
        QVERIFY2(exact ? polls == minPolls : polls >= minPolls, qPrintable(QString::number(polls)));
        if (done) {
            QCOMPARE(env.queued(), QStringList{ "a.txt" });
            // A file made while the client was not running is taken in.
            QCOMPARE(env.recordedFiles(), QStringList{ "mine.txt" });
        } else {
            QCOMPARE(env.queued(), QStringList{ "queued" });
            QVERIFY(env.recordedFiles().isEmpty());
            QCOMPARE(env.initState(), -1);
        }
        QCOMPARE(FullSyncEnv::listing(env.h.cloudDir()),
                 done ? QStringList({ "A/", "mine.txt" }) : QStringList{ "mine.txt" });
        QVERIFY(FullSyncEnv::listing(env.h.recycleDir()).isEmpty());
        QTRY_COMPARE(env.h.model().listingCount(), 0);
    }

    // Another user signed in between the command and the content requests:
    // the listing stops without sending them and nothing is reported.
    void userChangeStopsTheListing()
    {
        FullSyncEnv env;
        QVERIFY2(env.start("A/a.txt=hello"), qPrintable(env.h.error()));
        QVERIFY(env.choose(kEverything + QList<Pick>{ { "/A", 1, 2 }, { "/A", 2, 2 } }));
        env.h.faults().stall("folder/content_new", 300, 2);
        env.h.faults().resetCounts();
        env.h.command(SyncCmd_FullUpdate);
        env.h.onEngine([](MySyncThread& e) { QVERIFY(e.Parts().FullSyncPart().IsFullUpdateListing()); });
        AccountInfo other = env.h.session().account();
        other.m_strUserNum = QStringLiteral("20239999");
        env.h.session().setAccount(other);
        QVERIFY(SyncHarness::waitFor([&] {
            bool listing = true;
            env.h.onEngine([&](MySyncThread& e) { listing = e.Parts().FullSyncPart().IsFullUpdateListing(); });
            return !listing;
        }));
        QCOMPARE(env.h.faults().count("folder/content_file/get"), 0);
        QVERIFY(env.h.reports().isEmpty());
        QVERIFY(env.queued().isEmpty());
        QVERIFY(FullSyncEnv::listing(env.h.cloudDir()).isEmpty());
    }

    // The first sync (command 12) into a folder that already holds some of
    // the files: the same content is recorded without a transfer, a
    // different local copy goes into the conflict folder before the
    // download, and a local folder of a server folder not chosen goes into
    // the recycle folder (never deleted), its records gone.
    void firstSyncIntoFolderWithFiles()
    {
        FullSyncEnv env;
        QVERIFY2(env.start("A/same.txt=same, A/diff.txt=server, A/new.txt=new, U/u.txt=u, E/"),
                 qPrintable(env.h.error()));
        QVERIFY(env.h.localWrite("A/same.txt", "same"));
        QVERIFY(env.h.localWrite("A/diff.txt", "mine, not the server's"));
        QVERIFY(env.h.localWrite("U/mine.txt", "my own"));
        QVERIFY(env.choose(kEverything + QList<Pick>{ { "/A", 1, 2 }, { "/A", 2, 2 }, { "/E", 1, 2 }, { "/E", 2, 2 },
                                                      { "/U", 1, 0 }, { "/U", 2, 0 } }));
        env.buildTreeZero();
        QVERIFY(env.queueSelectedFiles({ "/", "/A", "/E" }));
        env.setSyncType(SyncType_FirstSync);

        env.h.command(SyncCmd_FullSyncFromRoot);
        QVERIFY(env.waitReport(SyncRep_FullSyncDone));
        QCOMPARE(env.initState(), 2);
        QCOMPARE(env.recordedFolders(), QStringList({ ":/A", ":/E" }));
        QVERIFY(!QFileInfo::exists(env.h.cloudDir() + "/U"));
        QVERIFY(FullSyncEnv::listing(env.h.recycleDir()).filter("U/mine.txt").size() == 1);

        // The window starts the downloads.
        env.db->m_b_SelectionUpdating = false;
        env.h.command(SyncCmd_StartDownloads);
        // Records of queued files are held for a batch: written here, before
        // any download of the queue has ended.
        env.h.onEngine([](MySyncThread& e) { e.Parts().Downloads().WriteHeldRecords(); });
        QCOMPARE(env.recordedFiles(), QStringList{ "same.txt" });
        QCOMPARE(env.queued(), QStringList({ "diff.txt", "new.txt" }));
        QCOMPARE(FullSyncEnv::read(env.h.cloudDir() + "/A/same.txt"), QByteArray("same"));
        QVERIFY(!QFileInfo::exists(env.h.cloudDir() + "/A/diff.txt"));
        QCOMPARE(FullSyncEnv::read(env.h.conflictDir() + "/diff.txt"), QByteArray("mine, not the server's"));
    }

    // A file the user creates after the first sync compared the folder and
    // before its download starts is not the copy the engine compared: the
    // download does not drop it, it is kept in the conflict folder; when that
    // folder refuses it (a file stands where the folder belongs), it stays
    // where it is, the service's version is not written over it, the queue
    // row stays and the user reads it once in the log.
    void fileCreatedBeforeItsDownloadSurvives_data()
    {
        QTest::addColumn<bool>("refused");
        QTest::newRow("conflict folder takes it") << false;
        QTest::newRow("conflict folder refuses") << true;
    }
    void fileCreatedBeforeItsDownloadSurvives()
    {
        QFETCH(bool, refused);
        FullSyncEnv env;
        QVERIFY2(env.start("A/new.txt=new, A/other.txt=other"), qPrintable(env.h.error()));
        if (refused)
            QVERIFY(env.blockConflictFolder());
        QVERIFY(env.choose(kEverything + QList<Pick>{ { "/A", 1, 2 }, { "/A", 2, 2 } }));
        env.buildTreeZero();
        QVERIFY(env.queueSelectedFiles({ "/", "/A" }));
        env.setSyncType(SyncType_FirstSync);
        env.h.command(SyncCmd_FullSyncFromRoot);
        QVERIFY(env.waitReport(SyncRep_FullSyncDone));
        QVERIFY(!QFileInfo::exists(env.h.cloudDir() + "/A/new.txt"));

        // The user writes the file while the engine asks for the addresses.
        const QString local = env.h.cloudDir() + "/A/new.txt";
        const QByteArray mine = "mine, written just before the download";
        env.h.faults().setHook([local, mine](const DevRequest& req, DevReply&) {
            if (req.kind == QLatin1String("download_new") && !QFileInfo::exists(local)) {
                QFile f(local);
                if (f.open(QIODevice::WriteOnly))
                    f.write(mine);
            }
            return false;
        });
        env.db->m_b_SelectionUpdating = false;
        env.h.command(SyncCmd_StartDownloads);
        QVERIFY(env.waitReport(SyncRep_DownloadsDone));
        env.h.faults().setHook(nullptr);

        QCOMPARE(FullSyncEnv::read(env.h.cloudDir() + "/A/other.txt"), QByteArray("other"));
        if (!refused) {
            QCOMPARE(FullSyncEnv::read(local), QByteArray("new"));
            QCOMPARE(FullSyncEnv::read(env.h.conflictDir() + "/new.txt"), mine);
            return;
        }
        QCOMPARE(FullSyncEnv::read(local), mine);
        QCOMPARE(FullSyncEnv::read(env.h.conflictDir()), QByteArray("in the way"));
        QVERIFY(env.queued().contains("new.txt"));
        QVERIFY(!env.recordedFiles().contains("new.txt"));
        const QStringList told = env.h.logLines().filter(local);
        QCOMPARE(told.size(), 1);
        QVERIFY2(told.first().startsWith("Error "), qPrintable(told.first()));
    }

    // A local file that differs from the service's, at the first sync and
    // at the full update, when the conflict folder refuses it (a file stands
    // where the folder belongs): the file stays as it is and is not
    // downloaded over, its queue row stays for a later run, the user reads
    // it in the log and the list, and the other files still come down.
    void refusedConflictFolderKeepsDifferingFile_data()
    {
        QTest::addColumn<bool>("fullUpdate");
        QTest::newRow("first sync") << false;
        QTest::newRow("full update") << true;
    }
    void refusedConflictFolderKeepsDifferingFile()
    {
        QFETCH(bool, fullUpdate);
        FullSyncEnv env;
        QVERIFY2(env.start("A/diff.txt=server, A/new.txt=new"), qPrintable(env.h.error()));
        registerZelMetaTypes();
        QList<DownloadFileInfo> rows;
        QObject::connect(env.h.engine(), &MySyncThread::sig_ListWidge_AddDownLoadFile, &env.h,
                         [&rows](const DownloadFileInfo& row) { rows.append(row); });
        QVERIFY(env.blockConflictFolder());
        QVERIFY(env.h.localWrite("A/diff.txt", "mine, not the server's"));
        QVERIFY(env.choose(kEverything + QList<Pick>{ { "/A", 1, 2 }, { "/A", 2, 2 } }));

        if (fullUpdate) {
            env.setSyncType(SyncType_FullUpdate);
            env.h.command(SyncCmd_FullUpdate);
            QVERIFY(env.waitReport(SyncRep_FullUpdateDone));
            env.setSyncType(SyncType_FullUpdateResumed);
        } else {
            env.buildTreeZero();
            QVERIFY(env.queueSelectedFiles({ "/", "/A" }));
            env.setSyncType(SyncType_FirstSync);
            env.h.command(SyncCmd_FullSyncFromRoot);
            QVERIFY(env.waitReport(SyncRep_FullSyncDone));
        }
        env.db->m_b_SelectionUpdating = false;
        env.h.command(SyncCmd_StartDownloads);
        QVERIFY(env.waitReport(SyncRep_DownloadsDone));

        QCOMPARE(FullSyncEnv::read(env.h.cloudDir() + "/A/diff.txt"), QByteArray("mine, not the server's"));
        QCOMPARE(FullSyncEnv::read(env.h.cloudDir() + "/A/new.txt"), QByteArray("new"));
        QCOMPARE(FullSyncEnv::read(env.h.conflictDir()), QByteArray("in the way"));
        QCOMPARE(env.queued(), QStringList{ "diff.txt" });
        QVERIFY(!env.recordedFiles().contains("diff.txt"));
        const QStringList told = env.h.logLines().filter(env.h.cloudDir() + "/A/diff.txt");
        QCOMPARE(told.size(), 1);
        QVERIFY2(told.first().startsWith("Error "), qPrintable(told.first()));
        QTRY_VERIFY(std::any_of(rows.cbegin(), rows.cend(), [](const DownloadFileInfo& r) {
            return r.m_strFileName == QLatin1String("diff.txt") && r.m_nDownState == Down_FileExists;
        }));
    }

    // Every early end of a full update or a first sync reports 4, so that
    // the window resumes watching and the cycles: a full update's listing
    // guard still set, the full-sync flag of another walk, the folder job
    // (a move of the cloud folder) and a first sync meeting that flag. The
    // files, the records and the queue stay as they were, and the user is
    // told.
    void earlyEndsReport_data()
    {
        QTest::addColumn<int>("command");
        QTest::addColumn<int>("busy"); // 1 the listing guard, 2 the full-sync flag, 3 the folder job
        QTest::newRow("full update, listing guard set") << int(SyncCmd_FullUpdate) << 1;
        QTest::newRow("full update, another walk running") << int(SyncCmd_FullUpdate) << 2;
        QTest::newRow("full update, the cloud folder moving") << int(SyncCmd_FullUpdate) << 3;
        QTest::newRow("first sync, another walk running") << int(SyncCmd_FullSyncFromRoot) << 2;
        QTest::newRow("first sync, the cloud folder moving") << int(SyncCmd_FullSyncFromRoot) << 3;
    }
    void earlyEndsReport()
    {
        QFETCH(int, command);
        QFETCH(int, busy);
        FullSyncEnv env;
        QVERIFY2(env.start("A/a.txt=hello, B/"), qPrintable(env.h.error()));
        QVERIFY(env.choose(kEverything + QList<Pick>{ { "/A", 1, 2 }, { "/A", 2, 2 }, { "/B", 1, 2 }, { "/B", 2, 2 } }));
        QVERIFY(env.h.localWrite("mine.txt", "local"));
        if (command == SyncCmd_FullSyncFromRoot) {
            env.buildTreeZero();
            QVERIFY(env.queueSelectedFiles({ "/", "/A" }));
            env.setSyncType(SyncType_FirstSync);
        } else {
            env.setSyncType(SyncType_FullUpdate);
        }
        const QStringList queuedBefore = env.queued();
        if (busy == 1)
            env.db->SetFileInDownLoad(QStringLiteral("0"), true);
        else if (busy == 2)
            env.db->m_b_SelectionUpdating = true;
        else
            env.db->m_b_FolderMovedByJob = true;

        env.h.command(command);
        QVERIFY(env.waitReport(SyncRep_DownloadsDone));
        env.db->m_b_FolderMovedByJob = false;
        env.db->m_b_SelectionUpdating = false;
        QCOMPARE(env.h.reports(), QList<int>{ SyncRep_DownloadsDone });
        QCOMPARE(env.h.logLines().filter("稍后再试").size(), 1);
        QCOMPARE(FullSyncEnv::listing(env.h.cloudDir()), QStringList{ "mine.txt" });
        QVERIFY(env.recordedFolders().isEmpty());
        QCOMPARE(env.queued(), queuedBefore);
        QCOMPARE(env.initState(), -1);
        bool listing = true;
        env.h.onEngine([&](MySyncThread& e) { listing = e.Parts().FullSyncPart().IsFullUpdateListing(); });
        QVERIFY(!listing);
        // The cycles run again.
        QVERIFY(env.h.runCycle());
    }

    // A first sync refused while a full update is still listing reports
    // its own end and leaves the listing going: the update completes.
    void refusedFirstSyncLeavesRunningListing()
    {
        FullSyncEnv env;
        QVERIFY2(env.start("A/a.txt=hello"), qPrintable(env.h.error()));
        QVERIFY(env.choose(kEverything + QList<Pick>{ { "/A", 1, 2 }, { "/A", 2, 2 } }));
        env.setSyncType(SyncType_FullUpdate);
        env.h.faults().stall("folder/content_new", -1, 2);
        env.h.command(SyncCmd_FullUpdate);
        env.db->m_b_SelectionUpdating = true;
        env.h.command(SyncCmd_FullSyncFromRoot);
        QVERIFY(env.waitReport(SyncRep_DownloadsDone));
        bool listing = false;
        env.h.onEngine([&](MySyncThread& e) { listing = e.Parts().FullSyncPart().IsFullUpdateListing(); });
        QVERIFY(listing);
        env.db->m_b_SelectionUpdating = false;
        env.h.faults().releaseStalls();
        QVERIFY(env.waitReport(SyncRep_FullUpdateDone));
        QCOMPARE(env.h.reports(), QList<int>({ SyncRep_DownloadsDone, SyncRep_FullUpdateDone }));
        QCOMPARE(env.queued(), QStringList{ "a.txt" });
    }

    // The walk records its folders a hundred to a batch with a turn of the
    // event loop between batches; a batch that cannot be committed stays
    // whole for the next step, so that once the store takes it again every
    // folder is recorded, and the sync reports its end once.
    void recordsBatchesOverAHundredFolders()
    {
        FullSyncEnv env;
        env.h.settings().set(ZelKeys::SyncFullSyncStepMs, 50);
        QStringList seed;
        QList<Pick> picks = kEverything;
        QStringList expected;
        for (int i = 0; i < 230; ++i) {
            const QString top = QStringLiteral("F%1").arg(i, 3, 10, QLatin1Char('0'));
            seed << top + "/";
            picks << Pick{ "/" + top, 1, 2 } << Pick{ "/" + top, 2, 2 };
            expected << ":/" + top;
        }
        seed << "F007/Inner/";
        expected << ":/F007/Inner";
        expected.sort();
        QVERIFY2(env.start(seed.join(", ")), qPrintable(env.h.error()));
        picks << Pick{ "/F007/Inner", 1, 2 } << Pick{ "/F007/Inner", 2, 2 };
        QVERIFY(env.choose(picks));
        env.buildTreeZero();
        env.setSyncType(SyncType_FirstSync);
        // The store refuses one folder of the second batch while a row is held.
        const SqlRunner& runner = env.db->Runner();
        QVERIFY(runner.ExecSql("CREATE TABLE held_batch (x INTEGER)"));
        QVERIFY(runner.ExecSql("INSERT INTO held_batch VALUES (1)"));
        QVERIFY(runner.ExecSql("CREATE TRIGGER held_batch_refuses BEFORE INSERT ON TSyncFolders WHEN NEW.c_name = "
                               "'F150' AND EXISTS (SELECT 1 FROM held_batch) BEGIN SELECT RAISE(ABORT, 'held'); END"));
        struct DropTrigger
        {
            const SqlRunner& runner;
            ~DropTrigger()
            {
                QVERIFY(runner.ExecSql("DROP TRIGGER IF EXISTS held_batch_refuses"));
                QVERIFY(runner.ExecSql("DROP TABLE IF EXISTS held_batch"));
            }
        } dropTrigger{ runner };

        env.h.command(SyncCmd_FullSyncFromRoot);
        QVERIFY(SyncHarness::waitFor([&] { return !env.h.logLines().filter("同步记录保存失败").isEmpty(); }));
        // The first batch is in; the refused one holds nothing.
        const int first = env.recordedFolders().size();
        QVERIFY2(first >= 100 && first < 200, qPrintable(QString::number(first)));
        QVERIFY(runner.ExecSql("DELETE FROM held_batch"));
        QVERIFY(env.waitReport(SyncRep_FullSyncDone));
        QCOMPARE(env.recordedFolders(), expected);
        QCOMPARE(env.h.reports(), QList<int>{ SyncRep_FullSyncDone });
        QCOMPARE(env.initState(), 2);
        QVERIFY(env.h.logLines().filter("多次保存失败").isEmpty());
    }

    // The walk ends when folders cannot be made: a local file where a
    // chosen server folder belongs blocks it and everything below it; the
    // file stays, the rest of the tree is made and the sync reports its end.
    void walkEndsWhenFoldersCannotBeMade()
    {
        FullSyncEnv env;
        QVERIFY2(env.start("A/B/C/, A/B/c.txt=c, K/"), qPrintable(env.h.error()));
        QVERIFY(env.h.localWrite("A", "a file, not a folder"));
        QList<Pick> picks = kEverything;
        for (const char* f : { "/A", "/A/B", "/A/B/C", "/K" })
            picks << Pick{ QString::fromUtf8(f), 1, 2 } << Pick{ QString::fromUtf8(f), 2, 2 };
        QVERIFY(env.choose(picks));
        env.buildTreeZero();
        QVERIFY(env.queueSelectedFiles({ "/", "/A", "/A/B", "/A/B/C", "/K" }));
        env.setSyncType(SyncType_FirstSync);

        env.h.command(SyncCmd_FullSyncFromRoot);
        QVERIFY(env.waitReport(SyncRep_FullSyncDone));
        QCOMPARE(FullSyncEnv::listing(env.h.cloudDir()), QStringList({ "A", "K/" }));
        QCOMPARE(FullSyncEnv::read(env.h.cloudDir() + "/A"), QByteArray("a file, not a folder"));
        QCOMPARE(env.recordedFolders(), QStringList{ ":/K" });
    }

    // A change of the selection drops a folder (its local copy goes into
    // the recycle folder with everything in it, and its records go) and
    // adds one (made and recorded; its files are queued by the choosers);
    // a differing local copy is kept in place after a change of selection.
    void reselectionDropsAndAddsFolders()
    {
        FullSyncEnv env;
        QVERIFY2(env.start("A/a.txt=aaa, B/b.txt=bbb, B/Sub/"), qPrintable(env.h.error()));
        const QString user = env.h.userNumber();
        const int group = int(env.h.group());
        const QString idA = env.id("/A");
        QVERIFY(env.h.localWrite("A/a.txt", "aaa"));
        QVERIFY(env.h.localWrite("A/notes.txt", "my notes"));
        QVERIFY(env.h.localWrite("B/b.txt", "local b"));
        env.h.onEngine([&](MySyncThread& e) {
            SyncFolder_Info a{ idA, "A", "0", 1, "A", "0", 1, -1, 1 };
            QVERIFY(e.Store().folders().Replace_TSyncFolders(a, user, group));
            QVERIFY(e.Store().folderMap().Replace_TSync_Folder_IdPath_Map(idA, ":/A", user, group));
        });
        QVERIFY(env.choose(kEverything + QList<Pick>{ { "/A", 1, 0 }, { "/A", 2, 0 }, { "/B", 1, 2 }, { "/B", 2, 2 },
                                                      { "/B/Sub", 1, 2 }, { "/B/Sub", 2, 2 } }));
        env.buildTreeZero();
        QVERIFY(env.queueSelectedFiles({ "/", "/B", "/B/Sub" }));
        env.setSyncType(SyncType_ChoiceChanged);

        env.h.command(SyncCmd_FullSyncFromRoot);
        QVERIFY(env.waitReport(SyncRep_FullSyncDone));
        QCOMPARE(env.initState(), 5);
        QCOMPARE(FullSyncEnv::listing(env.h.cloudDir()), QStringList({ "B/", "B/Sub/", "B/b.txt" }));
        const QStringList recycled = FullSyncEnv::listing(env.h.recycleDir());
        QCOMPARE(recycled.filter(QRegularExpression("/A/a.txt$")).size(), 1);
        QCOMPARE(recycled.filter(QRegularExpression("/A/notes.txt$")).size(), 1);
        QCOMPARE(env.recordedFolders(), QStringList({ ":/B", ":/B/Sub" }));
        QVERIFY(env.h.query("SELECT 1 FROM TSync_Folder_IdPath_Map WHERE folder_id = ?", { idA }).isEmpty());

        env.db->m_b_SelectionUpdating = false;
        env.h.command(SyncCmd_StartDownloads);
        env.h.onEngine([](MySyncThread&) {});
        QCOMPARE(FullSyncEnv::read(env.h.cloudDir() + "/B/b.txt"), QByteArray("local b"));
        QCOMPARE(env.queued(), QStringList{ "b.txt" });
    }

    // A file above 1 GiB whose size matches is taken as the service's only
    // when its sampled digest and the service's hash both equal the values
    // recorded at the last sync; otherwise it stays queued (and, holding
    // the service's digest, in place).
    void bigFileNeedsRecordedDigests_data()
    {
        QTest::addColumn<bool>("recorded");
        QTest::newRow("digests recorded at the last sync") << true;
        QTest::newRow("nothing recorded") << false;
    }
    void bigFileNeedsRecordedDigests()
    {
        QFETCH(bool, recorded);
        FullSyncEnv env;
        const qint64 size = 1073741824LL + 4096;
        QVERIFY2(env.start("A/"), qPrintable(env.h.error()));
        env.h.model().writeFile(env.h.group(), "A/big.iso", DevContent::filled(size, '\0'));
        QFile local(env.h.cloudDir() + "/A/big.iso");
        QVERIFY(QDir().mkpath(env.h.cloudDir() + "/A"));
        QVERIFY(local.open(QIODevice::WriteOnly) && local.resize(size));
        local.close();
        QVERIFY(env.choose(kEverything + QList<Pick>{ { "/A", 1, 2 }, { "/A", 2, 2 } }));
        env.buildTreeZero();
        QVERIFY(env.queueSelectedFiles({ "/A" }));
        const QString hash = env.db->CloudTree("0").value("/A").value(0).m_strHash;
        QVERIFY(hash.contains("_C"));
        if (recorded) {
            QVERIFY(env.db->Runner().ExecSql("UPDATE TDownFiles SET AllUpdate_c_md5 = ?, AllUpdate_s_md5 = ?",
                                              { hash, hash }));
            QVERIFY(env.db->ReadDownFiles());
        }
        env.setSyncType(SyncType_FullUpdateResumed);
        env.h.command(SyncCmd_StartDownloads);
        env.h.onEngine([](MySyncThread&) {});
        QCOMPARE(env.recordedFiles(), recorded ? QStringList{ "big.iso" } : QStringList());
        QCOMPARE(env.queued(), recorded ? QStringList() : QStringList{ "big.iso" });
        QCOMPARE(QFileInfo(env.h.cloudDir() + "/A/big.iso").size(), size);
    }
};

QTEST_GUILESS_MAIN(TestSyncFullSync)
#include "test_sync_fullsync.moc"
