/*
 * Runs one measured phase of the sync engine in this process and prints its figures as "KEY value"
 * lines on standard output. runEnginePhase reads the service's description and, where the phase
 * works on a space, its list of items, then calls the phase function, which signs in a
 * PersonalHost, brings disk and records to a starting state, sends the engine commands and waits
 * for its reports. chooseWholeSpace and writeRecords reach different starting states: one fills
 * the folder choice and download queue from the service's listing, the other writes the rows of a
 * sync already finished. Both come before startEngine, and the clocks start after the set-up they
 * must leave out.
 */
#include "SyncBenchEngine.h"

#include "BenchEngineSteps.h"
#include "GroupBenchEngine.h"
#include "PersonalHost.h"

#include "SyncBenchService.h"
#include "../common/ProcessFigures.h"

#include "core/GlobalData.h"
#include "core/SyncFolder_Info.h"
#include "core/ZelCodes.h"
#include "core/ZelConfig.h"
#include "core/ZelTls.h"
#include "core/ZelMetaTypes.h"
#include "platform/LowDelaySockets.h"
#include "store/MyDatabase.h"
#include "store/SqlStore.h"
#include "store/SqlTransaction.h"
#include "store/SyncStoreRules.h"
#include "sync/personal/MySyncThread.h"
#include "sync/personal/PersonalSyncStore.h"
#include "ui/main/EngineComposition.h"
#include "watch/FileSystemWatcher.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <memory>
#include <sys/resource.h>

namespace syncbench {

using bench::cpuSeconds;
using bench::runFor;
using bench::statusKiB;

// Prints one figure per line and flushes it at once. Standard output is block-buffered when it
// goes to a pipe, so without the flush a reader would get the lines late, or not at all if the
// process were killed.
void say(const QString& key, const QString& value)
{
    std::printf("%s %s\n", qPrintable(key), qPrintable(value));
    std::fflush(stdout);
}

// Three decimals, so 12.34567 is printed as 12.346. A bare int would also land in this overload
// and come out as 5.000, which is why counts go through QString::number first.
void say(const QString& key, double value)
{
    say(key, QString::number(value, 'f', 3));
}


// One GET or POST with the access token; the body, or empty on failure.
QByteArray fetch(QNetworkAccessManager& nam, const ServiceInfo& info, const QString& path)
{
    QNetworkRequest req = ZelTls::request(QUrl(info.base + path), ZelConfig::value(QStringLiteral("tls_ca_file"), QString()));
    req.setRawHeader("X-auth-token", info.access.toUtf8());
    QNetworkReply* reply = nam.get(req);
    QEventLoop loop;
    // Connecting after get() is in time, because the reply finishes through the event loop, which
    // starts on the next line. The nested loop makes the call synchronous while this thread's
    // other events are still served.
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    // Errors and empty replies look the same to the caller. For the callers that parse a listing
    // number out of the body, both end in an empty number.
    const QByteArray body = reply->error() == QNetworkReply::NoError ? reply->readAll() : QByteArray();
    // The reply is freed once control is back in an event loop, not here, so the body has to be
    // copied out before.
    reply->deleteLater();
    return body;
}

// The window's listing of one disk read into the store's listing state.
static bool listDisk(PersonalHost& host, QNetworkAccessManager& nam, const ServiceInfo& info, bool backup)
{
    // The listing is made in steps: this request yields a number, the number is used to fetch the
    // content until it is complete, and the listing is then deleted on the service.
    const QByteArray first = fetch(nam, info,
                                   QStringLiteral("/api/v2/folder/content_new/0?group_number=&disk_type=%1"
                                                  "&category=all&is_zel=true")
                                       .arg(backup ? QStringLiteral("backup") : QStringLiteral("cloud")));
    const QString number = QJsonDocument::fromJson(first).object().value(QStringLiteral("entity")).toObject()
                               .value(QStringLiteral("search_file_number")).toString();
    if (number.isEmpty())
        return false;
    // At most 100 tries with a 50 ms pause after each unfinished one, so about 5 s of waiting plus
    // the time of the requests themselves.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray body = fetch(nam, info, QStringLiteral("/api/v2/folder/content_file/get?search_file_number=")
                                                     + number);
        QString error;
        const int result = host.db()->ParseFolderListing(QString::fromUtf8(body), error, backup ? 1 : 0);
        if (result == Reply_Success) {
            fetch(nam, info, QStringLiteral("/api/v2/folder/content_file/delete?search_file_number=") + number);
            return true;
        }
        // Only these two codes lead to another try; any other result ends the listing as failed at
        // once.
        if (result != Reply_Listing203 && result != Reply_Listing4017)
            return false;
        QThread::msleep(50);
    }
    return false;
}

