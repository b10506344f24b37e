#include "transfer/SlicedDownloadCore.h"
#include "core/ZelLog.h"

#include <QAtomicInt>
#include <QCoreApplication>
#include <QDirIterator>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPair>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>

#include <sys/stat.h>

#include "core/SecretMask.h"
#include "core/ZelFileUtil.h"
#include "core/ZelTls.h"
#include "platform/FileMover.h"
#include "store/SafeName.h"
#include "transfer/MyThreadDownOldVersionFile.h"

namespace {

QString collapseSlashes(QString path)
{
    path.replace(QLatin1String("//"), QLatin1String("/"));
    path.replace(QLatin1String("//"), QLatin1String("/"));
    return path;
}

// A folder path handed to a worker must not climb out of where it points:
// no "." or ".." component anywhere.
bool hasNoDotComponents(const QString& path)
{
    const QStringList parts = path.split(QLatin1Char('/'));
    for (const QString& part : parts) {
        if (part == QLatin1String(".") || part == QLatin1String(".."))
            return false;
        if (part.contains(QChar(0)))
            return false;
    }
    return true;
}

int watchdogMs(const ZelSettings& s) { return s.value(ZelKeys::DownloadWatchdogMs); }
qint64 stallMs(const ZelSettings& s) { return s.value(ZelKeys::DownloadStallMs); }
int endDelayMs(const ZelSettings& s) { return s.value(ZelKeys::DownloadEndDelayMs); }
int limitRecheckMs(const ZelSettings& s) { return s.value(ZelKeys::TransferLimitRecheckMs); }
// How much received data a reply may hold before the network thread pauses
// reading the socket. Bounds memory, and keeps each chunk small enough to
// still sit in the cache when it is written and digested.
qint64 readBufferBytes(const ZelSettings& s)
{
    const qint64 bytes = s.value(ZelKeys::DownloadReadBufferBytes);
    return bytes > 0 ? bytes : ZelKeys::DownloadReadBufferBytes.defaultValue;
}

QAtomicInt g_tempCounter;

bool isLink(const QString& path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool existsNoFollow(const QString& path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// Whether two files hold the same bytes (compared in full, not by digest).
bool sameBytes(const QString& a, const QString& b)
{
    QFile fa(a);
    QFile fb(b);
    if (!fa.open(QIODevice::ReadOnly) || !fb.open(QIODevice::ReadOnly) || fa.size() != fb.size())
        return false;
    constexpr qint64 chunk = 1 << 20;
    while (!fa.atEnd()) {
        const QByteArray x = fa.read(chunk);
        const QByteArray y = fb.read(chunk);
        if (x.isEmpty() || x != y)
            return false;
    }
    return fb.atEnd();
}

// Size and modification time of a file as one value to compare.
QPair<qint64, qint64> stamp(const QString& path)
{
    const QFileInfo fi(path);
    return { fi.size(), fi.lastModified().toMSecsSinceEpoch() };
}

// The temporary file of a download ".zeldown-<process>-<n>.part", and the
// old copy of a file being replaced ".zelold-<process>-<n>.keep".
const QRegularExpression& tempFilePattern()
{
    static const QRegularExpression re(QStringLiteral(R"(^\.zeldown-(\d+)-\d+\.part$)"));
    return re;
}

QString tempName(const char* kind, const char* suffix)
{
    return QStringLiteral(".%1-%2-%3.%4")
        .arg(QLatin1String(kind))
        .arg(QCoreApplication::applicationPid())
        .arg(g_tempCounter.fetchAndAddOrdered(1) + 1)
        .arg(QLatin1String(suffix));
}

// Temporary folders already cleared of an earlier run's files.
QMutex g_clearedMutex;
QSet<QString> g_clearedTempDirs;

} // namespace

int SlicedDownloadCore::removeStaleTempFiles(const QString& tempDir)
{
    const QString own = QString::number(QCoreApplication::applicationPid());
    int removed = 0;
    QDirIterator it(tempDir, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        const QString path = it.next();
        const QRegularExpressionMatch m = tempFilePattern().match(it.fileName());
        // Only what a download of an earlier run left: never an old copy
        // kept aside (".zelold-"), never a file of this process.
        if (!m.hasMatch() || m.captured(1) == own || isLink(path))
            continue;
        if (QFile::remove(path)) {
            ++removed;
            qCDebug(lcTransfer) << "1.4 删除上次运行留下的临时下载文件:" << path;
        }
    }
    return removed;
}

SlicedDownloadCore::SlicedDownloadCore(const EngineContext& context, QObject* parent)
    : QObject(parent), m_context(context)
{
}

SlicedDownloadCore::~SlicedDownloadCore()
{
    if (m_p_Reply) {
        disconnect(m_p_Reply, nullptr, this, nullptr);
        m_p_Reply->abort();
        std::unique_ptr<QNetworkReply> gone(m_p_Reply);
        m_p_Reply = nullptr;
    }
    releaseFile();
    m_bClosing = true;
    restoreOldCopy();
}

void SlicedDownloadCore::setConflictFolder(const QString& folder)
{
    m_strConflictFolder = folder;
}

void SlicedDownloadCore::setSyncRoot(const QString& folder)
{
    m_strSyncRoot = folder;
}

DownloadFileInfo SlicedDownloadCore::currentTask() const
{
    return m_Cur_DownFileInfo;
}

qint64 SlicedDownloadCore::sliceSize() const
{
    return m_context.settings.partSize();
}

int SlicedDownloadCore::nowSeconds()
{
    return int(QDateTime::currentSecsSinceEpoch());
}

QString SlicedDownloadCore::rangeText(qint64 first, qint64 last)
{
    return QStringLiteral("bytes=%1-%2").arg(first).arg(last);
}

QNetworkRequest SlicedDownloadCore::buildRequest(qint64 first, qint64 last) const
{
    QNetworkRequest request =
        ZelTls::request(ZelTls::webUrl(m_Cur_DownFileInfo.m_strURL), m_context.settings.value(ZelKeys::TlsCaFile));
    request.setRawHeader("Range", rangeText(first, last).toLatin1());
    return request;
}

// ---- queue -----------------------------------------------------------------

void SlicedDownloadCore::addTask(const DownloadFileInfo& info)
{
    if (!m_b_SetUp) {
        m_b_SetUp = true;
        m_p_Manager = new QNetworkAccessManager(this);
        ZelTls::watch(m_p_Manager);
        m_n_OverState = 2;
        m_p_OverTimer = new QTimer(this);
        connect(m_p_OverTimer, &QTimer::timeout, this, &SlicedDownloadCore::Handle_Overtime_Task);
        m_p_OverTimer->start(watchdogMs(m_context.settings));
        m_p_File.reset();
    }
    m_list_DownFileInfo.append(info);
    if (m_b_Busy)
        return;
    m_b_Busy = true;
    if (!m_list_DownFileInfo.isEmpty())
        Start_DownFile_Task(false);
    else
        m_b_Busy = false;
}

void SlicedDownloadCore::Next_DownFile_Task()
{
    if (!m_list_DownFileInfo.isEmpty()) {
        if (resetsWatchStateOnNext())
            m_n_OverState = 0;
        Start_DownFile_Task(false);
    } else {
        if (resetsWatchStateOnNext())
            m_n_OverState = 2;
        m_b_Busy = false;
    }
}

// ---- start -----------------------------------------------------------------

void SlicedDownloadCore::Start_DownFile_Task(bool restart)
{
    qCDebug(lcTransfer) << "1.4 : " << "标识5";
    ++m_nSendGeneration;
    DownloadFileInfo& cur = m_Cur_DownFileInfo;
    if (restart) {
        cur.m_nTryCount += 1;
        if (cur.m_nTryCount > 2) {
            qCDebug(lcTransfer) << "12.31 错误  下载失败次数过多";
            qCDebug(lcTransfer) << "任务编号 记号1: " << cur.m_nTaskNum;
            failTask(Down_TooManyTries);
            return;
        }
    } else {
        cur = m_list_DownFileInfo.takeFirst();
        m_bOversizeLogged = false;
        m_bTargetAtStart = false;
        m_nTargetSizeAtStart = -1;
        m_nTargetTimeAtStart = -1;
        m_str_TempPath.clear();
    }

    if (cur.m_strURL.isEmpty()) {
        qCDebug(lcTransfer) << "错误  请指定需要下载的URL";
        qCDebug(lcTransfer) << "任务编号 记号1: " << cur.m_nTaskNum;
        failTask(Down_InvalidUrl);
        return;
    }
    // Only an absolute http(s) address is fetched: no scheme is made up,
    // and under an https API nothing travels in clear.
    ZelTls::Failure plain = ZelTls::Failure::None;
    const QUrl url = ZelTls::webUrl(cur.m_strURL, m_context.settings.value(ZelKeys::ApiBaseUrl), &plain);
    if (!url.isValid()) {
        qCDebug(lcTransfer).noquote() << QStringLiteral("无效URL: %1 \n 错误信息: %2")
                                  .arg(SecretMask::urlForLog(QUrl(cur.m_strURL.trimmed())), QStringLiteral("not a usable http(s) address"));
        qCDebug(lcTransfer) << "任务编号 记号2: " << cur.m_nTaskNum;
        if (plain != ZelTls::Failure::None && m_context.session)
            m_context.session->reportRefusedConnection(ZelTls::userText(plain));
        failTask(Down_InvalidUrl);
        return;
    }
    // Names come from the service: the file name must be one path component
    // and neither folder may step out of where it points.
    if (!SafeName::isSafeComponent(cur.m_strFileName) || !hasNoDotComponents(cur.m_strDirPath)
        || !hasNoDotComponents(cur.m_strTempDir)) {
        qCDebug(lcTransfer) << "错误  不安全的文件名或路径, 任务编号:" << cur.m_nTaskNum;
        failTask(Down_Unknown);
        return;
    }
    if (!QFileInfo(cur.m_strDirPath).isDir()) {
        qCDebug(lcTransfer) << "错误  目录不存在: " << cur.m_strDirPath;
        qCDebug(lcTransfer) << "任务编号 记号3: " << cur.m_nTaskNum;
        failTask(Down_NoTargetDir);
        return;
    }
    m_str_TruePath = collapseSlashes(cur.m_strDirPath + QLatin1Char('/') + cur.m_strFileName);
    if (targetThroughLink()) {
        qCDebug(lcTransfer) << "错误  目标路径经过符号链接, 拒绝下载:" << m_str_TruePath;
        failTask(Down_Unknown);
        return;
    }

    const QFileInfo target(m_str_TruePath);
    if (target.exists() || target.isSymLink()) {
        emit ExistFile(true);
        if (!restart) {
            m_bTargetAtStart = true;
            m_nTargetSizeAtStart = target.size();
            m_nTargetTimeAtStart = target.lastModified().toMSecsSinceEpoch();
        }
        if (handleExistingTarget())
            return;
    }

    if (!QFileInfo(cur.m_strTempDir).isDir()) {
        Make_Dir_Path(cur.m_strTempDir);
        if (!QFileInfo(cur.m_strTempDir).isDir()) {
            qCDebug(lcTransfer) << "这是不能发生的 记号5" << cur.m_strTempDir;
            failTask(Down_OpenFail);
            return;
        }
    }
    {
        // An earlier run's leftovers go before the folder's first download.
        const QString dir = QDir::cleanPath(cur.m_strTempDir);
        QMutexLocker lock(&g_clearedMutex);
        if (!g_clearedTempDirs.contains(dir)) {
            g_clearedTempDirs.insert(dir);
            removeStaleTempFiles(dir);
        }
    }
    if (m_str_TempPath.isEmpty()) {
        // Every task has a temporary file of its own, whatever its name.
        m_str_TempPath = collapseSlashes(cur.m_strTempDir + QLatin1Char('/') + tempName("zeldown", "part"));
    }
    if (QFileInfo::exists(m_str_TempPath) && !QFile::remove(m_str_TempPath)) {
        qCDebug(lcTransfer) << "12.31错误 文件删除失败: " << m_str_TempPath;
        qCDebug(lcTransfer) << "任务编号: 记号6" << cur.m_nTaskNum;
        failTask(Down_TempDeleteFail);
        return;
    }
    m_p_File = std::make_unique<QFile>(m_str_TempPath);
    // Unbuffered: what is written is in the file at once, where the digest
    // of a file of more than one part reads it back.
    if (!m_p_File->open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        qCDebug(lcTransfer) << "错误 临时文件打开错误: " << m_str_TempPath;
        qCDebug(lcTransfer) << "任务编号: 记号6" << cur.m_nTaskNum;
        releaseFile();
        failTask(Down_OpenFail);
        return;
    }

    // Up to the comparison limit the digest is taken while the file is still
    // arriving: the buffers of a file of one part on the hashing thread as
    // they are written (this thread goes on receiving meanwhile), the parts
    // of a larger one each on a thread of its own once it is written.
    m_streamDigest.reset();
    m_bStreamDigest = cur.m_nFileSize > 0 && cur.m_nFileSize <= PartsMd5Accumulator::PartSize;
    if (cur.m_nFileSize > PartsMd5Accumulator::PartSize && cur.m_nFileSize <= CompareLimit)
        m_digest.start(m_str_TempPath);
    else
        m_digest.reset();
    m_n_CurWrite = 0;
    m_n_AllWrite = 0;
    m_b_ProgressLogged = false;
    cur.m_nSliceBegin = 0;
    cur.m_nSliceIndex = 0;

    if (cur.m_nFileSize <= 0) {
        // Nothing to fetch: the empty temporary file is the download.
        cur.m_bWholeFile = true;
        cur.m_nSliceSize = 0;
        qCDebug(lcTransfer) << "1.11 空文件, 不发送请求:" << m_str_TruePath;
        DownFile_End();
        return;
    }
    const qint64 slice = sliceSize();
    QString range;
    if (cur.m_nFileSize > slice) {
        cur.m_bWholeFile = false;
        cur.m_nSliceSize = slice;
        range = rangeText(0, slice - 1);
    } else {
        cur.m_bWholeFile = true;
        cur.m_nSliceSize = cur.m_nFileSize;
        range = rangeText(0, cur.m_nFileSize - 1);
        qCDebug(lcTransfer) << (QStringLiteral("1.11 小文件大小") + QLatin1String(logTag()) + QLatin1Char(':')) << range;
    }
    Send_DownRequest(buildRequest(0, cur.m_nSliceSize - 1));
}

// ---- sending ---------------------------------------------------------------

void SlicedDownloadCore::Send_DownRequest(QNetworkRequest request)
{
    if (!m_b_Delayed) {
        const int limit = m_context.session ? m_context.session->downSpeedLimit() : -1;
        if (limit > 0) {
            const quint64 required = quint64(m_n_LastBytes) / (quint64(limit) * 1024u);
            const qint64 elapsed = qint64(nowSeconds()) - m_n_LastSendTime;
            if (elapsed < qint64(required)) {
                const qint64 wait = (qint64(required) - elapsed) * 1000;
                qCDebug(lcTransfer) << "2.23 下载 快了多少微秒: " << wait;
                const int generation = m_nSendGeneration;
                auto resend = [this, request, generation]() {
                    if (generation == m_nSendGeneration)
                        Send_DownRequest(request);
                };
                if (wait <= 5999) {
                    m_b_Delayed = true;
                    QTimer::singleShot(int(wait), this, resend);
                } else {
                    QTimer::singleShot(limitRecheckMs(m_context.settings), this, resend);
                }
                return;
            }
        }
    }
    m_n_LastBytes = 0;
    m_n_LastSendTime = nowSeconds();
    m_b_Delayed = false;
    m_bReplyChecked = false;
    m_bReplyAccepted = false;
    m_quietTimer.start();
    m_nReadChunk = readBufferBytes(m_context.settings);
    m_p_Reply = m_p_Manager->get(request);
    m_p_Reply->setReadBufferSize(m_nReadChunk);
    connect(m_p_Reply, &QNetworkReply::finished, this, &SlicedDownloadCore::on_finished);
    connect(m_p_Reply, &QNetworkReply::readyRead, this, &SlicedDownloadCore::on_readyRead);
    connect(m_p_Reply, &QNetworkReply::downloadProgress, this, &SlicedDownloadCore::on_downloadProgress);
}

void SlicedDownloadCore::Drop_Reply()
{
    if (!m_p_Reply)
        return;
    QNetworkReply* reply = m_p_Reply;
    m_p_Reply = nullptr;
    disconnect(reply, &QNetworkReply::finished, this, &SlicedDownloadCore::on_finished);
    disconnect(reply, &QNetworkReply::readyRead, this, &SlicedDownloadCore::on_readyRead);
    disconnect(reply, &QNetworkReply::downloadProgress, this, &SlicedDownloadCore::on_downloadProgress);
    reply->abort();
    reply->deleteLater();
}

void SlicedDownloadCore::Request_Resume()
{
    // Kept for completeness; a transfer is always fetched again from byte 0.
    if (!m_p_File)
        return;
    Drop_Reply();
    QNetworkRequest request =
        ZelTls::request(ZelTls::webUrl(m_Cur_DownFileInfo.m_strURL), m_context.settings.value(ZelKeys::TlsCaFile));
    request.setRawHeader("Range", QStringLiteral("bytes=%1-").arg(m_p_File->size()).toLatin1());
    Send_DownRequest(request);
}

// ---- receiving -------------------------------------------------------------

void SlicedDownloadCore::on_readyRead()
{
    QNetworkReply* reply = qobject_cast<QNetworkReply*>(sender());
    if (!reply || reply != m_p_Reply)
        return;
    m_n_OverState = 0;
    m_quietTimer.restart();
    DownloadFileInfo& cur = m_Cur_DownFileInfo;

    if (!m_bReplyChecked) {
        m_bReplyChecked = true;
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const qint64 first = cur.m_nSliceBegin;
        const qint64 last = cur.m_nSliceBegin + cur.m_nSliceSize - 1;
        if (status == 206) {
            // "bytes first-last/total" must name exactly the slice asked for.
            static const QRegularExpression re(QStringLiteral("^\\s*bytes\\s+(\\d+)-(\\d+)/(\\d+|\\*)\\s*$"));
            const QRegularExpressionMatch m = re.match(QString::fromLatin1(reply->rawHeader("Content-Range")));
            m_bReplyAccepted = m.hasMatch() && m.captured(1).toLongLong() == first
                               && m.captured(2).toLongLong() == last
                               && (m.captured(3) == QLatin1String("*")
                                   || m.captured(3).toLongLong() == cur.m_nFileSize);
        } else if (status == 200) {
            // A plain 200 carries the whole file: good only for a request of it all.
            m_bReplyAccepted = first == 0 && cur.m_nSliceSize == cur.m_nFileSize;
        }
        if (!m_bReplyAccepted) {
            ZelTls::check(reply, m_context.session);
            qCDebug(lcTransfer) << "1.10 回复与请求的范围不符, 丢弃: status" << status
                     << reply->rawHeader("Content-Range") << "slice" << first << last;
            // Stop the useless transfer at once; the slice counts as failed.
            refuseReply();
            return;
        }
        // A body announced longer than the slice is not received at all (an
        // encoded body's length is not that of the bytes; those are counted).
        bool announced = false;
        const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&announced);
        const QByteArray encoding = reply->rawHeader("Content-Encoding").trimmed().toLower();
        if (announced && (encoding.isEmpty() || encoding == "identity") && length > cur.m_nSliceSize) {
            noteOversized(length);
            refuseReply();
            return;
        }
    }

    if (!m_bReplyAccepted || !m_p_File) {
        reply->readAll();
        return;
    }
    // The digest of a file above the comparison limit is taken from the
    // finished file (sampled form), so its bytes need no streaming digest.
    const bool digest = cur.m_nFileSize <= CompareLimit;
    while (reply->bytesAvailable() > 0) {
        QByteArray data = reply->read(qMin<qint64>(reply->bytesAvailable(), m_nReadChunk));
        const qint64 n = data.size();
        qint64 keep = n;
        const qint64 roomNow = cur.m_nSliceSize - m_n_CurWrite;
        if (n > roomNow) {
            // More than was asked for: the rest is not received, and the
            // attempt fails (what arrived within the slice is not kept either).
            noteOversized(m_n_CurWrite + n);
            refuseReply();
            return;
        }
        m_n_CurWrite += n;
        if (keep > 0) {
            const qint64 written = m_p_File->write(data.constData(), keep);
            if (written != keep) {
                qCDebug(lcTransfer) << "1.10 写入临时文件失败:" << m_str_TempPath << m_p_File->errorString();
                m_bReplyAccepted = false;
                QMetaObject::invokeMethod(this, [this, reply]() {
                    if (reply == m_p_Reply)
                        restartTask();
                }, Qt::QueuedConnection);
                return;
            }
            m_n_AllWrite += written;
            if (m_bStreamDigest)
                m_streamDigest.add(data, keep);
        }
    }
    if (digest && !m_bStreamDigest)
        m_digest.setAvailable(m_n_AllWrite);
}

void SlicedDownloadCore::on_downloadProgress(qlonglong bytesRead, qlonglong totalBytes)
{
    Q_UNUSED(bytesRead);
    if (m_b_ProgressLogged)
        return;
    m_b_ProgressLogged = true;
    qCDebug(lcTransfer) << "1.10 本次 下载量:" << totalBytes;
    if (totalBytes != m_Cur_DownFileInfo.m_nSliceSize)
        qCDebug(lcTransfer) << "1.10 totalBytes 与  m_n_Cur_SliceSize 不符合: " << totalBytes << m_Cur_DownFileInfo.m_nSliceSize;
}

void SlicedDownloadCore::on_finished()
{
    QNetworkReply* reply = qobject_cast<QNetworkReply*>(sender());
    if (!reply || reply != m_p_Reply)
        return;
    // Data may still sit in the buffer when finished() comes first.
    if (reply->bytesAvailable() > 0)
        on_readyRead();
    if (reply != m_p_Reply)
        return;
    DownloadFileInfo& cur = m_Cur_DownFileInfo;
    const bool complete = reply->error() == QNetworkReply::NoError && m_bReplyAccepted
                          && m_n_CurWrite == cur.m_nSliceSize;
    if (!complete) {
        if (!m_bReplyChecked)
            ZelTls::check(reply, m_context.session);
        qCDebug(lcTransfer) << "1.7 分片下载不完整: error" << reply->error() << "received" << m_n_CurWrite
                 << "of" << cur.m_nSliceSize;
        qCDebug(lcTransfer) << "1.7 不支持断点续传";
        restartTask();
        return;
    }
    m_n_LastBytes = cur.m_nSliceSize;
    if (cur.m_bWholeFile) {
        cur.m_nSliceBegin += cur.m_nSliceSize;
        qCDebug(lcTransfer) << "目前下载的大小:" << cur.m_nSliceBegin;
    } else {
        m_n_OverState = 2;
        cur.m_nSliceIndex += 1;
        cur.m_nSliceBegin += cur.m_nSliceSize;
        const qint64 done = cur.m_nSliceBegin;
        if (done < cur.m_nFileSize) {
            qCDebug(lcTransfer) << "1.10 进行下一个64Mb : " << cur.m_nSliceIndex;
            Drop_Reply();
            const qint64 slice = sliceSize();
            const qint64 remaining = cur.m_nFileSize - done;
            if (remaining > slice) {
                cur.m_nSliceSize = slice;
                cur.m_bWholeFile = false;
            } else {
                cur.m_nSliceSize = remaining;
                cur.m_bWholeFile = true;
                qCDebug(lcTransfer) << "1.11 最后一片大小: " << rangeText(done, cur.m_nFileSize - 1);
            }
            m_b_ProgressLogged = false;
            m_n_CurWrite = 0;
            Send_DownRequest(buildRequest(done, done + cur.m_nSliceSize - 1));
            return;
        }
        if (done == cur.m_nFileSize)
            qCDebug(lcTransfer) << "1.10 文件是 64Mb 的整数";
        else
            qCDebug(lcTransfer) << "1.10 这是不可能的：" << done << cur.m_nFileSize;
    }
    qCDebug(lcTransfer) << "LastSize: " << m_n_AllWrite;
    // Every byte of the last reply has been written by now. The end check
    // waits for exactly what is still outstanding: it flushes and closes the
    // file and waits for the digest of the last bytes. It runs once this
    // reply's signal has returned, after an extra wait only when one is set.
    const int generation = m_nSendGeneration;
    auto end = [this, generation]() {
        if (generation == m_nSendGeneration)
            DownFile_End();
    };
    const int extraMs = endDelayMs(m_context.settings);
    if (extraMs > 0)
        QTimer::singleShot(extraMs, this, end);
    else
        QMetaObject::invokeMethod(this, end, Qt::QueuedConnection);
}

// ---- end check ---------------------------------------------------------------

void SlicedDownloadCore::DownFile_End()
{
    qCDebug(lcTransfer) << "下载结束";
    if (!m_p_File)
        return;
    DownloadFileInfo& cur = m_Cur_DownFileInfo;
    m_p_File->flush();
    const qint64 size = m_p_File->size();
    if (size != cur.m_nFileSize) {
        if (size > cur.m_nFileSize)
            qCDebug(lcTransfer) << "1.7 出现下载文件大小比真实大小大";
        qCDebug(lcTransfer) << "1.7 不支持断点续传";
        restartTask();
        return;
    }
    qCDebug(lcTransfer) << "12.31Bytes  totalBytes == bytesRead : " << size;
    qCDebug(lcTransfer) << "1.11 大小相符";
    releaseFile();
    Drop_Reply();

    // A digest known beforehand must match what arrived.
    m_strComputedMd5.clear();
    m_bComputedMd5 = false;
    if (cur.m_nFileSize > CompareLimit) {
        QString digest;
        const int code = Get_File_Md5(m_str_TempPath, cur.m_nFileSize, digest);
        m_bComputedMd5 = true;
        if (code == FileMd5_Ok) {
            m_strComputedMd5 = digest;
        } else {
            qCDebug(lcTransfer) << "2.15 出现计算MD5错误 :" << code;
            m_strComputedMd5 = QStringLiteral("-1");
        }
    } else if (cur.m_nFileSize > 0) {
        if (m_bStreamDigest) {
            // Every byte written has been hashed on its way into the file.
            m_strComputedMd5 = m_streamDigest.bytes() == cur.m_nFileSize ? m_streamDigest.finish() : QString();
        } else {
            // Most parts are hashed by now; this waits for the last ones.
            m_strComputedMd5 = m_digest.finish(cur.m_nFileSize);
        }
        if (m_strComputedMd5.isEmpty()) {
            qCDebug(lcTransfer) << "2.15 出现计算MD5错误 : 临时文件读不全" << m_str_TempPath;
            m_strComputedMd5 = QStringLiteral("-1");
        }
    }
    if (cur.m_nFileSize > 0 && !cur.m_strMd5.isEmpty()
        && m_strComputedMd5.compare(cur.m_strMd5, Qt::CaseInsensitive) != 0) {
        qCDebug(lcTransfer) << "1.7 下载文件的md5与服务端不符, 重新下载:" << m_strComputedMd5 << cur.m_strMd5;
        restartTask();
        return;
    }
    placeDownloadedFile();
}

void SlicedDownloadCore::refuseReply()
{
    m_bReplyAccepted = false;
    Drop_Reply();
    const int generation = m_nSendGeneration;
    QMetaObject::invokeMethod(this, [this, generation]() {
        if (generation == m_nSendGeneration && m_b_Busy) {
            qCDebug(lcTransfer) << "1.7 不支持断点续传";
            restartTask();
        }
    }, Qt::QueuedConnection);
}

void SlicedDownloadCore::noteOversized(qint64 bytes)
{
    if (m_bOversizeLogged)
        return;
    m_bOversizeLogged = true;
    qCWarning(lcTransfer) << "download reply longer than asked, aborted: task" << m_Cur_DownFileInfo.m_nTaskNum
                          << "slice" << m_Cur_DownFileInfo.m_nSliceSize << "bytes, reply" << bytes << "bytes";
}

void SlicedDownloadCore::restartTask()
{
    Drop_Reply();
    releaseFile();
    Start_DownFile_Task(true);
}

void SlicedDownloadCore::abandonTransfer()
{
    ++m_nSendGeneration;
    m_b_Delayed = false;
    Drop_Reply();
    releaseFile();
    m_digest.reset();
    m_streamDigest.reset();
    removeTempFile();
    // A task that ends without its new file in place keeps the old one.
    restoreOldCopy();
}

void SlicedDownloadCore::finishTask(DownLoadType result, bool computed, const QString& digest)
{
    abandonTransfer();
    reportResult(result, computed, digest);
    Next_DownFile_Task();
}

void SlicedDownloadCore::endSession()
{
    m_list_DownFileInfo.clear();
    if (!m_b_Busy)
        return;
    abandonTransfer();
    taskDropped();
    m_Cur_DownFileInfo = DownloadFileInfo();
    m_b_Busy = false;
}

void SlicedDownloadCore::releaseFile()
{
    if (!m_p_File)
        return;
    m_p_File->close();
    m_p_File.reset();
}

void SlicedDownloadCore::removeTempFile()
{
    if (!m_str_TempPath.isEmpty() && QFileInfo::exists(m_str_TempPath))
        QFile::remove(m_str_TempPath);
}

// ---- putting the file in place ---------------------------------------------

bool SlicedDownloadCore::existingCopyMatches() const
{
    const DownloadFileInfo& cur = m_Cur_DownFileInfo;
    if (!cur.m_bCompareExisting || QFileInfo(m_str_TruePath).size() != cur.m_nFileSize
        || cur.m_nFileSize > CompareLimit)
        return false;
    QString digest;
    if (Get_File_Md5(m_str_TruePath, cur.m_nFileSize, digest) != FileMd5_Ok)
        return false;
    if (cur.m_strMd5.isEmpty())
        qCDebug(lcTransfer) << "2.18 出错 ，文件没有md5 信息";
    return cur.m_strMd5 == digest;
}

bool SlicedDownloadCore::targetUnchangedSinceStart() const
{
    // Only a copy the engine vouched for: the one it compared with its
    // record and found in step. A file it did not have when it compared
    // (or a task that names none) may be the user's newest work.
    const DownloadFileInfo& cur = m_Cur_DownFileInfo;
    if (!m_bTargetAtStart || cur.m_nInStepSize < 0 || cur.m_nInStepTime <= 0)
        return false;
    if (m_nTargetSizeAtStart != cur.m_nInStepSize
        || QDateTime::fromMSecsSinceEpoch(m_nTargetTimeAtStart).toSecsSinceEpoch() != cur.m_nInStepTime)
        return false;
    if (isLink(m_str_TruePath))
        return false;
    const QFileInfo fi(m_str_TruePath);
    return fi.isFile() && fi.size() == m_nTargetSizeAtStart
           && fi.lastModified().toMSecsSinceEpoch() == m_nTargetTimeAtStart;
}

bool SlicedDownloadCore::targetEqualsDownload() const
{
    if (m_str_TempPath.isEmpty() || isLink(m_str_TruePath))
        return false;
    const QFileInfo target(m_str_TruePath);
    const QFileInfo temp(m_str_TempPath);
    if (!target.isFile() || !temp.isFile() || temp.size() != m_Cur_DownFileInfo.m_nFileSize
        || target.size() != temp.size())
        return false;
    return sameBytes(m_str_TruePath, m_str_TempPath);
}

void SlicedDownloadCore::tellKept(const QString& path, const QString& reason)
{
    qCWarning(lcTransfer) << "11.19 本地文件不能移入冲突文件夹, 保留于:" << path << reason;
    if (m_bClosing || m_keptTold.contains(path))
        return;
    m_keptTold.insert(path);
    emit LocalCopyKept(path, reason);
}

bool SlicedDownloadCore::moveTargetToConflict()
{
    return moveToConflict(m_str_TruePath);
}

bool SlicedDownloadCore::moveToConflict(const QString& source, QString* why)
{
    QString ignored;
    QString& error = why ? *why : ignored;
    QString folder = m_strConflictFolder;
    if (folder.isEmpty())
        folder = m_context.session ? m_context.session->conflictFolder() : QString();
    if (folder.isEmpty()) {
        qCDebug(lcTransfer) << "11.19 没有冲突文件夹, 不能保留本地文件:" << m_str_TruePath;
        error = QStringLiteral("没有冲突文件夹");
        return false;
    }
    Make_Dir_Path(folder);
    if (!QFileInfo(folder).isDir()) {
        qCDebug(lcTransfer) << "11.19 冲突文件夹不能建立:" << folder;
        error = QStringLiteral("冲突文件夹不能建立: ") + folder;
        return false;
    }
    const QString name = m_Cur_DownFileInfo.m_strFileName;
    QString candidate = collapseSlashes(folder + QLatin1Char('/') + name);
    for (int n = 1; QFileInfo(candidate).exists() || QFileInfo(candidate).isSymLink(); ++n) {
        if (n > 30000) {
            error = QStringLiteral("冲突文件夹中没有空闲的名称");
            return false;
        }
        candidate = collapseSlashes(folder + QLatin1Char('/') + MyThreadDownOldVersionFile::numberedName(name, n));
    }
    if (!FileMover::movePath(source, candidate, &error)) {
        qCDebug(lcTransfer) << "11.19 本地文件移入冲突文件夹失败:" << source << candidate << error;
        return false;
    }
    qCDebug(lcTransfer) << "11.19 本地文件在下载期间有变化, 已移入冲突文件夹:" << candidate;
    return true;
}

bool SlicedDownloadCore::clearTarget()
{
    const QFileInfo fi(m_str_TruePath);
    if (!fi.exists() && !fi.isSymLink()) {
        m_keptTold.remove(m_str_TruePath);
        return true;
    }
    emit ExistFile(true);
    // Only what exists elsewhere may go: the in-step copy the engine
    // compared (its version is in the service's history) or a file with
    // exactly the bytes that replace it. It is taken aside, not deleted,
    // until the new file is in place.
    const bool inStep = targetUnchangedSinceStart();
    m_bTargetAtStart = false;
    if (m_strOldCopyPath.isEmpty()) {
        const QPair<qint64, qint64> judged = stamp(m_str_TruePath);
        if (inStep || targetEqualsDownload()) {
            const QString keep = collapseSlashes(m_Cur_DownFileInfo.m_strTempDir + QLatin1Char('/')
                                                 + tempName("zelold", "keep"));
            QString error;
            if (!FileMover::movePath(m_str_TruePath, keep, &error)) {
                qCDebug(lcTransfer).noquote()
                    << QStringLiteral("11.19 %1 覆盖且存在文件,删除失败 : ").arg(QLatin1String(logTag()))
                    << m_str_TruePath << error;
                return false;
            }
            m_strOldCopyPath = keep;
            if (stamp(keep) == judged) {
                qCDebug(lcTransfer).noquote()
                    << QStringLiteral("11.19 %1 覆盖且存在文件,删除成功 : ").arg(QLatin1String(logTag()))
                    << m_str_TruePath;
                m_keptTold.remove(m_str_TruePath);
                return true;
            }
            // Written to while it was judged: it is the user's after all.
            restoreOldCopy();
            if (!existsNoFollow(m_str_TruePath))
                return false; // kept as a conflict copy, or told where it stays
        }
    }
    // Changed (or appeared) since the engine compared: a conflict copy keeps
    // it; without one the download does not replace it.
    QString why;
    if (moveToConflict(m_str_TruePath, &why)) {
        m_keptTold.remove(m_str_TruePath);
        return true;
    }
    tellKept(m_str_TruePath, why);
    return false;
}

bool SlicedDownloadCore::renameIntoPlace(const QString& from, const QString& to)
{
    // Never over a file that appeared meanwhile; across file systems a copy.
    return FileMover::movePath(from, to);
}

bool SlicedDownloadCore::moveTempIntoPlace()
{
    // The folders may have been swapped for links while the file came down.
    if (targetThroughLink() || !renameIntoPlace(m_str_TempPath, m_str_TruePath)) {
        qCDebug(lcTransfer).noquote() << QStringLiteral("%1 DownFile    剪切不成功 ").arg(QLatin1String(logTag()))
                           << "  temp地址: " << m_str_TempPath << "   true 地址: " << m_str_TruePath;
        restoreOldCopy();
        return false;
    }
    if (!m_strOldCopyPath.isEmpty()) {
        // The new file is in place: the old copy it replaces can go.
        QFile::remove(m_strOldCopyPath);
        m_strOldCopyPath.clear();
    }
    qCDebug(lcTransfer).noquote() << QStringLiteral("11.19 %1 覆盖文件 temp地址: ").arg(QLatin1String(logTag())) + m_str_TempPath
                              + QStringLiteral("   true 地址: ") + m_str_TruePath;
    qCDebug(lcTransfer) << "剪切成功";
    return true;
}

void SlicedDownloadCore::restoreOldCopy()
{
    if (m_strOldCopyPath.isEmpty())
        return;
    const QString keep = m_strOldCopyPath;
    m_strOldCopyPath.clear();
    if (!existsNoFollow(keep))
        return;
    if (!existsNoFollow(m_str_TruePath) && !targetThroughLink() && FileMover::movePath(keep, m_str_TruePath)) {
        qCDebug(lcTransfer) << "11.19 新文件未能就位, 原文件已放回:" << m_str_TruePath;
        return;
    }
    // Its place is taken (or unusable): it is kept as a conflict copy, else
    // left where it is; never deleted.
    QString why;
    if (!moveToConflict(keep, &why))
        tellKept(keep, QStringLiteral("原文件不能放回, 也不能移入冲突文件夹: ") + why);
}

bool SlicedDownloadCore::targetThroughLink() const
{
    if (isLink(m_str_TruePath))
        return true;
    QString root = m_strSyncRoot;
    if (root.isEmpty())
        root = m_context.session ? m_context.session->folders().m_strRoot : QString();
    root = QDir::cleanPath(root);
    const QString dir = QDir::cleanPath(QFileInfo(m_str_TruePath).absolutePath());
    if (root.isEmpty() || root == QLatin1String(".") || (dir != root && !dir.startsWith(root + QLatin1Char('/'))))
        root.clear();
    if (root.isEmpty()) {
        // No root to start from: the whole folder path must be free of links.
        const QString canonical = QFileInfo(dir).canonicalFilePath();
        return canonical.isEmpty() || canonical != dir;
    }
    // Every folder below the root, down to the target's own.
    QString path = dir;
    while (path.size() > root.size()) {
        if (isLink(path))
            return true;
        path = QFileInfo(path).path();
    }
    return false;
}

// ---- watchdog ----------------------------------------------------------------

void SlicedDownloadCore::Handle_Overtime_Task()
{
    qCDebug(lcTransfer) << "1.7 enter x";
    if (!m_p_File)
        return;
    // Only a request in flight can stall; a speed-limit wait or the short
    // pause before the end check is not a stall.
    if (!m_p_Reply || !m_p_Reply->isRunning())
        return;
    switch (m_n_OverState) {
    case 2:
        qCDebug(lcTransfer) << "1.7 enter2 x";
        m_n_QuietSince = unsigned(nowSeconds());
        break;
    case 0:
        qCDebug(lcTransfer) << "1.7 enter3 x";
        m_n_OverState = 1;
        m_n_QuietSince = unsigned(nowSeconds());
        break;
    default:
        qCDebug(lcTransfer) << "1.7 enter4 x";
        break;
    }
    // Whatever the state, a request that has been quiet for longer than the
    // stall limit is judged.
    if (m_quietTimer.elapsed() <= stallMs(m_context.settings)) {
        qCDebug(lcTransfer) << "1.7 enter5 x";
        return;
    }
    qCDebug(lcTransfer) << "1.7 enter6 x";
    m_n_QuietSince = unsigned(nowSeconds());
    qCDebug(lcTransfer) << "12.31 --- enter overTime judge  1 x";
    m_p_File->flush();
    const qint64 nowSize = m_p_File->size();
    if (nowSize == m_Cur_DownFileInfo.m_nFileSize) {
        // Everything arrived but the reply never ended: end it here.
        qCDebug(lcTransfer) << "1.7 这是不可能的，出现这种情况，会自动处理   12.31Bytes  totalBytes == bytesRead : " << nowSize;
        Drop_Reply();
        DownFile_End();
        return;
    }
    if (nowSize > m_Cur_DownFileInfo.m_nFileSize)
        qCDebug(lcTransfer) << "1.7 Bytes  不可能的事情发生了 nowSize > RecordSize : " << nowSize << m_Cur_DownFileInfo.m_nFileSize;
    restartTask();
}
