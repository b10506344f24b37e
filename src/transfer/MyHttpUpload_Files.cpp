/*
 * Uploads queued files one at a time, in parts, and reports each outcome by signal.
 * StartNextUpLoadTask checks a file and its part addresses, UploadSlice sends one part through
 * PartPutSender, and onPartSent moves on to the next part or calls CompleteUpload, whose answer
 * replyFinished2 handles. The running task lives in m_Cur_UpLoadFileInfo, and m_mapReplyTask holds
 * a copy of the task for each JSON request. Every end of a task goes through EndUpLoadTask, which
 * starts the next; its generation counter makes timers of earlier tasks do nothing.
 */
#include "transfer/MyHttpUpload_Files.h"
#include "core/ReplySizeLimit.h"
#include "core/ZelLog.h"

#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include <memory>

#include "core/ZelFileUtil.h"
#include "core/ZelTls.h"
#include "platform/FileStamp.h"

namespace {

// A file of exactly this size still counts as small: it is hashed while it is sent. Larger ones
// get a sampled digest before the first part.
constexpr qint64 OneGiB = 1073741824;


qint64 nowSeconds()
{
    return QDateTime::currentSecsSinceEpoch();
}

int defaultPort(const QUrl& url)
{
    return url.port(url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80);
}

// The codes come from status_code in the JSON answer, not from the HTTP status.
bool isTokenExpired(int code)
{
    return code == 401 || code == 4011 || code == 4018;
}

QString folderOf(const QString& path)
{
    // "a/b/c.txt" gives "a/b"; a path without a slash gives an empty string.
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : path.left(slash);
}

// The part of an upload's answer (new or edited file) that names the task.
template <typename BackInfo>
BackInfo backInfoOf(const UpLoadFile_Info& task, bool failed)
{
    // Version and digests keep their defaults here, which is what a failure report carries;
    // completedInfoOf adds them for a success.
    BackInfo info;
    info.m_strFileId = task.m_strFileId;
    info.m_strFileName = task.m_strFileName;
    info.m_strParentNumber = task.m_strParentNumber;
    info.m_strUserNum = task.m_strUserNum;
    info.m_nGroupNum = task.m_nGroupNum;
    info.m_strDirPath = folderOf(task.m_strFilePath);
    info.m_bFailed = failed;
    return info;
}

// A completed upload's answer: the task, its digests and the reply's version and hash.
template <typename BackInfo>
BackInfo completedInfoOf(const UpLoadFile_Info& task, const QJsonObject& entity)
{
    BackInfo info = backInfoOf<BackInfo>(task, false);
    info.m_nVersion = entity.value(QStringLiteral("version")).toInt();
    // The digests come from the task copy stored with the reply, so onPartSent has to put them
    // there before the answer is handled.
    info.m_strMd5 = task.m_strMd5;
    info.m_strHash = task.m_strHash;
    info.m_strBackHash = entity.value(QStringLiteral("hash")).toString();
    return info;
}

} // namespace

MyHttpUpload_Files::MyHttpUpload_Files(const EngineContext& context, QObject* parent)
    : QObject(parent), m_context(context)
{
    m_manager = new QNetworkAccessManager(this);
    // Completion and delete requests answer through this manager. Parts go through m_partSender
    // and answer in onPartSent, so replyFinished2 does not see them.
    connect(m_manager, &QNetworkAccessManager::finished, this, &MyHttpUpload_Files::replyFinished2);
    ZelTls::watch(m_manager);
    m_partSender = new PartPutSender(this);
    connect(m_partSender, &PartPutSender::finished, this, &MyHttpUpload_Files::onPartSent);
}

// Part counts, offsets and lengths of a task are worked out from this at several moments, so the
// value must stay the same from the time a task is queued until it ends.
qint64 MyHttpUpload_Files::partSize() const
{
    return m_context.settings.partSize();
}

int MyHttpUpload_Files::retryDelayMs() const
{
    return m_context.settings.value(ZelKeys::UploadRetryDelayMs);
}

int MyHttpUpload_Files::requestTimeoutMs() const
{
    return m_context.settings.value(ZelKeys::UploadTimeoutMs);
}

int MyHttpUpload_Files::limitRecheckMs() const
{
    return m_context.settings.value(ZelKeys::TransferLimitRecheckMs);
}