// Files in the user's cloud space, from a listing of the whole disk; -1 when
// the listing failed.
int serviceFileCount(QNetworkAccessManager& nam, const ServiceInfo& info)
{
    // Same request as listDisk makes for the cloud disk, but the content is only counted here and
    // the store's listing state stays untouched.
    const QByteArray first = fetch(nam, info,
                                   QStringLiteral("/api/v2/folder/content_new/0?group_number=&disk_type=cloud"
                                                  "&category=all&is_zel=true"));
    const QString number = QJsonDocument::fromJson(first).object().value(QStringLiteral("entity")).toObject()
                               .value(QStringLiteral("search_file_number")).toString();
    // The result -1 is below any possible file count, so phaseUp takes it as "not all there yet"
    // and goes on with its next cycle.
    if (number.isEmpty())
        return -1;
    const QByteArray body = fetch(nam, info, QStringLiteral("/api/v2/folder/content_file/get?search_file_number=")
                                                 + number);
    fetch(nam, info, QStringLiteral("/api/v2/folder/content_file/delete?search_file_number=") + number);
    int files = 0;
    // The body holds one JSON object per line. Folder entries, blank lines and lines that don't
    // parse have no type "file" and add nothing.
    for (const QByteArray& line : body.split('\n'))
        if (QJsonDocument::fromJson(line).object().value(QStringLiteral("type")).toString() == QLatin1String("file"))
            ++files;
    return files;
}

// Files under the cloud folder whose size is the service's.
int filesInPlace(const QString& cloud, const QList<SpaceItem>& space, qint64* bytes)
{
    // The caller's byte total is reset here and must not be null. Only matching files add to it:
    // of two files of 100 and 200 bytes, the second cut short at 50, the result is 1 file and 100
    // bytes. Contents are not compared.
    int n = 0;
    *bytes = 0;
    for (const SpaceItem& i : space) {
        if (i.folder)
            continue;
        const QFileInfo fi(cloud + QLatin1Char('/') + i.path);
        if (fi.isFile() && fi.size() == i.size) {
            ++n;
            *bytes += i.size;
        }
    }
    return n;
}

// The window's part before a first sync of the whole personal space: the
// listing of both disks, the choice of every folder and the queue of every
// file. False (said as ERROR) on failure.
bool chooseWholeSpace(PersonalHost& host, const ServiceInfo& info, const QList<SpaceItem>& space)
{
    MyDatabase* db = host.db();
    QNetworkAccessManager nam;
    // Reset once, before both disks are read: the two listDisk calls fill the same listing state,
    // and the tree below is built from their combined result.
    db->ResetFolderListing();
    if (!listDisk(host, nam, info, false) || !listDisk(host, nam, info, true)) {
        say(QStringLiteral("ERROR"), QStringLiteral("listing failed"));
        return false;
    }
    db->BuildFolderTree(QStringLiteral("0"));
    // The root gets two entries and each folder two more, so a space with 3 folders gives 2 + 3 *
    // 2 = 8 picks. Files are not picked; they reach the queue through the tree.
    QList<SyncChoiceItem> picks{{QStringLiteral("0"), QStringLiteral("/"), 1, 1}, {QStringLiteral("0"), QStringLiteral("/"), 3, 2}};
    const QMap<QString, QList<CloudFileInfo>> tree = db->CloudTree(QStringLiteral("0"));
    DownFileMap queue;
    for (const SpaceItem& i : space)
        if (i.folder) {
            picks << SyncChoiceItem{QString::number(i.number), QLatin1Char('/') + i.path, 1, 2}
                  << SyncChoiceItem{QString::number(i.number), QLatin1Char('/') + i.path, 2, 2};
        }
    // One queue entry per folder that holds files, under the tree's own key; folders without files
    // are left out.
    for (auto it = tree.cbegin(); it != tree.cend(); ++it)
        if (!it->isEmpty())
            queue.insert(it.key(), it->toVector());
    // The order matters: ReadDownFiles comes last, after the queue has been replaced, and a failed
    // step keeps the later ones from running.
    if (!db->SaveSyncFolderChoice(info.user, int(info.group), picks)
        || !db->ReplaceDownFileQueue(info.user, int(info.group), queue) || !db->ReadDownFiles()) {
        say(QStringLiteral("ERROR"), QStringLiteral("choice or queue not saved"));
        return false;
    }
    return true;
}

