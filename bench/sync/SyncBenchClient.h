#pragma once
// The client as it runs, beside the engine alone: the main window built as
// the client's entry point builds it (tray, workers, the automatic sign-in
// with the stored account), over an account that has synced T files. The
// window's start goes on by itself: the version check, the token refresh,
// the engine, the folder watcher and the offline-change check. The child
// measures the time to the window built and to the end of the first check, the peak
// memory, the memory once settled, idle CPU, and the memory after more
// checks of the same space.

#include <QString>
#include <QStringList>

namespace syncbench {

struct ClientBenchOptions
{
    QList<int> tracked{ 10000, 100000 };
    int runs = 3;
    int idleSeconds = 60;
    int settleSeconds = 10;
    int checks = 10;         // offline-change checks per client run
    QStringList settings;    // key=value, passed as ZELSYNC_<KEY>
    QStringList wrap;        // a profiler the client processes run under
};

// Parent side: prints the figures of each tracked count.
void benchClient(const QString& work, const ClientBenchOptions& o);

// Child side, run before any application object exists:
// --client <info> <space> <workDir> <idleSeconds> <settleSeconds> <checks>
bool isClientChild(int argc, char** argv);
int runClientChild(int argc, char** argv);

} // namespace syncbench
