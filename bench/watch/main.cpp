// Folder-watcher benchmark: one full scan of a tree of 100,000 files in
// 1,000 folders beside `find` listing the same tree with sizes and times, and
// the watcher's CPU use while nothing changes. Then the polling watcher of
// the personal folder and the notification watcher of a group folder, each
// started on the same tree in a process of its own: start-up time, memory
// and CPU while nothing changes.
//
//   bench_watch [--folders N] [--files-per-folder M] [--idle-seconds S]
//
// A poll is timed whole: the walk, the comparison with the previous picture
// and the freeing of that picture when the new one takes its place. `find`
// runs in a process spawned afresh (not a fork of this one, whose pictures
// would be copied). Idle CPU is measured with the change hint and without it
// (every poll walks the whole tree), side by side.

#include "../common/SpawnedRun.h"
#include "core/ZelConfig.h"
#include "core/ZelSettings.h"
#include "sync/group/FileWatcher_Group.h"
#include "watch/ChangeClassifier.h"
#include "watch/FileSystemWatcher.h"
#include "watch/TreeScanner.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

double cpuSeconds()
{
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
}

long peakKiB()
{
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

// Resident memory now, in MiB.
double rssMiB()
{
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = f.readAll().split(' ');
    return fields.size() > 1 ? fields.at(1).toDouble() * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0) : 0;
}

// Lets the event loop run for `ms`.
void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// One watcher started on the tree in this process: start-up, memory, idle CPU.
int measureOne(const QString& which, const QString& root, int idleSeconds)
{
    const double rss0 = rssMiB();
    QElapsedTimer t;
    t.start();
    std::unique_ptr<FileSystemWatcher> polling;
    std::unique_ptr<FileWatcher_Group> group;
    QString what;
    if (which == QLatin1String("group")) {
        group = std::make_unique<FileWatcher_Group>(QStringLiteral("1"), QStringLiteral("2"));
        group->slot_AddListen(root, QStringLiteral("AddListen"), QStringLiteral("12"));
        what = QStringLiteral("%1 folders and %2 files watched")
                   .arg(group->watchedDirectories().size())
                   .arg(group->watchedFiles().size());
    } else {
        polling = std::make_unique<FileSystemWatcher>(ZelSettings());
        polling->slot_AddListen(root, QStringLiteral("AddListen"));
        what = QStringLiteral("first picture taken");
    }
    const double startMs = t.nsecsElapsed() / 1e6;
    const double rss1 = rssMiB();
    runFor(500); // the first poll or settle passes
    const double c0 = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    runFor(idleSeconds * 1000);
    const double cpu = cpuSeconds() - c0;
    std::printf("%-8s watcher: start-up %8.1f ms (%s), memory %6.1f MiB (+%.1f MiB for the watcher), idle %d s: "
                "%.3f s CPU -> %.3f %% of one core\n",
                qPrintable(which), startMs, qPrintable(what), rss1, rss1 - rss0, idleSeconds, cpu,
                100.0 * cpu / (wall.nsecsElapsed() / 1e9));
    return 0;
}

// Runs measureOne in a fresh process of this program.
void measureInChild(const QString& which, const QString& root, int idleSeconds)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(QCoreApplication::applicationFilePath(),
            {QStringLiteral("--measure"), which, QStringLiteral("--tree"), root, QStringLiteral("--idle-seconds"),
             QString::number(idleSeconds)});
    p.waitForFinished(-1);
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// find listing the tree with sizes and times, spawned afresh, output dropped.
double timeFind(const QString& root)
{
    const bench::SpawnedRun run = bench::spawnAndMeasure(
        {QStringLiteral("find"), root, QStringLiteral("-printf"), QStringLiteral("%s %T@ %p\\n")},
        QStringLiteral("/dev/null"));
    return run.ok ? run.ns / 1e6 : -1;
}