namespace {

// Measures a first sync down. LISTMS covers the listing, choice and queue; FULLSYNCMS and MS share
// a later start, so MS includes the full sync: 2 s of full sync followed by 5 s of downloads gives
// an MS of about 7000.
int phaseDown(const EngineRun& run, const ServiceInfo& info, const QList<SpaceItem>& space)
{
    PersonalHost host;
    if (!host.signIn(info, run.workDir))
        return 1;
    MyDatabase* db = host.db();
    // The window's part before command 12: listing, choice, queue.
    QElapsedTimer clock;
    clock.start();
    if (!chooseWholeSpace(host, info, space))
        return 1;
    say(QStringLiteral("LISTMS"), clock.nsecsElapsed() / 1e6);

    // The window's first-sync commands; its fixed waits are left out.
    host.startEngine();
    host.command(SyncCmd_Start);
    host.command(SyncCmd_RecordFullUpdate);
    host.command(SyncCmd_SelectionChangingQuiet);
    db->Session()->setSyncType(host.userKey(), SyncType_FirstSync);
    host.onEngine([](MySyncThread&) {});
    // CPU time and both clocks start only now, after the preparing commands, so the figures cover
    // the full sync and the downloads alone.
    const double cpu0 = cpuSeconds();
    host.restartClock();
    clock.restart();
    host.command(SyncCmd_FullSyncFromRoot);
    if (!host.waitReport(SyncRep_FullSyncDone, 600000)) {
        say(QStringLiteral("ERROR"), QStringLiteral("no end of the full sync"));
        return 1;
    }
    say(QStringLiteral("FULLSYNCMS"), clock.nsecsElapsed() / 1e6);
    db->m_b_SelectionUpdating = false;
    host.command(SyncCmd_StartDownloads);
    // The limit is in milliseconds: 4 * 3600 * 1000 = 14,400,000, or four hours, which still fits
    // an int.
    if (!host.waitReport(SyncRep_DownloadsDone, 4 * 3600 * 1000)) {
        say(QStringLiteral("ERROR"), QStringLiteral("no end of the downloads"));
        return 1;
    }
    say(QStringLiteral("MS"), clock.nsecsElapsed() / 1e6);
    say(QStringLiteral("LASTFILEMS"), host.lastRowMs());
    say(QStringLiteral("CPU"), cpuSeconds() - cpu0);
    qint64 bytes = 0;
    // Counted on disk against the service's sizes, while ROWS comes from the host, so the two can
    // be compared.
    say(QStringLiteral("FILES"), QString::number(filesInPlace(db->GetCloudFolder(), space, &bytes)));
    say(QStringLiteral("BYTES"), QString::number(bytes));
    say(QStringLiteral("ROWS"), QString::number(host.rows()));
    return 0;
}

// The state a finished first sync of the whole space leaves: every folder
// and file on disk and in the records, the operation version the
// service's last.
int phasePrepare(const EngineRun& run, const ServiceInfo& info, const QList<SpaceItem>& space)
{
    PersonalHost host;
    if (!host.signIn(info, run.workDir))
        return 1;
    const QString cloud = host.db()->GetCloudFolder();
    QElapsedTimer clock;
    clock.start();
    // Opening a file doesn't create its folder, so in the list a folder has to come before the
    // files in it. Each file is closed at the end of its turn, before writeRecords reads its
    // modification time.
    for (const SpaceItem& i : space) {
        const QString path = cloud + QLatin1Char('/') + i.path;
        if (i.folder) {
            if (!QDir().mkpath(path))
                return 1;
            continue;
        }
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(QByteArray(int(i.size), i.fill)) != i.size)
            return 1;
    }
    say(QStringLiteral("FILESMS"), clock.nsecsElapsed() / 1e6);
    clock.restart();
    const bool ok = writeRecords(host, info, space);
    say(QStringLiteral("RECORDSMS"), clock.nsecsElapsed() / 1e6);
    say(QStringLiteral("SERIAL"), QString::number(info.serial));
    return ok ? 0 : 1;
}

} // namespace

