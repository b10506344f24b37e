/*
 * Drives an update check as a chain of asynchronous steps: a start command posts the
 * client-information request, its answer is decoded and compared with the local files, differing
 * files are downloaded, and the last good report has them all put in place by ProgramFileSwap. The
 * maps carry the entries from step to step: service, local, download, pending, staged. m_bBusy
 * admits one check at a time, m_bFailed silences reports after a failure, and m_nRefused remembers
 * a refused connection for the result code. Results leave through sig_ToMainWindow.
 */
#include "ZelUpdate.h"
#include "core/ReplySizeLimit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include "ProgramFileSwap.h"
#include "UpdateResult.h"
#include "UpdaterLog.h"
#include "core/FileDown_Info.h"
#include "core/ZelSettings.h"
#include "core/ZelTls.h"
#include "core/ZelFileUtil.h"
#include "transfer/MyThreadDownOldVersionFile.h"

namespace {

// Lies in the scratch folder, whose whole content is deleted before the next downloads and after a
// successful update.
const char* const kWarningFileName = "11A Warning  请不要在此文件夹中存储文件.txt";

} // namespace

ZelUpdate::ZelUpdate(const UpdaterOptions& options, QObject* parent)
    : QObject(parent)
    , m_options(options)
{
}

ZelUpdate::~ZelUpdate() = default;

QByteArray ZelUpdate::requestBody()
{
    return QByteArrayLiteral("{  \"client_terminal_type\":\"windows_sync\",  \"client_version\": \"windows_sync1.0.0\"}");
}

void ZelUpdate::slot_fromMainWindow(int command)
{
    // Built at the first command rather than in the constructor, so that the objects belong to the
    // thread this slot runs in; later commands reuse them and connect nothing twice.
    if (!m_manager) {
        m_manager = new QNetworkAccessManager(this);
        connect(m_manager, &QNetworkAccessManager::finished, this, &ZelUpdate::finishedSlot);
        ZelTls::watch(m_manager);
        ZelSettings settings;
        settings.set(ZelKeys::TlsCaFile, m_options.m_strTlsCaFile);
        settings.set(ZelKeys::ApiBaseUrl, m_options.m_strApiBaseUrl);
        m_downloader = new MyThreadDownOldVersionFile(settings, this);
        connect(m_downloader, &MyThreadDownOldVersionFile::sig_ConnectionRefused, this,
                [this](int failure) { m_nRefused = failure; });
        m_downloader->setStateCodes(DFS_Failed, DFS_Done, DFS_MoveFailed);
        // stagedPath counts on this: a checked file stays in its task's folder until all are
        // there.
        m_downloader->setKeepVerifiedInTemp(true);
        connect(m_downloader, &MyThreadDownOldVersionFile::sig_DownFileState, this, &ZelUpdate::slot_Down_Complete);
    }
    if (command != UC_Start || m_bBusy)
        return;
    m_bBusy = true;
    m_bFailed = false;
    m_nRefused = 0;
    const QString client = m_options.m_strProgramFolder + QLatin1Char('/') + UpdaterOptions::clientProgramName();
    if (!QFileInfo::exists(client)) {
        qCDebug(lcUpdater) << "client program missing:" << client;
        emit sig_ToMainWindow(UR_ClientMissing);
        return;
    }
    const QString path = m_options.m_bTest ? QStringLiteral("/api/v2/test/client/info")
                                           : QStringLiteral("/api/v2/client/info");
    QNetworkRequest request = ZelTls::request(QUrl(m_options.m_strApiBaseUrl + path), m_options.m_strTlsCaFile);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    // A service that does not answer ends the check as a failure.
    request.setTransferTimeout(m_options.m_nRequestTimeoutMs);
    ReplySizeLimit::apply(m_manager->post(request, requestBody()), ZelSettings());
}

