// bench_intake [--files 1000,10000] [--runs R] [--dir PATH] [--set key=value ...]
//
// New local files taken in by the personal engine the way the running client
// takes them: the client's folder watcher polls the cloud folder in its own
// thread and reports every new file as one signal to the engine, which runs
// in a thread of its own on its own connection to Storage.db. Each run is a
// fresh process with its own documents folder and database under PATH
// (default: the current folder; give a tmpfs folder such as /dev/shm/x to
// compare). Timed from the first file written to the last of them recorded;
// meanwhile the main thread plays the window: every 5 ms it runs one small
// statement on the window's own connection and times how long it waited.
//
// The reference, paired run by run: the same files written into a fresh
// folder and one row per file inserted into TSyncFiles of a fresh database
// in one transaction (the disk work no engine can avoid).
//
// Printed: min / median / max over the runs, with the load average.

#include "../common/SpawnedRun.h"
#include "../common/ProcessFigures.h"

#include "core/GlobalData.h"
#include "core/ZelCodes.h"
#include "core/ZelConfig.h"
#include "core/ZelMetaTypes.h"
#include "store/MyDatabase.h"
#include "store/SqlRunner.h"
#include "store/SqlStore.h"
#include "store/SqlTransaction.h"
#include "sync/personal/MySyncThread.h"
#include "sync/personal/PersonalSyncStore.h"
#include "ui/main/EngineComposition.h"
#include "watch/FileSystemWatcher.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTextStream>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using bench::runFor;

// The parent and both child modes use the same user, group and folder count, so the rows signIn
// prepares match the ones the window's queries and the reference inserts use.
const QString kUser = QStringLiteral("u2001");
const int kGroup = 9;
const int kFolders = 10;

// Writes one "KEY value" line, the form valueOf looks for in the parent. Standard output is a file
// here and would be buffered in blocks, so the flush gets each figure out even if the process dies
// later.
void say(const char* key, double value)
{
    std::printf("%s %.3f\n", key, value);
    std::fflush(stdout);
}

// Spreads the files over the kFolders folders in turn: i = 27 gives d7/new-00027.txt. The folders
// must already exist, since writeFiles creates none; signIn makes d0 to d9.
QString fileName(int i)
{
    return QStringLiteral("d%1/new-%2.txt").arg(i % kFolders).arg(i, 5, 10, QLatin1Char('0'));
}

// File i holds 100 + i % 400 bytes of one letter, so i = 27 gives 127 bytes of 'b'. referenceRun
// repeats the size formula in its rows, so the two must change together.
bool writeFiles(const QString& cloud, int count)
{
    for (int i = 0; i < count; ++i) {
        QFile f(cloud + QLatin1Char('/') + fileName(i));
        if (!f.open(QIODevice::WriteOnly) || f.write(QByteArray(100 + i % 400, 'a' + char(i % 26))) < 0)
            return false;
    }
    return true;
}