MyHttpUpload_Files::~MyHttpUpload_Files()
{
    // abort makes a reply emit finished at once, so the connection is cut first; otherwise
    // replyFinished2 would run on a half-destroyed object.
    disconnect(m_manager, nullptr, this, nullptr);
    m_partSender->abort();
    const QList<QNetworkReply*> replies = m_mapReplyTask.keys();
    for (QNetworkReply* reply : replies) {
        reply->abort();
        std::unique_ptr<QNetworkReply> gone(reply);
    }
    m_mapReplyTask.clear();
}

// Drops the queue, the requests waiting for a token and the running task without reporting any of
// them. Unlike EndUpLoadTask it starts nothing afterwards, and the object can take new tasks
// again.
void MyHttpUpload_Files::EndSession()
{
    m_listTasks.clear();
    m_vecPendingHttp.clear();
    // Timers of the task under way see a new generation and do nothing.
    ++m_nTaskGeneration;
    m_partSender->abort();
    const QList<QNetworkReply*> replies = m_mapReplyTask.keys();
    m_mapReplyTask.clear();
    for (QNetworkReply* reply : replies) {
        // Aborted quietly: its answer must not start anything.
        reply->blockSignals(true);
        reply->abort();
        std::unique_ptr<QNetworkReply> gone(reply);
    }
    m_digest.reset();
    m_Cur_UpLoadFileInfo = UpLoadFile_Info();
    m_bBusy = false;
}

// ---- queue -----------------------------------------------------------------

void MyHttpUpload_Files::Add_UpLoadFile_Task(UpLoadFile_Info task)
{
    // Sets the size of each part: a 25 MiB file in 3 parts with a slice of 10 MiB gets 10, 10 and
    // 5. A part count or number that does not fit is just logged here; the task is refused when
    // its turn comes.
    const qint64 slice = partSize();
    for (auto it = task.m_mapPartUrl.begin(); it != task.m_mapPartUrl.end(); ++it) {
        if (it.key() < task.m_nPartCount) {
            it->m_nPartSize = slice;
        } else if (it.key() == task.m_nPartCount) {
            it->m_nPartSize = task.m_nFileSize - (task.m_nPartCount - 1) * slice;
            if (it->m_nPartSize <= 0)
                qCDebug(lcTransfer) << "2.23 出现严重错误 184622";
        } else {
            qCDebug(lcTransfer) << "2.23 出现严重错误 198382";
        }
    }
    m_listTasks.append(task);
    if (!m_bBusy)
        StartNextUpLoadTask();
}

// Called once a task has been reported. m_bBusy must fall before the next start, which returns at
// once while it is set. A next task that is refused on the spot comes straight back here, until
// one gets going or the list is empty.
void MyHttpUpload_Files::EndUpLoadTask()
{
    m_digest.reset();
    m_bBusy = false;
    ++m_nTaskGeneration;
    StartNextUpLoadTask();
}

// Needs a file size above zero, which the caller has checked. On false, why holds the text for the
// log, and refused is set when an address was at fault.
bool MyHttpUpload_Files::partsCoverFile(const UpLoadFile_Info& task, QString& why, ZelTls::Failure* refused) const
{
    const qint64 slice = partSize();
    // Rounds up: with a slice of 10 MiB, 25 MiB needs 3 parts and 20 MiB needs 2.
    const qint64 needed = (task.m_nFileSize + slice - 1) / slice;
    if (task.m_nPartCount != needed) {
        why = QStringLiteral("分片数目 %1 与文件需要的 %2 不符").arg(task.m_nPartCount).arg(needed);
        return false;
    }
    // Together with the loop below, which looks up 1 to needed, an equal count proves that there
    // are no extra part numbers.
    if (task.m_mapPartUrl.size() != needed) {
        why = QStringLiteral("分片地址数目 %1 与文件需要的 %2 不符").arg(task.m_mapPartUrl.size()).arg(needed);
        return false;
    }
    // Under an https API every part goes encrypted: one plain part address
    // refuses the whole file before a byte of it is sent.
    const QString apiBase = m_context.settings.value(ZelKeys::ApiBaseUrl);
    for (int n = 1; n <= needed; ++n) {
        const auto it = task.m_mapPartUrl.constFind(n);
        // Stays None when the address is missing, which is how the two messages below are told
        // apart.
        ZelTls::Failure plain = ZelTls::Failure::None;
        if (it == task.m_mapPartUrl.constEnd() || !ZelTls::webUrl(it->m_strURL, apiBase, &plain).isValid()) {
            why = plain != ZelTls::Failure::None ? QStringLiteral("第 %1 片的地址未加密").arg(n)
                                                 : QStringLiteral("缺少第 %1 片的地址").arg(n);
            if (refused)
                *refused = plain;
            return false;
        }
    }
    return true;
}