void ZelUpdate::finishedSlot(QNetworkReply* reply)
{
    reply->deleteLater();
    // Recorded before the result is chosen, so that a refused connection is reported as such and
    // not as UR_CheckFailed.
    m_nRefused = int(ZelTls::failureOf(reply));
    if (reply->error() != QNetworkReply::NoError || m_nRefused != 0) {
        qCDebug(lcUpdater) << "client information request failed:" << reply->error() << reply->errorString();
        finishCheck(failureResult(UR_CheckFailed));
        return;
    }
    QByteArray bytes = reply->readAll();
    const int nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        qCDebug(lcUpdater) << "reply is not JSON";
        finishCheck(UR_CheckFailed);
        return;
    }
    const QJsonObject root = doc.object();
    const QJsonValue message = root.value(QStringLiteral("message"));
    if (message.isString())
        qCDebug(lcUpdater) << "message:" << message.toString();
    // Only an explicit success counts; a reply without a status is no answer.
    const QJsonValue status = root.value(QStringLiteral("status_code"));
    if (!status.isDouble() || status.toInt() != 200) {
        qCDebug(lcUpdater) << "status_code not 200:" << status;
        finishCheck(UR_CheckFailed);
        return;
    }
    // A missing entity or package ends as an empty string, which decode refuses, so the check
    // fails.
    compareFiles(root.value(QStringLiteral("entity")).toObject().value(QStringLiteral("client_package")).toString());
}

void ZelUpdate::compareFiles(const QString& packageText)
{
    m_mapService.clear();
    QJsonObject package;
    if (!UpdatePackage::decode(packageText, &package)) {
        qCDebug(lcUpdater) << "package does not decode to JSON";
        finishCheck(UR_CheckFailed);
        return;
    }
    if (!UpdatePackage::serviceList(package, m_options.m_strProgramFolder, &m_mapService)) {
        qCDebug(lcUpdater) << "package has no client_package array";
        finishCheck(UR_CheckFailed);
        return;
    }
    m_mapLocal = UpdatePackage::localList(m_options.m_strProgramFolder, m_options.m_listKnownFiles);
    m_mapDownload = UpdatePackage::downloadList(m_mapService, m_mapLocal);
    // Done before the downloads and even when no file differs: ProgramFileSwap refuses a target
    // whose folder is missing. A folder that cannot be made is only logged here.
    for (const UpdateFileEntry& e : qAsConst(m_mapService)) {
        if (e.m_nKind != UpdateFileEntry::Folder || QFileInfo(e.m_strPath).isDir())
            continue;
        Make_Dir_Path(e.m_strPath);
        if (!QFileInfo(e.m_strPath).isDir())
            qCDebug(lcUpdater) << "folder could not be created:" << e.m_strPath;
    }
    if (m_mapDownload.isEmpty()) {
        finishCheck(UR_UpToDate);
        return;
    }
    startDownloads();
}

void ZelUpdate::startDownloads()
{
    const QString scratch = m_options.m_strScratchFolder;
    removeScratchFolder();
    Make_Dir_Path(scratch);
    QFile warning(scratch + QLatin1Char('/') + QString::fromUtf8(kWarningFileName));
    if (!warning.exists() && warning.open(QIODevice::ReadWrite))
        warning.close();
    m_mapPending.clear();
    m_mapStaged.clear();
    for (const UpdateFileEntry& e : qAsConst(m_mapDownload)) {
        if (e.m_nSize == 0)
            qCDebug(lcUpdater) << "empty file listed:" << e.m_strPath;
        QString folder, name;
        UpdatePackage::splitFilePath(e.m_strPath, &folder, &name);
        FileDown_Info task;
        task.m_strURL = e.m_strDownload;
        task.m_strDirPath = folder;
        task.m_strFileName = name;
        task.m_bMoveIntoPlace = true;
        // The count is not reset between checks, so a late report from an earlier check matches no
        // pending task.
        task.m_nTaskNum = ++m_nTaskCount;
        // Each file waits in a folder of its own: two listed files may share a name.
        task.m_strTempDir = scratch + QLatin1Char('/') + QString::number(task.m_nTaskNum);
        task.m_nType = 2;
        task.m_strMd5 = e.m_strMd5;
        task.m_nFileSize = e.m_nSize;
        m_mapPending.insert(task.m_nTaskNum, e);
        m_downloader->slot_Add_DownFile_Task(task);
    }
}

