// bench_transfer [--sizes-mib 256,1024,2048] [--runs N] [--only download|upload]
//
// Transfers through the workers against the dev service, paired run by run
// with standard tools doing the same work, on files of each size (the work
// folder is the current one: on a real disk, as a user's sync folder is,
// for the figures a user meets; on a tmpfs such as /dev/shm to leave the
// disk out).
//   download: MyThreadDownFile_Sync (verified: the digest is compared),
//             beside `curl -o` and the verified form `curl | md5sum`
//   upload:   MyHttpUpload_Files, beside curl PUTs of the parts and the
//             same with md5sum of the parts first and the completion request
// The dev service and every transfer run in processes of their own: the
// worker's figures are its own time from task to report and the peak memory
// of its own process, as are the tools'. Times include every pause
// the client makes. Prints min / median / max MB/s over the runs (3) and the
// paired ratio to curl alone, with the load average beside them.

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

#include "../common/SpawnedRun.h"
#include "DevService.h"
#include "DevTransfers.h"
#include "core/ZelConfig.h"
#include "core/ZelMetaTypes.h"
#include "core/ZelSession.h"
#include "store/EngineContext.h"
#include "transfer/MyHttpUpload_Files.h"
#include "transfer/MyThreadDownFile_Sync.h"

namespace {

// Shared by the parent, which prints the table through it, and by the worker children, whose MS
// line the parent reads back from ChildRun::out. The stream buffers, so finished lines end in
// Qt::endl to flush them.
QTextStream out(stdout);

// Decimal megabytes per second, although the sizes are given in MiB: 256 MiB is 268435456 bytes,
// so 500 ms gives 268.4 / 0.5 = 536.9 MB/s. A time of zero or less gives 0 instead of a division
// by zero.
double mbps(qint64 bytes, qint64 ms)
{
    return ms <= 0 ? 0.0 : (double(bytes) / 1e6) / (double(ms) / 1000.0);
}

// The child: serve until stdin closes; print what the parent needs.
int serve(qint64 size)
{
    DevService svc;
    // The seed describes one file named big of size bytes; nodeByPath looks it up again below for
    // its number, version and digest.
    const QString seed = QStringLiteral("big:%1*x").arg(size);
    if (!svc.start(seed)) {
        QTextStream(stderr) << svc.errorString() << '\n';
        return 1;
    }
    QString access, refresh;
    svc.model().issueTokens(QStringLiteral("20230001"), &access, &refresh);
    const qint64 group = svc.personalGroup(QStringLiteral("20230001"));
    const std::optional<DevNode> n = svc.model().nodeByPath(group, QStringLiteral("big"));
    QTextStream o(stdout);
    // The protocol read by startService: one keyword, one space, the value. MD5 has to come after
    // BASE, TOKEN and URL, because the parent stops reading once it has the digest. The final
    // Qt::endl flushes the lines before this process blocks on stdin; without it the parent could
    // wait in vain.
    o << "BASE " << svc.baseUrl() << '\n'
      << "TOKEN " << access << '\n'
      << "URL " << QStringLiteral("%1/files/data/%2/%3/%4?token=%5")
                       .arg(svc.baseUrl()).arg(group).arg(n->number).arg(n->version)
                       .arg(svc.model().issueTempToken(QStringLiteral("20230001")))
      << '\n'
      << "MD5 " << n->content.digest() << '\n'
      << "READY" << Qt::endl;
    QFile in;
    in.open(stdin, QIODevice::ReadOnly);
    // Nothing is expected on stdin; the read returns at end of file, which stopService causes by
    // closing its end. The main thread stays here, without an event loop, for as long as the
    // transfers run.
    in.readAll(); // until the parent closes the pipe
    svc.stop();
    return 0;
}

// One opened upload: task is what the upload worker takes, partUrls the same part addresses as a
// plain list for curl.
struct Upload
{
    UpLoadFile_Info task;
    QStringList partUrls;
};

// Asks the service to open an upload and waits for the answer. A reply that is not the expected
// JSON yields empty objects and arrays all the way down, so the result then has no parts and an
// empty token. Callers do this outside the measured time.
Upload uploadAddress(const QString& base, const QString& token, const QString& name, qint64 size)
{
    QNetworkAccessManager nam;
    // The name goes into the query as it stands, so it must need no escaping; the names built here
    // have only letters, digits and hyphens.
    QNetworkRequest req(QUrl(QStringLiteral("%1/api/v2/file/0?storage=plim&file_name=%2&byte=%3&disk_type=cloud"
                                            "&file_number=0&version=0").arg(base, name).arg(size)));
    req.setRawHeader("X-auth-token", token.toUtf8());
    QNetworkReply* reply = nam.get(req);
    // The reply reports finished through the event loop, so connecting after get() cannot miss it.
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    const QJsonObject e = QJsonDocument::fromJson(reply->readAll()).object().value("entity").toObject();
    delete reply;
    Upload u;
    static const QRegularExpression re(QStringLiteral("partNumber=(\\d+)"));
    // upload_params is an array of parts, each an array of key/value objects, of which only the
    // url entries matter. The part number is read from the address itself: partNumber=3 files the
    // address under key 3 and raises the part count to at least 3, so the count is the highest
    // number seen.
    for (const QJsonValue& g : e.value("upload_params").toArray())
        for (const QJsonValue& kv : g.toArray())
            if (kv.toObject().value("key").toString() == QLatin1String("url")) {
                const QString url = kv.toObject().value("value").toString();
                const int part = re.match(url).captured(1).toInt();
                u.task.m_mapPartUrl[part].m_strURL = url;
                u.task.m_nPartCount = qMax<qint64>(u.task.m_nPartCount, part);
                // Kept in the order of the reply. benchUpload pairs this list by index with the
                // parts cut from the start of the file, so the reply has to list the parts in
                // ascending order.
                u.partUrls << url;
            }
    u.task.m_strUploadToken = e.value("upload_token").toString();
    u.task.m_nFileSize = size;
    u.task.m_strFileName = name;
    u.task.m_strFileId = QStringLiteral("client_temp_FileId_1");
    u.task.m_strParentNumber = QStringLiteral("0");
    return u;
}

bool makeFilledFile(const QString& path, qint64 size, char fill)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    // Written in 8 MiB chunks to keep memory small at any file size. For 20 MiB, left goes 20, 12,
    // 4, -4, and the last write is cut to 4 MiB by the qMin.
    const QByteArray chunk(8 << 20, fill);
    for (qint64 left = size; left > 0; left -= chunk.size())
        f.write(chunk.constData(), qMin<qint64>(left, chunk.size()));
    return true;
}