// Takes the next task if none is running and checks everything that can be checked before a byte
// is sent. A task that fails is reported and ended here; no delete request is needed, as the
// service holds no parts of it yet.
void MyHttpUpload_Files::StartNextUpLoadTask()
{
    if (m_listTasks.isEmpty() || m_bBusy)
        return;
    m_bBusy = true;
    ++m_nTaskGeneration;
    m_Cur_UpLoadFileInfo = m_listTasks.takeFirst();
    UpLoadFile_Info& cur = m_Cur_UpLoadFileInfo;
    m_digest.reset();
    m_nCurPart = 1;

    // -1 means nothing wrong so far; a value from zero up ends the task below.
    int code = -1;
    const FileStamp fi = FileStamp::of(cur.m_strFilePath);
    if (cur.m_nFileSize <= 0) {
        code = FileMd5_NoSize;
    } else if (!fi.isFile) {
        code = FileMd5_Missing;
    } else if (fi.size != cur.m_nFileSize) {
        qCDebug(lcTransfer) << "大小不符  Enter  Client : " << cur.m_nFileSize << fi.size;
        code = FileMd5_SizeDiffers;
    } else if (cur.m_nFileSize > OneGiB) {
        // The sampled digest reads 3 MiB at most; the file is looked at
        // again after it. (A smaller file is hashed while it is sent and
        // looked at again before its first part goes.)
        QString digest;
        const int r = Get_File_Md5(cur.m_strFilePath, cur.m_nFileSize, digest);
        // A sampled digest that cannot be made does not stop the upload: the task goes on with an
        // empty one. Only a file that is gone or has another size afterwards does.
        cur.m_strMd5 = r == FileMd5_Ok ? digest : QString();
        const FileStamp after = FileStamp::of(cur.m_strFilePath);
        if (!after.isFile)
            code = FileMd5_Missing;
        else if (after.size != cur.m_nFileSize)
            code = FileMd5_SizeChanged;
    }
    if (code >= 0) {
        qCDebug(lcTransfer) << "2.15 上传文件 计算MD5 出现错误 :" << code;
        ReportUpLoadFail();
        EndUpLoadTask();
        return;
    }
    QString why;
    ZelTls::Failure refused = ZelTls::Failure::None;
    if (!partsCoverFile(cur, why, &refused)) {
        // Nothing has been sent yet, so there is nothing to delete.
        qCDebug(lcTransfer) << "2.23 上传分片不能覆盖文件:" << why;
        // The user is told only when an address was refused for lack of encryption, not when the
        // parts merely fail to add up.
        if (refused != ZelTls::Failure::None && m_context.session)
            m_context.session->reportRefusedConnection(ZelTls::userText(refused));
        ReportUpLoadFail();
        EndUpLoadTask();
        return;
    }
    // For a large file this text stays as the hash. For a smaller one the field is empty until
    // onPartSent has the finished digest.
    cur.m_strHash = cur.m_nFileSize > OneGiB ? QStringLiteral("Unknown") : QString();
    if (cur.m_nFileSize <= OneGiB) {
        // Up to 1 GiB the part digest is hashed from the file while the
        // parts are sent; the completion step collects it.
        if (m_digest.start(cur.m_strFilePath))
            m_digest.setComplete(cur.m_nFileSize);
    }
    m_nCurPart = 1;
    UploadSlice(1);
}

// ---- parts -----------------------------------------------------------------

