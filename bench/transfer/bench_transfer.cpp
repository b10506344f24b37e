// bench_transfer [--size-mib N] [--only download|upload]
//
// Starts the dev service in a child process (so that its memory is not
// counted), then downloads a file of N MiB (1024 by default) with
// MyThreadDownFile_Sync and uploads one with MyHttpUpload_Files, and lets
// curl do the same transfers in the same run. Prints MB/s of both, their
// ratio and the peak memory of this process after each phase.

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

#include <sys/resource.h>

#include "DevService.h"
#include "DevTransfers.h"
#include "core/ZelConfig.h"
#include "core/ZelMetaTypes.h"
#include "core/ZelSession.h"
#include "store/EngineContext.h"
#include "transfer/MyHttpUpload_Files.h"
#include "transfer/MyThreadDownFile_Sync.h"

namespace {

QTextStream out(stdout);

long peakRssMiB()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024;
}

double mbps(qint64 bytes, qint64 ms)
{
    return ms <= 0 ? 0.0 : (double(bytes) / 1e6) / (double(ms) / 1000.0);
}

// The child: serve until stdin closes; print what the parent needs.
int serve(qint64 size)
{
    DevService svc;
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
    in.readAll(); // until the parent closes the pipe
    svc.stop();
    return 0;
}

struct Upload
{
    UpLoadFile_Info task;
    QStringList partUrls;
};

