#pragma once
// What the benchmarks share. A program run by a benchmark in a process of its own, spawned afresh
// (posix_spawn: not a copy of the benchmark's memory), with its wall time
// and its own peak memory. The peak is read from /proc while it runs (the
// high-water mark of the process after exec, and of every process it starts,
// such as the members of a shell pipeline, added up), because the kernel's
// figure at exit (wait4) also counts the memory of the benchmark it was
// spawned from.

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace bench {

struct SpawnedRun
{
    bool ok = false;
    qint64 ns = 0;      // spawn to exit
    long peakKiB = 0;   // the program's own (summed over its processes)
    QByteArray out;     // what it wrote to its standard output
};

inline long highWaterKiB(int pid)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

inline void descendants(int pid, std::vector<int>& out)
{
    QFile f(QStringLiteral("/proc/%1/task/%1/children").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return;
    for (const QByteArray& child : f.readAll().split(' ')) {
        const int c = child.trimmed().toInt();
        if (c > 0) {
            out.push_back(c);
            descendants(c, out);
        }
    }
}

// Runs argv[0] (looked up in PATH) with stdout into outPath, stderr dropped.
inline SpawnedRun spawnAndMeasure(const QStringList& argv, const QString& outPath)
{
    SpawnedRun r;
    std::vector<QByteArray> store;
    for (const QString& a : argv)
        store.push_back(a.toLocal8Bit());
    std::vector<char*> args;
    for (QByteArray& a : store)
        args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const QByteArray outName = QFile::encodeName(outPath);
    posix_spawn_file_actions_addopen(&actions, 1, outName.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    QElapsedTimer t;
    t.start();
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return r;
    std::atomic<bool> done{false};
    QMap<int, long> peaks; // by process
    std::thread watcher([&] {
        while (!done.load()) {
            std::vector<int> pids{int(pid)};
            descendants(pid, pids);
            for (int p : pids) {
                const long kib = highWaterKiB(p);
                if (kib > peaks.value(p))
                    peaks[p] = kib;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    int status = 0;
    const bool reaped = waitpid(pid, &status, 0) == pid;
    r.ns = t.nsecsElapsed();
    done = true;
    watcher.join();
    for (long kib : peaks)
        r.peakKiB += kib;
    r.ok = reaped && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    QFile f(outPath);
    if (f.open(QIODevice::ReadOnly))
        r.out = f.readAll();
    return r;
}

// Minimum, median and maximum of a series of figures.
struct Stats
{
    double min = 0, median = 0, max = 0;
};

inline Stats statsOf(std::vector<double> v)
{
    Stats s;
    if (v.empty())
        return s;
    std::sort(v.begin(), v.end());
    s.min = v.front();
    s.max = v.back();
    const size_t n = v.size();
    s.median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    return s;
}

} // namespace bench