double idleCpu(const QString& root, int seconds, bool hint)
{
    ZelConfig::setOverride(QStringLiteral("watch_change_hint"), hint ? QStringLiteral("true") : QStringLiteral("false"));
    FileSystemWatcher w{ ZelSettings() };
    w.slot_AddListen(root, QStringLiteral("AddListen"));
    QEventLoop settle;
    QTimer::singleShot(500, &settle, &QEventLoop::quit);
    settle.exec();
    const double c0 = cpuSeconds();
    QElapsedTimer t;
    t.start();
    const int polls0 = FileSystemWatcher::pollCount();
    const int walks0 = FileSystemWatcher::walkCount();
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    const double cpu = cpuSeconds() - c0;
    const double wall = t.nsecsElapsed() / 1e9;
    std::printf("idle %-14s %d s: %.3f s CPU, %d polls, %d walks -> %.2f %% of one core\n",
                hint ? "(change hint)" : "(plain polls)", seconds, cpu, FileSystemWatcher::pollCount() - polls0,
                FileSystemWatcher::walkCount() - walks0, 100.0 * cpu / wall);
    w.slot_StopListen(QStringLiteral("CloseProgram"));
    return 100.0 * cpu / wall;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int folders = 1000, perFolder = 100, idleSeconds = 60;
    QString measure, tree;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == "--folders" && i + 1 < args.size())
            folders = args[++i].toInt();
        else if (args[i] == "--files-per-folder" && i + 1 < args.size())
            perFolder = args[++i].toInt();
        else if (args[i] == "--idle-seconds" && i + 1 < args.size())
            idleSeconds = args[++i].toInt();
        else if (args[i] == "--measure" && i + 1 < args.size())
            measure = args[++i];
        else if (args[i] == "--tree" && i + 1 < args.size())
            tree = args[++i];
    }
    if (!measure.isEmpty())
        return measureOne(measure, tree, idleSeconds);

    QTemporaryDir tmp;
    const QString root = tmp.path() + QStringLiteral("/tree");
    QElapsedTimer build;
    build.start();
    for (int d = 0; d < folders; ++d) {
        // Ten top folders, the rest spread below them.
        const QString dir = QStringLiteral("%1/top%2/dir%3").arg(root).arg(d % 10).arg(d);
        QDir().mkpath(dir);
        for (int f = 0; f < perFolder; ++f) {
            QFile file(QStringLiteral("%1/file%2.txt").arg(dir).arg(f));
            file.open(QIODevice::WriteOnly);
            file.write("x");
        }
    }
    std::printf("tree: %d folders, %d files, built in %.1f s\n", folders, folders * perFolder,
                build.elapsed() / 1000.0);

    // Warm the caches for both sides, then alternate runs.
    timeFind(root);
    WatchSnapshot warm;
    TreeScanner::scan(root, warm);
    std::vector<double> firstMs, scanMs, pollMs, findMs;
    for (int i = 0; i < 7; ++i) {
        findMs.push_back(timeFind(root));
        // The first picture of a start (nothing known yet).
        QElapsedTimer t;
        t.start();
        WatchSnapshot now;
        TreeScanner::scan(root, now);
        firstMs.push_back(t.nsecsElapsed() / 1e6);
        // The walk of a poll, which knows the previous picture.
        t.restart();
        WatchSnapshot next;
        TreeScanner::scan(root, next, &now);
        scanMs.push_back(t.nsecsElapsed() / 1e6);
        // A whole poll: walk, comparison with the previous picture, and the
        // new picture taking the place of the old one, which is freed.
        auto previous = std::make_unique<WatchSnapshot>(std::move(next));
        t.restart();
        WatchSnapshot third;
        TreeScanner::scan(root, third, previous.get());
        const auto events = ChangeClassifier::classify(*previous, third);
        *previous = std::move(third);
        pollMs.push_back(t.nsecsElapsed() / 1e6);
        if (!events.isEmpty())
            std::printf("unexpected events: %d\n", int(events.size()));
    }
    std::fflush(stdout);
    const double find = median(findMs);
    auto row = [find](const char* what, std::vector<double> v) {
        std::sort(v.begin(), v.end());
        std::printf("%-34s min %8.1f  median %8.1f  max %8.1f ms   median %.2f x find\n", what, v.front(),
                    median(v), v.back(), median(v) / find);
    };
    std::printf("7 paired rounds (load average %.2f)\n", [] {
        double l[1] = {0};
        return getloadavg(l, 1) == 1 ? l[0] : -1.0;
    }());
    row("find -printf '%s %T@ %p\\n'", findMs);
    row("watcher scan of a poll", scanMs);
    row("watcher first picture", firstMs);
    row("watcher poll (scan+compare+free)", pollMs);
    if (idleSeconds > 0) {
        const double withHint = idleCpu(root, idleSeconds, true);
        const double plain = idleCpu(root, idleSeconds, false);
        std::printf("idle CPU: %.2f %% of one core with the change hint, %.2f %% without it\n", withHint, plain);
    }
    std::printf("peak memory: %.1f MiB\n", peakKiB() / 1024.0);
    std::fflush(stdout);
    if (idleSeconds > 0) {
        measureInChild(QStringLiteral("polling"), root, idleSeconds);
        measureInChild(QStringLiteral("group"), root, idleSeconds);
    }
    return 0;
}
