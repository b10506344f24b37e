// The download queue, its network wait and the retry pass (see
// DownloadScheduler.h).

#include "sync/personal/DownloadScheduler.h"
#include "sync/personal/MySyncThread.h"
#include "sync/personal/PersonalCycle.h"
#include "sync/personal/PersonalSyncStore.h"
#include "sync/personal/QueuedDownloadRecords.h"
#include "core/UserLogText.h"

#include "net/ServiceProbe.h"
#include "transfer/MyThreadDownFile_Sync.h"
#include "transfer/MyThreadDownloadFile.h"

#include <QAtomicInt>
#include <QDateTime>
#include <QDebug>
#include <QTimer>

namespace {
// Only logged: started downloads and network probes of the process.
QAtomicInt g_startedDownloads;
// Starts at 1, so the first probe counts as 2 and the 49th is the first whose duration is logged
// (50 % 50 == 0).
QAtomicInt g_probeCount(1);

// Records of finished queued downloads written in one transaction at most.
constexpr int kMaxHeldRecords = 128;

QString FailLine(const DownloadFileInfo& task, DownLoadType result)
{
    // The texts go in by one arg() call: Qt then replaces the markers in a single pass, so a file
    // name that itself contains "%1" is left as it is.
    return QStringLiteral("文件id: %1 , 文件名: %2 , 文件路径: %3 , 下载失败, 失败原因: %4")
        .arg(task.m_strFileId, task.m_strFileName, task.m_strDirPath, DownloadScheduler::DownloadFailReason(result));
}

// The "code" a list handler wrote for a file without a valid address.
int ErrorCodeOfUrl(const QString& url)
{
    // The second space-separated field is the code: "error 410" gives 410. A text without a second
    // field, or with one that is no number, gives 0 and so counts as a failure to retry.
    return url.section(QLatin1Char(' '), 1, 1).toInt();
}
} // namespace

// Builds the batch of held records but no workers: those come with StartWorkers, which is why the
// other methods test the worker pointers for null.
DownloadScheduler::DownloadScheduler(PersonalSyncStore& store, const EngineContext& context, const SyncSpace& space,
                                     PersonalSyncShared& shared, MySyncThread& engine)
    : m_store(store), m_context(context), m_space(space), m_shared(shared), m_engine(engine),
      m_pRecords(std::make_unique<QueuedDownloadRecords>(store, context.settings.value(ZelKeys::DownloadRecordBatchMs),
                                                          kMaxHeldRecords))
{
}

DownloadScheduler::~DownloadScheduler()
{
    // Nothing the workers say while they end reaches the engine.
    if (m_pDownloadFile)
        QObject::disconnect(m_pDownloadFile.get(), nullptr, &m_engine, nullptr);
    if (m_pDownFileSync)
        QObject::disconnect(m_pDownFileSync.get(), nullptr, &m_engine, nullptr);
}

// ---- the workers ---------------------------------------------------------------------

void DownloadScheduler::StartWorkers()
{
    // Queue and retry downloads both go to m_pDownloadFile (see Add_DownFile_Task). This worker is
    // connected to a slot of its own, and its busy state counts in IsRunning.
    m_pDownFileSync = std::make_unique<MyThreadDownFile_Sync>(m_context);
    QObject::connect(m_pDownFileSync.get(), &MyThreadDownFile_Sync::EndLoadState, &m_engine,
                     &MySyncThread::DownFile_Result);
    m_pDownloadFile = std::make_unique<MyThreadDownloadFile>(m_context);
    QObject::connect(m_pDownloadFile.get(), &MyThreadDownloadFile::EndLoadState, &m_engine,
                     &MySyncThread::DownLoadFiles);
    QObject::connect(m_pDownloadFile.get(), &MyThreadDownloadFile::sig_DownFile_SaveSql, &m_engine,
                     &MySyncThread::slot_DownFile_SaveSql);
    // A local file a download found in its way and could not keep aside.
    MySyncThread* engine = &m_engine;
    // Captures the engine pointer by value, not the scheduler or the local reference. The engine
    // is also the context object of the connections below, so Qt drops them when it is destroyed.
    const auto tellKept = [engine](const QString& path, const QString& reason) {
        emit engine->sig_Log_From_mySync(
            QStringLiteral("Error 本地文件无法移到冲突文件夹, 云端版本这次未下载, 稍后重试; 本地文件保留于: %1 (%2)")
                .arg(path, reason));
    };
    QObject::connect(m_pDownFileSync.get(), &SlicedDownloadCore::LocalCopyKept, &m_engine, tellKept);
    QObject::connect(m_pDownloadFile.get(), &SlicedDownloadCore::LocalCopyKept, &m_engine, tellKept);
}