// The signed-in account and its cloud folder, as after the window's sign-in
// and a first sync of an empty space with kFolders folders.
bool signIn(MyDatabase* db, const QString& workDir)
{
    // The .invalid domain is reserved and never resolves, so requests to this address reach no
    // real service.
    ZelConfig::setOverride(QStringLiteral("api_baseurl"), QStringLiteral("https://service.invalid"));
    if (!db->InitSchema())
        return false;
    AccountInfo a;
    a.m_strUserNum = kUser;
    a.m_strUserName = QStringLiteral("bench");
    a.m_strName = QStringLiteral("bench");
    a.m_nUserGroupId = kGroup;
    // The key is the user number directly followed by the group number, here u20019.
    a.m_strUserKey = kUser + QString::number(kGroup);
    a.m_bSyncPersonal = 1;
    db->SetCurrentAccount(a);
    db->SetUserFolders(workDir + QStringLiteral("/root"));
    db->SetNetState(0);
    // Each of the four folders must have a path and exist on disk before the threads start; the
    // first one that is empty or cannot be made ends the sign-in.
    for (const QString& dir : { db->GetCloudFolder(), db->GetConflictFolder(), db->GetRecycleFolder(), db->GetTempFolder() })
        if (dir.isEmpty() || !QDir().mkpath(dir))
            return false;
    const auto store = SqlStore::keyed(db->GetDbFile(), Db_Password().toUtf8());
    if (!store->open())
        return false;
    PersonalSyncStore s(store);
    // The root, the folders and their states go in as one transaction. Once a step fails, ok stays
    // false, the && chains skip the remaining writes and the commit is not reached.
    SqlTransaction tx(s.Runner());
    bool ok = tx.isActive() && s.folderMap().Replace_TSync_Folder_IdPath_Map(QStringLiteral("0"), QStringLiteral(":/"), kUser, kGroup)
              && s.states().Replace_TPersonalSyncFolderState(QStringLiteral("0"), 3, 1, kUser, kGroup);
    // Folder d gets id 500 + d: d3 has id 503 and the path :/d3. referenceRun computes the parent
    // id of its rows the same way.
    for (int d = 0; d < kFolders; ++d) {
        const QString id = QString::number(500 + d);
        const QString name = QStringLiteral("d%1").arg(d);
        SyncFolder_Info f;
        f.folder_id = id;
        f.c_name = f.s_name = name;
        f.c_pid = f.s_pid = QStringLiteral("0");
        f.c_status = f.s_status = 1;
        f.c_sn = -1;
        f.s_level = 1;
        ok = ok && QDir().mkpath(db->GetCloudFolder() + QLatin1Char('/') + name) && s.folders().Replace_TSyncFolders(f, kUser, kGroup)
             && s.folderMap().Replace_TSync_Folder_IdPath_Map(id, QStringLiteral(":/") + name, kUser, kGroup)
             && s.states().Replace_TPersonalSyncFolderState(id, 1, 2, kUser, kGroup)
             && s.states().Replace_TPersonalSyncFolderState(id, 2, 2, kUser, kGroup);
    }
    // The order matters: the serial numbers are loaded while the transaction is still open, and
    // the commit comes last, only if everything before it worked.
    return ok && s.serials().Load_SyncGroupsSN(kUser, kGroup) && tx.commit();
}

