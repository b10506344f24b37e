#pragma once
// Figures of the measuring process itself, and a wait that lets its event
// loop run: shared by the benchmarks that measure in the measured process.

#include <QByteArray>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <cstring>
#include <sys/resource.h>

namespace bench {

// Processor time of this process so far, user and system, in seconds.
inline double cpuSeconds()
{
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_utime.tv_sec) + ru.ru_utime.tv_usec / 1e6 + double(ru.ru_stime.tv_sec)
           + ru.ru_stime.tv_usec / 1e6;
}

// A figure of /proc/self/status in KiB ("VmRSS", "VmHWM"); -1 when unknown.
inline long statusKiB(const char* key)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(int(std::strlen(key)) + 1).trimmed().split(' ').value(0).toLong();
    return -1;
}

// Lets the event loop run for ms, with no timer of its own but the one that
// ends the wait (the idle figures count every wake-up of this process).
inline void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace bench
