// bench_sync [--files N] [--large-files N] [--large-mib M] [--tracked N]
//            [--runs R] [--cycles C] [--idle-seconds S] [--watcher]
//            [--only small-down,large-down,small-up,large-up,idle,client,
//                    group,group-down,group-up,group-idle] [--group-queue]
//            [--set key=value ...] [--dir PATH | --tmpfs] [--wrap "CMD ARGS"]
//            [--plain]
//
// The personal engine end to end against the dev service on 127.0.0.1 (in
// a process of its own), every engine run in a fresh process of its own
// with its own documents folder and database, as the client runs it:
//   small-down  the first sync of N small files (1 to 64 KiB, 100 folders)
//               into an empty folder, beside one curl process fetching the
//               same files one by one from the same service; the rate is
//               taken from command 12 to the last file in place (report 4
//               follows a fixed delay later and is printed apart); and,
//               when rclone is installed, beside `rclone copy` of the same
//               files from a local WebDAV server (`rclone serve webdav` on
//               127.0.0.1), the peer a user might pick instead: another
//               server, so a reference rather than the same work
//   large-down  the same with N files of M MiB
//   small-up, large-up
//               the same files written into the cloud folder of an account
//               that has synced an empty space, with the folder watcher
//               running: once the engine has taken them in, cycles are
//               started one after the other until the service holds them
//               all; beside curl PUTting the same files one by one (their
//               addresses asked for beforehand, not timed), and beside curl
//               sending each PUT followed by its completion request (the
//               same work on the service as the engine's); every run with
//               a fresh empty service
//   idle        an account that has synced T files (prepared directly, not
//               timed): cycles with nothing to do, each beside curl sending
//               the cycle's two listing requests; then the engine (and, with
//               --watcher, the folder watcher too) left running: CPU and
//               memory of the engine's process, beside the same engine with
//               nothing tracked
//   client      only when named: the client as it runs beside the engine
//               alone, over 10,000 and 100,000 tracked files (or --tracked)
//               (SyncBenchClient.h)
//   group       only when named (or one of its parts group-down, group-up,
//               group-idle): N small files in a group space beside N in the
//               personal space, both engines in one process as the client
//               runs them: first syncs down and up, quiet cycles with T
//               tracked files across both spaces, idle CPU and memory, each
//               beside a reference (GroupBench.h); --group-queue queues the
//               group's files with its folder choice
// Runs are paired (engine, then its references, R times) and printed as
// min / median / max with the load average.
// The service answers over HTTPS, as the client's real service does, with
// a local certificate authority made for the run that the engines trust
// through their tls_ca_file setting and curl through --cacert (BenchTls.h);
// --plain measures over plain HTTP instead. curl runs as one process per
// reference, its requests one after the other on the one connection it
// keeps alive; the connections the service took (over TLS: handshakes) are
// printed per engine run and per curl run. The engines use the client's
// own settings; --set passes a setting to them (ZELSYNC_<KEY>), e.g.
// --set download_end_delay_ms=500. The work folder is made on a real disk
// (under /var/tmp, or --dir PATH), as a user's sync folder is; --tmpfs
// takes /dev/shm instead. Its file system is printed with the figures.
// --wrap runs each engine process (and each client process of "client")
// under a profiler, e.g.
// --wrap "valgrind --tool=callgrind" or --wrap "perf record -g -o engine.data"
// (its figures are then the profiler's, not the client's).

#include "../common/SpawnedRun.h"
#include "BenchParent.h"
#include "BenchTls.h"
#include "GroupBench.h"
#include "RcloneReference.h"
#include "SyncBenchClient.h"
#include "SyncBenchEngine.h"
#include "SyncBenchService.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QTextStream>

#include <cstdio>
#include <cstdlib>
#include <sys/vfs.h>
#include <unistd.h>

using namespace syncbench;

namespace syncbench {

QTextStream out(stdout);

double loadAverage()
{
    double load[1] = {0};
    return getloadavg(load, 1) == 1 ? load[0] : -1;
}

QString loadText()
{
    return QString::number(loadAverage(), 'f', 2);
}

// "KEY value" lines of a child: the values of one key, in order.
QStringList valuesOf(const QByteArray& text, const QString& key)
{
    QStringList values;
    for (const QByteArray& raw : text.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.section(QLatin1Char(' '), 0, 0) == key)
            values << line.section(QLatin1Char(' '), 1);
    }
    return values;
}

double valueOf(const QByteArray& text, const QString& key, double fallback)
{
    const QStringList v = valuesOf(text, key);
    return v.isEmpty() ? fallback : v.last().toDouble();
}

// The private folders of one engine process: HOME, XDG folders and the
// documents folder (where the store keeps its database) under dir.
void privateEnvironment(const QString& dir)
{
    QDir().mkpath(dir + QStringLiteral("/home/Documents"));
    qputenv("HOME", QFile::encodeName(dir + QStringLiteral("/home")));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir + QStringLiteral("/home/.config")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir + QStringLiteral("/home/.local/share")));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(dir + QStringLiteral("/home/.cache")));
    qputenv("ZELSYNC_DOCUMENTS_DIR", QFile::encodeName(dir + QStringLiteral("/home/Documents")));
}


