#pragma once
// The downloads of a group space. It owns the two download workers of the
// group engine and what they are given:
//   * single files of a cycle's file pass: a new (25) or changed (26) server
//     file gets one address request (POST /api/v2/download); its reply
//     becomes a task of the sliced sync worker, and the task's end records
//     the file and takes its listing row (kept until then, so a run that
//     ends meanwhile finds the file again). A request or download that does
//     not land leaves the row (or stages it again), so the next cycle asks
//     again (the service's version has moved on meanwhile and would not
//     list it again). At most kFilesUnderWay files are under way (asked for
//     and not ended); the others wait here, in the order the pass gave
//     them, and their request goes when one ends: a pass of many files
//     never holds a request and a reply buffer per file. A waiting file
//     counts as under way; at a sign-out the waiting ones are dropped with
//     their rows staged;
//   * the group's download queue (TDownFiles, left by a re-selection or an
//     earlier run): one download-list request (23, POST
//     /api/v2/download_new) per file, sent one at a time; each answer starts
//     its file on the queue worker, and the next request goes out when that
//     batch has ended. A file the service does not answer for is skipped; a
//     failed file stays in the queue table for the next resume. When no
//     batch is left the engine hears it (onQueueDone).
// A file that was found identical to the service's (result 10) is recorded
// as a downloaded one. The workers live in the engine's thread and write the
// c_edit_down mark of a replaced file into the group database (the engine's
// context holds the group store).
//
// Requests leave through the engine's request channel; the reply goes back
// to the handler given here. Paths are resolved through GroupLocalPaths, so
// a name from the service never leads outside the group folder.

#include "core/CloudFileInfo.h"
#include "core/DownloadFileInfo.h"
#include "core/StoC_FileJoinRow.h"
#include "core/StoC_NewFileRow.h"
#include "core/Sync_HttpInfo.h"
#include "core/ZelCodes.h"
#include "core/listItemMes.h"
#include "store/EngineContext.h"
#include "sync/common/SyncSpace.h"

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>
#include <memory>

class GroupLocalPaths;
class GroupSyncStore;
class MyThreadDownFile_Sync;
class MyThreadDownloadFile;
class QObject;
class SyncRequestChannel;

// The group's files waiting for download, by parent folder number.
using GroupDownMap = QMap<QString, QVector<CloudFileInfo>>;

class GroupDownloads
{
public:
    // What the engine hears of its downloads.
    struct Hooks
    {
        // A row for the recent-operations list (QueueListRow).
        std::function<void(const listItemMes&)> queueRow;
        // A queue task ended, with its result in m_nDownState (the window
        // shows it: sig_ShowDownFile_myWindow).
        std::function<void(const DownloadFileInfo&)> taskEnded;
        // The queue has no batch left.
        std::function<void()> onQueueDone;
    };

    GroupDownloads(GroupSyncStore& store, SyncRequestChannel& channel, const SyncSpace& space,
                   const EngineContext& context, const GroupLocalPaths& paths, Hooks hooks);
    ~GroupDownloads();
    GroupDownloads(const GroupDownloads&) = delete;
    GroupDownloads& operator=(const GroupDownloads&) = delete;

    // ---- the workers ------------------------------------------------------------
    // Creates both workers in the calling thread (the engine's) and routes
    // their ends here, with receiver as the connections' context.
    void StartWorkers(QObject* receiver);
    // A sign-out: the queue is forgotten and the workers drop what they do.
    void EndSession();
    bool IsRunning() const;
    // The channel its requests leave through.
    SyncRequestChannel& Channel() { return m_channel; }

    // ---- single files of a cycle ----------------------------------------------
    void HttpGetDownUrl_NewFile(const StoC_NewFileRow& row);
    void HttpGetDownUrl_ChangedFile(const StoC_FileJoinRow& row);
    // The address replies: the ReplyResultCode; a task is handed to the sync
    // worker when the reply names the file's address.
    int Handle_DownUrl_NewFile(const QString& body, QString& errorText, const StoC_NewFileRow& row, int httpNum);
    int Handle_DownUrl_ChangedFile(const QString& body, QString& errorText, const StoC_FileJoinRow& row, int httpNum);
    // The end of a sync worker task (its number is the address request's).
    void DownFile_Result(int taskNum, DownLoadType result);
    // Whether an address request or download of the file is under way or
    // waiting to be sent.
    bool FileDownloadUnderWay(const QString& fileId) const;
    // Files asked for and not ended, and files waiting for their turn.
    static constexpr int kFilesUnderWay = 8;
    int FilesUnderWay() const;
    int FilesWaiting() const { return m_waitingFiles.size(); }