// Runs in the child process. It starts the engine and the watcher in their threads, writes the
// files, then polls the database from the main thread until count rows are there. The exit code is
// 0 only if all were recorded and no window statement failed; the parent leaves out any other run.
int engineRun(int count, const QString& workDir)
{
    MyDatabase* db = MyDatabase::instance();
    if (!signIn(db, workDir))
        return 1;
    const QString cloud = db->GetCloudFolder();

    QThread engineThread;
    QThread watcherThread;
    const EngineComposition composition(db, GlobalData::instance());
    auto* engine = new MySyncThread(composition.personalContext(), composition.personalShared());
    // An object can only be moved to another thread while it has no parent, so nothing else
    // deletes the engine: the finished signal of its thread does. The watcher below is handled the
    // same way.
    engine->moveToThread(&engineThread);
    QObject::connect(&engineThread, &QThread::finished, engine, &QObject::deleteLater);
    auto* watcher = new FileSystemWatcher(composition.settings());
    watcher->moveToThread(&watcherThread);
    QObject::connect(&watcherThread, &QThread::finished, watcher, &QObject::deleteLater);
    // Sender and receiver live in different threads, so each signal is queued and the slot runs in
    // the engine's thread, not in the watcher's.
    QObject::connect(watcher, &FileSystemWatcher::FileChange_MesNew, engine,
                     &MySyncThread::slot_From_myWindow_FileChange__S2_New);
    engineThread.start();
    watcherThread.start();
    // Blocks until the engine has handled the start command, so it comes before any file report.
    // The engine thread must already be running its event loop, or this call would never return.
    QMetaObject::invokeMethod(engine, "slot_From_myWindow", Qt::BlockingQueuedConnection, Q_ARG(int, SyncCmd_Start));
    // This call is only queued and returns at once, which is why a fixed wait follows before the
    // first file is written. The path is captured by value because the call runs later in the
    // other thread.
    QMetaObject::invokeMethod(watcher, [watcher, cloud] { watcher->slot_AddListen(cloud, QStringLiteral("AddListen")); },
                              Qt::QueuedConnection);
    runFor(1000); // the watcher's first picture of the folder

    // The window's statements while the files come in.
    const SqlRunner& window = db->Runner();
    // The timed statement counts only the few folder rows, so its own work stays the same however
    // many files arrive, and a long time points to waiting. The count of files grows with the run
    // and is kept out of the timed figure.
    const QString probe = QStringLiteral("SELECT count(*) FROM TSyncFolders WHERE user_number = ? AND group_number = ?");
    const QString progress = QStringLiteral("SELECT count(*) FROM TSyncFiles WHERE user_number = ? AND group_number = ?");
    std::vector<double> waits;
    int recorded = 0;
    bool queryFailed = false;  // the window's statements must read, or the figures mean nothing
    QElapsedTimer clock;
    // Starts before the files are written, so INTAKEMS includes the time reported as WRITEMS.
    // referenceRun starts its clock at the same point, which keeps the two comparable.
    clock.start();
    if (!writeFiles(cloud, count))
        return 1;
    say("WRITEMS", clock.nsecsElapsed() / 1e6);
    QElapsedTimer sinceCount;
    sinceCount.start();
    // Ten minutes. When it runs out the loop ends with recorded below count, and the run counts as
    // failed.
    const qint64 limitMs = 600000;
    QEventLoop loop;
    QTimer tick;
    // Runs in the main thread, where loop lives, so it can change waits and recorded by reference
    // without a lock.
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        QElapsedTimer t;
        t.start();
        int value = 0, rows = 0;
        const bool probed = window.QuerySqlInt(probe, value, rows, { kUser, kGroup });
        waits.push_back(t.nsecsElapsed() / 1e6);
        // Counting the files at most every 20 ms keeps the measuring itself light. The price is
        // resolution: the last row may be noticed some 25 ms late (20 ms plus one 5 ms tick), and
        // that delay is part of INTAKEMS.
        if (sinceCount.elapsed() >= 20) {
            rows = 0;
            if (!window.QuerySqlInt(progress, recorded, rows, { kUser, kGroup }))
                queryFailed = true;
            sinceCount.restart();
        }
        // One failed read of either statement ends the loop at the next check instead of waiting
        // for the time limit.
        queryFailed = queryFailed || !probed;
        if (queryFailed || recorded >= count || clock.elapsed() > limitMs)
            loop.quit();
    });
    // Timeouts missed while a statement blocks are not made up for, so a wait of 100 ms adds one
    // sample, not twenty.
    tick.start(5);
    loop.exec();
    tick.stop();
    say("INTAKEMS", clock.nsecsElapsed() / 1e6);
    say("RECORDED", recorded);
    if (queryFailed)
        std::fprintf(stderr, "a statement of the window failed\n");
    // The percentiles are picked by index from the sorted waits: of 200 samples, p50 is index 100
    // and p99 index 198. With 100 samples or fewer, p99 is the last one and equals the maximum.
    std::sort(waits.begin(), waits.end());
    if (!waits.empty()) {
        say("WAITP50", waits[waits.size() / 2]);
        say("WAITP99", waits[std::min(waits.size() - 1, waits.size() * 99 / 100)]);
        say("WAITMAX", waits.back());
        say("WAITS", double(waits.size()));
    }
    // The watcher stops first, so no new reports are sent while the engine shuts down. Both waits
    // must return before the function ends, because the threads and the composition are local
    // objects.
    watcherThread.quit();
    watcherThread.wait();
    engineThread.quit();
    engineThread.wait();
    return recorded >= count && !queryFailed ? 0 : 1;
}