struct ChildRun
{
    bool ok = false;
    qint64 ms = 0;      // wall time from spawn to exit
    long peakKiB = 0;   // the child's own peak resident memory
    QByteArray out;
};

ChildRun runChild(const QStringList& argv, const QString& outPath)
{
    const bench::SpawnedRun run = bench::spawnAndMeasure(argv, outPath);
    ChildRun r;
    r.ok = run.ok;
    // Nanoseconds to whole milliseconds, rounded down: 1999999 ns becomes 1 ms.
    r.ms = run.ns / 1000000;
    r.peakKiB = run.peakKiB;
    r.out = run.out;
    return r;
}

ChildRun runShell(const QString& command, const QString& outPath)
{
    return runChild({QStringLiteral("sh"), QStringLiteral("-c"), command}, outPath);
}

// Makes text one literal shell word: a'b becomes 'a'\''b', closing the quotes, adding an escaped
// quote and opening them again. The addresses need it, as a bare & in a query would end the
// command.
QString quoted(const QString& text)
{
    QString q = text;
    q.replace(QLatin1String("'"), QLatin1String("'\\''"));
    return QLatin1Char('\'') + q + QLatin1Char('\'');
}

// "MS <n>" of a worker child: its own time from task to report.
qint64 workerMs(const ChildRun& run)
{
    static const QRegularExpression re(QStringLiteral("MS (\\d+)"));
    const QRegularExpressionMatch m = re.match(QString::fromLatin1(run.out));
    // -1 stands for a child that ended without its report; addRound counts that as a failure.
    return m.hasMatch() ? m.captured(1).toLongLong() : -1;
}