// The records of a finished first sync of the space (the service's items
// with the cloud folder holding them), the operation version the
// service's last.
bool writeRecords(PersonalHost& host, const ServiceInfo& info, const QList<SpaceItem>& space)
{
    const QString cloud = host.db()->GetCloudFolder();
    // A store of its own on the host's database file, opened with the same key.
    const auto store = SqlStore::keyed(host.db()->GetDbFile(), Db_Password().toUtf8());
    if (!store->open())
        return false;
    PersonalSyncStore s(store);
    const QString user = info.user;
    const int g = int(info.group);
    const qint64 lastSerial = info.serial;
    SqlTransaction tx(s.Runner());
    // The root's rows are written even for an empty space, which is how phaseUp gets an account
    // that has synced nothing. After the first failure, ok stays false, the remaining writes are
    // skipped and the commit is never reached.
    bool ok = tx.isActive() && s.folderMap().Replace_TSync_Folder_IdPath_Map(QStringLiteral("0"), QStringLiteral(":/"), user, g)
              && s.states().Replace_TPersonalSyncFolderState(QStringLiteral("0"), 3, 1, user, g);
    for (const SpaceItem& i : space) {
        const QString id = QString::number(i.number);
        const QString pid = QString::number(i.parent);
        // For "a/b/c.txt" the name is "c.txt"; the level is taken from "/a/b/c.txt", and a folder
        // "a/b" is mapped as ":/a/b".
        const QString name = i.path.section(QLatin1Char('/'), -1);
        if (i.folder) {
            SyncFolder_Info f;
            f.folder_id = id;
            // The c_ and s_ fields get equal values, here and in the file rows, so the records
            // show no difference between the two sides.
            f.c_name = f.s_name = name;
            f.c_pid = f.s_pid = pid;
            f.c_status = f.s_status = 1;
            f.c_sn = -1;
            f.s_level = Path_Level(QLatin1Char('/') + i.path);
            ok = ok && s.folders().Replace_TSyncFolders(f, user, g)
                 && s.folderMap().Replace_TSync_Folder_IdPath_Map(id, QStringLiteral(":/") + i.path, user, g)
                 && s.states().Replace_TPersonalSyncFolderState(id, 1, 2, user, g)
                 && s.states().Replace_TPersonalSyncFolderState(id, 2, 2, user, g);
        } else {
            // A plain insert: the store's whole-row write looks the row up
            // first, which on a table this size makes the set-up quadratic.
            static const QString insert = QStringLiteral(
                "INSERT INTO TSyncFiles (user_number, file_id, group_number, c_name, c_pid, c_status, c_version, "
                "c_file_size, c_md5, s_name, s_pid, s_status, s_version, s_md5, c_edit, s_file_size, c_level, c_sn, "
                "c_last_modify_time, c_edit_down) VALUES (?, ?, ?, ?, ?, 1, ?, ?, ?, ?, ?, 1, ?, ?, 2, ?, ?, -1, ?, 10)");
            // Taken from the file on disk, so the files must be written before their records, as
            // phasePrepare does.
            const int modified =
                int(QFileInfo(cloud + QLatin1Char('/') + i.path).lastModified().toSecsSinceEpoch());
            // The 15 values follow the question marks in order; the other 5 of the 20 columns are
            // constants in the statement. Name, parent, version, size and digest appear twice,
            // once for each side.
            ok = ok && s.Runner().ExecSql(insert, {user, id, g, name, pid, i.version, i.size, i.digest, name, pid,
                                                   i.version, i.digest, i.size, Path_Level(QLatin1Char('/') + i.path),
                                                   modified});
        }
    }
    // The group's serial row is loaded before it is updated, and the commit comes last, so the
    // rows and the serial are stored together.
    return ok && s.serials().Load_SyncGroupsSN(user, g) && s.serials().Update_SyncGroupsSN_s_sn(user, g, int(lastSerial)) && tx.commit();
}