Upload uploadAddress(const QString& base, const QString& token, const QString& name, qint64 size)
{
    QNetworkAccessManager nam;
    QNetworkRequest req(QUrl(QStringLiteral("%1/api/v2/file/0?storage=plim&file_name=%2&byte=%3&disk_type=cloud"
                                            "&file_number=0&version=0").arg(base, name).arg(size)));
    req.setRawHeader("X-auth-token", token.toUtf8());
    QNetworkReply* reply = nam.get(req);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    const QJsonObject e = QJsonDocument::fromJson(reply->readAll()).object().value("entity").toObject();
    delete reply;
    Upload u;
    static const QRegularExpression re(QStringLiteral("partNumber=(\\d+)"));
    for (const QJsonValue& g : e.value("upload_params").toArray())
        for (const QJsonValue& kv : g.toArray())
            if (kv.toObject().value("key").toString() == QLatin1String("url")) {
                const QString url = kv.toObject().value("value").toString();
                const int part = re.match(url).captured(1).toInt();
                u.task.m_mapPartUrl[part].m_strURL = url;
                u.task.m_nPartCount = qMax<qint64>(u.task.m_nPartCount, part);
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
    const QByteArray chunk(8 << 20, fill);
    for (qint64 left = size; left > 0; left -= chunk.size())
        f.write(chunk.constData(), qMin<qint64>(left, chunk.size()));
    return true;
}

qint64 runCurl(const QStringList& args)
{
    QElapsedTimer t;
    t.start();
    QProcess curl;
    curl.start(QStringLiteral("curl"), args);
    curl.waitForFinished(-1);
    if (curl.exitCode() != 0)
        QTextStream(stderr) << "curl failed: " << curl.readAllStandardError() << '\n';
    return t.elapsed();
}

// The benchmark's session (its access token) and the workers' context.
ZelSession& benchSession()
{
    static ZelSession session;
    return session;
}

EngineContext benchContext()
{
    EngineContext c;
    c.session = &benchSession();
    return c;
}

void benchDownload(const QString& work, const QString& url, const QString& md5, qint64 size)
{
    const QString curlFile = work + QStringLiteral("/curl-download");
    const qint64 curlDownMs = runCurl({QStringLiteral("-s"), QStringLiteral("-o"), curlFile, url});
    QFile::remove(curlFile);

    QDir().mkpath(work + QStringLiteral("/cloud"));
    DownloadFileInfo t;
    t.m_strURL = url;
    t.m_strDirPath = work + QStringLiteral("/cloud");
    t.m_strFileName = QStringLiteral("big");
    t.m_strTempDir = work + QStringLiteral("/temp");
    t.m_nFileSize = size;
    t.m_strMd5 = md5;
    t.m_nTaskNum = 1;
    MyThreadDownFile_Sync down(benchContext());
    QElapsedTimer clock;
    int result = -1;
    QEventLoop loop;
    QObject::connect(&down, &MyThreadDownFile_Sync::EndLoadState, &loop,
                     [&](int, DownLoadType r, bool, QString) {
                         result = r;
                         loop.quit();
                     });
    clock.start();
    down.Add_DownFile_Task(t);
    if (result < 0)
        loop.exec();
    const qint64 workerDownMs = clock.elapsed();
    const long downPeak = peakRssMiB();
    out << "download  worker: " << mbps(size, workerDownMs) << " MB/s (result " << result << ")   curl: "
        << mbps(size, curlDownMs) << " MB/s   ratio: " << double(curlDownMs) / double(qMax<qint64>(1, workerDownMs))
        << "   peak memory: " << downPeak << " MiB" << Qt::endl;
    // The worker waits a fixed pause after the last reply before its end
    // check; what the transfer itself achieved is shown without it.
    const qint64 pauseMs = ZelConfig::intValue(QStringLiteral("download_end_delay_ms"), 500);
    const qint64 transferMs = qMax<qint64>(1, workerDownMs - pauseMs);
    out << "          without the " << pauseMs << " ms pause before the end check: " << mbps(size, transferMs)
        << " MB/s   ratio: " << double(curlDownMs) / double(transferMs) << Qt::endl;
}

void benchUpload(const QString& work, const QString& base, const QString& token, qint64 size)
{
    QElapsedTimer clock;
    QDir().mkpath(work + QStringLiteral("/cloud"));
    const QString local = work + QStringLiteral("/cloud/up");
    if (!makeFilledFile(local, size, 'u')) {
        QTextStream(stderr) << "could not write " << local << '\n';
        return;
    }
    Upload curlUp = uploadAddress(base, token, QStringLiteral("curl-up"), size);
    QStringList parts;
    const qint64 slice = 67108864;
    {
        QFile src(local);
        src.open(QIODevice::ReadOnly);
        for (int i = 0; i < curlUp.partUrls.size(); ++i) {
            const QString partPath = work + QStringLiteral("/part%1").arg(i + 1);
            QFile part(partPath);
            part.open(QIODevice::WriteOnly);
            part.write(src.read(slice));
            parts << partPath;
        }
    }
    QStringList curlArgs{QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null")};
    for (int i = 0; i < parts.size(); ++i)
        curlArgs << QStringLiteral("-T") << parts.at(i) << curlUp.partUrls.at(i);
    const qint64 curlUpMs = runCurl(curlArgs);
    for (const QString& part : parts)
        QFile::remove(part);

    Upload up = uploadAddress(base, token, QStringLiteral("worker-up"), size);
    up.task.m_strFilePath = local;
    up.task.m_nModifyTime = int(QFileInfo(local).lastModified().toSecsSinceEpoch());
    up.task.m_nHttpNum = 7;
    MyHttpUpload_Files uploader(benchContext());
    bool failed = true;
    bool done = false;
    QEventLoop upLoop;
    QObject::connect(&uploader, &MyHttpUpload_Files::sig_UpNew_File_Complete, &upLoop,
                     [&](UpNewFile_BackInfo info) {
                         failed = info.m_bFailed;
                         done = true;
                         upLoop.quit();
                     });
    clock.start();
    uploader.Add_UpLoadFile_Task(up.task);
    if (!done) // a task refused at once has already answered
        upLoop.exec();
    const qint64 workerUpMs = clock.elapsed();
    out << "upload    worker: " << mbps(size, workerUpMs) << " MB/s (" << (failed ? "failed" : "ok") << ")   curl: "
        << mbps(size, curlUpMs) << " MB/s   ratio: " << double(curlUpMs) / double(qMax<qint64>(1, workerUpMs))
        << "   peak memory: " << peakRssMiB() << " MiB" << Qt::endl;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser p;
    QCommandLineOption sizeOpt(QStringLiteral("size-mib"), QStringLiteral("File size in MiB."), QStringLiteral("N"),
                               QStringLiteral("1024"));
    QCommandLineOption serveOpt(QStringLiteral("serve"), QStringLiteral("Internal: run the dev service."));
    QCommandLineOption onlyOpt(QStringLiteral("only"), QStringLiteral("Run one phase only: download or upload."),
                               QStringLiteral("phase"));
    p.addOptions({sizeOpt, serveOpt, onlyOpt});
    p.addHelpOption();
    p.process(app);
    const qint64 size = p.value(sizeOpt).toLongLong() * 1024 * 1024;
    if (p.isSet(serveOpt))
        return serve(size);

    registerZelMetaTypes();
    QTemporaryDir tmp(QDir::currentPath() + QStringLiteral("/bench_transfer.XXXXXX"));
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--serve"), QStringLiteral("--size-mib"),
                                                           p.value(sizeOpt)});
    QString base, token, url, md5;
    while (child.waitForReadyRead(30000) || child.canReadLine()) {
        while (child.canReadLine()) {
            const QString line = QString::fromUtf8(child.readLine()).trimmed();
            const QString value = line.section(QLatin1Char(' '), 1);
            if (line.startsWith(QLatin1String("BASE ")))
                base = value;
            else if (line.startsWith(QLatin1String("TOKEN ")))
                token = value;
            else if (line.startsWith(QLatin1String("URL ")))
                url = value;
            else if (line.startsWith(QLatin1String("MD5 ")))
                md5 = value;
        }
        if (!md5.isEmpty())
            break;
    }
    if (url.isEmpty()) {
        QTextStream(stderr) << "dev service did not start\n";
        return 1;
    }
    ZelConfig::setOverride(QStringLiteral("api_baseurl"), base);
    benchSession().setTokens(token, QString());
    out << "file size: " << size << " bytes; peak memory at start: " << peakRssMiB() << " MiB" << Qt::endl;

    const QString only = p.value(onlyOpt);
    if (only != QLatin1String("upload"))
        benchDownload(tmp.path(), url, md5, size);
    if (only != QLatin1String("download"))
        benchUpload(tmp.path(), base, token, size);

    child.closeWriteChannel();
    child.waitForFinished(10000);
    return 0;
}