// The benchmark's session (its access token) and the workers' context.
ZelSession& benchSession()
{
    // Built on first use and alive until the process exits, so the pointer in benchContext stays
    // valid for the worker's whole life. Only the upload child puts a token in it.
    static ZelSession session;
    return session;
}

EngineContext benchContext()
{
    EngineContext c;
    c.session = &benchSession();
    return c;
}

// Worker child: one verified download into dir.
int workerDownload(const QString& url, const QString& md5, qint64 size, const QString& dir)
{
    QDir().mkpath(dir + QStringLiteral("/cloud"));
    DownloadFileInfo t;
    t.m_strURL = url;
    t.m_strDirPath = dir + QStringLiteral("/cloud");
    t.m_strFileName = QStringLiteral("big");
    t.m_strTempDir = dir + QStringLiteral("/temp");
    t.m_nFileSize = size;
    t.m_strMd5 = md5;
    t.m_nTaskNum = 1;
    MyThreadDownFile_Sync down(benchContext());
    QElapsedTimer clock;
    // Also the mark for "no report yet", which the check before loop.exec() relies on.
    int result = -1;
    QEventLoop loop;
    QObject::connect(&down, &MyThreadDownFile_Sync::EndLoadState, &loop, [&](int, DownLoadType r, bool, QString) {
        result = r;
        loop.quit();
    });
    // The clock starts after the worker is built, so process start and construction are not in its
    // figure.
    clock.start();
    down.Add_DownFile_Task(t);
    // The report may arrive during Add_DownFile_Task itself. quit() on a loop that is not running
    // has no effect, so entering exec() after that would wait forever.
    if (result < 0)
        loop.exec();
    // The parent parses only the MS number; the outcome reaches it through the exit code.
    out << "MS " << clock.elapsed() << " RESULT " << result << Qt::endl;
    return result == Down_Success ? 0 : 1;
}

// Worker child: one upload of a new file.
int workerUpload(const QString& base, const QString& token, qint64 size, const QString& file, const QString& name)
{
    // Opened before the clock starts, as the addresses for the curl runs are fetched outside their
    // measured time too.
    Upload up = uploadAddress(base, token, name, size);
    up.task.m_strFilePath = file;
    up.task.m_nModifyTime = int(QFileInfo(file).lastModified().toSecsSinceEpoch());
    up.task.m_nHttpNum = 7;
    MyHttpUpload_Files uploader(benchContext());
    // Two flags, because a failed upload is an answer as well: done tells whether to wait, failed
    // what to return.
    bool failed = true;
    bool done = false;
    QEventLoop loop;
    QObject::connect(&uploader, &MyHttpUpload_Files::sig_UpNew_File_Complete, &loop, [&](UpNewFile_BackInfo info) {
        failed = info.m_bFailed;
        done = true;
        loop.quit();
    });
    QElapsedTimer clock;
    clock.start();
    uploader.Add_UpLoadFile_Task(up.task);
    if (!done) // a task refused at once has already answered
        loop.exec();
    out << "MS " << clock.elapsed() << " OK " << (failed ? 0 : 1) << Qt::endl;
    return failed ? 1 : 0;
}

// The figures of one contender over the rounds of one size. mbps gets an entry for each add, ratio
// only when both times are positive, so the two lists can differ in length.
struct Series
{
    std::vector<double> mbps;
    std::vector<double> ratio; // curl's time / this one's, run by run
    long peakKiB = 0;
    int failures = 0;

    void add(qint64 bytes, qint64 ms, qint64 curlMs, long kib)
    {
        // The :: is needed: inside the struct, plain mbps names the member list and hides the
        // function.
        mbps.push_back(::mbps(bytes, ms));
        // Above 1 means faster than curl: curl at 600 ms against 800 ms here gives 0.75.
        if (curlMs > 0 && ms > 0)
            ratio.push_back(double(curlMs) / double(ms));
        peakKiB = qMax(peakKiB, kib);
    }
};