void DownloadScheduler::EndSession()
{
    // Dropped before the workers end: an end they still report for a queue task then finds neither
    // task nor open batch, and is logged without asking for the next file.
    DropDownloadQueue();
    if (m_pDownFileSync)
        m_pDownFileSync->endSession();
    if (m_pDownloadFile)
        m_pDownloadFile->endSession();
}

bool DownloadScheduler::IsRunning() const
{
    // The number of the current batch stays at the front of m_vec_DownListQueue until
    // FinishDownBatch, so a request on its way or a wait for the network also counts as running.
    return !m_set_DownTasksRunning.isEmpty() || !m_vec_DownListQueue.isEmpty()
           || (m_pDownFileSync && m_pDownFileSync->isBusy()) || (m_pDownloadFile && m_pDownloadFile->isBusy());
}

void DownloadScheduler::Pause()
{
    // Stops nothing under way. The flag is read by DownloadQueueNext, so the current batch still
    // finishes and the next one is held back.
    m_bDownPause = true;
}

void DownloadScheduler::Resume()
{
    m_bDownPause = false;
    // The mark is set when DownloadQueueNext was turned away by the pause. Without it a batch is
    // still under way and goes on by itself; calling here then would ask for the front of the
    // queue a second time.
    if (m_nDownStalled == 1) {
        qCDebug(lcPersonalSync) << "2.10 继续下载";
        m_nDownStalled = 0;
        DownloadQueueNext();
    }
}

void DownloadScheduler::ClearDownFiles(const QString& userNum, int groupNum)
{
    // Deletes the stored rows of this user and group. The queue in memory is left alone; that is
    // DropDownloadQueue's part.
    if (!m_store.queue().Delete_TDownFiles_All(userNum, groupNum))
        qCWarning(lcPersonalSync) << "download queue could not be cleared; it is cleared again next time";
}

QString DownloadScheduler::DownloadFailReason(DownLoadType result)
{
    return DownLoadTypeReason(result);
}

void DownloadScheduler::SetNetworkProbe(NetworkProbe probe)
{
    m_fnNetworkProbe = std::move(probe);
}

// ---- building the queue and sending its requests ------------------------------

void DownloadScheduler::HttpGetFilesDownList(const PendingDownMap& files)
{
    qCDebug(lcPersonalSync) << "myWindow  66";
    // A new queue replaces the old one entirely. m_map_DownTasks is kept, so a download still
    // running from before finds its record when it ends and can be shown in the list.
    m_map_DownListHttp.clear();
    m_vec_DownListQueue.clear();
    m_map_DownFiles.clear();
    // Tasks of an earlier queue still running end without touching this one.
    m_set_DownTasksRunning.clear();
    m_bDownBatchOpen = false;
    m_nDownListFailures = 0;
    // Delayed calls carry the generation they were started in and give up when it no longer
    // matches; this step is what cuts off the waits of the replaced queue.
    ++m_nDownQueueGeneration;

    const Sync_HttpInfo model = m_engine.Parts().Channel().NewHttpInfo(HT_PersonalDownList, QStringLiteral("/api/v2/download_new"));
    qCDebug(lcPersonalSync) << "HttpGetFilesDownList  编码: " << model.m_nHttpNum << " 类型: " << model.m_nHttpType;
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        for (const CloudFileInfo& file : it.value()) {
            Sync_HttpInfo info = model;
            info.m_nHttpNum = m_shared.counter->NextNumber();
            // The first number becomes the lasting key of the batch, while m_nHttpNum changes with
            // each send. Two files numbered 41 and 42 give the queue [41, 42]; if the counter then
            // gives 43, the first request goes out as 43 with key 41.
            info.m_nDownKey = info.m_nHttpNum;
            info.m_strBody = DownFilesBody({ file.m_strNumber });
            m_map_DownListHttp.insert(info.m_nHttpNum, info);
            m_vec_DownListQueue.append(info.m_nHttpNum);
            // One file makes one batch, so a refused request holds up or fails a single file. The
            // later steps still work on a vector of files.
            m_map_DownFiles.insert(info.m_nHttpNum, { file });
        }
    }
    // With no files this leads straight to the report that the downloads are done, unless a pause
    // holds it back until Resume.
    DownloadQueueNext();
}

void DownloadScheduler::DropDownloadQueue()
{
    WriteHeldRecords(); // their files are in place
    m_map_DownListHttp.clear();
    m_vec_DownListQueue.clear();
    m_map_DownFiles.clear();
    m_set_DownTasksRunning.clear();
    // Unlike in HttpGetFilesDownList the task records go too: a late end is no longer shown or put
    // on the failure list.
    m_map_DownTasks.clear();
    m_bDownBatchOpen = false;
    m_nDownStalled = 0;
    m_nDownListFailures = 0;
    // Waits and delayed requests of the old queue come to nothing.
    ++m_nDownQueueGeneration;
    // Counts the dropped queue as already reported, so ScheduleDownloadsDone returns at once for
    // it and no completion is announced until a new queue raises the generation.
    m_nDownDoneReported = m_nDownQueueGeneration;
}