void MyHttpUpload_Files::UploadSlice(int part)
{
    UpLoadFile_Info& cur = m_Cur_UpLoadFileInfo;
    // Captured by the timer below, so that a wait outlasting its task sends nothing for the next
    // one.
    const int generation = m_nTaskGeneration;
    // Keeps to the speed limit by delaying the next part, not by slowing the current one.
    // m_bDelayDone is set when the last wait has been served, so the call after it goes straight
    // through.
    if (!m_bDelayDone) {
        const int limit = m_context.session ? m_context.session->upSpeedLimit() : -1;
        if (limit > 0) {
            // The limit is in KiB per second, and zero or less means none. A part of 10 MiB at a
            // limit of 512 should take 20 seconds; if it took 8, the wait is 12000 ms. The last
            // part of the previous task counts too, since its size and start time are still kept.
            const qint64 expected = qint64(m_nLastPartBytes / (quint32(limit) * 1024u));
            const qint64 elapsed = nowSeconds() - m_nPartStartTime;
            if (elapsed < expected) {
                const qint64 wait = (expected - elapsed) * 1000;
                qCDebug(lcTransfer) << "2.23 快了多少微秒: " << wait;
                auto again = [this, part, generation]() {
                    if (generation == m_nTaskGeneration)
                        UploadSlice(part);
                };
                // A long wait is cut into rechecks: the timer comes back and works everything out
                // again, so a changed limit is taken up before the full wait is over.
                if (wait > 5999) {
                    QTimer::singleShot(limitRecheckMs(), Qt::CoarseTimer, this, again);
                } else {
                    m_bDelayDone = true;
                    QTimer::singleShot(int(wait), wait >= 2000 ? Qt::CoarseTimer : Qt::PreciseTimer, this, again);
                }
                return;
            }
        }
    }
    if (!cur.m_mapPartUrl.contains(part))
        qCDebug(lcTransfer) << " 2.23 严重错误 102697";
    // Only a part that succeeds adds to this count, so resending a failed one is not held back by
    // the speed limit.
    m_nLastPartBytes = 0;
    m_nPartStartTime = nowSeconds();
    m_bDelayDone = false;
    m_nCurPart = part;
    qCDebug(lcTransfer) << "enter num: " << part;

    // Looked at before each part, because the sender reads from the live file and parts of two
    // versions must not be mixed. The check has already asked for the sent parts to be deleted;
    // reporting and ending the task is left to the caller.
    if (CheckFileChanged(false)) {
        ReportUpLoadFail();
        EndUpLoadTask();
        return;
    }
    const qint64 slice = partSize();
    // Parts count from 1: with a slice of 10 MiB, part 3 of a 25 MiB file starts at 20 MiB and is
    // 5 MiB long.
    const qint64 offset = qint64(part - 1) * slice;
    qint64 length = slice;
    if (part >= cur.m_nPartCount)
        length = cur.m_nFileSize - offset;
    if (part >= cur.m_nPartCount)
        qCDebug(lcTransfer) << "最后一片大小 :  " << length;
    qCDebug(lcTransfer) << "QByteArray Size: " << length;

    // The part is read from the file while it is sent.
    PartPutSender::Part put;
    put.url = ZelTls::webUrl(cur.m_mapPartUrl.value(part).m_strURL, m_context.settings.value(ZelKeys::ApiBaseUrl));
    put.filePath = cur.m_strFilePath;
    put.offset = offset;
    put.length = length;
    // The token is handed over only for the API's own origin; for storage elsewhere the field
    // stays unset.
    put.withToken = isOwnOrigin(put.url);
    if (put.withToken)
        put.token = accessToken();
    put.caFile = m_context.settings.value(ZelKeys::TlsCaFile);
    put.timeoutMs = requestTimeoutMs();
    QString error;
    // A part that cannot even be started is not tried again. The parts before it have been sent,
    // hence the count less one.
    if (!m_partSender->start(put, &error)) {
        qCDebug(lcTransfer) << "9.17 上传文件   文件打开错误" << error;
        abandonTask(m_nCurPart - 1);
    }
}