void printHeader()
{
    out << "  " << QString(40, QLatin1Char(' ')) << "        min     median        max" << Qt::endl;
}

void printRow(const QString& who, const Figures& f, const char* unit, bool withRatio)
{
    const bench::Stats s = bench::statsOf(f.values);
    char line[320];
    std::snprintf(line, sizeof line, "  %-40s %10.1f %10.1f %10.1f %-7s", qPrintable(who), s.min, s.median, s.max, unit);
    out << line;
    if (withRatio && !f.ratio.empty()) {
        const bench::Stats r = bench::statsOf(f.ratio);
        std::snprintf(line, sizeof line, "  x ref: %.3f %.3f %.3f", r.min, r.median, r.max);
        out << line;
    }
    if (f.peakKiB > 0)
        out << "  peak " << f.peakKiB / 1024 << " MiB";
    if (f.failures)
        out << "  FAILED " << f.failures;
    out << Qt::endl;
}

// curl fetching every file of the space one after the other (one process,
// one kept-alive connection), into dir.
bench::SpawnedRun curlDownloads(const QList<SpaceItem>& space, const QString& dir, const QString& scratch)
{
    const QString config = scratch + QStringLiteral("/curl-down.cfg");
    {
        QFile f(config);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        QTextStream cfg(&f);
        for (const SpaceItem& i : space)
            if (!i.folder)
                cfg << "url = \"" << i.dataUrl << "\"\noutput = \"" << dir << '/' << i.path << "\"\n";
    }
    return bench::spawnAndMeasure(QStringList{QStringLiteral("curl"), QStringLiteral("-s"), QStringLiteral("-f"),
                                              QStringLiteral("--create-dirs")}
                                      + BenchTls::curlOptions() + QStringList{QStringLiteral("-K"), config},
                                  scratch + QStringLiteral("/curl.out"));
}

// The same files as a folder on disk, for rclone's server; empty on failure.
QString writeSourceFolder(const SpaceSpec& spec, const QString& dir)
{
    for (const SpaceItem& f : generatedFiles(spec)) {
        const QString path = dir + QLatin1Char('/') + f.path;
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray(int(f.size), f.fill)) != f.size)
            return QString();
    }
    return dir;
}

// The kind of file system a folder is on, as printed beside the figures.
QString fileSystemOf(const QString& dir)
{
    struct statfs st;
    if (statfs(QFile::encodeName(dir).constData(), &st) != 0)
        return QStringLiteral("unknown");
    switch (static_cast<unsigned long>(st.f_type)) {
    case 0x01021994UL: return QStringLiteral("tmpfs (memory)");
    case 0xEF53UL: return QStringLiteral("ext2/3/4 (disk)");
    case 0x58465342UL: return QStringLiteral("xfs (disk)");
    case 0x9123683EUL: return QStringLiteral("btrfs (disk)");
    case 0x794C7630UL: return QStringLiteral("overlayfs");
    default: return QStringLiteral("type 0x%1").arg(qulonglong(st.f_type), 0, 16);
    }
}

// The row of the connections a run opened to the service.
QString connectionsLabel(const QString& who)
{
    return QStringLiteral("%1: connections%2 per run").arg(who, BenchTls::enabled() ? QStringLiteral(" (handshakes)") : QString());
}

int filesOnDisk(const QString& dir)
{
    int n = 0;
    QDirIterator it(dir, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++n;
    }
    return n;
}


bench::SpawnedRun runEngine(const QStringList& args, const QString& dir, const Options& o)
{
    privateEnvironment(dir);
    for (const QString& kv : o.settings)
        qputenv(QStringLiteral("ZELSYNC_%1").arg(kv.section(QLatin1Char('='), 0, 0).toUpper()).toUtf8(),
                kv.section(QLatin1Char('='), 1).toUtf8());
    return bench::spawnAndMeasure(o.wrap + QStringList{QCoreApplication::applicationFilePath(), QStringLiteral("--engine")} + args,
                                  dir + QStringLiteral("/engine.out"));
}

void printRequests(const QMap<QString, int>& before, const QMap<QString, int>& after, int runs)
{
    QStringList parts;
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        const int n = it.value() - before.value(it.key());
        if (n > 0)
            parts << QStringLiteral("%1 %2").arg(it.key()).arg(double(n) / runs, 0, 'f', 1);
    }
    out << "  requests per engine run: " << parts.join(QStringLiteral(", ")) << Qt::endl;
}

