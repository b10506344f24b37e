// Throughput of the three forms of the file digest beside md5sum and
// `openssl md5` on the same page-cached files.
//
//   bench_digest [folder] [runs]
//
// Writes three files of random bytes in a temporary folder (under the given
// folder, else $TMPDIR; use a tmpfs such as /dev/shm to leave the disk out):
//   plain form    64 MiB   one part: the plain MD5 of the file, one stream
//   part form     1 GiB    16 parts hashed at once on the core's pool
//   sampled form  2 GiB    above 1 GiB: MD5 of two 1 MiB samples
// Each run is one paired round over a file: the digest in this process, then
// md5sum and `openssl md5` each in a process of its own. Prints min / median
// / max MB/s of each over [runs] rounds (5), the paired ratio to md5sum, and
// the peak resident memory of each in a process of its own (the digest's in
// a child that only hashes the file).
#include "core/ZelFileUtil.h"

#include "../common/SpawnedRun.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <random>
#include <unistd.h>

namespace {

constexpr qint64 MiB = 1024LL * 1024;

bool writeRandomFile(const QString& path, qint64 size)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    std::mt19937_64 rng{quint64(size)};
    QByteArray block(int(4 * MiB), Qt::Uninitialized);
    for (qint64 left = size; left > 0;) {
        auto* words = reinterpret_cast<quint64*>(block.data());
        for (int i = 0; i < block.size() / 8; ++i)
            words[i] = rng();
        const qint64 n = qMin<qint64>(left, block.size());
        if (f.write(block.constData(), n) != n)
            return false;
        left -= n;
    }
    return true;
}

void warm(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return;
    QByteArray buf(int(4 * MiB), Qt::Uninitialized);
    while (f.read(buf.data(), buf.size()) > 0) {
    }
}

double mbps(qint64 bytes, qint64 ns)
{
    return ns > 0 ? (double(bytes) / 1e6) / (double(ns) / 1e9) : 0.0;
}

void printRow(const char* who, const bench::Stats& s, const char* extra)
{
    std::printf("  %-14s %9.1f %9.1f %9.1f MB/s  %s\n", who, s.min, s.median, s.max, extra);
}

double loadAverage()
{
    double load[1] = {0};
    return getloadavg(load, 1) == 1 ? load[0] : -1;
}

} // namespace

int main(int argc, char* argv[])
{
    // Child mode: hash one file and print the digest (its memory is measured).
    if (argc == 4 && qstrcmp(argv[1], "--hash") == 0) {
        QString digest;
        const int r = Get_File_Md5(QFile::decodeName(argv[2]), QByteArray(argv[3]).toLongLong(), digest);
        std::printf("%s\n", qPrintable(digest));
        return r == FileMd5_Ok ? 0 : 1;
    }
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString base = args.size() > 1 ? args[1] : QString();
    const int runs = args.size() > 2 ? qMax(1, args[2].toInt()) : 5;

    QTemporaryDir dir(base.isEmpty() ? QString() : base + QStringLiteral("/bench_digest-XXXXXX"));
    if (!dir.isValid()) {
        std::fprintf(stderr, "cannot create a temporary folder\n");
        return 1;
    }
    const QString outPath = dir.filePath(QStringLiteral("tool-output"));
    struct Case {
        const char* label;
        qint64 size;
    };
    const Case cases[] = {{"plain form", 64 * MiB}, {"part form", 1024 * MiB}, {"sampled form", 2048 * MiB}};

    std::printf("runs: %d paired rounds; load average at start: %.2f; cores: %ld\n", runs, loadAverage(),
                sysconf(_SC_NPROCESSORS_ONLN));
    for (const Case& c : cases) {
        const QString path = dir.filePath(QString::fromLatin1(c.label).replace(QLatin1Char(' '), QLatin1Char('-')));
        if (!writeRandomFile(path, c.size)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
        warm(path);

        std::vector<double> mine, md5sum, openssl, ratio;
        long md5sumKiB = 0, opensslKiB = 0;
        QString digest;
        QByteArray md5sumOut;
        for (int r = 0; r < runs; ++r) {
            QElapsedTimer t;
            t.start();
            const int result = Get_File_Md5(path, c.size, digest);
            const qint64 ns = t.nsecsElapsed();
            if (result != FileMd5_Ok) {
                std::fprintf(stderr, "digest failed: %d\n", result);
                return 1;
            }
            const bench::SpawnedRun a = bench::spawnAndMeasure({QStringLiteral("md5sum"), path}, outPath);
            const bench::SpawnedRun b = bench::spawnAndMeasure({QStringLiteral("openssl"), QStringLiteral("md5"), path}, outPath);
            if (!a.ok || !b.ok) {
                std::fprintf(stderr, "md5sum or openssl failed\n");
                return 1;
            }
            md5sumOut = a.out;
            mine.push_back(mbps(c.size, ns));
            md5sum.push_back(mbps(c.size, a.ns));
            openssl.push_back(mbps(c.size, b.ns));
            ratio.push_back(double(a.ns) / double(ns));
            md5sumKiB = qMax(md5sumKiB, a.peakKiB);
            opensslKiB = qMax(opensslKiB, b.peakKiB);
        }
        const bench::SpawnedRun own = bench::spawnAndMeasure({QCoreApplication::applicationFilePath(), QStringLiteral("--hash"), path,
                                       QString::number(c.size)}, outPath);
        const bench::Stats ratios = bench::statsOf(ratio);
        std::printf("%s, %lld MiB: %s\n", c.label, c.size / MiB, qPrintable(digest));
        std::printf("  %-14s %9s %9s %9s\n", "", "min", "median", "max");
        char extra[160];
        std::snprintf(extra, sizeof extra, "peak %ld KiB (own process)", own.peakKiB);
        printRow("digest", bench::statsOf(mine), extra);
        std::snprintf(extra, sizeof extra, "peak %ld KiB%s", md5sumKiB,
                      c.size <= 64 * MiB && md5sumOut.left(32) == digest.toLatin1() ? ", same digest" : "");
        printRow("md5sum", bench::statsOf(md5sum), extra);
        std::snprintf(extra, sizeof extra, "peak %ld KiB", opensslKiB);
        printRow("openssl md5", bench::statsOf(openssl), extra);
        std::printf("  ratio to md5sum (paired): min %.2f median %.2f max %.2f\n", ratios.min, ratios.median,
                    ratios.max);
        QFile::remove(path);
    }
    std::printf("load average at end: %.2f\n", loadAverage());
    return 0;
}