void DownloadScheduler::DownloadQueueNext()
{
    // Checked before anything is sent or reported: even the end of an empty queue waits for
    // Resume.
    if (m_bDownPause) {
        m_nDownStalled = 1;
        qCDebug(lcPersonalSync) << "2.10 暂停下载";
        return;
    }
    qCDebug(lcPersonalSync) << "myWindow  66";
    if (m_vec_DownListQueue.isEmpty()) {
        qCDebug(lcPersonalSync) << "10.26  没有需要下载的文件了 ";
        ScheduleDownloadsDone();
        return;
    }
    // Every send under a new number (a number is never answered twice).
    Sync_HttpInfo copy = m_map_DownListHttp.value(m_vec_DownListQueue.first());
    // The front is read, not taken: it has to stay in place so that a refused request or a lost
    // network can ask for the same batch again. FinishDownBatch removes it.
    m_n_DownFiles_Key_Now = copy.m_nDownKey;
    qCDebug(lcPersonalSync) << "12.27 本次 m_n_DownFiles_Key_Now:" << m_n_DownFiles_Key_Now;
    copy.m_nHttpNum = m_shared.counter->NextNumber();
    // The counters are reset on the copy; the entry in m_map_DownListHttp stays as it was queued,
    // so a repeated send starts with a fresh count.
    copy.m_nEmptyReplyCount = 0;
    copy.m_nSendCount = 0;
    copy.m_bResend = false;
    m_engine.Parts().Channel().SendHttp(
        copy,
        [this](const Sync_HttpInfo& sent, const QString& reply, QString& errorText) {
            // The reply is matched by key, because m_map_DownFiles is indexed by the number given
            // at queueing and not by the one this send went out with.
            const int result = Handle_FilesDownList(reply, errorText, sent.m_nDownKey);
            AfterDownListReply(sent, result);
            return result;
        },
        // Unanswered in time or given up: the batch ends and the next one
        // is asked for.
        [this](const Sync_HttpInfo&) { FinishDownBatch(); });
}

void DownloadScheduler::ScheduleDownloadsDone()
{
    // Once per queue, however its last batch ended.
    if (m_nDownDoneReported == m_nDownQueueGeneration)
        return;
    m_nDownDoneReported = m_nDownQueueGeneration;
    // Everything the queue brought is recorded before it is reported done.
    WriteHeldRecords();
    // The engine is the context object, so the report is not delivered once the engine is gone.
    QTimer::singleShot(Setting(ZelKeys::SyncDownloadsDoneDelayMs), &m_engine,
                       [this] { emit m_engine.sig_To_MyWindow_New(SyncRep_DownloadsDone, 0); });
}

// ---- the reply of a download-list request ---------------------------------------

void DownloadScheduler::AfterDownListReply(const Sync_HttpInfo& info, int result)
{
    if (result == Reply_Success) {
        m_nDownListFailures = 0;
        // Missing when the queue was replaced or dropped while the request was out. Such a reply
        // starts no download.
        if (m_map_DownFiles.contains(info.m_nDownKey))
            StartFileDownload(m_map_DownFiles.value(info.m_nDownKey));
        else
            qCDebug(lcPersonalSync) << "10.22 下载文件 出现错误   909287 ";
        return;
    }
    if (result == Reply_TokenExpired)
        return; // sent again after the refresh
    // Not the token: ask again a few times, then leave the batch's files to
    // the retry pass and go on with the next request.
    m_engine.Parts().Channel().Forget(info.m_nHttpNum);
    // Checked before the counter is raised, so a late refusal cannot use up the attempts of the
    // batch now in front.
    if (info.m_nDownKey != m_n_DownFiles_Key_Now || m_vec_DownListQueue.isEmpty())
        return; // a reply of a replaced queue
    ++m_nDownListFailures;
    // With a limit of 3, the first and second refusals ask again and the third leaves the batch,
    // so three requests go out in total. A success or the end of the batch sets the count back to
    // 0.
    if (m_nDownListFailures < Setting(ZelKeys::SyncDownListMaxFailures)) {
        qCDebug(lcPersonalSync) << "download list refused, asking again, attempt" << m_nDownListFailures + 1;
        const int generation = m_nDownQueueGeneration;
        const int key = info.m_nDownKey;
        // Key and generation are both compared after the delay: the queue may have been replaced,
        // or this batch ended and the next one begun, in which case a second send would repeat a
        // request already out.
        QTimer::singleShot(Setting(ZelKeys::SyncResendDelayMs), &m_engine, [this, generation, key] {
            if (generation == m_nDownQueueGeneration && key == m_n_DownFiles_Key_Now && !m_vec_DownListQueue.isEmpty())
                DownloadQueueNext();
        });
        return;
    }
    qCDebug(lcPersonalSync) << "download list refused" << m_nDownListFailures << "times: batch left to the retry pass";
    m_nDownListFailures = 0;
    // Passed as not gone: the files keep their rows in the queue table and go on the failure list.
    // This must come before FinishDownBatch, which removes the batch from m_map_DownFiles.
    for (const CloudFileInfo& file : m_map_DownFiles.value(info.m_nDownKey))
        NoteQueuedFileFailed(file.m_strNumber, file.m_strUserNum, file.m_nGroupNum, false);
    FinishDownBatch();
}