// The first sync of a space into an empty folder, beside curl.
void benchDown(const QString& work, const SpaceSpec& spec, const Options& o)
{
    const QString dir = work + QLatin1Char('/') + spec.kind;
    QDir().mkpath(dir);
    ServiceProcess svc;
    if (!svc.start(spec, dir)) {
        out << "  dev service did not start" << Qt::endl;
        return;
    }
    QList<SpaceItem> space;
    readSpaceFile(svc.spaceFile(), space);
    qint64 totalBytes = 0;
    int fileCount = 0;
    for (const SpaceItem& i : space)
        if (!i.folder) {
            totalBytes += i.size;
            ++fileCount;
        }
    const bool large = spec.kind == QLatin1String("large");
    out << (large ? "100 files" : "small files") << ": " << fileCount << " files, " << totalBytes / 1024 << " KiB in "
        << space.size() - fileCount << " folders; first sync down (load average " << loadText() << ")" << Qt::endl;

    Figures rate, curlRate, rcloneRate, besideRclone, total, lastFile, fullSync, listing, cpu, cpuPerFile;
    Figures engineConnections, curlConnections;
    int verifiedFailures = 0;
    // The peer reference, when installed: its server and the files it serves.
    RcloneReference rclone;
    const bool withRclone = RcloneReference::available()
                            && !writeSourceFolder(spec, dir + QStringLiteral("/rclone-src")).isEmpty()
                            && rclone.start(dir + QStringLiteral("/rclone-src"), dir);
    QMap<QString, int> requests; // the engines' own, all runs
    for (int r = 0; r < o.runs; ++r) {
        const QString runDir = dir + QStringLiteral("/run%1").arg(r);
        const QMap<QString, int> before = svc.counts();
        const long long connectionsBefore = svc.connections();
        const bench::SpawnedRun e = runEngine({QStringLiteral("down"), svc.infoFile(), svc.spaceFile(), runDir}, runDir, o);
        const QMap<QString, int> after = svc.counts();
        const long long connectionsAfter = svc.connections();
        engineConnections.values.push_back(double(connectionsAfter - connectionsBefore));
        for (auto it = after.cbegin(); it != after.cend(); ++it)
            requests[it.key()] += it.value() - before.value(it.key());
        // Throughput up to the last file in place; report 4 comes a fixed
        // delay later and is printed apart.
        const double ms = valueOf(e.out, QStringLiteral("LASTFILEMS"));
        const double reportMs = valueOf(e.out, QStringLiteral("MS"));
        const int files = int(valueOf(e.out, QStringLiteral("FILES"), 0));
        QDir(runDir).removeRecursively();
        const QString curlDir = dir + QStringLiteral("/curl");
        const bench::SpawnedRun c = curlDownloads(space, curlDir, dir);
        curlConnections.values.push_back(double(svc.connections() - connectionsAfter));
        const int curlFiles = filesOnDisk(curlDir);
        QDir(curlDir).removeRecursively();
        const double curlMs = c.ns / 1e6;
        if (!c.ok || curlFiles != fileCount) {
            ++curlRate.failures;
            continue;
        }
        curlRate.values.push_back(large ? totalBytes / 1e3 / curlMs : fileCount * 1000.0 / curlMs);
        double rcloneMs = 0;
        if (withRclone) {
            const QString rcloneDir = dir + QStringLiteral("/rclone-dst");
            const bench::SpawnedRun rc = rclone.copy(rcloneDir);
            const int rcloneFiles = filesOnDisk(rcloneDir);
            QDir(rcloneDir).removeRecursively();
            if (rc.ok && rcloneFiles == fileCount) {
                rcloneMs = rc.ns / 1e6;
                rcloneRate.values.push_back(large ? totalBytes / 1e3 / rcloneMs : fileCount * 1000.0 / rcloneMs);
                rcloneRate.peakKiB = qMax(rcloneRate.peakKiB, rc.peakKiB);
            } else {
                ++rcloneRate.failures;
            }
        }
        if (!e.ok || ms <= 0 || reportMs <= 0 || files != fileCount) {
            ++rate.failures;
            verifiedFailures += files != fileCount;
            out << "  engine run " << r + 1 << " failed: " << QString::fromUtf8(e.out).simplified().left(400)
                << Qt::endl;
            continue;
        }
        rate.values.push_back(large ? totalBytes / 1e3 / ms : fileCount * 1000.0 / ms);
        rate.ratio.push_back(curlMs / ms);
        rate.peakKiB = qMax(rate.peakKiB, e.peakKiB);
        curlRate.peakKiB = qMax(curlRate.peakKiB, c.peakKiB);
        if (rcloneMs > 0) {
            besideRclone.values.push_back(rate.values.back());
            besideRclone.ratio.push_back(rcloneMs / ms);
        }
        total.values.push_back(reportMs / 1000.0);
        lastFile.values.push_back(ms / 1000.0);
        fullSync.values.push_back(valueOf(e.out, QStringLiteral("FULLSYNCMS")) / 1000.0);
        listing.values.push_back(valueOf(e.out, QStringLiteral("LISTMS")) / 1000.0);
        cpu.values.push_back(valueOf(e.out, QStringLiteral("CPU")));
        cpuPerFile.values.push_back(cpu.values.back() * 1000.0 / fileCount);
    }
    const char* unit = large ? "MB/s" : "files/s";
    printHeader();
    printRow(QStringLiteral("engine, command 12 to the last file"), rate, unit, true);
    printRow(QStringLiteral("curl, one by one"), curlRate, unit, false);
    if (withRclone) {
        printRow(QStringLiteral("rclone copy from local WebDAV"), rcloneRate, unit, false);
        printRow(QStringLiteral("engine, beside rclone"), besideRclone, unit, true);
    } else {
        out << "  rclone: " << (RcloneReference::available() ? "its WebDAV server did not start" : "not installed")
            << ", no peer reference" << Qt::endl;
    }
    printRow(QStringLiteral("engine: seconds to report 4"), total, "s", false);
    printRow(QStringLiteral("engine: seconds to the last file's row"), lastFile, "s", false);
    printRow(QStringLiteral("engine: seconds of the full sync (12)"), fullSync, "s", false);
    printRow(QStringLiteral("engine: CPU seconds, 12 to report 4"), cpu, "s", false);
    printRow(QStringLiteral("engine: CPU ms per file, 12 to report 4"), cpuPerFile, "ms", false);
    printRow(QStringLiteral("window's listing and queue (not timed)"), listing, "s", false);
    printRow(connectionsLabel(QStringLiteral("engine")), engineConnections, "", false);
    printRow(connectionsLabel(QStringLiteral("curl")), curlConnections, "", false);
    printRequests(QMap<QString, int>(), requests, o.runs);
    if (verifiedFailures)
        out << "  runs with files missing or of the wrong size: " << verifiedFailures << Qt::endl;
    rclone.stop();
    QDir(dir + QStringLiteral("/rclone-src")).removeRecursively();
    svc.stop();
}