// Handles the outcome of part m_nCurPart: on success the next part or the completion request
// follows, on failure a delayed retry. Success needs both an accepted status and no network error.
void MyHttpUpload_Files::onPartSent(const PartPutSender::Outcome& outcome)
{
    // A refused certificate or redirect is told to the user, as for every request.
    if (outcome.refused != ZelTls::Failure::None && m_context.session)
        m_context.session->reportRefusedConnection(ZelTls::userText(outcome.refused));
    UpLoadFile_Info& cur = m_Cur_UpLoadFileInfo;
    const int httpStatus = outcome.httpStatus;
    const int n = m_nCurPart;
    const bool ok = (httpStatus == 200 || httpStatus == 201 || httpStatus == 202 || httpStatus == 203
                     || httpStatus == 100)
                    && outcome.error == QNetworkReply::NoError;
    if (ok) {
        // The allowance is refilled by each part that succeeds, so it limits failures in a row,
        // not failures of the whole file.
        cur.m_nPartRetries = 3;
        qCDebug(lcTransfer) << "第 " << n << "片上传成功 , StateCode : " << httpStatus;
        cur.m_mapPartUrl[n].m_bDone = true;
        if (n < cur.m_nPartCount) {
            m_nLastPartBytes += quint32(partSize());
            m_nCurPart = n + 1;
            UploadSlice(n + 1);
            return;
        }
        m_nLastPartBytes += quint32(cur.m_nFileSize - qint64(n - 1) * partSize());
        // Checked once more before completing, as the file may have changed while the last part
        // was on its way. All parts are sent by now, so true makes the deletion include the
        // current one.
        if (CheckFileChanged(true)) {
            ReportUpLoadFail();
            EndUpLoadTask();
            return;
        }
        QNetworkReply* complete = CompleteUpload(cur);
        if (cur.m_nFileSize <= OneGiB) {
            // The completion request carries no digest: it is on its way
            // while the hashing of the last parts finishes.
            cur.m_strMd5 = m_digest.finish(cur.m_nFileSize);
            if (cur.m_strMd5.isEmpty())
                qCDebug(lcTransfer) << "2.15 上传文件 计算MD5 出现错误 : 文件读不全" << cur.m_strFilePath;
            cur.m_strHash = cur.m_strMd5;
            // CompleteUpload stored its copy of the task before the digest was known.
            // replyFinished2 reports from that copy, so it has to receive the digest as well as
            // the running task.
            UpLoadFile_Info& sent = m_mapReplyTask[complete];
            sent.m_strMd5 = cur.m_strMd5;
            sent.m_strHash = cur.m_strHash;
        }
        return;
    }
    qCDebug(lcTransfer) << "单片，或分片中的单片 上传失败，  需要处理" << httpStatus << outcome.error
                        << outcome.errorText << outcome.body.left(200) << "单片，或分片中的单片 上传失败，  需要处理";
    // Waits before trying again, and gives up quietly if the task has ended or the session was
    // closed in the meantime.
    const int generation = m_nTaskGeneration;
    QTimer::singleShot(retryDelayMs(), Qt::CoarseTimer, this, [this, generation]() {
        if (generation == m_nTaskGeneration)
            RetrySlice();
    });
}

void MyHttpUpload_Files::RetrySlice()
{
    // The old value is tested, so a count of 3 allows four resends (3, 2, 1, 0); the next failure
    // sees -1 and abandons the task.
    const int r = m_Cur_UpLoadFileInfo.m_nPartRetries--;
    if (r >= 0) {
        UploadSlice(m_nCurPart);
        return;
    }
    abandonTask(m_nCurPart - 1);
}

// Gives up a task whose first uploadedParts parts are on the service. The count is set first
// because DeleteUploadedSlices reads it, and the report comes before EndUpLoadTask because that
// may already put another task in m_Cur_UpLoadFileInfo.
void MyHttpUpload_Files::abandonTask(int uploadedParts)
{
    m_Cur_UpLoadFileInfo.m_nUploadedParts = uploadedParts;
    DeleteUploadedSlices(m_Cur_UpLoadFileInfo);
    Delete_TSync_file_tempForClient_CtoS(m_Cur_UpLoadFileInfo.m_strFileId, m_Cur_UpLoadFileInfo.m_strUserNum,
                                         m_Cur_UpLoadFileInfo.m_nGroupNum);
    ReportUpLoadFail();
    EndUpLoadTask();
}

// True when the file is gone or its size or modification time differs from the record. It then
// also requests deletion of the sent parts and removes the staging row, so the caller must not go
// on with the task, but report and end it.
bool MyHttpUpload_Files::CheckFileChanged(bool afterLastPart)
{
    UpLoadFile_Info& cur = m_Cur_UpLoadFileInfo;
    const FileStamp fi = FileStamp::of(cur.m_strFilePath);
    bool changed = false;
    if (!fi.isFile) {
        qCDebug(lcTransfer) << "9.17 上传的文件不存在";
        changed = true;
    } else {
        if (fi.size != cur.m_nFileSize) {
            qCDebug(lcTransfer) << "11.15 上传的文件 大小 不符   记录大小: " << cur.m_nFileSize << "  文件大小: " << fi.size;
            changed = true;
        }
        const qint64 mtime = fi.modifiedSecs();
        // Compared for equality in whole seconds, so an older time, as after restoring a copy,
        // counts as a change too.
        if (mtime != cur.m_nModifyTime) {
            qCDebug(lcTransfer) << "11.15 上传的文件 修改时间 不符   记录时间: " << cur.m_nModifyTime << "  文件现在修改时间: " << mtime;
            changed = true;
        }
    }
    if (!changed)
        return false;
    if (fi.exists)
        CheckSnChange();
    // While part 3 is about to go, 2 parts are on the service; after the last of 3 parts it is 3.
    cur.m_nUploadedParts = afterLastPart ? m_nCurPart : m_nCurPart - 1;
    DeleteUploadedSlices(cur);
    Delete_TSync_file_tempForClient_CtoS(cur.m_strFileId, cur.m_strUserNum, cur.m_nGroupNum);
    return true;
}

