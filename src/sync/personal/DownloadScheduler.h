#pragma once
// The personal engine's downloads: the download queue (the files a first
// sync, a full update or a changed folder selection leave to fetch), its
// pause, its wait for the network and the retry pass of failed files; the
// address replies of the queue, of the retry and of the one-file requests
// of a cycle's passes; and the recording of every finished download. It
// owns the two download workers it drives (MyThreadDownloadFile for the
// queue and the retries, MyThreadDownFile_Sync for a cycle's files); their
// signals reach the engine's slots, which hand them back here.
//
// The queue holds one address request per file and works one file at a
// time: the request at the front is sent, its file handed to the queued
// download worker, and the next request goes out only when that download
// has ended. When the queue has run empty the main window hears report 4,
// once per queue. A batch may end inside the hand-over itself (the worker
// lives in this thread and may report at once), so a batch is closed only
// where its last task ends, or after the hand-over when none is left.
//
// A download that fails for lack of network waits for the network and asks
// for its file again; a file the service no longer has leaves the queue;
// any other failure is kept for the retry pass, which tries each failed
// file a bounded number of times before a cycle.
//
// Requests go through the engine's request layer; signals, the cycle start
// and the path rule of the passes are the engine's.

#include "core/CloudFileInfo.h"
#include "core/DownloadFileInfo.h"
#include "core/SyncFile_Info.h"
#include "core/Sync_HttpInfo.h"
#include "core/ZelCodes.h"
#include "store/EngineContext.h"
#include "sync/common/SyncSpace.h"
#include "sync/personal/PersonalSyncShared.h"

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>
#include <memory>

class MySyncThread;
class MyThreadDownFile_Sync;
class MyThreadDownloadFile;
class PersonalSyncStore;
class QueuedDownloadRecords;

class DownloadScheduler
{
public:
    DownloadScheduler(PersonalSyncStore& store, const EngineContext& context, const SyncSpace& space,
                      PersonalSyncShared& shared, MySyncThread& engine);
    ~DownloadScheduler();
    DownloadScheduler(const DownloadScheduler&) = delete;
    DownloadScheduler& operator=(const DownloadScheduler&) = delete;

    // ---- the workers ----------------------------------------------------------
    // Creates both workers (in the engine's thread) and connects them to the
    // engine's slots.
    void StartWorkers();
    // A sign-out: the queue of that session is forgotten and the workers end
    // or drop what they still do for it.
    void EndSession();
    // Whether downloads of the queue or of the sync worker are under way.
    bool IsRunning() const;

    // ---- the queue --------------------------------------------------------------
    // Whether the service can be reached at all; blocks the engine's thread
    // for at most its own time limit. The default connects to the API's host
    // and port; tests hand in their own.
    using NetworkProbe = std::function<bool()>;
    void SetNetworkProbe(NetworkProbe probe);
    void HttpGetFilesDownList(const PendingDownMap& files);
    // The queue of a session that ended is forgotten (its rows stay in the
    // queue table); tasks still with the worker end unnoticed.
    void DropDownloadQueue();
    void DownloadQueueNext();
    void Pause();
    void Resume();
    // The reply of a download-list request (24): starts the batch's
    // downloads, or goes on after a failure.
    void AfterDownListReply(const Sync_HttpInfo& info, int result);
    void StartFileDownload(const QVector<CloudFileInfo>& files);
    void FinishDownBatch();
    // The task a queued file gives the queue's worker.
    DownloadFileInfo QueueTaskOf(const CloudFileInfo& file) const;
    void Add_DownFile_Task(const DownloadFileInfo& info);
    // The end of a queued task (the retry's task is -9999).
    void DownLoadFiles(int taskNum, DownLoadType downLoadType);
    void DownLoadFiles_part2(int taskNum, DownLoadType downLoadType);
    void FinishTaskWhenOnline(int taskNum, DownLoadType result);
    void ResendDownQueueFrontWhenOnline();
    void ResendDownQueueFront();
    // Forgets the whole download queue table of one user and group.
    void ClearDownFiles(const QString& userNum, int groupNum);
    int DownQueueSize() const { return m_vec_DownListQueue.size(); }
    bool IsDownStalled() const { return m_nDownStalled == 1; }

    // ---- the retry pass ---------------------------------------------------------
    // Takes the failed files of the cycle's space; true when there are any.
    bool TakeFailedDownloads();
    // Whether failed files still wait for the retry pass.
    bool RetryPending() const { return !m_map_FailDownFiles.isEmpty(); }
    // Retries the next failed file; with none left the cycle starts.
    void RetryFailedDownloads();
    void HttpDownloadNewOne(const QString& fileId);
    // The reply of a retry address (27).
    void AfterRetryUrlReply(const Sync_HttpInfo& info, int result);
    void DownLoad_Retry_FailFile(DownLoadType downLoadType);

    // ---- address replies (ReplyResultCode) ----------------------------------------
    int Handle_FilesDownList(const QString& body, QString& errorText, int downKey,
                             QMap<int, QVector<CloudFileInfo>>& downLists);
    // The same for the queue's own batches.
    int Handle_FilesDownList(const QString& body, QString& errorText, int downKey);
    int Handle_DownUrl_NewFile(const QString& body, QString& errorText, const StoC_NewFileRow& row, int httpNum,
                               bool& dropRow);
    int Handle_DownUrl_ChangedFile(const QString& body, QString& errorText, const StoC_FileJoinRow& row,
                                   int httpNum, bool& dropRow);
    int Handle_DownUrl_RetryFile(const QString& body, QString& errorText);
    // True while an address request or download of a pass for this file
    // is under way: its staging row is left to that request, not taken up
    // again by a later cycle.
    bool CycleDownloadUnderWay(const QString& fileId) const;