// The address of one part of a new file in the root (one part: the files
// here are below the slice size) and the upload's token; empty on failure.
QString uploadAddress(QNetworkAccessManager& nam, const ServiceInfo& info, const QString& name, qint64 size,
                      QString* token, qint64 group)
{
    QString address = QStringLiteral("%1/api/v2/file/0?storage=plim&file_name=%2&byte=%3&disk_type=cloud"
                                     "&file_number=0&version=0")
                          .arg(info.base, QString::fromLatin1(QUrl::toPercentEncoding(name)))
                          .arg(size);
    if (group > 0)
        address += QStringLiteral("&group_number=%1").arg(group);
    QNetworkRequest req = BenchTls::request(QUrl(address));
    req.setRawHeader("X-auth-token", info.access.toUtf8());
    QNetworkReply* reply = nam.get(req);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    const QJsonObject e = QJsonDocument::fromJson(reply->readAll()).object().value(QStringLiteral("entity")).toObject();
    reply->deleteLater();
    *token = e.value(QStringLiteral("upload_token")).toString();
    for (const QJsonValue& group : e.value(QStringLiteral("upload_params")).toArray())
        for (const QJsonValue& kv : group.toArray())
            if (kv.toObject().value(QStringLiteral("key")).toString() == QLatin1String("url"))
                return kv.toObject().value(QStringLiteral("value")).toString();
    return QString();
}

// curl PUTting every file one after the other (one process), to addresses
// asked for beforehand (not timed); empty run when an address is missing.
// With `complete`, each PUT is followed by the upload's completion request,
// as the engine sends it: the service's joining and hashing of the file is
// then in both figures.
bench::SpawnedRun curlUploads(const ServiceInfo& info, const QList<SpaceItem>& files, const QString& srcDir,
                              const QString& scratch, bool complete, qint64 group)
{
    QNetworkAccessManager nam;
    // Options hold per request group ("next"), so each group names the
    // authority again.
    const QString cacert = BenchTls::enabled() ? QStringLiteral("cacert = \"%1\"\n").arg(BenchTls::caFile()) : QString();
    const QString config = scratch + QStringLiteral("/curl-up.cfg");
    {
        QFile f(config);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        QTextStream cfg(&f);
        for (const SpaceItem& i : files) {
            QString token;
            const QString url = uploadAddress(nam, info, i.path.section(QLatin1Char('/'), -1), i.size, &token, group);
            if (url.isEmpty() || (complete && token.isEmpty()))
                return bench::SpawnedRun();
            if (complete && &i != &files.first())
                cfg << "next\nfail\n"; // options hold per request group
            cfg << cacert << "upload-file = \"" << srcDir << '/' << i.path << "\"\nurl = \"" << url
                << "\"\noutput = \"/dev/null\"\n";
            if (complete)
                cfg << "next\nfail\n" << cacert << "url = \"" << info.base << "/api/v2/file/complete\"\n"
                    << "header = \"X-auth-token: " << info.access << "\"\n"
                    << "header = \"Content-Type: application/json\"\n"
                    << "data = \"{\\\"upload_token\\\":\\\"" << token << "\\\"}\"\n"
                    << "output = \"/dev/null\"\n";
        }
    }
    return bench::spawnAndMeasure({QStringLiteral("curl"), QStringLiteral("-s"), QStringLiteral("-f"),
                                   QStringLiteral("-K"), config},
                                  scratch + QStringLiteral("/curl.out"));
}