// ---- requests --------------------------------------------------------------

bool MyHttpUpload_Files::isOwnOrigin(const QUrl& url) const
{
    // The access token belongs to the API; part addresses of storage on
    // another host never see it.
    const QUrl api(m_context.settings.value(ZelKeys::ApiBaseUrl));
    // Scheme, host and port must all agree, so the same host on another port, or over plain http
    // when the API uses https, gets no token.
    return url.scheme().compare(api.scheme(), Qt::CaseInsensitive) == 0
           && url.host().compare(api.host(), Qt::CaseInsensitive) == 0 && defaultPort(url) == defaultPort(api);
}

// Fetched from the session at each request, so a refreshed token is used without further steps;
// empty when there is no session.
QByteArray MyHttpUpload_Files::accessToken() const
{
    return (m_context.session ? m_context.session->accessToken() : QString()).toUtf8();
}

void MyHttpUpload_Files::addTokenIfOwnOrigin(QNetworkRequest& request, const QUrl& url) const
{
    if (isOwnOrigin(url))
        request.setRawHeader("X-auth-token", accessToken());
}

// Sends a JSON body to a path below the API base. The caller must enter the reply in
// m_mapReplyTask before control returns to the event loop, because replyFinished2 drops a reply it
// cannot find there.
QNetworkReply* MyHttpUpload_Files::postJson(const QString& path, const QByteArray& body)
{
    const QUrl url(m_context.settings.value(ZelKeys::ApiBaseUrl) + path);
    QNetworkRequest request = ZelTls::request(url, m_context.settings.value(ZelKeys::TlsCaFile));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setTransferTimeout(requestTimeoutMs());
    addTokenIfOwnOrigin(request, url);
    QNetworkReply* reply = m_manager->post(request, body);
    ReplySizeLimit::apply(reply, m_context.settings);
    return reply;
}

// Works on a copy of the task, so the request kind set here (2 for a new file, 3 for an edited
// one) reaches m_mapReplyTask but not the running task. The kind decides how the answer is read
// and how the request is repeated after a token refresh.
QNetworkReply* MyHttpUpload_Files::CompleteUpload(UpLoadFile_Info task)
{
    QJsonObject body;
    QString path;
    if (task.m_bNewFile) {
        path = QStringLiteral("/api/v2/file/complete");
        body.insert(QStringLiteral("upload_token"), task.m_strUploadToken);
        task.m_nHttpKind = 2;
    } else {
        path = QStringLiteral("/api/v2/file/edit_complete");
        body.insert(QStringLiteral("file_id"), task.m_strFileId);
        body.insert(QStringLiteral("upload_token"), task.m_strUploadToken);
        body.insert(QStringLiteral("group_number"), QString::number(task.m_nGroupNum));
        body.insert(QStringLiteral("version"), task.m_nVersion);
        task.m_nHttpKind = 3;
    }
    QNetworkReply* reply = postJson(path, QJsonDocument(body).toJson(QJsonDocument::Compact));
    m_mapReplyTask.insert(reply, task);
    return reply;
}

// Asks for all sent parts to be removed in one request and does not wait: the next task may start
// before the answer comes. With nothing sent there is no request.
void MyHttpUpload_Files::DeleteUploadedSlices(UpLoadFile_Info task)
{
    if (task.m_nUploadedParts <= 0)
        return;
    QJsonArray list;
    // The keys in this request count from 0, unlike the part numbers: 3 uploaded parts give "0",
    // "1" and "2".
    for (int i = 0; i < task.m_nUploadedParts; ++i) {
        QJsonObject item;
        item.insert(QStringLiteral("upload_token"), task.m_strUploadToken);
        item.insert(QStringLiteral("cloud_file_key_num"), QString::number(i));
        list.append(item);
    }
    QJsonObject body;
    body.insert(QStringLiteral("paramslist"), list);
    QNetworkReply* reply = postJson(QStringLiteral("/api/v2/file/swift/batch/delete"),
                                    QJsonDocument(body).toJson(QJsonDocument::Compact));
    task.m_nHttpKind = 4;
    m_mapReplyTask.insert(reply, task);
}