void ZelUpdate::slot_Down_Complete(int state, int taskNum)
{
    // Captures the arguments by value, as they are gone when the timer fires; with this object as
    // context, nothing fires after it is destroyed.
    QTimer::singleShot(m_options.m_nSettleMs, Qt::PreciseTimer, this,
                       [this, state, taskNum] { downloadReported(state, taskNum); });
}

// Has to mirror the folder and name set in startDownloads: task 7 for "/opt/zel/lib/a.so" waits at
// "7/a.so" in the scratch folder.
QString ZelUpdate::stagedPath(int taskNum, const UpdateFileEntry& entry) const
{
    QString folder, name;
    UpdatePackage::splitFilePath(entry.m_strPath, &folder, &name);
    return m_options.m_strScratchFolder + QLatin1Char('/') + QString::number(taskNum) + QLatin1Char('/') + name;
}

void ZelUpdate::downloadReported(int state, int taskNum)
{
    // Drops reports after a failure and second reports of one task, whose entry has already been
    // taken out of the map.
    if (m_bFailed || !m_mapPending.contains(taskNum))
        return;
    if (state != DFS_Done) {
        // Nothing is replaced once one file is missing or wrong.
        reportFailure(state == DFS_MoveFailed ? UR_MoveFailed : failureResult(UR_DownloadFailed));
        return;
    }
    // With three tasks, the first two good reports stop at the check below; the third empties the
    // pending map and starts the swap.
    m_mapStaged.insert(taskNum, m_mapPending.take(taskNum));
    if (!m_mapPending.isEmpty())
        return;

    QList<ProgramFileSwap::Item> items;
    for (auto it = m_mapStaged.constBegin(); it != m_mapStaged.constEnd(); ++it) {
        ProgramFileSwap::Item item;
        item.m_strStaged = stagedPath(it.key(), it.value());
        item.m_strTarget = it.value().m_strPath;
        item.m_strMd5 = it.value().m_strMd5;
        item.m_nSize = it.value().m_nSize;
        items.append(item);
    }
    ProgramFileSwap swap(m_options.m_replaceFile);
    if (!swap.run(items)) {
        qCDebug(lcUpdater) << "update not put in place:" << swap.errorString();
        reportFailure(UR_MoveFailed);
        return;
    }
    // Only now, as the swap copies from this folder. After a failed swap it stays until the next
    // downloads begin.
    removeScratchFolder();
    finishCheck(UR_Replaced);
}

void ZelUpdate::finishCheck(int result)
{
    // Cleared before the signal, so a directly connected receiver can start a new check at once.
    m_bBusy = false;
    emit sig_ToMainWindow(result);
}

// The flag is set before the cancelling, so that reports arriving during or after it are dropped
// and the window hears of one failure per check.
void ZelUpdate::reportFailure(int result)
{
    // The check stays busy: the window ends the program after the notice.
    m_bFailed = true;
    m_downloader->cancelQueued();
    emit sig_ToMainWindow(result);
}

// A refusal outranks the general result: UR_DownloadFailed (3) becomes UR_CertificateRefused (8)
// after a refused certificate and stays 3 when nothing was refused.
int ZelUpdate::failureResult(int result) const
{
    switch (ZelTls::Failure(m_nRefused)) {
    case ZelTls::Failure::Certificate: return UR_CertificateRefused;
    case ZelTls::Failure::InsecureRedirect: return UR_RedirectRefused;
    case ZelTls::Failure::PlainAddress: return UR_PlainAddressRefused;
    case ZelTls::Failure::None: break;
    }
    return result;
}

void ZelUpdate::removeScratchFolder()
{
    // The test also keeps an empty path away from QDir, which would take it for the current
    // folder.
    if (QFileInfo::exists(m_options.m_strScratchFolder))
        QDir(m_options.m_strScratchFolder).removeRecursively();
}