// The first sync of local files up into an empty space, beside curl.
void benchUp(const QString& work, const SpaceSpec& spec, const Options& o)
{
    const QString dir = work + QLatin1Char('/') + spec.kind + QStringLiteral("-up");
    QDir().mkpath(dir);
    const QList<SpaceItem> files = generatedFiles(spec);
    const QString listFile = dir + QStringLiteral("/local.tsv");
    writeSpaceFile(listFile, files);
    // The same files for curl, written once.
    const QString srcDir = dir + QStringLiteral("/src");
    qint64 totalBytes = 0;
    for (const SpaceItem& f : files) {
        const QString path = srcDir + QLatin1Char('/') + f.path;
        QDir().mkpath(QFileInfo(path).path());
        QFile out(path);
        out.open(QIODevice::WriteOnly);
        out.write(QByteArray(int(f.size), f.fill));
        totalBytes += f.size;
    }
    const bool large = spec.kind == QLatin1String("large");
    out << (large ? "large files" : "small files") << ": " << files.size() << " files, " << totalBytes / 1024
        << " KiB; first sync up (load average " << loadText() << ")" << Qt::endl;

    Figures rate, curlRate, curlFullRate, fullRatio, cycleTime, intake, cpu, cycleCpu, cycles;
    Figures engineConnections, curlConnections;
    QMap<QString, int> requests;
    for (int r = 0; r < o.runs; ++r) {
        // A fresh empty space for every run, the engine's and each of curl's.
        const QString runDir = dir + QStringLiteral("/run%1").arg(r);
        QDir().mkpath(runDir);
        ServiceProcess svc;
        if (!svc.start(SpaceSpec{QStringLiteral("empty"), 0, 0}, runDir)) {
            out << "  dev service did not start" << Qt::endl;
            return;
        }
        const bench::SpawnedRun e = runEngine({QStringLiteral("up"), svc.infoFile(), listFile, runDir}, runDir, o);
        const QMap<QString, int> counts = svc.counts();
        for (auto it = counts.cbegin(); it != counts.cend(); ++it)
            requests[it.key()] += it.value();
        int onService = 0;
        qint64 bytesOnService = 0;
        svc.tree(&onService, &bytesOnService);
        engineConnections.values.push_back(double(svc.connections()));
        svc.stop();
        QDir(runDir + QStringLiteral("/root")).removeRecursively();

        ServiceProcess ref;
        ref.start(SpaceSpec{QStringLiteral("empty"), 0, 0}, runDir);
        const bench::SpawnedRun c = curlUploads(ref.info(), files, srcDir, runDir, false, 0);
        ref.stop();
        ServiceProcess fullRef;
        fullRef.start(SpaceSpec{QStringLiteral("empty"), 0, 0}, runDir);
        const bench::SpawnedRun cf = curlUploads(fullRef.info(), files, srcDir, runDir, true, 0);
        curlConnections.values.push_back(double(fullRef.connections()));
        fullRef.stop();
        const double curlFullMs = cf.ok ? cf.ns / 1e6 : 0;
        if (curlFullMs > 0) {
            curlFullRate.values.push_back(large ? totalBytes / 1e3 / curlFullMs : files.size() * 1000.0 / curlFullMs);
            curlFullRate.peakKiB = qMax(curlFullRate.peakKiB, cf.peakKiB);
        } else {
            ++curlFullRate.failures;
        }
        const double curlMs = c.ns / 1e6;
        if (!c.ok || curlMs <= 0) {
            ++curlRate.failures;
            continue;
        }
        curlRate.values.push_back(large ? totalBytes / 1e3 / curlMs : files.size() * 1000.0 / curlMs);
        curlRate.peakKiB = qMax(curlRate.peakKiB, c.peakKiB);
        const double ms = valueOf(e.out, QStringLiteral("MS"));
        if (!e.ok || ms <= 0 || onService != files.size() || bytesOnService != totalBytes) {
            ++rate.failures;
            out << "  engine run " << r + 1 << " failed (" << onService << " files on the service): "
                << QString::fromUtf8(e.out).simplified().left(400) << Qt::endl;
            continue;
        }
        rate.values.push_back(large ? totalBytes / 1e3 / ms : files.size() * 1000.0 / ms);
        rate.ratio.push_back(curlMs / ms);
        rate.peakKiB = qMax(rate.peakKiB, e.peakKiB);
        if (curlFullMs > 0)
            fullRatio.ratio.push_back(curlFullMs / ms);
        fullRatio.values.push_back(rate.values.back());
        cycleTime.values.push_back(ms / 1000.0);
        intake.values.push_back(valueOf(e.out, QStringLiteral("INTAKEMS")) / 1000.0);
        cpu.values.push_back(valueOf(e.out, QStringLiteral("CPU")));
        cycleCpu.values.push_back(valueOf(e.out, QStringLiteral("CYCLECPU")) * 1000.0 / files.size());
        cycles.values.push_back(valueOf(e.out, QStringLiteral("CYCLES")));
    }
    const char* unit = large ? "MB/s" : "files/s";
    printHeader();
    printRow(QStringLiteral("engine, first cycle to all on the service"), rate, unit, true);
    printRow(QStringLiteral("curl PUTs, one by one"), curlRate, unit, false);
    printRow(QStringLiteral("curl PUT + completion, one by one"), curlFullRate, unit, false);
    printRow(QStringLiteral("engine, beside PUT + completion"), fullRatio, unit, true);
    printRow(QStringLiteral("engine: seconds of the cycles"), cycleTime, "s", false);
    printRow(QStringLiteral("engine: cycles needed"), cycles, "", false);
    printRow(QStringLiteral("engine: seconds to take the files in"), intake, "s", false);
    printRow(QStringLiteral("engine: CPU seconds, writes to the end"), cpu, "s", false);
    printRow(QStringLiteral("engine: CPU ms per file, the cycles"), cycleCpu, "ms", false);
    printRow(connectionsLabel(QStringLiteral("engine")), engineConnections, "", false);
    printRow(connectionsLabel(QStringLiteral("curl PUT + completion")), curlConnections, "", false);
    printRequests(QMap<QString, int>(), requests, o.runs);
    QDir(srcDir).removeRecursively();
}