// ---- the downloads of a batch ------------------------------------------------------

DownloadFileInfo DownloadScheduler::QueueTaskOf(const CloudFileInfo& file) const
{
    DownloadFileInfo task;
    task.m_strURL = file.m_strURL;
    const QString cloud = m_context.session ? m_context.session->cloudFolder() : QString();
    task.m_strDirPath = QStringLiteral("%1/%2").arg(cloud, file.m_strParentPathNumber);
    // The parent path may begin with a slash of its own: "D:/Cloud" and "/Docs" give
    // "D:/Cloud//Docs", which becomes "D:/Cloud/Docs".
    task.m_strDirPath.replace(QStringLiteral("//"), QStringLiteral("/"));
    task.m_strFileName = file.m_strName;
    if (!file.m_strFileExt.isEmpty())
        task.m_strFileName += QLatin1Char('.') + file.m_strFileExt;
    task.m_strTempDir = m_context.session ? m_context.session->folders().m_strTemp : QString();
    const int type = m_context.session
                         ? m_context.session->syncTypeOf(file.m_strUserNum + QString::number(file.m_nGroupNum))
                         : 0;
    // Kind 1 goes to first syncs and full updates, resumed or not; the rest get 0. Of those just
    // SyncType_ChoiceChangedResumed is expected, and another type is logged but its task is still
    // built.
    if (type == SyncType_FirstSync || type == SyncType_FullUpdate || type == SyncType_FirstSyncResumed
        || type == SyncType_FullUpdateResumed) {
        task.m_nDownKind = 1;
    } else {
        task.m_nDownKind = 0;
        if (type != SyncType_ChoiceChangedResumed)
            qCDebug(lcPersonalSync) << "3.15 user_sync_Type 出错:" << type;
    }
    task.m_strDownSName = file.m_strDownSName;
    task.m_nVersion = file.m_nVersion;
    task.m_strFileId = file.m_strNumber;
    task.m_strParentNumber = file.m_strParentNumber;
    task.m_nFileSize = file.m_nBytes;
    task.m_strParentPathNumber = file.m_strParentPathNumber;
    task.m_strMd5 = file.m_strHash;
    task.m_strUserNum = file.m_strUserNum;
    task.m_nGroupNum = file.m_nGroupNum;
    task.m_nDownKey = file.m_nDownKey;
    task.m_nDownTaskNum = file.m_nDownTaskNum;
    task.m_bCompareExisting = file.m_bCompareExisting;
    return task;
}

// The caller passes a copy of the batch, not the map's own entry. That matters because a task
// ending inside the loop can lead to FinishDownBatch, which removes the entry while the files are
// still being read.
void DownloadScheduler::StartFileDownload(const QVector<CloudFileInfo>& files)
{
    qCDebug(lcPersonalSync) << "myWindow  68";
    qCDebug(lcPersonalSync) << "进入很多次了吗";
    m_set_DownTasksRunning.clear();
    // Reserves the numbers of the whole batch before the first task starts. With the counter at 7
    // and two files the set is {8, 9}; should 8 end inside its own start call, 9 is still there
    // and the batch stays open.
    for (int i = 1; i <= files.size(); ++i)
        m_set_DownTasksRunning.insert(m_n_DownTaskCounter + i);
    m_bDownBatchOpen = true;

    int started = 0;
    for (const CloudFileInfo& file : files) {
        // FinishDownBatch removes the batch stored under this key, so each file has to carry the
        // key of the request it was queued with.
        m_n_DownFiles_Key_Now = file.m_nDownKey;
        if (file.m_strURL.contains(QLatin1String("error"))) {
            // A file without an address still uses up its reserved number. Otherwise the next file
            // would take a number that belongs to this one and the set would not run empty.
            m_n_DownTaskCounter += 1;
            m_set_DownTasksRunning.remove(m_n_DownTaskCounter);
            qCDebug(lcPersonalSync) << "文件URL 出现错误: " << file.m_strNumber << "  " << file.m_strURL;
            // Code 410 means the file is gone and its queue row is dropped; other codes leave it
            // for the retry pass.
            NoteQueuedFileFailed(file.m_strNumber, file.m_strUserNum, file.m_nGroupNum,
                                 ErrorCodeOfUrl(file.m_strURL) == 410);
            continue;
        }
        DownloadFileInfo task = QueueTaskOf(file);
        m_n_DownTaskCounter += 1;
        task.m_nTaskNum = m_n_DownTaskCounter;
        if (task.m_nFileSize <= 0)
            qCDebug(lcPersonalSync) << "1.6   严重错误,下载文件记录的文件大小错误 :" << task.m_nFileSize
                                    << "   fileId: " << task.m_strFileId;
        qCDebug(lcPersonalSync) << "3.31 开始下载文件:" << g_startedDownloads.fetchAndAddOrdered(1) + 1;
        // The task is known before the worker may end it inside the call.
        m_map_DownTasks.insert(task.m_nTaskNum, task);
        Add_DownFile_Task(task);
        ++started;
        qCDebug(lcPersonalSync) << "9.13 插入任务序号：  " << task.m_nTaskNum;
    }
    // Nothing is running, so no task end will come to close the batch; it has to be ended here for
    // the queue to move on.
    if (started == 0) {
        m_bDownBatchOpen = false;
        FinishDownBatch();
        qCDebug(lcPersonalSync) << "10.22 下载文件 不可能了 908984";
        return;
    }
    // Files without an address may have been the last ones of the batch.
    CloseDownBatchIfDone();
}

