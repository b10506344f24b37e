/*
 * Plays the child's side of the group phases: one process holds the personal engine and a group
 * engine, takes them through a single phase and prints the results as named values for the parent.
 * The personal host comes first and the group host is built on it. Engines are moved by commands,
 * words and ticks, and looked at through onEngine and engineHolds while waitUntil polls.
 * group-prepare leaves files and records in the work folder for group-idle, a later process; the
 * other phases need no such preparation.
 */
#include "GroupBenchEngine.h"

#include "BenchEngineSteps.h"
#include "GroupHost.h"
#include "PersonalHost.h"
#include "../common/ProcessFigures.h"

#include "core/CloudFileInfo.h"
#include "core/SyncFolder_Info.h"
#include "core/ZelCodes.h"
#include "store/SqlTransaction.h"
#include "store/SyncStoreRules.h"
#include "sync/common/SyncRequestChannel.h"
#include "sync/group/GroupChangeIntake.h"
#include "sync/group/GroupDownloads.h"
#include "sync/group/GroupSyncStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QSet>

namespace syncbench {

namespace {

using bench::cpuSeconds;
using bench::runFor;
using bench::statusKiB;

QString nameOf(const QString& path)
{
    return path.section(QLatin1Char('/'), -1);
}

QString parentPathOf(const QString& path)
{
    // The last part is dropped and a slash put in front: "a/b/c.txt" gives "/a/b", and "c.txt" in
    // the top folder gives "/".
    const QString parent = path.section(QLatin1Char('/'), 0, -2);
    return QLatin1Char('/') + parent;
}

// The folder chooser's choice of the whole group: every folder and its
// files, and the group folder's own files; with queue, every file of the
// group is queued for download with it.
GroupReSelection wholeGroupChoice(const QList<SpaceItem>& group, bool queue)
{
    // Folders are listed in every case, files only with queue; without it they are left for the
    // engine's cycles to bring. The states set here are the ones writeGroupRecords stores, so a
    // change to one belongs in the other too.
    GroupReSelection choice;
    choice.states.append(GroupFolderState{QStringLiteral("0"), 3, 2});
    for (const SpaceItem& i : group) {
        CloudFileInfo c;
        c.m_strNumber = QString::number(i.number);
        c.m_strParentNumber = QString::number(i.parent);
        c.m_strParentPathNumber = parentPathOf(i.path);
        c.m_strUserNum = QString();
        if (i.folder) {
            c.m_strType = QStringLiteral("folder");
            c.m_strName = nameOf(i.path);
            choice.states.append(GroupFolderState{c.m_strNumber, 1, 2});
            choice.states.append(GroupFolderState{c.m_strNumber, 2, 2});
            choice.folders.append(c);
        } else if (queue) {
            const QString name = nameOf(i.path);
            // Split at the last dot, and only when something stands before it: "a.tar.gz" gives
            // "a.tar" and "gz", while ".profile" keeps its whole name and has no extension.
            const int dot = name.lastIndexOf(QLatin1Char('.'));
            c.m_strType = QStringLiteral("file");
            c.m_strName = dot > 0 ? name.left(dot) : name;
            c.m_strFileExt = dot > 0 ? name.mid(dot + 1) : QString();
            c.m_strDiskType = QStringLiteral("cloud");
            c.m_strHash = i.digest;
            c.m_nBytes = i.size;
            c.m_nVersion = i.version;
            choice.downloads.append(c);
        }
    }
    return choice;
}

// The group engine has nothing under way: no cycle, no request, no download.
bool groupQuiet(MySync_GroupThread& e)
{
    // Downloads() may be null, which counts as no download running.
    return !e.Gate().CycleBusy() && e.Requests().PendingCount() == 0
           && (!e.Downloads() || !e.Downloads()->IsRunning());
}

// The group's records of a finished first sync of its space (the folder
// chooser's choice of everything), the operation version the service's
// last; the files on disk beside them when withFiles.
bool writeGroupRecords(GroupHost& group, const ServiceInfo& info, const QList<SpaceItem>& space)
{
    const QString root = group.folder();
    bool ok = false;
    group.onEngine([&](MySync_GroupThread& e) {
        GroupSyncStore& s = e.Store();
        const QString user = info.user;
        const int g = int(info.groupSpace);
        // One transaction holds all the records, and commit() comes at the end of a chain that
        // stops at the first write that failed. ok starts false and carries the result out of the
        // engine call.
        SqlTransaction tx(s.Runner());
        ok = tx.isActive()
             && s.folderMap().Replace_TSync_Folder_IdPath_Map(QStringLiteral("0"), QStringLiteral(":/"), user, g)
             && s.states().Replace_TPersonalSyncFolderState(QStringLiteral("0"), 3, 2, user, g);
        // Twelve values are bound in the order of the columns; the fixed ones are part of the
        // text. The c_ and s_ columns get the same name, parent, status and version, so a row
        // shows no difference between its two sides.
        static const QString insert = QStringLiteral(
            "INSERT INTO TSyncFiles (user_number, file_id, group_number, c_name, c_pid, c_status, c_version, s_name, "
            "s_pid, s_status, s_version, c_edit, s_file_size, c_level, c_sn, c_last_modify_time, c_edit_down) "
            "VALUES (?, ?, ?, ?, ?, 1, ?, ?, ?, 1, ?, 2, ?, ?, -1, ?, 10)");
        for (const SpaceItem& i : space) {
            if (!ok)
                break;
            const QString id = QString::number(i.number);
            const QString pid = QString::number(i.parent);
            const QString name = nameOf(i.path);
            if (i.folder) {
                SyncFolder_Info f;
                f.folder_id = id;
                f.c_name = f.s_name = name;
                f.c_pid = f.s_pid = pid;
                f.c_status = f.s_status = 1;
                f.c_sn = -1;
                f.s_level = Path_Level(QLatin1Char('/') + i.path);
                ok = s.folders().Replace_TSyncFolders(f, user, g)
                     && s.folderMap().Replace_TSync_Folder_IdPath_Map(id, QStringLiteral(":/") + i.path, user, g)
                     && s.states().Replace_TPersonalSyncFolderState(id, 1, 2, user, g)
                     && s.states().Replace_TPersonalSyncFolderState(id, 2, 2, user, g);
            } else {
                // Read from the file on disk, in whole seconds, so that the record agrees with it.
                // The files therefore have to be written before the records, as phasePrepare does;
                // phaseUp passes an empty list and does not get here.
                const int modified =
                    int(QFileInfo(root + QLatin1Char('/') + i.path).lastModified().toSecsSinceEpoch());
                ok = s.Runner().ExecSql(insert, {user, id, g, name, pid, i.version, name, pid, i.version, i.size,
                                                 Path_Level(QLatin1Char('/') + i.path), modified});
            }
        }
        // The serial is committed together with the rows; stored apart, it could stand for changes
        // whose rows are missing. It is loaded again once the commit has succeeded.
        ok = ok && s.serials().Load_SyncGroupsSN(user, g)
             && s.serials().Update_SyncGroupsSN_s_sn(user, g, int(info.groupSerial)) && tx.commit();
        if (ok)
            ok = s.serials().Load_SyncGroupsSN(user, g);
    });
    return ok;
}

// Stops at the first failure. Missing parent folders are made on the way, so a file may come
// before its folder in the list. Each file is its fill byte repeated size times, which makes all
// copies written from one list identical.
bool writeFiles(const QString& root, const QList<SpaceItem>& space)
{
    for (const SpaceItem& i : space) {
        const QString path = root + QLatin1Char('/') + i.path;
        if (i.folder) {
            if (!QDir().mkpath(path))
                return false;
            continue;
        }
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(QByteArray(int(i.size), i.fill)) != i.size)
            return false;
    }
    return true;
}

// Both engines made and started as after the window's sign-in of a user
// who has synced before; the group engine set up with cycles allowed (the
// window's fixed wait before that is left out).
bool startBoth(PersonalHost& host, GroupHost& group, const ServiceInfo& info)
{
    host.startEngine();
    host.command(SyncCmd_Start);
    host.command(SyncCmd_AllowCycles);
    // Does no work on the engine, but onEngine comes back only after its function has run there
    // (captured results are read right after it elsewhere), so the group engine is made only once
    // the personal one answers.
    host.onEngine([](MySyncThread&) {});
    if (!group.start(info))
        return false;
    group.word(QStringLiteral("Sync_Group_SetUp"));
    group.word(QStringLiteral("SyncThread_NewLog_In"));
    group.word(QStringLiteral("SyncThread_CanCycle_True"));
    return host.waitUntil([&] { return group.engineHolds([](MySync_GroupThread& e) { return e.Gate().CanCycle(); }); },
                          30000, 20);
}

// ---- group-down -----------------------------------------------------------------------------

int phaseDown(const EngineRun& run, const ServiceInfo& info, const QList<SpaceItem>& personal,
              const QList<SpaceItem>& groupSpace)
{
    // All preparation, from the sign-in to the staged group choice, comes before the clock starts,
    // so the times hold the sync alone.
    PersonalHost host;
    if (!host.signIn(info, run.workDir))
        return 1;
    MyDatabase* db = host.db();
    if (!chooseWholeSpace(host, info, personal))
        return 1;
    GroupHost group(host);
    if (!group.start(info)) {
        say(QStringLiteral("ERROR"), QStringLiteral("group engine not made"));
        return 1;
    }
    // The personal engine as in "down"; the group engine set up and signed
    // in, its cycles allowed (the window's fixed wait before that left out).
    host.startEngine();
    host.command(SyncCmd_Start);
    host.command(SyncCmd_RecordFullUpdate);
    host.command(SyncCmd_SelectionChangingQuiet);
    db->Session()->setSyncType(host.userKey(), SyncType_FirstSync);
    host.onEngine([](MySyncThread&) {});
    group.word(QStringLiteral("Sync_Group_SetUp"));
    group.word(QStringLiteral("SyncThread_NewLog_In"));
    group.word(QStringLiteral("SyncThread_CanCycle_True"));
    if (!host.waitUntil([&] { return group.engineHolds([](MySync_GroupThread& e) { return e.Gate().CanCycle(); }); },
                        30000, 20)) {
        say(QStringLiteral("ERROR"), QStringLiteral("group engine not set up"));
        return 1;
    }
    // Only handed over here; the word Sync_Group_ReSelectSync sets the re-selection going.
    // Building the choice for thousands of files is thus left out of the time.
    group.stageChoice(wholeGroupChoice(groupSpace, run.groupQueue));
    int groupFiles = 0;
    for (const SpaceItem& i : groupSpace)
        groupFiles += i.folder ? 0 : 1;

    const double cpu0 = cpuSeconds();
    // The host's clock and the local one start together, because PERSONALLASTFILEMS comes from the
    // host and is printed beside times from the local clock.
    host.restartClock();
    QElapsedTimer clock;
    clock.start();
    // Both at once: the personal full sync, the group's re-selection
    // (applied at the next tick of its timer, given here at once).
    host.command(SyncCmd_FullSyncFromRoot);
    group.word(QStringLiteral("Sync_Group_ReSelectSync"));
    group.tick();

    // The times double as states: -1 is not reached yet, and groupMs also takes -2 for given up.
    // lastTicked starts at -1 so that it differs from 0 cycles ended and the first tick is given.
    bool personalDownloads = false;
    double personalMs = -1;
    double settledMs = -1;
    double groupMs = -1;
    int groupCycles = 0;
    int lastTicked = -1;
    const int maxCycles = 10;
    auto groupFilesHere = [&] {
        qint64 bytes = 0;
        return filesInPlace(group.folder(), groupSpace, &bytes);
    };
    // Polled every 50 ms, so a time read here can be late by about one poll. The personal and the
    // group part move on independently of each other.
    const bool done = host.waitUntil(
        [&] {
            if (!personalDownloads && host.reports().contains(SyncRep_FullSyncDone)) {
                say(QStringLiteral("FULLSYNCMS"), clock.nsecsElapsed() / 1e6);
                db->m_b_SelectionUpdating = false;
                host.command(SyncCmd_StartDownloads);
                personalDownloads = true;
            }
            if (personalMs < 0 && host.reports().contains(SyncRep_DownloadsDone))
                personalMs = clock.nsecsElapsed() / 1e6;
            if (groupMs < 0) {
                if (settledMs < 0 && group.engineHolds([](MySync_GroupThread& e) {
                        return e.Gate().SelectionSettled() && !e.ReSelect().Running();
                    }))
                    settledMs = clock.nsecsElapsed() / 1e6;
                // Once settled, a cycle at a time (as the timer would start
                // them) until the group's files are all here.
                if (settledMs >= 0 && group.cyclesEnded() == group.cyclesStarted()
                    && group.engineHolds(groupQuiet)) {
                    // Files are counted only while the engine is at rest, not in the middle of a
                    // download. It also spares a look at thousands of files on every poll.
                    if (groupFilesHere() == groupFiles) {
                        groupMs = clock.nsecsElapsed() / 1e6;
                    } else if (lastTicked != group.cyclesEnded() && groupCycles < maxCycles) {
                        // One tick for each cycle that ended: with 0 ended, lastTicked goes from
                        // -1 to 0 and further polls wait until the count is 1.
                        lastTicked = group.cyclesEnded();
                        ++groupCycles;
                        group.tick();
                    } else if (groupCycles >= maxCycles) {
                        // Ends the wait with no time: done becomes true as well, which is why the
                        // check after it also asks for groupMs below 0.
                        groupMs = -2;
                    }
                }
            }
            return personalMs >= 0 && groupMs != -1;
        },
        4 * 3600 * 1000, 50);
    const double cpu = cpuSeconds() - cpu0;
    if (!done || groupMs < 0) {
        say(QStringLiteral("ERROR"), QStringLiteral("group or personal first sync did not end (group files %1 of %2)")
                                         .arg(groupFilesHere())
                                         .arg(groupFiles));
        return 1;
    }
    say(QStringLiteral("PERSONALMS"), personalMs);
    say(QStringLiteral("PERSONALLASTFILEMS"), host.lastRowMs());
    say(QStringLiteral("GROUPSETTLEDMS"), settledMs);
    say(QStringLiteral("GROUPMS"), groupMs);
    say(QStringLiteral("GROUPCYCLES"), QString::number(groupCycles));
    say(QStringLiteral("CPU"), cpu);
    qint64 bytes = 0;
    say(QStringLiteral("PERSONALFILES"), QString::number(filesInPlace(db->GetCloudFolder(), personal, &bytes)));
    say(QStringLiteral("GROUPFILES"), QString::number(groupFilesHere()));
    say(QStringLiteral("HWMKIB"), QString::number(statusKiB("VmHWM:")));
    return 0;
}

// ---- group-prepare -----------------------------------------------------------------------

int phasePrepare(const EngineRun& run, const ServiceInfo& info, const QList<SpaceItem>& personal,
                 const QList<SpaceItem>& groupSpace)
{
    // The personal engine is not started here; the group engine is, since its store is needed to
    // write the records, and IsSetUp is waited for before anything touches that store.
    PersonalHost host;
    if (!host.signIn(info, run.workDir))
        return 1;
    GroupHost group(host);
    if (!group.start(info))
        return 1;
    // Any word to the group's key sets the engine up (its store opened).
    group.word(QStringLiteral("SyncThread_CanCycle_True"));
    if (!host.waitUntil([&] { return group.engineHolds([](MySync_GroupThread& e) { return e.IsSetUp(); }); }, 30000,
                        20))
        return 1;
    QElapsedTimer clock;
    clock.start();
    if (!writeFiles(host.db()->GetCloudFolder(), personal) || !writeFiles(group.folder(), groupSpace))
        return 1;
    say(QStringLiteral("FILESMS"), clock.nsecsElapsed() / 1e6);
    clock.restart();
    // Records come after the files, whose modification times they take. A failure ends with 1, on
    // which the parent skips this case.
    const bool ok = writeRecords(host, info, personal) && writeGroupRecords(group, info, groupSpace);
    say(QStringLiteral("RECORDSMS"), clock.nsecsElapsed() / 1e6);
    return ok ? 0 : 1;
}

// ---- group-up ------------------------------------------------------------------------------

// Files of the group space on the service, from a listing of its disk; -1
// when the listing failed.
int groupServiceFileCount(QNetworkAccessManager& nam, const ServiceInfo& info)
{
    // Three requests: the first has the service make a listing and answers with its number, the
    // second reads it, the third deletes it, so that repeated counts leave none behind.
    const QByteArray first = fetch(nam, info,
                                   QStringLiteral("/api/v2/folder/content_new/0?group_number=%1&disk_type=cloud"
                                                  "&category=all&is_zel=true")
                                       .arg(info.groupSpace));
    const QString number = QJsonDocument::fromJson(first).object().value(QStringLiteral("entity")).toObject()
                               .value(QStringLiteral("search_file_number")).toString();
    if (number.isEmpty())
        return -1;
    const QByteArray body = fetch(nam, info, QStringLiteral("/api/v2/folder/content_file/get?search_file_number=")
                                                 + number);
    fetch(nam, info, QStringLiteral("/api/v2/folder/content_file/delete?search_file_number=") + number);
    int files = 0;
    for (const QByteArray& line : body.split('\n'))
        if (QJsonDocument::fromJson(line).object().value(QStringLiteral("type")).toString() == QLatin1String("file"))
            ++files;
    return files;
}

// Folders the files lie in (every level), as the watchers report them.
int foldersOf(const QList<SpaceItem>& files)
{
    QSet<QString> folders;
    for (const SpaceItem& f : files) {
        QString dir = f.path.section(QLatin1Char('/'), 0, -2);
        // "a/b/1.txt" and "a/c/2.txt" give a/b, a and a/c, so 3. Climbing stops at a folder
        // already in the set, as its parents went in with it.
        while (!dir.isEmpty() && !folders.contains(dir)) {
            folders.insert(dir);
            dir = dir.section(QLatin1Char('/'), 0, -2);
        }
    }
    return folders.size();
}

// Times the way from the writes to the service holding them all, with the same list for each
// space. Both accounts first get the records of a finished sync of nothing, so there is only
// sending to do; the group's come after startBoth because they are written through its engine.
int phaseUp(const EngineRun& run, const ServiceInfo& info, const QList<SpaceItem>& files)
{
    PersonalHost host;
    if (!host.signIn(info, run.workDir) || !writeRecords(host, info, QList<SpaceItem>()))
        return 1;
    GroupHost group(host);
    if (!startBoth(host, group, info) || !writeGroupRecords(group, info, QList<SpaceItem>())) {
        say(QStringLiteral("ERROR"), QStringLiteral("engines not started"));
        return 1;
    }
    // The watchers have to run before the first write: a file already there would belong to their
    // first picture and not be reported as new.
    host.startWatcher();
    group.startWatcher();
    runFor(1000); // the watchers' first picture of the empty folders
    const double cpu0 = cpuSeconds();
    QElapsedTimer clock;
    clock.start();
    if (!writeFiles(host.db()->GetCloudFolder(), files) || !writeFiles(group.folder(), files)) {
        say(QStringLiteral("ERROR"), QStringLiteral("local file not written"));
        return 1;
    }
    say(QStringLiteral("WRITEMS"), clock.nsecsElapsed() / 1e6);

    // From the writes on, each engine ticked as its timer would tick it,
    // only sooner: a cycle at a time, the next tick once one ended (a tick
    // the engine refuses is given again a moment later). Their own timers
    // run as well. The service's files of a space are counted after its
    // cycles end (at most once a second), until it holds them all.
    QNetworkAccessManager nam;
    const int want = files.size();
    // 10,000 files in 100 folders mean 10,100 reports.
    const int reportsWanted = want + foldersOf(files);
    // What step remembers about one space between polls. With countedAfter at 0 the service is not
    // asked before a first cycle has ended; with tickedAfter at -1 the first tick is due as soon
    // as no cycle runs.
    struct Space
    {
        int countedAfter = 0; // cycles ended when the service was last counted
        int tickedAfter = -1; // cycles ended when last ticked
        int ticks = 0;
        int on = 0;
        double ms = -1;
        QElapsedTimer lastCount, lastTick;
    };
    Space p, g;
    // elapsed() has no defined result on a timer that was never started.
    p.lastCount.start();
    g.lastCount.start();
    p.lastTick.start();
    g.lastTick.start();
    double groupRecordedMs = -1;
    // Moves one space on by one poll, counting before ticking: if the cycle that just ended
    // brought the last file, the time is taken and no further cycle is asked for. After that the
    // space is left alone.
    auto step = [&](Space& s, bool running, int ended, const std::function<int()>& count,
                    const std::function<void()>& tick) {
        if (s.ms >= 0)
            return;
        // Counting costs requests. With 3 cycles ended, the last count made at 2 and 400 ms gone
        // since, it waits if another cycle is running and counts at once if none is.
        if (ended > s.countedAfter && (!running || s.lastCount.elapsed() >= 1000)) {
            s.countedAfter = ended;
            s.on = count();
            s.lastCount.restart();
            if (s.on >= want) {
                s.ms = clock.nsecsElapsed() / 1e6;
                return;
            }
        }
        if (!running && (ended > s.tickedAfter || s.lastTick.elapsed() >= 1000)) {
            s.tickedAfter = ended;
            s.lastTick.restart();
            ++s.ticks;
            tick();
        }
    };
    const bool done = host.waitUntil(
        [&] {
            step(p, host.cycleRunning(), host.cyclesEnded(), [&] { return serviceFileCount(nam, info); },
                 [&] { host.tick(); });
            bool gRunning = false;
            bool recorded = false;
            group.onEngine([&](MySync_GroupThread& e) {
                gRunning = e.Gate().CycleBusy();
                recorded = e.Intake().QueuedChanges() == 0;
            });
            // An empty queue alone proves nothing, as it is empty before the first change too; the
            // watcher must also have reported every file and folder.
            if (groupRecordedMs < 0 && recorded && group.watcherChanges() >= reportsWanted)
                groupRecordedMs = clock.nsecsElapsed() / 1e6;
            step(g, gRunning, group.cyclesEnded(), [&] { return groupServiceFileCount(nam, info); },
                 [&] { group.tick(); });
            return p.ms >= 0 && g.ms >= 0;
        },
        1800 * 1000, 200);
    say(QStringLiteral("REPORTED"), QString::number(host.watcherChanges()));
    say(QStringLiteral("GROUPREPORTED"), QString::number(group.watcherChanges()));
    say(QStringLiteral("GROUPREPORTKINDS"), group.reportKinds());
    say(QStringLiteral("GROUPRECORDEDMS"), groupRecordedMs);
    say(QStringLiteral("PERSONALMS"), p.ms);
    say(QStringLiteral("GROUPMS"), g.ms);
    say(QStringLiteral("CPU"), cpuSeconds() - cpu0);
    say(QStringLiteral("PERSONALCYCLES"), QString::number(host.cyclesEnded()));
    say(QStringLiteral("GROUPCYCLES"), QString::number(group.cyclesEnded()));
    say(QStringLiteral("PERSONALFILES"), QString::number(p.on));
    say(QStringLiteral("GROUPFILES"), QString::number(g.on));
    say(QStringLiteral("HWMKIB"), QString::number(statusKiB("VmHWM:")));
    // A timeout still ends with 0. The space that did not fill keeps -1 as its time, and by that
    // the parent counts the run as failed.
    if (!done)
        say(QStringLiteral("ERROR"), QStringLiteral("the service did not get every file in time"));
    return 0;
}

// ---- group-idle ----------------------------------------------------------------------------

// One group cycle started by a tick, timed from the tick to its end; -1
// when none ended in time.
double timedGroupCycle(PersonalHost& host, GroupHost& group, int timeoutMs, bool* reached)
{
    // A cycle already under way is let finish first; its end would otherwise be taken for the end
    // of the one ticked here.
    host.waitUntil([&] { return group.engineHolds([](MySync_GroupThread& e) { return !e.Gate().CycleBusy(); }); },
                   timeoutMs, 20);
    const int ended = group.cyclesEnded();
    QElapsedTimer t;
    t.start();
    group.tick();
    if (!host.waitUntil([&] { return group.cyclesEnded() > ended; }, timeoutMs))
        return -1;
    *reached = group.lastReached();
    return t.nsecsElapsed() / 1e6;
}

// Measures the accounts group-prepare left in the work folder, so no space file is read. A cycle
// that fails is said as ERROR and the phase goes on and ends with 0; the parent drops the run
// because of that line.
int phaseIdle(const EngineRun& run, const ServiceInfo& info)
{
    PersonalHost host;
    if (!host.signIn(info, run.workDir))
        return 1;
    const long rssStart = statusKiB("VmRSS:");
    GroupHost group(host);
    if (!startBoth(host, group, info)) {
        say(QStringLiteral("ERROR"), QStringLiteral("engines not started"));
        return 1;
    }
    for (int c = 0; c < run.cycles; ++c) {
        bool reached = false;
        const double g = timedGroupCycle(host, group, 120000, &reached);
        say(QStringLiteral("GCYCLEMS"), g);
        if (g < 0 || !reached)
            say(QStringLiteral("ERROR"), QStringLiteral("group cycle %1 did not reach its end").arg(c + 1));
        const double p = host.timedCycle(120000, &reached);
        say(QStringLiteral("PCYCLEMS"), p);
        if (p < 0 || !reached)
            say(QStringLiteral("ERROR"), QStringLiteral("personal cycle %1 did not reach its end").arg(c + 1));
        // Both at once, as their timers may start them.
        const int ended = group.cyclesEnded();
        QElapsedTimer both;
        both.start();
        // The tick only starts the group's cycle, while timedCycle starts the personal one and
        // waits for it. The figure lasts until the later has ended: 60 ms for one and 45 ms for
        // the other give about 60 ms.
        group.tick();
        const double p2 = host.timedCycle(120000, &reached);
        if (p2 < 0 || !host.waitUntil([&] { return group.cyclesEnded() > ended; }, 120000))
            say(QStringLiteral("ERROR"), QStringLiteral("cycles %1 at once did not end").arg(c + 1));
        say(QStringLiteral("BOTHCYCLEMS"), both.nsecsElapsed() / 1e6);
    }
    // Started after the cycles, so that their first look at the folders does not slow the timed
    // ones.
    host.startWatcher();
    group.startWatcher();
    // Settle (the watchers' first picture of both folders), then the idle window.
    runFor(10000);
    const int changesBefore = host.watcherChanges() + group.watcherChanges();
    const double cpu0 = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    runFor(run.idleSeconds * 1000);
    const double cpu = cpuSeconds() - cpu0;
    // Percent of one core over the time really passed: 0.6 s of CPU in 60 s is 1.
    say(QStringLiteral("IDLECPU"), 100.0 * cpu / (wall.nsecsElapsed() / 1e9));
    say(QStringLiteral("RSSSTARTKIB"), QString::number(rssStart));
    say(QStringLiteral("RSSKIB"), QString::number(statusKiB("VmRSS:")));
    say(QStringLiteral("HWMKIB"), QString::number(statusKiB("VmHWM:")));
    say(QStringLiteral("WATCHERCHANGES"), QString::number(host.watcherChanges() + group.watcherChanges() - changesBefore));
    bool timers = false;
    host.onEngine([&](MySyncThread& e) { timers = e.IsCycleTimerActive(); });
    timers = timers && group.engineHolds([](MySync_GroupThread& e) { return e.CycleTimerRunning(); });
    say(QStringLiteral("CYCLETIMERS"), timers ? QStringLiteral("on") : QStringLiteral("off"));
    return 0;
}

} // namespace

int runGroupPhase(const EngineRun& run, const ServiceInfo& info)
{
    if (info.groupSpace <= 0) {
        say(QStringLiteral("ERROR"), QStringLiteral("the service has no group space"));
        return 1;
    }
    // Comes before the space file is read, which this phase does not need.
    if (run.phase == QLatin1String("group-idle"))
        return phaseIdle(run, info);
    QList<SpaceItem> space;
    if (!readSpaceFile(run.spaceFile, space))
        return 1;
    if (run.phase == QLatin1String("group-up"))
        return phaseUp(run, info, space);
    QList<SpaceItem> groupSpace;
    if (!readSpaceFile(groupSpaceFileOf(run.spaceFile), groupSpace))
        return 1;
    if (run.phase == QLatin1String("group-down"))
        return phaseDown(run, info, space, groupSpace);
    if (run.phase == QLatin1String("group-prepare"))
        return phasePrepare(run, info, space, groupSpace);
    return 1;
}

} // namespace syncbench