    // ---- the download queue -----------------------------------------------------
    // The group's queued files (TDownFiles) into files; true when there is one.
    bool LoadGroupDownFiles(GroupDownMap& files);
    void HttpGetFilesDownList(const GroupDownMap& files);
    static QString BuildDownFileBody(const QStringList& fileIds);
    void DownloadQueueNext();
    int Handle_FilesDownList(const QString& body, QString& errorText, int downKey,
                             QMap<int, QVector<CloudFileInfo>>& batches);
    void StartBatchDownloads(const QVector<CloudFileInfo>& batch);
    // The end of a queue worker task.
    void DownLoadFiles(int taskNum, DownLoadType result);
    // A queue file to record (state -100: its target existed already).
    void DownFile_SaveSql(const DownloadFileInfo& task, int state);
    void CheckDownListBatchDone();
    int QueuedRequests() const { return m_list_DownListQueue.size(); }
    bool QueueActive() const { return m_bQueueActive; }

private:
    using ReplyHandler = std::function<int(const Sync_HttpInfo&, const QString&, QString&)>;
    // The task of a single file whose address reply named it; false (logged)
    // when the reply or the path gives none.
    bool FileTask(const QString& body, QString& errorText, HttpType type, const QString& fileId,
                  const QString& parentId, const QString& fileName, int httpNum, int& result, DownloadFileInfo& task);
    // A file's address request: sent when fewer than kFilesUnderWay are
    // under way, else kept waiting for its turn.
    void SendFileRequest(Sync_HttpInfo info);
    void SendNow(Sync_HttpInfo info);
    // Sends the waiting files' requests while there is room (called after
    // the channel has finished with the reply or give-up that made room).
    void SendWaiting();
    void SendWaitingLater();
    // Stages a file's listing row again; true when staged.
    bool Restage(const Sync_HttpInfo& info, const char* why);
    // A single file that did not land: its listing row is staged again and
    // its request forgotten.
    void FileNotLanded(const Sync_HttpInfo& info, const char* why);
    // The staging row a single file's request answered (not one of a newer
    // version listed meanwhile): the file is recorded, or gone.
    void DropAnsweredRow(const Sync_HttpInfo& info);
    // False when the record could not be written.
    bool RecordNewFile(const StoC_NewFileRow& row, bool changedOnDisk);
    bool RecordChangedFile(const StoC_FileJoinRow& row, bool changedOnDisk);
    // The time of a file of the group folder (seconds), -1 when none is there.
    int LocalTime(const QString& folderId, const QString& name) const;
    void QueueDownloadRow(const QString& name, const QString& folderId, const QString& fileId);
    // The batch at the front ended badly (no answer, refused): its files
    // stay queued for the next resume and the next batch goes.
    void BatchFailed(int downKey);
    DownloadFileInfo BatchTaskOf(const CloudFileInfo& file) const;
    // The local file at the task's target has the service's size and digest.
    static bool LocalCopyIdentical(const DownloadFileInfo& task);
    QString TempDir() const;

    GroupSyncStore& m_store;
    SyncRequestChannel& m_channel;
    const SyncSpace& m_space;
    const EngineContext& m_context;
    const GroupLocalPaths& m_paths;
    Hooks m_hooks;

    std::unique_ptr<MyThreadDownFile_Sync> m_pDownSync;
    std::unique_ptr<MyThreadDownloadFile> m_pDownFile;

    // The queue: requests built and not sent, their order, the file each
    // asks for, the tasks of the batch under way.
    QMap<int, Sync_HttpInfo> m_map_DownListHttp;
    QList<int> m_list_DownListQueue;
    QMap<int, QVector<CloudFileInfo>> m_map_DownBatch;
    QSet<int> m_set_TasksInFlight;
    QMap<int, DownloadFileInfo> m_map_Tasks;
    int m_nLastTaskNumber = 1;
    int m_nCurrentBatch = 0;
    bool m_bStartingBatch = false;
    bool m_bQueueActive = false;
    // Raised when a queue is replaced or dropped: late replies of the old
    // one come to nothing.
    int m_nQueueGeneration = 0;
    // Single files waiting for their turn (kind and row only; the request
    // is built when sent), and their ids.
    QList<Sync_HttpInfo> m_waitingFiles;
    QSet<QString> m_waitingIds;
    bool m_bSendLaterArmed = false;
};