void DownloadScheduler::Add_DownFile_Task(const DownloadFileInfo& info)
{
    // StartWorkers has to run before the first task.
    if (!m_pDownloadFile) {
        qCWarning(lcPersonalSync) << "download task before the workers exist:" << info.m_nTaskNum;
        return;
    }
    m_pDownloadFile->slot_Add_DownFile_Task(info);
}

// ---- the end of a task ------------------------------------------------------------

void DownloadScheduler::DownLoadFiles(int taskNum, DownLoadType downLoadType)
{
    // The number -9999 marks the single download of the retry pass. Its record is in
    // m_RetryDownFileInfo, not in m_map_DownTasks, and it belongs to no batch.
    if (taskNum == -9999) {
        DownLoad_Retry_FailFile(downLoadType);
        return;
    }
    qCDebug(lcPersonalSync) << "myWindow  70 ,  taskNum : " << taskNum;
    // Remembered before the result is turned into a success: a file that was already the same ends
    // its task normally but is neither listed nor logged as received.
    const bool sameFile = downLoadType == Equal_NoDown;
    if (sameFile)
        downLoadType = Down_Success;
    auto it = m_map_DownTasks.find(taskNum);
    // The task belongs to a queue that was dropped, or its record was removed when the network was
    // lost. The second part still runs, to take the number out of the running set if it is there.
    if (it == m_map_DownTasks.end()) {
        DownLoadFiles_part2(taskNum, downLoadType);
        return;
    }
    if (downLoadType == Down_Success) {
        if (!sameFile) {
            it->m_nDownState = Down_Success;
            emit m_engine.sig_ListWidge_AddDownLoadFile(*it);
            qCInfo(lcPersonalSync).noquote() << UserLogText::Received(*it);
        }
        DownLoadFiles_part2(taskNum, Down_Success);
        return;
    }
    emit m_engine.sig_Log_From_mySync(FailLine(*it, downLoadType));
    it->m_nDownState = downLoadType;
    emit m_engine.sig_ListWidge_AddDownLoadFile(*it);
    if (downLoadType == Down_TooManyTries) {
        // Giving up after many tries may be the network's fault. The probe runs first so that the
        // next call sees an up-to-date state and can tell a bad file from a lost connection.
        ProbeNetwork();
        FinishTaskWhenOnline(taskNum, downLoadType);
        return;
    }
    // A file that exists already stays as it is; other failures are tried
    // again by the retry pass.
    if (downLoadType != Down_FileExists)
        NoteQueuedFileFailed(it->m_strFileId, it->m_strUserNum, it->m_nGroupNum, false);
    // Comes last because it erases the record that the iterator points to.
    DownLoadFiles_part2(taskNum, downLoadType);
}

void DownloadScheduler::DownLoadFiles_part2(int taskNum, DownLoadType downLoadType)
{
    // A number not in the set comes from an earlier queue or batch; it must not close the batch
    // now open.
    if (m_set_DownTasksRunning.remove(taskNum)) {
        CloseDownBatchIfDone();
    } else {
        qCDebug(lcPersonalSync) << "10.26 重大错误， 没找到 下载文件 任务编号: " << taskNum;
    }
    qCDebug(lcPersonalSync) << "进入  任务:" << taskNum << " DownLoadType: " << downLoadType;
    if (m_map_DownTasks.remove(taskNum) == 0 && taskNum > 0)
        qCDebug(lcPersonalSync).noquote() << "12.29 没有找到任务:"
                                          << QStringLiteral("没找到任务%1").arg(taskNum) << " 可能是有退出";
}