// curl sending the two listing requests of a cycle with nothing to list,
// one after the other; the figure is curl's own time for them (its start-up
// left out), in ms, or -1.
double curlListings(const ServiceInfo& info, const QString& scratch, bool groupSpace)
{
    const QString body = QStringLiteral(" {\"group_id\": %1,\"start_operation_version\": %2,\"page\":1,\"per_page\": 100 } ")
                             .arg(groupSpace ? info.groupSpace : info.group)
                             .arg(groupSpace ? info.groupSerial : info.serial);
    QStringList args{QStringLiteral("curl")};
    for (const char* kind : {"folders", "files"}) {
        if (args.size() > 1)
            args << QStringLiteral("--next");
        args << BenchTls::curlOptions();
        args << QStringLiteral("-s") << QStringLiteral("-f") << QStringLiteral("-o") << QStringLiteral("/dev/null")
             << QStringLiteral("-H") << QStringLiteral("Content-Type: application/json") << QStringLiteral("-H")
             << QStringLiteral("X-auth-token: ") + info.access << QStringLiteral("--data") << body
             << QStringLiteral("-w") << QStringLiteral("%{time_total}\\n")
             << info.base + QStringLiteral("/api/v2/group_version_opera/get_version_%1").arg(QLatin1String(kind));
    }
    const bench::SpawnedRun run = bench::spawnAndMeasure(args, scratch + QStringLiteral("/curl.out"));
    if (!run.ok)
        return -1;
    double seconds = 0;
    for (const QByteArray& line : run.out.split('\n'))
        seconds += line.trimmed().toDouble();
    return seconds * 1000.0;
}

struct IdleFigures
{
    Figures cycle, curlCycle, cpu, rss, hwm;
};

void idleRuns(const QString& dir, ServiceProcess& svc, const Options& o, bool watcher, IdleFigures& f)
{
    for (int r = 0; r < o.runs; ++r) {
        const QMap<QString, int> before = svc.counts();
        const bench::SpawnedRun e = runEngine({QStringLiteral("idle"), svc.infoFile(), svc.spaceFile(), dir,
                                               QString::number(o.cycles), QString::number(o.idleSeconds),
                                               watcher ? QStringLiteral("1") : QStringLiteral("0")},
                                              dir, o);
        const QMap<QString, int> after = svc.counts();
        if (r == 0)
            printRequests(before, after, 1);
        const QStringList cycles = valuesOf(e.out, QStringLiteral("CYCLEMS"));
        if (!e.ok || !valuesOf(e.out, QStringLiteral("ERROR")).isEmpty() || cycles.isEmpty()) {
            ++f.cycle.failures;
            out << "  engine run " << r + 1 << " failed: " << QString::fromUtf8(e.out).simplified().left(400)
                << Qt::endl;
            continue;
        }
        // Each cycle beside curl's two listing requests, paired.
        for (const QString& c : cycles) {
            const double ref = curlListings(svc.info(), dir, false);
            const double ms = c.toDouble();
            f.cycle.values.push_back(ms);
            if (ref > 0) {
                f.curlCycle.values.push_back(ref);
                f.cycle.ratio.push_back(ref / ms);
            } else {
                ++f.curlCycle.failures;
            }
        }
        f.cpu.values.push_back(valueOf(e.out, QStringLiteral("IDLECPU")));
        f.rss.values.push_back(valueOf(e.out, QStringLiteral("RSSKIB")) / 1024.0);
        f.hwm.values.push_back(valueOf(e.out, QStringLiteral("HWMKIB")) / 1024.0);
        if (valueOf(e.out, QStringLiteral("WATCHERCHANGES"), 0) > 0)
            out << "  the watcher reported changes in run " << r + 1 << Qt::endl;
        if (valuesOf(e.out, QStringLiteral("CYCLETIMER")).value(0) != QLatin1String("on"))
            out << "  the cycle timer was not running in run " << r + 1 << Qt::endl;
    }
}

