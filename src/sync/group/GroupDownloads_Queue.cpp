// The group's download queue (see GroupDownloads.h): one download-list
// request per queued file, one batch at a time.

#include "sync/group/GroupDownloads.h"

#include "core/SecretMask.h"
#include "core/ZelFileUtil.h"
#include "core/ZelLog.h"
#include "store/SafeName.h"
#include "sync/common/DownUrlReply.h"
#include "sync/common/SyncRequestChannel.h"
#include "sync/group/GroupLocalPaths.h"
#include "sync/group/GroupSyncStore.h"
#include "transfer/MyThreadDownloadFile.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

// Turns the stored download rows of one group into running downloads and moves on each time a
// batch ends. HttpGetFilesDownList resets the queue state and makes one batch per file, and
// DownloadQueueNext sends the next request. Its reply fills the batch with addresses, and
// StartBatchDownloads hands the files to m_pDownFile. DownLoadFiles must then be called once for
// every task handed over, because the last one closes the batch and lets the next request go out.
// Batches are found by download key, running tasks by task number.
bool GroupDownloads::LoadGroupDownFiles(GroupDownMap& files)
{
    const QList<CloudFileInfo> rows = m_store.queue().Load_TDownFiles(m_space.user, m_space.group);
    for (const CloudFileInfo& f : rows)
        files[f.m_strParentNumber].append(f);
    return !rows.isEmpty();
}

QString GroupDownloads::BuildDownFileBody(const QStringList& fileIds)
{
    qCDebug(lcSyncGroup) << "myWindow  65";
    const QString body = DownUrlReply::ListBody(fileIds);
    if (!fileIds.isEmpty())
        qCDebug(lcSyncGroup).noquote() << "downFileBody: \n " << body;
    return body;
}

void GroupDownloads::HttpGetFilesDownList(const GroupDownMap& files)
{
    qCDebug(lcSyncGroup) << "myWindow  66";
    // Callbacks of requests already sent hold the old generation, so after this step they no
    // longer match and cannot touch the new batches.
    ++m_nQueueGeneration;
    m_map_DownListHttp.clear();
    m_list_DownListQueue.clear();
    m_map_DownBatch.clear();
    // Tasks of the replaced queue may still end later. Their numbers are no longer in this set, so
    // they cannot advance the new queue, while m_map_Tasks is kept so that their end still reaches
    // the window.
    m_set_TasksInFlight.clear();
    m_bQueueActive = true;
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        for (const CloudFileInfo& file : it.value()) {
            Sync_HttpInfo info = m_channel.NewHttpInfo(HT_GroupDownList, QStringLiteral("/api/v2/download_new"),
                                                       BuildDownFileBody({ file.m_strNumber }));
            // The request's own number serves as the batch key, which lets the reply find its
            // entry in m_map_DownBatch.
            info.m_nDownKey = info.m_nHttpNum;
            qCDebug(lcSyncGroup) << "HttpGetFilesDownList  编码: " << info.m_nHttpNum << " 类型: " << info.m_nHttpType;
            m_map_DownListHttp.insert(info.m_nHttpNum, info);
            m_list_DownListQueue.append(info.m_nHttpNum);
            m_map_DownBatch.insert(info.m_nHttpNum, { file });
        }
    }
    // With no files at all this reports the queue as done at once, since the queue is active and
    // has no batches.
    DownloadQueueNext();
}