void DownloadScheduler::CloseDownBatchIfDone()
{
    // The open flag keeps a batch from being ended twice. When the last task ends inside
    // StartFileDownload, the batch is closed there, and the check at the end of that method finds
    // nothing left to do.
    if (!m_bDownBatchOpen || !m_set_DownTasksRunning.isEmpty())
        return;
    m_bDownBatchOpen = false;
    FinishDownBatch();
}

void DownloadScheduler::FinishDownBatch()
{
    m_bDownBatchOpen = false;
    m_nDownListFailures = 0;
    // Takes the front number and its request out together; the files go separately below, by the
    // current key. The three containers must keep describing the same batches.
    if (!m_vec_DownListQueue.isEmpty())
        m_map_DownListHttp.remove(m_vec_DownListQueue.takeFirst());
    qCDebug(lcPersonalSync) << "12.27  m_n_DownFiles_Key_Now :" << m_n_DownFiles_Key_Now;
    m_map_DownFiles.remove(m_n_DownFiles_Key_Now);
    if (!m_map_DownFiles.isEmpty())
        DownloadQueueNext();
    else
        ScheduleDownloadsDone();
}

void DownloadScheduler::NoteQueuedFileFailed(const QString& fileId, const QString& user, int group, bool gone)
{
    if (fileId.isEmpty())
        return;
    // A file gone from the service leaves the queue table, the failure list and the attempt count
    // together. Left on the list, it would be asked for again in the next retry pass.
    if (gone) {
        qCDebug(lcPersonalSync) << "queued file no longer on the service, leaves the queue:" << fileId;
        // A queue row left behind is taken again by the next cycle.
        bestEffort(m_store.queue().Delete_TDownFiles_By_number(fileId, user, group));
        m_shared.downQueue->DeleteFailDownFile(user, group, fileId);
        m_map_RetryAttempts.remove(fileId);
        return;
    }
    // The row in the queue table stays: the retry pass rebuilds the download from it.
    m_shared.downQueue->AddFailDownFile(user, group, fileId);
}

// ---- waiting for the network --------------------------------------------------------

bool DownloadScheduler::ServiceReachable()
{
    // A probe set through SetNetworkProbe replaces the real request altogether. Either way the
    // caller waits for the answer.
    if (m_fnNetworkProbe)
        return m_fnNetworkProbe();
    return ServiceProbe::isReachable(ServiceProbe::targetOf(m_context.settings.value(ZelKeys::ApiBaseUrl)),
                                     Setting(ZelKeys::CheckNetTimeoutMs));
}

void DownloadScheduler::ProbeNetwork()
{
    const qint64 begin = QDateTime::currentMSecsSinceEpoch();
    const bool reachable = ServiceReachable();
    const int count = g_probeCount.fetchAndAddOrdered(1) + 1;
    if (count % 50 == 0)
        qCDebug(lcPersonalSync) << "检测onNet,毫秒数:" << QDateTime::currentMSecsSinceEpoch() - begin;
    // Only a failure is recorded. A good answer leaves the state as it is, so an unknown state (0)
    // stays unknown here.
    if (!reachable) {
        qCDebug(lcPersonalSync) << "4.1 Sync 判断 网络连接失败";
        if (m_context.netState)
            m_context.netState->Set(2);
    }
}

void DownloadScheduler::FinishTaskWhenOnline(int taskNum, DownLoadType result)
{
    // The states are 0 unknown, 1 connected and 2 lost. Without a state object the service is
    // taken as connected, so the task ends at once instead of waiting.
    const int state = m_context.netState ? m_context.netState->Get() : 1;
    if (state == 1) {
        // The service answers: the file itself failed; the retry pass tries it.
        const DownloadFileInfo task = m_map_DownTasks.value(taskNum);
        NoteQueuedFileFailed(task.m_strFileId, task.m_strUserNum, task.m_nGroupNum, false);
        DownLoadFiles_part2(taskNum, result);
        return;
    }
    const int generation = m_nDownQueueGeneration;
    if (state == 0) {
        qCDebug(lcPersonalSync) << "4.1  sync checkOnLine unkonwn";
        // Asks itself again after each wait while the state is unknown, and stops when the state
        // is settled or the queue has been replaced or dropped.
        QTimer::singleShot(Setting(ZelKeys::SyncNetWaitMs), &m_engine, [this, taskNum, result, generation] {
            if (generation == m_nDownQueueGeneration)
                FinishTaskWhenOnline(taskNum, result);
        });
        return;
    }
    // The batch stays open: it is asked for again once the network is back.
    qCDebug(lcPersonalSync) << "4.1 服务器失去连接";
    // Only the record goes. The number stays in m_set_DownTasksRunning, which keeps the batch from
    // closing and IsRunning true until ResendDownQueueFront clears the set.
    m_map_DownTasks.remove(taskNum);
    QTimer::singleShot(Setting(ZelKeys::SyncNetWaitMs), &m_engine, [this, generation] {
        if (generation == m_nDownQueueGeneration)
            ResendDownQueueFrontWhenOnline();
    });
}