// The same files written, and one plain row per file inserted in one
// transaction into a fresh database on the same disk.
int referenceRun(int count, const QString& workDir)
{
    // The same sign-in as in engineRun gives the reference the same schema, folders and encrypted
    // database; it happens before the clock starts and is not measured.
    MyDatabase* db = MyDatabase::instance();
    if (!signIn(db, workDir))
        return 1;
    const QString cloud = db->GetCloudFolder();
    const auto store = SqlStore::keyed(db->GetDbFile(), Db_Password().toUtf8());
    if (!store->open())
        return 1;
    const SqlRunner& r = store->runner();
    QElapsedTimer clock;
    clock.start();
    if (!writeFiles(cloud, count))
        return 1;
    // One transaction around all inserts means one commit for the whole set, rather than one for
    // each row.
    SqlTransaction tx(r);
    bool ok = tx.isActive();
    const QString insert = QStringLiteral(
        "INSERT INTO TSyncFiles (user_number, file_id, group_number, c_name, c_pid, c_status, c_version, "
        "c_file_size, c_md5, s_name, s_pid, s_status, s_version, s_md5, c_edit, s_file_size, c_level, c_sn, "
        "c_last_modify_time, c_edit_down) VALUES (?, ?, ?, ?, ?, 1, 0, ?, '', '', '', -1, -1, '', 2, ?, 2, ?, 0, 10)");
    // For i = 27 the row gets the name new-00027.txt, parent 507, 127 as both file sizes and the
    // serial number 28. The values must keep the order of the eight placeholders.
    for (int i = 0; i < count && ok; ++i) {
        const QString name = fileName(i);
        ok = r.ExecSql(insert, { kUser, QStringLiteral("client_temp_FileId_%1").arg(i), kGroup, name.section('/', 1),
                                 QString::number(500 + i % kFolders), 100 + i % 400, 100 + i % 400, i + 1 });
    }
    // The commit lies inside the measured time, since that is where the rows are made durable.
    ok = ok && tx.commit();
    say("INTAKEMS", clock.nsecsElapsed() / 1e6);
    return ok ? 0 : 1;
}

// Empties dir, then points the home, XDG and documents folders into it. The variables are set in
// the parent, and the children inherit them through the environ that spawnAndMeasure passes on.
// Everything under dir is deleted, so it must be a folder of the benchmark's own.
void privateEnvironment(const QString& dir)
{
    QDir(dir).removeRecursively();
    QDir().mkpath(dir + QStringLiteral("/home/Documents"));
    qputenv("HOME", QFile::encodeName(dir + QStringLiteral("/home")));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir + QStringLiteral("/home/.config")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir + QStringLiteral("/home/.local/share")));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(dir + QStringLiteral("/home/.cache")));
    qputenv("ZELSYNC_DOCUMENTS_DIR", QFile::encodeName(dir + QStringLiteral("/home/Documents")));
}

// Takes the first line that starts with the key and a space, so WAITP50 cannot match another key
// that merely begins alike: "WAITP50 0.120" gives 0.12. A missing key gives -1.
double valueOf(const QByteArray& text, const char* key)
{
    for (const QByteArray& line : text.split('\n'))
        if (line.startsWith(QByteArray(key) + ' '))
            return line.mid(int(qstrlen(key)) + 1).toDouble();
    return -1;
}

// A series without values, as when every run failed, prints as zeros, because statsOf returns them
// for empty input.
void printRow(QTextStream& out, const QString& what, const std::vector<double>& v, const char* unit)
{
    const bench::Stats s = bench::statsOf(v);
    char line[256];
    std::snprintf(line, sizeof line, "  %-44s %10.1f %10.1f %10.1f %s", qPrintable(what), s.min, s.median, s.max, unit);
    out << line << Qt::endl;
}

} // namespace

