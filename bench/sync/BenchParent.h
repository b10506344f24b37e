#pragma once
// The parent side's shared steps: the options of the run, the figures of
// one row and how rows are printed, the engine processes, and the
// references (curl one by one against the same dev service).

#include "SyncBenchService.h"
#include "../common/SpawnedRun.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTextStream>

#include <vector>

namespace syncbench {

extern QTextStream out;

struct Figures
{
    std::vector<double> values;
    std::vector<double> ratio; // the reference's time / the engine's, run by run
    long peakKiB = 0;
    int failures = 0;
};

struct Options
{
    int files = 10000;
    int largeFiles = 100;
    int largeMiB = 10;
    int tracked = 100000;
    int runs = 3;
    int cycles = 5;
    int idleSeconds = 60;
    bool watcher = false;
    QStringList only;
    QStringList settings;
    QString workRoot = QStringLiteral("/var/tmp");
    QStringList wrap; // a profiler the engine processes run under
    bool groupQueue = false; // group mode: the group's files queued with its choice
    bool wants(const QString& phase) const { return only.isEmpty() || only.contains(phase); }
};

QString loadText();
// "KEY value" lines of a child: the values of one key, in order; the last.
QStringList valuesOf(const QByteArray& text, const QString& key);
double valueOf(const QByteArray& text, const QString& key, double fallback = -1);
void printHeader();
void printRow(const QString& who, const Figures& f, const char* unit, bool withRatio);
void printRequests(const QMap<QString, int>& before, const QMap<QString, int>& after, int runs);
// An engine process (bench_sync --engine args) with its private folders
// under dir and the run's settings.
bench::SpawnedRun runEngine(const QStringList& args, const QString& dir, const Options& o);
int filesOnDisk(const QString& dir);
// curl fetching every file of the space one after the other into dir.
bench::SpawnedRun curlDownloads(const QList<SpaceItem>& space, const QString& dir, const QString& scratch);
// curl PUTting every file one after the other (with complete, each PUT
// followed by its completion request), into the user's space or, with a
// group number, into that group space.
bench::SpawnedRun curlUploads(const ServiceInfo& info, const QList<SpaceItem>& files, const QString& srcDir,
                              const QString& scratch, bool complete, qint64 group);
// curl's own time for a cycle's two listing requests of the user's space
// or of the group space, in ms; -1 on failure.
double curlListings(const ServiceInfo& info, const QString& scratch, bool groupSpace);

} // namespace syncbench