namespace {

// The first sync up: an account that has synced an empty space, the
// engine and the folder watcher running; the files are written into the
// cloud folder, the watcher reports them, and once the engine has taken
// them in its cycles (ticked one after the other, as the timer would start
// them) send them until the service holds them all.
int phaseUp(const EngineRun& run, const ServiceInfo& info, const QList<SpaceItem>& files)
{
    PersonalHost host;
    // With an empty list writeRecords stores only the root and the serial, so every file written
    // below is new to the engine.
    if (!host.signIn(info, run.workDir) || !writeRecords(host, info, QList<SpaceItem>()))
        return 1;
    host.startEngine();
    host.command(SyncCmd_Start);
    host.command(SyncCmd_AllowCycles);
    host.onEngine([](MySyncThread&) {});
    host.startWatcher();
    runFor(1000); // the watcher's first picture of the empty folder
    const double cpu0 = cpuSeconds();
    QElapsedTimer clock;
    clock.start();
    const QString cloud = host.db()->GetCloudFolder();
    // Every item is written as a file, whatever its folder flag says, and its parent folders are
    // created on the way.
    for (const SpaceItem& f : files) {
        const QString path = cloud + QLatin1Char('/') + f.path;
        QDir().mkpath(QFileInfo(path).path());
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly) || out.write(QByteArray(int(f.size), f.fill)) != f.size) {
            say(QStringLiteral("ERROR"), QStringLiteral("local file not written"));
            return 1;
        }
    }
    say(QStringLiteral("WRITEMS"), clock.nsecsElapsed() / 1e6);
    // The watcher's reports, until it has been quiet for longer than its
    // longest wait between polls.
    int seen = -1;
    // Starting from -1 forces at least one wait, even with no change reported. With counts of 120,
    // 200 and 200 the loop waits twice and ends on the third reading.
    while (seen != host.watcherChanges()) {
        seen = host.watcherChanges();
        runFor(3000);
    }
    say(QStringLiteral("REPORTED"), QString::number(seen));
    host.onEngine([](MySyncThread&) {});
    // The last 3000 ms of the loop were only the quiet time that proved the reports had ended, so
    // they are taken off.
    say(QStringLiteral("INTAKEMS"), clock.nsecsElapsed() / 1e6 - 3000);

    QNetworkAccessManager nam;
    QElapsedTimer up;
    up.start();
    const double cycleCpu0 = cpuSeconds();
    int cycles = 0;
    int onService = 0;
    // Ends when the service holds all files, when a cycle gives a negative time, or after 10
    // cycles. Running out of cycles is no failure of the phase: it still returns 0, and FILES
    // shows how far it got.
    while (cycles < 10) {
        bool reached = false;
        const double ms = host.timedCycle(3600000, &reached);
        ++cycles;
        say(QStringLiteral("CYCLEMS"), ms);
        onService = serviceFileCount(nam, info);
        if (ms < 0 || onService >= files.size())
            break;
    }
    // Includes the count requests between the cycles, which the CYCLEMS lines leave out. TOTALMS
    // also covers writing the files and their intake.
    say(QStringLiteral("MS"), up.nsecsElapsed() / 1e6);
    say(QStringLiteral("TOTALMS"), clock.nsecsElapsed() / 1e6);
    say(QStringLiteral("CPU"), cpuSeconds() - cpu0);
    // The cycles alone: without the writing of the files by this process
    // and their intake (the process's CPU, its helper threads included).
    say(QStringLiteral("CYCLECPU"), cpuSeconds() - cycleCpu0);
    say(QStringLiteral("CYCLES"), QString::number(cycles));
    say(QStringLiteral("FILES"), QString::number(onService));
    return 0;
}