    // ---- recording --------------------------------------------------------------
    // A finished queued task; state -100: its target existed, nothing to record.
    void DownFile_SaveSql(const DownloadFileInfo& info, int state);
    // A queued file whose local copy already holds the service's content.
    void RecordMatchedDownFile(const CloudFileInfo& file, int modifyTime);
    // The record of a queued file and the end of its queue row, in one
    // transaction; the queue row stays when the record is not written.
    // Records are held and written several at a time (QueuedDownloadRecords.h).
    void RecordQueuedDownload(const SyncFile_Info& row, const QString& user, int group);
    // Writes the held records of queued downloads now.
    void WriteHeldRecords();
    // The end of a download of a cycle, reported under the number of the
    // address request that carried the pass's row.
    void DownFile_Result(int taskNum, DownLoadType downLoadType, bool computedMd5, const QString& md5);
    // A "downloaded" row of the recent-operations list.
    void QueueStoCDownloadRow(const QString& name, const QString& folder, const QString& fileId);

    // ---- pure helpers -----------------------------------------------------------
    static QString DownloadFailReason(DownLoadType result);
    // Body of a download-address request for the file numbers.
    static QString DownFilesBody(const QStringList& numbers);
    // The file's modification time (seconds since the epoch, UTC); false
    // when it does not exist.
    static bool Get_File_ModifyTime(const QString& path, int& time);
    // An address fit for the log: never its query (signed addresses).
    static QString DownUrlForLog(const QString& url);

private:
    struct DownUrl_Info
    {
        QString url;
        QString name;
        int version = 0;
        QString number;
        qint64 size = 0;
        QString digest;
        bool valid = false;
        int code = 0;
    };
    // The common start of the four address handlers; false when the handler
    // returns `result` at once.
    bool ReadDownUrlReply(const QString& body, QString& errorText, HttpType type, int& result,
                          QMap<QString, DownUrl_Info>& members);
    // The common part of the one-file handlers (25, 26): the requested
    // file's member, checked (its version against the listing's, unless
    // listedVersion is -1), and the task's address and folder. False when
    // no download follows (result and dropRow set; the request dropped
    // unless it waits for a new token).
    bool OneFileDownloadTask(const QString& body, QString& errorText, HttpType type, const QString& fileId,
                             const QString& parentId, int listedVersion, int httpNum, int& result, bool& dropRow,
                             DownUrl_Info& member, DownloadFileInfo& task);
    // Hands a cycle's task to the sync worker.
    void AddCycleTask(const DownloadFileInfo& task, int httpNum);
    // The batch's request leaves the queue once its last task ended.
    void CloseDownBatchIfDone();
    void ScheduleDownloadsDone();
    // A queued file the service no longer has leaves the queue; any other
    // failure keeps it for the retry pass.
    void NoteQueuedFileFailed(const QString& fileId, const QString& user, int group, bool gone);
    // Probes the service; an unreachable one sets the network state to 2.
    void ProbeNetwork();
    bool ServiceReachable();
    // A request of a cycle that started no download is dropped here.
    void DropDownUrlRequest(int httpNum);
    int Setting(const SettingKey<int>& key) const { return m_context.settings.value(key); }

    PersonalSyncStore& m_store;
    const EngineContext& m_context;
    const SyncSpace& m_space;
    PersonalSyncShared& m_shared;
    MySyncThread& m_engine;

    std::unique_ptr<MyThreadDownloadFile> m_pDownloadFile;
    std::unique_ptr<MyThreadDownFile_Sync> m_pDownFileSync;
    // Destroyed before the workers: their records are written first.
    std::unique_ptr<QueuedDownloadRecords> m_pRecords;
    NetworkProbe m_fnNetworkProbe;

    // The queue: its requests by number, in order, and the files of each.
    QMap<int, Sync_HttpInfo> m_map_DownListHttp;
    QList<int> m_vec_DownListQueue; // taken from the front: no move of the rest per file
    QMap<int, QVector<CloudFileInfo>> m_map_DownFiles;
    int m_n_DownFiles_Key_Now = 0;
    // The tasks of the batch under way, and every queued task still with the worker.
    QSet<int> m_set_DownTasksRunning;
    int m_n_DownTaskCounter = 1;
    QMap<int, DownloadFileInfo> m_map_DownTasks;
    bool m_bDownPause = false;
    int m_nDownStalled = 0;
    // The queue's batch whose tasks are under way (set while it may end).
    bool m_bDownBatchOpen = false;
    // Failed download-list replies of the request at the front.
    int m_nDownListFailures = 0;
    // Report 4 once per queue: the queue's number and the one reported.
    int m_nDownQueueGeneration = 0;
    int m_nDownDoneReported = -1;

    // The retry pass: the failed files taken at the cycle's start, the one
    // being retried, and attempts per file number (bounded).
    FailDownMap m_map_FailDownFiles;
    DownloadFileInfo m_RetryDownFileInfo;
    QMap<QString, int> m_map_RetryAttempts;
};