// One paired round: the worker's run, curl's alone and the standard tools'
// doing the same work; the ratios are to curl's run of the same round.
void addRound(qint64 size, const ChildRun& w, const ChildRun& c, const ChildRun& t, Series& worker, Series& curl,
              Series& tools)
{
    // Without curl's time the round has no base for its ratios, so the whole round is dropped: the
    // other two get neither a figure nor a failure from it.
    if (!c.ok) {
        ++curl.failures;
        return;
    }
    curl.add(size, c.ms, c.ms, c.peakKiB);
    // The worker is rated by its own MS figure, curl and the tools by wall time from spawn to
    // exit. A missing report (-1) and a time of 0 ms both count as failures.
    if (w.ok && workerMs(w) > 0)
        worker.add(size, workerMs(w), c.ms, w.peakKiB);
    else
        ++worker.failures;
    if (t.ok)
        tools.add(size, t.ms, c.ms, t.peakKiB);
    else
        ++tools.failures;
}

double loadAverage()
{
    // One sample is asked for, which is the one-minute average; -1 is returned, and printed, when
    // the system gives none.
    double load[1] = {0};
    return getloadavg(load, 1) == 1 ? load[0] : -1;
}

void printSeries(const char* who, const Series& s, bool withRatio)
{
    const bench::Stats m = bench::statsOf(s.mbps);
    char line[256];
    std::snprintf(line, sizeof line, "  %-26s %8.1f %8.1f %8.1f MB/s   peak %7ld KiB", who, m.min, m.median, m.max,
                  s.peakKiB);
    out << line;
    // Off for curl itself, whose ratio to its own time is 1 in each round.
    if (withRatio) {
        const bench::Stats r = bench::statsOf(s.ratio);
        std::snprintf(line, sizeof line, "   x curl: %.2f %.2f %.2f", r.min, r.median, r.max);
        out << line;
    }
    if (s.failures)
        out << "   FAILED " << s.failures;
    out << Qt::endl;
}

// A running service child and the values it printed. QProcess cannot be copied, so this is passed
// by reference.
struct Service
{
    QProcess process;
    QString base, token, url, md5;
};

bool startService(Service& svc, qint64 sizeMiB)
{
    // The program starts itself again. main reads the size by position, as the argument after
    // --size-mib, so the order here must match.
    svc.process.start(QCoreApplication::applicationFilePath(),
                      {QStringLiteral("--serve"), QStringLiteral("--size-mib"), QString::number(sizeMiB)});
    // Each wait allows 30 seconds of silence, not 30 seconds in all. It fails on a timeout or when
    // the child has ended; canReadLine still lets lines already buffered be read.
    while (svc.process.waitForReadyRead(30000) || svc.process.canReadLine()) {
        while (svc.process.canReadLine()) {
            const QString line = QString::fromUtf8(svc.process.readLine()).trimmed();
            // The text after the first space, so "MD5 abc" gives "abc". READY matches no keyword
            // and is ignored.
            const QString value = line.section(QLatin1Char(' '), 1);
            if (line.startsWith(QLatin1String("BASE ")))
                svc.base = value;
            else if (line.startsWith(QLatin1String("TOKEN ")))
                svc.token = value;
            else if (line.startsWith(QLatin1String("URL ")))
                svc.url = value;
            else if (line.startsWith(QLatin1String("MD5 ")))
                svc.md5 = value;
        }
        if (!svc.md5.isEmpty())
            return true;
    }
    return false;
}

void stopService(Service& svc)
{
    // End of file on the child's stdin is its signal to stop. It gets 10 seconds before being
    // killed, and the last wait collects the killed process.
    svc.process.closeWriteChannel();
    if (!svc.process.waitForFinished(10000))
        svc.process.kill();
    svc.process.waitForFinished(5000);
}