// Measures the engine at rest: first run.cycles cycles, each timed, then CPU and memory over a
// window without commands. A cycle that misses its end is reported as ERROR, but the phase goes
// on.
int phaseIdle(const EngineRun& run, const ServiceInfo& info)
{
    PersonalHost host;
    if (!host.signIn(info, run.workDir))
        return 1;
    // Read after the sign-in and before the engine starts, so the difference from RSSKIB is what
    // the engine, the cycles and the watcher added.
    const long rssStart = statusKiB("VmRSS:");
    host.startEngine();
    host.command(SyncCmd_Start);
    host.command(SyncCmd_AllowCycles);
    host.onEngine([](MySyncThread&) {});
    for (int c = 0; c < run.cycles; ++c) {
        bool reached = false;
        const double ms = host.timedCycle(120000, &reached);
        say(QStringLiteral("CYCLEMS"), ms);
        if (ms < 0 || !reached)
            say(QStringLiteral("ERROR"), QStringLiteral("cycle %1 did not reach its end").arg(c + 1));
    }
    if (run.withWatcher)
        host.startWatcher();
    // Settle (the watcher's first picture), then the idle window.
    runFor(3000);
    bool timer = false;
    // The lambda writes a local variable by reference, so this relies on onEngine returning only
    // after the step has run. The timer is read before the idle window and printed after it.
    host.onEngine([&](MySyncThread& e) { timer = e.IsCycleTimerActive(); });
    const double cpu0 = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    runFor(run.idleSeconds * 1000);
    const double cpu = cpuSeconds() - cpu0;
    // Percent of one core: 0.6 s of CPU over a 60 s window gives 1.000. The measured wall time is
    // the divisor, not the requested seconds.
    say(QStringLiteral("IDLECPU"), 100.0 * cpu / (wall.nsecsElapsed() / 1e9));
    say(QStringLiteral("CYCLETIMER"), timer ? QStringLiteral("on") : QStringLiteral("off"));
    say(QStringLiteral("RSSSTARTKIB"), QString::number(rssStart));
    say(QStringLiteral("RSSKIB"), QString::number(statusKiB("VmRSS:")));
    // The kernel's peak resident size for the whole process, so it includes sign-in and cycles,
    // not just the idle window.
    say(QStringLiteral("HWMKIB"), QString::number(statusKiB("VmHWM:")));
    say(QStringLiteral("WATCHERCHANGES"), QString::number(host.watcherChanges()));
    QString reports;
    for (int r : host.reports())
        reports += QString::number(r) + QLatin1Char(',');
    say(QStringLiteral("REPORTS"), reports.isEmpty() ? QStringLiteral("none") : reports);
    return 0;
}

} // namespace

// Returns the process's result: 0 when the phase ran through, 1 for an unreadable input file, an
// unknown phase or a failed step.
int runEnginePhase(const EngineRun& run)
{
    // As the client's entry point does.
    LowDelaySockets::enable();
    registerZelMetaTypes();
    ServiceInfo info;
    if (!readInfoFile(run.infoFile, info))
        return 1;
    // The idle and group phases are chosen before the space file is read, so they can run without
    // one; the phases below need it.
    if (run.phase == QLatin1String("idle"))
        return phaseIdle(run, info);
    if (run.phase.startsWith(QLatin1String("group-")))
        return runGroupPhase(run, info);
    QList<SpaceItem> space;
    if (!readSpaceFile(run.spaceFile, space))
        return 1;
    if (run.phase == QLatin1String("down"))
        return phaseDown(run, info, space);
    if (run.phase == QLatin1String("prepare"))
        return phasePrepare(run, info, space);
    if (run.phase == QLatin1String("up"))
        return phaseUp(run, info, space);
    return 1;
}

} // namespace syncbench
