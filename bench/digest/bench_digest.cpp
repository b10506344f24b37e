// Throughput of the file digest against md5sum on the same page-cached files.
//
//   bench_digest [folder] [runs]
//
// Creates a 1 GiB file and a 320 MiB file in a temporary folder (under the
// given folder, else $TMPDIR), reads them once so they sit in the page cache,
// then hashes each with Get_File_Md5 and with md5sum, best of [runs] (3).
// Prints MB/s of both, the ratio, and the peak resident memory of this
// process and of the md5sum children.
#include "core/ZelFileUtil.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <random>
#include <sys/resource.h>

namespace {

constexpr qint64 MiB = 1024LL * 1024;

bool writeFile(const QString& path, qint64 size)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    std::mt19937_64 rng(size);
    QByteArray block(int(4 * MiB), Qt::Uninitialized);
    qint64 left = size;
    while (left > 0) {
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

double mbPerSecond(qint64 bytes, qint64 ns)
{
    return ns > 0 ? (double(bytes) / 1e6) / (double(ns) / 1e9) : 0.0;
}

long peakKb(int who)
{
    rusage ru{};
    getrusage(who, &ru);
    return ru.ru_maxrss;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString base = args.size() > 1 ? args[1] : QString();
    const int runs = args.size() > 2 ? qMax(1, args[2].toInt()) : 3;

    QTemporaryDir dir(base.isEmpty() ? QString() : base + QStringLiteral("/bench_digest-XXXXXX"));
    if (!dir.isValid()) {
        std::fprintf(stderr, "cannot create a temporary folder\n");
        return 1;
    }
    struct Case {
        const char* label;
        qint64 size;
    };
    const Case cases[] = {{"1 GiB", 1024 * MiB}, {"320 MiB", 320 * MiB}};

    std::printf("%-8s %12s %12s %7s  %s\n", "file", "digest MB/s", "md5sum MB/s", "ratio", "digest");
    int rc = 0;
    for (const Case& c : cases) {
        const QString path = dir.filePath(QString::fromLatin1(c.label).remove(QLatin1Char(' ')));
        if (!writeFile(path, c.size)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
        warm(path);

        qint64 bestMine = -1;
        qint64 bestTool = -1;
        QString digest;
        QElapsedTimer t;
        for (int r = 0; r < runs; ++r) {
            t.start();
            const int result = Get_File_Md5(path, c.size, digest);
            const qint64 ns = t.nsecsElapsed();
            if (result != FileMd5_Ok) {
                std::fprintf(stderr, "digest failed: %d\n", result);
                return 1;
            }
            if (bestMine < 0 || ns < bestMine)
                bestMine = ns;

            QProcess md5sum;
            t.start();
            md5sum.start(QStringLiteral("md5sum"), {path});
            md5sum.waitForFinished(-1);
            const qint64 toolNs = t.nsecsElapsed();
            if (md5sum.exitCode() != 0) {
                std::fprintf(stderr, "md5sum failed\n");
                return 1;
            }
            if (bestTool < 0 || toolNs < bestTool)
                bestTool = toolNs;
        }
        const double mine = mbPerSecond(c.size, bestMine);
        const double tool = mbPerSecond(c.size, bestTool);
        std::printf("%-8s %12.1f %12.1f %7.2f  %s\n", c.label, mine, tool, tool > 0 ? mine / tool : 0.0,
                    qPrintable(digest));
        if (tool > 0 && mine / tool < 0.9)
            rc = 2;
        QFile::remove(path);
    }
    std::printf("peak RSS: this process %ld KiB, md5sum %ld KiB\n", peakKb(RUSAGE_SELF), peakKb(RUSAGE_CHILDREN));
    return rc;
}