void GroupDownloads::DownloadQueueNext()
{
    qCDebug(lcSyncGroup) << "myWindow  66";
    if (m_list_DownListQueue.isEmpty()) {
        qCDebug(lcSyncGroup) << "10.26  没有需要下载的文件了 ";
        // An empty request list is not the end yet: the last batch stays in m_map_DownBatch until
        // its downloads finish.
        if (m_bQueueActive && m_map_DownBatch.isEmpty()) {
            // Cleared before the hook runs, so the end is reported once per queue and a hook that
            // starts a new queue does not have its flag overwritten.
            m_bQueueActive = false;
            if (m_hooks.onQueueDone)
                m_hooks.onQueueDone();
        }
        return;
    }
    const int number = m_list_DownListQueue.takeFirst();
    const Sync_HttpInfo info = m_map_DownListHttp.take(number);
    // Set before sending, because both callbacks lead to code that closes the batch named here.
    m_nCurrentBatch = info.m_nDownKey;
    const int generation = m_nQueueGeneration;
    m_channel.SendHttp(
        info,
        [this, generation](const Sync_HttpInfo& sent, const QString& body, QString& errorText) {
            if (generation != m_nQueueGeneration) {
                m_channel.Forget(sent.m_nHttpNum);
                return int(Reply_Success); // a reply of a replaced queue
            }
            const int result = Handle_FilesDownList(body, errorText, sent.m_nDownKey, m_map_DownBatch);
            if (result == Reply_Success) {
                // value() passes on a copy, so the batch being started stays valid when closing it
                // removes the map entry.
                if (m_map_DownBatch.contains(sent.m_nDownKey))
                    StartBatchDownloads(m_map_DownBatch.value(sent.m_nDownKey));
                else
                    qCDebug(lcSyncGroup) << "10.22 下载文件 出现错误   909287 ";
            } else if (result != Reply_TokenExpired) {
                // Sent again only after a new token; any other failure ends
                // the batch here and its file stays queued.
                m_channel.Forget(sent.m_nHttpNum);
                BatchFailed(sent.m_nDownKey);
            }
            return result;
        },
        [this, generation](const Sync_HttpInfo& sent) {
            if (generation == m_nQueueGeneration)
                BatchFailed(sent.m_nDownKey);
        });
}

// Fills the batch in place from the reply. A problem with a single file does not change the
// returned code: it is written into m_strURL as text starting with "error", which
// StartBatchDownloads tests before it starts anything.
int GroupDownloads::Handle_FilesDownList(const QString& body, QString& errorText, int downKey,
                                         QMap<int, QVector<CloudFileInfo>>& batches)
{
    qCDebug(lcSyncGroup) << "到底读了几次";
    int result = Reply_OtherFailure;
    QList<DownUrlMember> members;
    if (!DownUrlReply::Read(body, errorText, result, members)) {
        if (result == Reply_NotJson)
            qCDebug(lcSyncGroup) << "解析json文件错误！";
        return result;
    }
    auto batch = batches.find(downKey);
    if (batch == batches.end()) {
        qCDebug(lcSyncGroup) << "10.22 出现重大错误，找不到 DownFiles_Key: " << downKey;
        return result;
    }
    for (CloudFileInfo& file : *batch) {
        const DownUrlMember* m = DownUrlReply::Find(members, file.m_strNumber);
        file.m_nDownKey = downKey;
        if (!m) {
            errorText += QStringLiteral("没有该文件地址: %1").arg(file.m_strName);
            file.m_strURL = QStringLiteral("error none");
            continue;
        }
        qCDebug(lcSyncGroup) << "这里有更改值1";
        if (m->valid) {
            file.m_strURL = m->url;
            qCDebug(lcSyncGroup) << file.m_strNumber << " :" << SecretMask::urlForLog(QUrl(m->url));
        } else {
            file.m_strURL = QStringLiteral("error %1").arg(m->code);
            qCDebug(lcSyncGroup) << "下载资源出错: " << file.m_strURL << "  " << m->name;
        }
        file.m_nVersion = m->version;
        file.m_strDownSName = m->name;
        // A missing size or digest leaves the queued value standing, as LocalCopyIdentical later
        // compares against both.
        if (m->size > 0)
            file.m_nBytes = m->size;
        if (!m->digest.isEmpty())
            file.m_strHash = m->digest;
    }
    return result;
}