void DownloadScheduler::ResendDownQueueFrontWhenOnline()
{
    int state = m_context.netState ? m_context.netState->Get() : 1;
    if (state == 2) {
        // Look again ourselves: the service may be back before the
        // process's probe says so.
        if (ServiceReachable() && m_context.netState) {
            // Sets the shared state back to connected for its other readers too, and lets this
            // call go on without one more wait.
            m_context.netState->Set(1);
            state = 1;
        }
    }
    if (state == 1) {
        ResendDownQueueFront();
        return;
    }
    if (state == 0)
        qCDebug(lcPersonalSync) << "4.1 onLine_Unknown 基本不可能";
    else
        qCDebug(lcPersonalSync) << "4.1 和服务器失去连接";
    const int generation = m_nDownQueueGeneration;
    QTimer::singleShot(Setting(ZelKeys::SyncNetWaitMs), &m_engine, [this, generation] {
        if (generation == m_nDownQueueGeneration)
            ResendDownQueueFrontWhenOnline();
    });
}

void DownloadScheduler::ResendDownQueueFront()
{
    if (!m_map_DownFiles.isEmpty()) {
        // The old task numbers will not be reported again, so they are cleared before the batch is
        // requested anew. The front of the queue was not taken, so the same files get fresh
        // addresses and new task numbers.
        m_bDownBatchOpen = false;
        m_set_DownTasksRunning.clear();
        DownloadQueueNext();
        return;
    }
    qCDebug(lcPersonalSync) << "4.1 严重错误，重新下载本次任务，不可能没有任务";
    ScheduleDownloadsDone();
}

// ---- the retry pass ------------------------------------------------------------------

bool DownloadScheduler::TakeFailedDownloads()
{
    bool nonEmpty = false;
    // Fills the working list that RetryFailedDownloads uses up, so this has to be called first.
    // The shared failure list is changed separately, file by file.
    m_map_FailDownFiles = m_shared.downQueue->GetFailDownFiles(nonEmpty, m_space.user, m_space.group);
    return nonEmpty;
}

void DownloadScheduler::RetryFailedDownloads()
{
    const int maxAttempts = Setting(ZelKeys::SyncDownRetryMax);
    // The pass handles one file at a time. The loop skips entries that cannot be tried and returns
    // after sending one request; the end of that file calls this method again, until the list is
    // empty and a sync cycle starts.
    while (!m_map_FailDownFiles.isEmpty()) {
        const auto it = m_map_FailDownFiles.begin();
        const QString fileId = it.key();
        const QString user = it.value().first;
        const int group = it.value().second;

        bool found = false;
        QString name, parentNumber, parentPath, hash, ext;
        qint64 bytes = 0;
        int version = 0;
        // A failed read is treated like a missing row: without the stored name, path and size
        // there is nothing to build a task from, and the file leaves the failure list.
        if (!m_store.queue().Select_TDownFiles_By_number(found, fileId, user, group, name, parentNumber, parentPath, hash, ext,
                                                 bytes, version)) {
            qCDebug(lcPersonalSync) << "4.22 严重错误:  397431";
            found = false;
        }
        if (!found) {
            qCDebug(lcPersonalSync) << "4.22 没有在TDownFiles找到该fileid 下载信息:" << fileId;
            m_shared.downQueue->DeleteFailDownFile(user, group, fileId);
            m_map_FailDownFiles.erase(it);
            continue;
        }
        // Removed from the working list before the request goes, so a file that fails again is not
        // picked up twice in the same pass. It stays on the shared list for a later one.
        m_map_FailDownFiles.erase(it);
        // A file seen for the first time starts at 0. With a limit of 3 it is sent at counts 0, 1
        // and 2; the next pass finds 3 and gives up.
        int& attempts = m_map_RetryAttempts[fileId];
        if (attempts >= maxAttempts) {
            // Tried often enough: it stays in the queue table for the next
            // queue, but the cycles no longer wait for it.
            emit m_engine.sig_Log_From_mySync(QStringLiteral("文件id: %1 , 文件名: %2 , 重试%3次仍未下载, 不再重试")
                                         .arg(fileId, name)
                                         .arg(attempts));
            m_shared.downQueue->DeleteFailDownFile(user, group, fileId);
            // Ends the life of the attempts reference, so the message with the count has to be
            // sent before this.
            m_map_RetryAttempts.remove(fileId);
            continue;
        }
        // Counted when the address is requested, so a refused address uses up an attempt just like
        // a failed download.
        ++attempts;

        // Starts from an empty record, so no address or state of the previous file is carried
        // over.
        m_RetryDownFileInfo = DownloadFileInfo();
        DownloadFileInfo& task = m_RetryDownFileInfo;
        task.m_strFileName = name;
        if (!ext.isEmpty())
            task.m_strFileName += QLatin1Char('.') + ext;
        task.m_nDownKind = 0;
        task.m_strDirPath = QStringLiteral("%1/%2").arg(m_space.root, parentPath);
        task.m_strDirPath.replace(QStringLiteral("//"), QStringLiteral("/"));
        task.m_strTempDir = m_context.session ? m_context.session->folders().m_strTemp : QString();
        task.m_strDownSName = task.m_strFileName;
        task.m_nVersion = version;
        task.m_strFileId = fileId;
        task.m_strParentNumber = parentNumber;
        task.m_nFileSize = bytes;
        task.m_strParentPathNumber = parentPath;
        // The same user and group that TakeFailedDownloads asked the list for;
        // DownLoad_Retry_FailFile uses them to take the file off that list again.
        task.m_strUserNum = m_space.user;
        task.m_nGroupNum = m_space.group;
        task.m_strMd5 = hash;
        task.m_bCompareExisting = false;
        if (task.m_nFileSize <= 0)
            qCDebug(lcPersonalSync) << "4.24  retry down 严重错误,下载文件记录的文件大小错误 :" << task.m_nFileSize
                                    << "   fileId: " << fileId;
        HttpDownloadNewOne(fileId);
        return;
    }
    qCDebug(lcPersonalSync) << "4.27 is enter here";
    // Reached when the working list is used up, and also when it was empty from the start.
    m_engine.Parts().Cycle().StartSyncCycle();
}