// Repeats the requests that were refused for an expired token. Each is built anew from its task,
// so it picks up the session's present token.
void MyHttpUpload_Files::ResendPendingHttp()
{
    if (m_vecPendingHttp.isEmpty())
        return;
    qCDebug(lcTransfer) << " upLoad file dispose  OutOfData";
    if (m_vecPendingHttp.size() > 1)
        qCDebug(lcTransfer) << "11.11 未成功的不应该 超过两个 ";
    const QVector<UpLoadFile_Info> pending = m_vecPendingHttp;
    // Emptied before sending, so that a request refused again is queued afresh and none is sent
    // twice by a later call.
    m_vecPendingHttp.clear();
    for (const UpLoadFile_Info& task : pending) {
        if (task.m_nHttpKind == 2 || task.m_nHttpKind == 3)
            CompleteUpload(task);
        else if (task.m_nHttpKind == 4)
            DeleteUploadedSlices(task);
    }
}

// ---- replies ---------------------------------------------------------------

void MyHttpUpload_Files::replyFinished2(QNetworkReply* reply)
{
    // Handles answers to completion and delete requests. A reply without an entry belongs to no
    // known task and is merely released.
    const auto found = m_mapReplyTask.find(reply);
    if (found == m_mapReplyTask.end()) {
        qCDebug(lcTransfer) << "严重出错  8.24  ";
        reply->deleteLater();
        return;
    }
    // Copied before the entry is removed, since removal makes the iterator invalid.
    const UpLoadFile_Info task = found.value();
    m_mapReplyTask.remove(reply);
    QByteArray raw = reply->readAll();
    // Anything from the first zero byte on is cut off, so that trailing bytes do not spoil the
    // JSON.
    const int nul = raw.indexOf('\0');
    if (nul >= 0)
        raw.truncate(nul);
    const ZelTls::Failure refused = ZelTls::check(reply, m_context.session);
    reply->deleteLater();

    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(raw, &parseError);
    UpLoadFile_Info& cur = m_Cur_UpLoadFileInfo;
    if (parseError.error != QJsonParseError::NoError && refused == ZelTls::Failure::None)
        qCDebug(lcTransfer) << "解析json文件错误！";
    const QJsonObject object = doc.object();
    // Stays 0 when the body is missing, is not JSON or has no code, so a network failure takes the
    // same retry path as an error from the service.
    const int statusCode = object.value(QStringLiteral("status_code")).toInt(0);

    // Deleting is a side job: its answer leaves the running task alone, which may be a different
    // one by now, and an error other than an expired token is just logged.
    if (task.m_nHttpKind == 4) {
        if (statusCode == 200) {
            qCDebug(lcTransfer) << "delete batch  begin" << "delete batch  end";
        } else if (isTokenExpired(statusCode)) {
            m_vecPendingHttp.append(task);
            emit sig_token_OutOfData();
        } else {
            qCDebug(lcTransfer) << "删除 上传文件分片 出错  code :" << statusCode;
        }
        return;
    }
    if (task.m_nHttpKind != 2 && task.m_nHttpKind != 3)
        return;

    if (isTokenExpired(statusCode)) {
        // The task stays in progress until the refreshed request is answered.
        m_vecPendingHttp.append(task);
        // m_bBusy stays set, so no other file starts until ResendPendingHttp has repeated the
        // request and its answer has arrived.
        emit sig_token_OutOfData();
        return;
    }
    if (statusCode != 200) {
        qCDebug(lcTransfer) << "11.11 上传文件 出现了其它错误 需要处理 错误码 status_code: " << statusCode;
        // Counted on the running task and copied into the repeated one, so the count carries over
        // from request to request. As with parts, a count of 3 allows four repeats, sent here
        // without a delay.
        const int r = cur.m_nCompleteRetries--;
        if (r >= 0) {
            UpLoadFile_Info again = task;
            again.m_nCompleteRetries = cur.m_nCompleteRetries;
            CompleteUpload(again);
            return;
        }
        if (m_nCurPart != cur.m_nPartCount)
            qCDebug(lcTransfer) << "11.15  分片数目出错";
        // The current part is included in the count, because completion is asked for only after
        // the last part has arrived.
        abandonTask(m_nCurPart);
        return;
    }

    const QJsonObject entity = object.value(QStringLiteral("entity")).toObject();
    if (task.m_nHttpKind == 2) {
        const QString fileName = entity.value(QStringLiteral("file_name")).toString();
        const QString fileExt = entity.value(QStringLiteral("file_ext")).toString();
        UpNewFile_BackInfo info = completedInfoOf<UpNewFile_BackInfo>(task, entity);
        info.m_strNumber = entity.value(QStringLiteral("number")).toString();
        // Name and extension come separately: "report" and "pdf" become "report.pdf", and without
        // an extension no dot is added.
        info.m_strSName = fileExt.isEmpty() ? fileName : fileName + QLatin1Char('.') + fileExt;
        // The result goes out before EndUpLoadTask, which may start the next file within the same
        // call.
        emit sig_UpNew_File_Complete(info);
        emit Sig_UpLoadFile_Finish(task.m_nHttpNum);
        EndUpLoadTask();
        return;
    }
    const QString number = entity.value(QStringLiteral("number")).toString();
    // An edited file keeps its number, so the answer must name the id that was sent. A new file
    // has no such check, as its number is first learned from the answer.
    if (number != task.m_strFileId) {
        // The service completed some other file: the engine must not record
        // this one as uploaded, but it has to move on.
        qCDebug(lcTransfer) << "8.25，到这一步是不可能的，哪里有出错";
        ReportUpLoadFail();
        EndUpLoadTask();
        return;
    }
    emit sig_UpEdit_File_Complete(completedInfoOf<UpEditFile_BackInfo>(task, entity));
    emit Sig_UpLoadFile_Finish(task.m_nHttpNum);
    EndUpLoadTask();
}