// Builds the task without its folder and task number, which StartBatchDownloads adds once the
// target is checked. The extension is joined to the name here, so "plan" with "docx" becomes
// "plan.docx".
DownloadFileInfo GroupDownloads::BatchTaskOf(const CloudFileInfo& file) const
{
    DownloadFileInfo task;
    task.m_strURL = file.m_strURL;
    task.m_strFileName = file.m_strName;
    if (!file.m_strFileExt.isEmpty())
        task.m_strFileName += QLatin1Char('.') + file.m_strFileExt;
    task.m_strTempDir = TempDir();
    task.m_nDownKind = 0;
    task.m_strDownSName = file.m_strDownSName;
    task.m_nVersion = file.m_nVersion;
    task.m_strFileId = file.m_strNumber;
    task.m_strParentNumber = file.m_strParentNumber;
    task.m_nFileSize = file.m_nBytes;
    task.m_strParentPathNumber = file.m_strParentPathNumber;
    task.m_strMd5 = file.m_strHash;
    task.m_strUserNum = m_space.user;
    task.m_nGroupNum = m_space.group;
    task.m_nDownKey = file.m_nDownKey;
    task.m_nDownTaskNum = file.m_nDownTaskNum;
    return task;
}

void GroupDownloads::StartBatchDownloads(const QVector<CloudFileInfo>& batch)
{
    qCDebug(lcSyncGroup) << "myWindow  68";
    // All numbers are reserved before the first hand-over. With a last number of 7 and two files,
    // 8 and 9 go in, and the loop below then counts through the same two.
    m_set_TasksInFlight.clear();
    for (int i = 1; i <= batch.size(); ++i)
        m_set_TasksInFlight.insert(m_nLastTaskNumber + i);
    int started = 0;
    // A worker may end a task inside the hand-over: the batch is closed
    // after the loop, not inside it.
    m_bStartingBatch = true;
    for (const CloudFileInfo& file : batch) {
        // Counted up for skipped files too, which keeps the loop in step with the reserved
        // numbers.
        const int taskNum = ++m_nLastTaskNumber;
        DownloadFileInfo task = BatchTaskOf(file);
        // The folder below the group folder: every name plain, the target
        // inside the group folder.
        const QString target = m_paths.IsInsideRoot(m_space.root + QLatin1Char('/') + file.m_strParentPathNumber
                                                    + QLatin1Char('/') + task.m_strFileName)
                                   ? QDir::cleanPath(m_space.root + QLatin1Char('/') + file.m_strParentPathNumber)
                                   : QString();
        if (file.m_strURL.isEmpty() || file.m_strURL.contains(QLatin1String("error")) || target.isEmpty()
            || !SafeName::isSafeComponent(task.m_strFileName) || !m_pDownFile) {
            // A skipped file gets no end report, so its number must leave the set here or the
            // batch would never close.
            m_set_TasksInFlight.remove(taskNum);
            qCDebug(lcSyncGroup) << "文件URL 出现错误: " << file.m_strNumber << "  "
                                 << (file.m_strURL.startsWith(QLatin1String("error")) ? file.m_strURL : QString());
            // A file the service no longer has leaves the queue; any other
            // file stays queued for the next resume.
            const int code = file.m_strURL.section(QLatin1Char(' '), 1, 1).toInt();
            // The code is the second word of the error text: "error 404" gives 404 and the row is
            // deleted, while "error none" gives 0 and the row stays.
            if (file.m_strURL.startsWith(QLatin1String("error ")) && (code == 404 || code == 410)
                && !m_store.queue().Delete_TDownFiles_By_number(file.m_strNumber, m_space.user, m_space.group))
                qCWarning(lcSyncGroup) << "queue row of a file the service lacks not removed:" << file.m_strNumber;
            continue;
        }
        task.m_strDirPath = target;
        task.m_nTaskNum = taskNum;
        // Stored before the hand-over, since DownLoadFiles may be called for this task from inside
        // it and looks the task up here.
        m_map_Tasks.insert(taskNum, task);
        ++started;
        qCDebug(lcSyncGroup) << "9.13 插入任务序号：  " << taskNum;
        m_pDownFile->slot_Add_DownFile_Task(task);
    }
    m_bStartingBatch = false;
    // Empty here means that every file was skipped or had already ended during the loop, when
    // DownLoadFiles held back from closing the batch. No further report will come, so the batch is
    // closed now.
    if (m_set_TasksInFlight.isEmpty()) {
        if (started > 0)
            qCDebug(lcSyncGroup) << "10.27 出错";
        CheckDownListBatchDone();
        if (started == 0)
            qCDebug(lcSyncGroup) << "10.22 下载文件 不可能了 908984";
    }
}