void DownloadScheduler::HttpDownloadNewOne(const QString& fileId)
{
    m_engine.Parts().Channel().SendHttp(
        m_engine.Parts().Channel().NewHttpInfo(HT_DownUrl_Retry, QStringLiteral("/api/v2/download_new"),
                                       DownFilesBody({ fileId })),
        [this](const Sync_HttpInfo& sent, const QString& reply, QString& errorText) {
            const int result = Handle_DownUrl_RetryFile(reply, errorText);
            AfterRetryUrlReply(sent, result);
            return result;
        });
}

void DownloadScheduler::AfterRetryUrlReply(const Sync_HttpInfo& info, int result)
{
    if (result == Reply_TokenExpired)
        return; // the request goes again after the refresh and continues the pass
    m_engine.Parts().Channel().Forget(info.m_nHttpNum);
    if (result == Reply_Success) {
        // The worker gets a copy; the member keeps the file's data until the worker reports back,
        // as the number -9999 alone does not tell which file ended.
        DownloadFileInfo task = m_RetryDownFileInfo;
        task.m_nTaskNum = -9999;
        Add_DownFile_Task(task);
        return;
    }
    // No download was started, so no worker will report an end: the failure is shown here and the
    // pass moves on. The file stays on the failure list until its attempts are used up.
    m_RetryDownFileInfo.m_nDownState = Down_NoUrl;
    emit m_engine.sig_Log_From_mySync(FailLine(m_RetryDownFileInfo, Down_NoUrl));
    emit m_engine.sig_ListWidge_AddDownLoadFile(m_RetryDownFileInfo);
    RetryFailedDownloads();
}

void DownloadScheduler::DownLoad_Retry_FailFile(DownLoadType downLoadType)
{
    // A reference to the member that RetryFailedDownloads refills for the next file. Each branch
    // therefore finishes with the task before making that call, and returns or ends after it.
    DownloadFileInfo& task = m_RetryDownFileInfo;
    if (downLoadType == Down_Success || downLoadType == Equal_NoDown) {
        m_shared.downQueue->DeleteFailDownFile(task.m_strUserNum, task.m_nGroupNum, task.m_strFileId);
        m_map_RetryAttempts.remove(task.m_strFileId);
        task.m_nDownState = Down_Success;
        emit m_engine.sig_ListWidge_AddDownLoadFile(task);
        qCInfo(lcPersonalSync).noquote() << UserLogText::Received(task);
        RetryFailedDownloads();
        return;
    }
    // The local file is left alone and nothing is reported. The entry stays on the failure list,
    // so the attempt limit is what finally takes it off.
    if (downLoadType == Down_FileExists) {
        RetryFailedDownloads();
        return;
    }
    // Checked before the failure is reported: a 410 takes the file out of the queue and the
    // failure list, yet the user still sees this last failure.
    if (task.m_strURL.startsWith(QLatin1String("error ")) && ErrorCodeOfUrl(task.m_strURL) == 410) {
        // The service no longer has the file: nothing left to retry.
        NoteQueuedFileFailed(task.m_strFileId, task.m_strUserNum, task.m_nGroupNum, true);
    }
    emit m_engine.sig_Log_From_mySync(FailLine(task, downLoadType));
    task.m_nDownState = downLoadType;
    emit m_engine.sig_ListWidge_AddDownLoadFile(task);
    RetryFailedDownloads();
}