// Reports the running task as failed, so it must be called before EndUpLoadTask. Both signals are
// sent, as for a success, but here the finish signal comes first.
void MyHttpUpload_Files::ReportUpLoadFail()
{
    const UpLoadFile_Info& cur = m_Cur_UpLoadFileInfo;
    emit Sig_UpLoadFile_Finish(cur.m_nHttpNum);
    // The failure record names the file, so that the engine can log it.
    if (cur.m_bNewFile)
        emit sig_UpNew_File_Complete(backInfoOf<UpNewFile_BackInfo>(cur, true));
    else
        emit sig_UpEdit_File_Complete(backInfoOf<UpEditFile_BackInfo>(cur, true));
}

// ---- rows ------------------------------------------------------------------

void MyHttpUpload_Files::CheckSnChange()
{
    // Writes to the log only: it compares the file's present c_sn with the one the task was made
    // with, to show whether the change on disk has been recorded already. Nothing depends on the
    // result.
    const UpLoadFile_Info& cur = m_Cur_UpLoadFileInfo;
    int cSn = -1;
    if (!Select_TSyncFiles_c_sn(cur.m_strFileId, cur.m_strUserNum, cur.m_nGroupNum, cSn)) {
        qCDebug(lcTransfer) << "11.15 未查到 上传File c_sn 信息  ，错误";
    } else if (cSn > cur.m_nClientSn) {
        qCDebug(lcTransfer) << " c_sn 有变化: , fileID: " << cur.m_strFileId;
    } else if (cSn == cur.m_nClientSn) {
        qCDebug(lcTransfer) << "11.5 出现这种情况 基本不存在, fileID: " << cur.m_strFileId << " now c_sn: " << cSn
                 << "  record c_sn: " << cur.m_nClientSn;
    } else {
        qCDebug(lcTransfer) << "11.5 出现这种情况 不可能, fileID: " << cur.m_strFileId;
    }
}

bool MyHttpUpload_Files::Select_TSyncFiles_c_sn(const QString& fileId, const QString& userNum, int groupNum,
                                                int& cSn)
{
    static const QString sql = QStringLiteral(
        "select c_sn from TSyncFiles where user_number = ? and file_id = ? and group_number = ?");
    int rows = 0;
    // The engine's store, whichever database it is.
    const SqlRunner& runner = m_context.runner();
    // False when the store is closed, the query fails or no row matches; cSn should be used only
    // after true.
    if (!runner.isOpen() || !runner.QuerySqlInt(sql, cSn, rows, {userNum, fileId, groupNum}))
        return false;
    if (rows > 1)
        qCDebug(lcTransfer) << "错误 11.15   同 usernumber,groupnum下  c_sn 超过两条   6933467";
    return rows > 0;
}

bool MyHttpUpload_Files::Delete_TSync_file_tempForClient_CtoS(const QString& fileId, const QString& userNum,
                                                              int groupNum)
{
    static const QString sql = QStringLiteral(
        "delete from TSync_file_tempForClient_CtoS where file_id = ? and user_number = ? and group_number = ?");
    const SqlRunner& runner = m_context.runner();
    if (!runner.isOpen())
        return false;
    qCDebug(lcTransfer) << "11.22 fileId: " << fileId << " userNumber: " << userNum << " group_num: " << groupNum;
    // Removes the staging row of this file for this user and group. The uploads above ignore the
    // result, so a failure here does not keep a task from being reported and ended.
    return runner.ExecSql(sql, {fileId, userNum, groupNum});
}