// The same program is parent and child. The parent starts itself with --engine or --reference, the
// count and the work folder, and reads the figures from the child's output file.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    registerZelMetaTypes();
    const QStringList args = app.arguments();
    // Must come before the option parser, which does not know these two modes and would end the
    // process with an error.
    if (args.value(1) == QLatin1String("--engine") || args.value(1) == QLatin1String("--reference")) {
        const int count = args.value(2).toInt();
        return args.value(1) == QLatin1String("--engine") ? engineRun(count, args.value(3))
                                                          : referenceRun(count, args.value(3));
    }

    QCommandLineParser p;
    p.addHelpOption();
    p.addOption({ QStringLiteral("files"), QStringLiteral("File counts."), QStringLiteral("list"), QStringLiteral("1000,10000") });
    p.addOption({ QStringLiteral("runs"), QStringLiteral("Paired runs."), QStringLiteral("n"), QStringLiteral("3") });
    p.addOption({ QStringLiteral("dir"), QStringLiteral("Work folder (its file system is measured)."), QStringLiteral("path"),
                  QDir::currentPath() });
    p.addOption({ QStringLiteral("set"), QStringLiteral("A client setting for the engine runs."), QStringLiteral("key=value") });
    p.process(app);
    QTextStream out(stdout);
    // A subfolder of its own, because privateEnvironment deletes it before each child. The output
    // files are named beside it, not inside, so that this does not remove them.
    const QString base = QDir(p.value(QStringLiteral("dir"))).absoluteFilePath(QStringLiteral("bench-intake-work"));
    // A setting becomes an environment variable: some_key=5 turns into ZELSYNC_SOME_KEY=5. Only
    // the first = separates, so a=b=c gives the value b=c. The reference children inherit these
    // variables too.
    for (const QString& kv : p.values(QStringLiteral("set")))
        qputenv(QStringLiteral("ZELSYNC_%1").arg(kv.section(QLatin1Char('='), 0, 0).toUpper()).toUtf8(),
                kv.section(QLatin1Char('='), 1).toUtf8());
    // Zero, a negative number or text that is not a number gives one run.
    const int runs = qMax(1, p.value(QStringLiteral("runs")).toInt());
    out << "work folder: " << base << Qt::endl;
    for (const QString& n : p.value(QStringLiteral("files")).split(QLatin1Char(','))) {
        const int count = n.toInt();
        std::vector<double> engineMs, refMs, p50, p99, worst, ratio;
        int failures = 0;
        double load = 0;
        // Engine and reference alternate, so a slow change in the machine's load touches both
        // sides of a pair. The load printed is the highest one-minute average seen before any
        // pair.
        for (int r = 0; r < runs; ++r) {
            double l[1] = { 0 };
            if (getloadavg(l, 1) == 1)
                load = qMax(load, l[0]);
            privateEnvironment(base);
            const bench::SpawnedRun e = bench::spawnAndMeasure(
                { QCoreApplication::applicationFilePath(), QStringLiteral("--engine"), n, base }, base + QStringLiteral("-engine.out"));
            privateEnvironment(base);
            const bench::SpawnedRun ref = bench::spawnAndMeasure(
                { QCoreApplication::applicationFilePath(), QStringLiteral("--reference"), n, base }, base + QStringLiteral("-reference.out"));
            // If either half fails the whole pair is left out, which keeps all the series equally
            // long and their entries paired.
            if (!e.ok || !ref.ok) {
                ++failures;
                continue;
            }
            engineMs.push_back(valueOf(e.out, "INTAKEMS"));
            refMs.push_back(valueOf(ref.out, "INTAKEMS"));
            p50.push_back(valueOf(e.out, "WAITP50"));
            p99.push_back(valueOf(e.out, "WAITP99"));
            worst.push_back(valueOf(e.out, "WAITMAX"));
            // Above 1 means the engine took longer: 3000 ms against 500 ms gives 6. The lower
            // bound keeps a reference time of zero from dividing by zero.
            ratio.push_back(engineMs.back() / qMax(0.001, refMs.back()));
        }
        QDir(base).removeRecursively();
        out << QStringLiteral("%1 new local files, %2 paired runs, load <= %3%4")
                   .arg(count).arg(runs).arg(load, 0, 'f', 2)
                   .arg(failures ? QStringLiteral(", %1 FAILED").arg(failures) : QString())
            << Qt::endl;
        // The 44 spaces match the width of the name column in printRow.
        out << "  " << QString(44, QLatin1Char(' ')) << "        min     median        max" << Qt::endl;
        printRow(out, QStringLiteral("engine: written to recorded"), engineMs, "ms");
        printRow(out, QStringLiteral("reference: written + one insert transaction"), refMs, "ms");
        printRow(out, QStringLiteral("engine / reference"), ratio, "x");
        // Each run yields one percentile, and the row shows the spread of these over the runs, not
        // a percentile of all waits together.
        printRow(out, QStringLiteral("window statement wait p50"), p50, "ms");
        printRow(out, QStringLiteral("window statement wait p99"), p99, "ms");
        printRow(out, QStringLiteral("window statement wait max"), worst, "ms");
    }
    return 0;
}