void benchDownload(const QString& work, const Service& svc, qint64 size, int runs)
{
    const QString self = QCoreApplication::applicationFilePath();
    const QString outPath = work + QStringLiteral("/output");
    Series worker, curl, verified;
    for (int r = 0; r < runs; ++r) {
        const QString dir = work + QStringLiteral("/down");
        const ChildRun w = runChild({self, QStringLiteral("--worker-download"), svc.url, svc.md5,
                                     QString::number(size), dir}, outPath);
        // The downloaded copy goes before the next contender starts, so the disk holds one copy at
        // a time and each round starts from an empty folder.
        QDir(dir).removeRecursively();
        const QString file = work + QStringLiteral("/curl-download");
        const ChildRun c = runChild({QStringLiteral("curl"), QStringLiteral("-s"), QStringLiteral("-o"), file, svc.url},
                                    outPath);
        QFile::remove(file);
        const ChildRun v = runShell(QStringLiteral("curl -s %1 | md5sum").arg(quoted(svc.url)), outPath);
        addRound(size, w, c, v, worker, curl, verified);
    }
    printSeries("download worker (verified)", worker, true);
    printSeries("curl -o", curl, false);
    printSeries("curl | md5sum", verified, true);
}

void benchUpload(const QString& work, const Service& svc, qint64 size, int runs)
{
    const QString self = QCoreApplication::applicationFilePath();
    const QString outPath = work + QStringLiteral("/output");
    const QString local = work + QStringLiteral("/up");
    if (!makeFilledFile(local, size, 'u')) {
        QTextStream(stderr) << "could not write " << local << '\n';
        return;
    }
    // The tools send the parts from files of their own, cut beforehand.
    QStringList parts;
    {
        // Cut at the service's own part size so that part i matches the i-th address. With a 20
        // MiB file and 8 MiB parts the cuts fall at 0, 8 and 16, and the last part has 4 MiB.
        const qint64 slice = DevTransfers::partSize();
        QFile src(local);
        src.open(QIODevice::ReadOnly);
        for (qint64 at = 0, i = 1; at < size; at += slice, ++i) {
            const QString partPath = work + QStringLiteral("/part%1").arg(i);
            QFile part(partPath);
            part.open(QIODevice::WriteOnly);
            part.write(src.read(slice));
            parts << partPath;
        }
    }
    QStringList quotedParts;
    for (const QString& p : parts)
        quotedParts << quoted(p);
    Series worker, curl, tools;
    for (int r = 0; r < runs; ++r) {
        // Size, round and the contender's prefix make each name unique, so every upload is of a
        // new file: worker-up-268435456-0, curl-up-268435456-0 and so on.
        const QString name = QStringLiteral("up-%1-%2").arg(size).arg(r);
        const ChildRun w = runChild({self, QStringLiteral("--worker-upload"), svc.base, svc.token,
                                     QString::number(size), local, QStringLiteral("worker-") + name}, outPath);

        const Upload c1 = uploadAddress(svc.base, svc.token, QStringLiteral("curl-") + name, size);
        QStringList curlArgs{QStringLiteral("curl"), QStringLiteral("-s"), QStringLiteral("-o"),
                             QStringLiteral("/dev/null")};
        // One curl process gets a -T file and address pair for each part. This run ends with the
        // PUTs and leaves its upload token unused; only the tools' run sends the completion.
        for (int i = 0; i < parts.size() && i < c1.partUrls.size(); ++i)
            curlArgs << QStringLiteral("-T") << parts.at(i) << c1.partUrls.at(i);
        const ChildRun c = runChild(curlArgs, outPath);

        const Upload c2 = uploadAddress(svc.base, svc.token, QStringLiteral("tools-") + name, size);
        QStringList puts;
        // The two-argument arg() fills both places in one pass, so a percent sequence inside an
        // address is not taken for a placeholder.
        for (int i = 0; i < parts.size() && i < c2.partUrls.size(); ++i)
            puts << QStringLiteral("-T %1 %2").arg(quoted(parts.at(i)), quoted(c2.partUrls.at(i)));
        const QString complete = QStringLiteral(
            "curl -sf -o /dev/null -H 'Content-Type: application/json' -H %1 --data %2 %3")
                                     .arg(quoted(QStringLiteral("X-auth-token: ") + svc.token),
                                          quoted(QStringLiteral("{\"upload_token\":\"%1\"}").arg(c2.task.m_strUploadToken)),
                                          quoted(svc.base + QStringLiteral("/api/v2/file/complete")));
        // && runs each step only after the one before exited with zero, so completion is not sent
        // after a failed md5sum. The three texts are again filled in one pass, which leaves
        // percent signs in the addresses alone.
        const ChildRun t = runShell(QStringLiteral("md5sum %1 > /dev/null && curl -sf -o /dev/null %2 && %3")
                                        .arg(quotedParts.join(QLatin1Char(' ')), puts.join(QLatin1Char(' ')), complete),
                                    outPath);
        addRound(size, w, c, t, worker, curl, tools);
    }
    for (const QString& p : parts)
        QFile::remove(p);
    QFile::remove(local);
    printSeries("upload worker", worker, true);
    printSeries("curl PUTs", curl, false);
    printSeries("md5sum, PUTs, completion", tools, true);
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // Children: the dev service, and one transfer of a worker each.
    if (args.size() >= 4 && args.at(1) == QLatin1String("--serve"))
        return serve(args.at(3).toLongLong() * 1024 * 1024);
    registerZelMetaTypes();
    // Matched by exact count and position: address, digest, size in bytes, folder.
    if (args.size() == 6 && args.at(1) == QLatin1String("--worker-download"))
        return workerDownload(args.at(2), args.at(3), args.at(4).toLongLong(), args.at(5));
    if (args.size() == 7 && args.at(1) == QLatin1String("--worker-upload")) {
        // Both settings must be in place before workerUpload creates the uploader. Address and
        // token are passed on as arguments too, because uploadAddress makes its request without
        // the session.
        ZelConfig::setOverride(QStringLiteral("api_baseurl"), args.at(2));
        benchSession().setTokens(args.at(3), QString());
        return workerUpload(args.at(2), args.at(3), args.at(4).toLongLong(), args.at(5), args.at(6));
    }

    QCommandLineParser p;
    QCommandLineOption sizesOpt(QStringLiteral("sizes-mib"), QStringLiteral("File sizes in MiB."),
                                QStringLiteral("list"), QStringLiteral("256,1024,2048"));
    QCommandLineOption runsOpt(QStringLiteral("runs"), QStringLiteral("Paired runs per size."), QStringLiteral("N"),
                               QStringLiteral("3"));
    QCommandLineOption onlyOpt(QStringLiteral("only"), QStringLiteral("Run one phase only: download or upload."),
                               QStringLiteral("phase"));
    p.addOptions({sizesOpt, runsOpt, onlyOpt});
    p.addHelpOption();
    p.process(app);
    // Text that is not a number converts to 0, and so becomes one run, like 0 or a negative count.
    const int runs = qMax(1, p.value(runsOpt).toInt());
    const QString only = p.value(onlyOpt);

    // Made in the current folder, and removed with its contents when main returns, on the error
    // path too.
    QTemporaryDir tmp(QDir::currentPath() + QStringLiteral("/bench_transfer.XXXXXX"));
    out << "work folder: " << tmp.path() << "; " << runs << " paired runs per size; cores: "
        << sysconf(_SC_NPROCESSORS_ONLN) << Qt::endl;
    out << "  " << QString(26, QLatin1Char(' ')) << "      min   median      max" << Qt::endl;
    // Each size gets a service of its own, as the served file has that size. An entry that is not
    // a positive number ends the program with 1, after the sizes before it have been measured and
    // printed.
    for (const QString& sizeText : p.value(sizesOpt).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const qint64 sizeMiB = sizeText.toLongLong();
        const qint64 size = sizeMiB * 1024 * 1024;
        Service svc;
        if (sizeMiB <= 0 || !startService(svc, sizeMiB)) {
            QTextStream(stderr) << "dev service did not start\n";
            return 1;
        }
        char load[64];
        std::snprintf(load, sizeof load, "%.2f", loadAverage());
        out << sizeMiB << " MiB (load average " << load << ")" << Qt::endl;
        // Each phase is skipped only when the other one is named, so an empty or unknown value
        // runs both.
        if (only != QLatin1String("upload"))
            benchDownload(tmp.path(), svc, size, runs);
        if (only != QLatin1String("download"))
            benchUpload(tmp.path(), svc, size, runs);
        stopService(svc);
    }
    return 0;
}