// Cycles with nothing to do, idle CPU and memory with many tracked files,
// beside the same with nothing tracked.
void benchIdle(const QString& work, const Options& o)
{
    out << "tracked files: cycles with no changes, then " << o.idleSeconds << " s idle (load average " << loadText()
        << ")" << Qt::endl;
    struct Case
    {
        SpaceSpec spec;
        QString label;
    };
    const QList<Case> cases{{{QStringLiteral("tracked"), o.tracked, 0}, QString::number(o.tracked) + " tracked"},
                            {{QStringLiteral("empty"), 0, 0}, QStringLiteral("nothing tracked")}};
    for (const Case& c : cases) {
        const QString dir = work + QStringLiteral("/idle-") + c.spec.kind;
        QDir().mkpath(dir);
        ServiceProcess svc;
        if (!svc.start(c.spec, dir)) {
            out << "  dev service did not start" << Qt::endl;
            return;
        }
        const bench::SpawnedRun prep = runEngine({QStringLiteral("prepare"), svc.infoFile(), svc.spaceFile(), dir}, dir, o);
        if (!prep.ok) {
            out << "  " << c.label << ": the account was not prepared: " << QString::fromUtf8(prep.out).simplified()
                << Qt::endl;
            continue;
        }
        out << "  " << c.label << ": prepared (files " << valueOf(prep.out, QStringLiteral("FILESMS")) / 1000.0
            << " s, records " << valueOf(prep.out, QStringLiteral("RECORDSMS")) / 1000.0 << " s)" << Qt::endl;
        for (bool watcher : {false, true}) {
            if (watcher && !o.watcher)
                continue;
            IdleFigures f;
            idleRuns(dir, svc, o, watcher, f);
            const QString who = c.label + (watcher ? QStringLiteral(", engine and watcher") : QStringLiteral(", engine"));
            printHeader();
            printRow(who + QStringLiteral(": cycle"), f.cycle, "ms", true);
            printRow(QStringLiteral("curl, the cycle's two listings (own time)"), f.curlCycle, "ms", false);
            printRow(who + QStringLiteral(": idle CPU"), f.cpu, "% core", false);
            printRow(who + QStringLiteral(": memory"), f.rss, "MiB", false);
            printRow(who + QStringLiteral(": peak memory"), f.hwm, "MiB", false);
        }
        svc.stop();
    }
}

} // namespace syncbench