void GroupDownloads::DownLoadFiles(int taskNum, DownLoadType result)
{
    qCDebug(lcSyncGroup) << "myWindow  70 ,  taskNum : " << taskNum;
    // An unknown number yields a default-constructed task, which the comparison of numbers below
    // tells apart from a stored one.
    DownloadFileInfo task = m_map_Tasks.take(taskNum);
    // A target that existed is no news for the window.
    if (task.m_nTaskNum == taskNum && result != Down_FileExists && m_hooks.taskEnded) {
        task.m_nDownState = result;
        m_hooks.taskEnded(task);
    }
    // The result plays no part here: a failed download counts as ended just like a good one, so
    // one bad file does not stop the queue.
    if (!m_set_TasksInFlight.remove(taskNum)) {
        qCDebug(lcSyncGroup) << "10.26 重大错误， 没找到 下载文件 任务编号: " << taskNum;
    } else if (m_set_TasksInFlight.isEmpty() && !m_bStartingBatch) {
        CheckDownListBatchDone();
    }
    qCDebug(lcSyncGroup) << " 群盘 进入  任务:" << taskNum << " DownLoadType: " << result;
}

// Only the state -100, a file already present at the target, is checked. Every other state is
// recorded directly, so callers must not pass a download that failed.
void GroupDownloads::DownFile_SaveSql(const DownloadFileInfo& task, int state)
{
    // A file found at the target is recorded only when it holds exactly
    // the service's content; anything else there is the user's and stays
    // as it is (its queue row too).
    if (state == -100 && !LocalCopyIdentical(task))
        return;
    if (!m_store.queue().RecordDownloaded(task))
        qCWarning(lcSyncGroup) << "downloaded file not recorded, it stays queued:" << task.m_strFileId;
}

bool GroupDownloads::LocalCopyIdentical(const DownloadFileInfo& task)
{
    const QString path = task.m_strDirPath + QLatin1Char('/') + task.m_strFileName;
    const QFileInfo info(path);
    // The cheap checks come first, so the file is read for its digest only when the size already
    // matches. Without a digest from the service nothing can be proved identical. Links are
    // refused separately because isFile() follows them.
    if (task.m_strMd5.isEmpty() || !info.isFile() || info.isSymLink() || info.size() != task.m_nFileSize)
        return false;
    QString digest;
    return Get_File_Md5(path, task.m_nFileSize, digest) == FileMd5_Ok && digest == task.m_strMd5;
}

void GroupDownloads::BatchFailed(int downKey)
{
    qCInfo(lcSyncGroup) << "download list not answered, the batch's file stays queued:" << downKey;
    // Emptied so that a late task end of this batch cannot advance the queue a second time.
    if (downKey == m_nCurrentBatch)
        m_set_TasksInFlight.clear();
    m_map_DownBatch.remove(downKey);
    CheckDownListBatchDone();
}

void GroupDownloads::CheckDownListBatchDone()
{
    // Must come before the next step, which reports the queue as done only when no batch is left
    // in the map.
    m_map_DownBatch.remove(m_nCurrentBatch);
    DownloadQueueNext();
}