int main(int argc, char* argv[])
{
    if (isClientChild(argc, argv))
        return runClientChild(argc, argv); // builds its own application
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // Children: the service, and the engine's phases.
    if (args.size() >= 6 && args.at(1) == QLatin1String("--serve"))
        return serveSpace(SpaceSpec{args.at(2), args.at(3).toInt(), args.at(4).toInt(), args.value(6, QStringLiteral("-1")).toInt()},
                          args.at(5), args.value(7), args.value(8));
    if (args.size() >= 6 && args.at(1) == QLatin1String("--engine")) {
        EngineRun run;
        run.phase = args.at(2);
        run.infoFile = args.at(3);
        run.spaceFile = args.at(4);
        run.workDir = args.at(5);
        run.cycles = args.value(6, QStringLiteral("5")).toInt();
        run.idleSeconds = args.value(7, QStringLiteral("60")).toInt();
        run.withWatcher = args.value(8) == QLatin1String("1");
        run.groupQueue = args.value(9) == QLatin1String("1");
        return runEnginePhase(run);
    }

    QCommandLineParser p;
    const QCommandLineOption filesOpt(QStringLiteral("files"), QStringLiteral("Small files."), QStringLiteral("N"),
                                      QStringLiteral("10000"));
    const QCommandLineOption largeOpt(QStringLiteral("large-files"), QStringLiteral("Large files."),
                                      QStringLiteral("N"), QStringLiteral("100"));
    const QCommandLineOption largeMiBOpt(QStringLiteral("large-mib"), QStringLiteral("Size of a large file in MiB."),
                                         QStringLiteral("M"), QStringLiteral("10"));
    const QCommandLineOption trackedOpt(QStringLiteral("tracked"), QStringLiteral("Tracked files."), QStringLiteral("N"),
                                        QStringLiteral("100000"));
    const QCommandLineOption runsOpt(QStringLiteral("runs"), QStringLiteral("Paired runs."), QStringLiteral("R"),
                                     QStringLiteral("3"));
    const QCommandLineOption cyclesOpt(QStringLiteral("cycles"), QStringLiteral("Timed cycles per idle run."),
                                       QStringLiteral("C"), QStringLiteral("5"));
    const QCommandLineOption idleOpt(QStringLiteral("idle-seconds"), QStringLiteral("Idle window per run."),
                                     QStringLiteral("S"), QStringLiteral("60"));
    const QCommandLineOption watcherOpt(QStringLiteral("watcher"),
                                        QStringLiteral("Also measure the engine with the folder watcher running."));
    const QCommandLineOption groupQueueOpt(QStringLiteral("group-queue"),
                                           QStringLiteral("Group mode: queue the group's files with its folder choice."));
    const QCommandLineOption onlyOpt(QStringLiteral("only"),
                                     QStringLiteral("Phases: small-down,large-down,small-up,large-up,idle,client,group "
                                                    "(group-down,group-up,group-idle)."),
                                     QStringLiteral("list"));
    const QCommandLineOption setOpt(QStringLiteral("set"), QStringLiteral("A setting for the engines (key=value)."),
                                    QStringLiteral("key=value"));
    const QCommandLineOption dirOpt(QStringLiteral("dir"),
                                    QStringLiteral("Folder to make the work folder in (default /var/tmp, a real disk)."),
                                    QStringLiteral("path"));
    const QCommandLineOption tmpfsOpt(QStringLiteral("tmpfs"), QStringLiteral("Work in /dev/shm (memory) instead."));
    const QCommandLineOption plainOpt(QStringLiteral("plain"),
                                      QStringLiteral("Serve plain HTTP instead of HTTPS with a local authority."));
    const QCommandLineOption wrapOpt(QStringLiteral("wrap"), QStringLiteral("Run the engine processes under this command."),
                                     QStringLiteral("command"));
    p.addOptions({filesOpt, largeOpt, largeMiBOpt, trackedOpt, runsOpt, cyclesOpt, idleOpt, watcherOpt, onlyOpt, setOpt,
                  dirOpt, tmpfsOpt, wrapOpt, groupQueueOpt, plainOpt});
    p.addHelpOption();
    p.process(app);
    Options o;
    o.files = p.value(filesOpt).toInt();
    o.largeFiles = p.value(largeOpt).toInt();
    o.largeMiB = p.value(largeMiBOpt).toInt();
    o.tracked = p.value(trackedOpt).toInt();
    o.runs = qMax(1, p.value(runsOpt).toInt());
    o.cycles = qMax(1, p.value(cyclesOpt).toInt());
    o.idleSeconds = qMax(1, p.value(idleOpt).toInt());
    o.watcher = p.isSet(watcherOpt);
    o.groupQueue = p.isSet(groupQueueOpt);
    o.only = p.value(onlyOpt).split(QLatin1Char(','), Qt::SkipEmptyParts);
    o.settings = p.values(setOpt);
    o.wrap = p.value(wrapOpt).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (p.isSet(tmpfsOpt))
        o.workRoot = QStringLiteral("/dev/shm");
    else if (p.isSet(dirOpt))
        o.workRoot = p.value(dirOpt);

    QTemporaryDir tmp(o.workRoot + QStringLiteral("/bench_sync.XXXXXX"));
    if (!tmp.isValid()) {
        out << "cannot make a work folder in " << o.workRoot << Qt::endl;
        return 1;
    }
    if (!p.isSet(plainOpt)) {
        QString error;
        if (!BenchTls::setUp(tmp.path() + QStringLiteral("/tls"), &error)) {
            out << error << Qt::endl;
            return 1;
        }
    }
    out << "work folder: " << tmp.path() << " on " << fileSystemOf(tmp.path()) << "; " << o.runs << " paired runs; cores: " << sysconf(_SC_NPROCESSORS_ONLN)
        << "; engine settings: " << (o.settings.isEmpty() ? QStringLiteral("the client's own") : o.settings.join(' '))
        << Qt::endl
        << "service: " << BenchTls::describe() << "; curl: one process per reference, its requests one after the "
           "other on one kept-alive connection; the service keeps a connection for "
        << kKeepAliveRequests << " requests; rclone: its own WebDAV server, plain HTTP"
        << Qt::endl;
    if (o.wants(QStringLiteral("small-down")))
        benchDown(tmp.path(), SpaceSpec{QStringLiteral("small"), o.files, 0}, o);
    if (o.wants(QStringLiteral("large-down")))
        benchDown(tmp.path(), SpaceSpec{QStringLiteral("large"), o.largeFiles, o.largeMiB}, o);
    if (o.wants(QStringLiteral("small-up")))
        benchUp(tmp.path(), SpaceSpec{QStringLiteral("small"), o.files, 0}, o);
    if (o.wants(QStringLiteral("large-up")))
        benchUp(tmp.path(), SpaceSpec{QStringLiteral("large"), o.largeFiles, o.largeMiB}, o);
    if (o.wants(QStringLiteral("idle")))
        benchIdle(tmp.path(), o);
    if (o.only.contains(QStringLiteral("client"))) { // only when asked for
        ClientBenchOptions c;
        if (p.isSet(trackedOpt))
            c.tracked = {o.tracked};
        c.runs = o.runs;
        c.idleSeconds = o.idleSeconds;
        c.settings = o.settings;
        c.wrap = o.wrap;
        benchClient(tmp.path(), c);
    }
    benchGroup(tmp.path(), o); // only the group phases named
    return 0;
}
