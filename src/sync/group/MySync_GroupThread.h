#pragma once
// The sync engine of one group space. The main window creates one per group
// space, moves it into a thread of its own and sends it order words; every
// engine receives every order and acts on those addressed to its key (the
// sign-out word is addressed with the user number and reaches every group
// engine of the user).
//
// This is the shell: the signals and slots the main window and the workers
// connect to, the one-time set-up, start and stop, the cycle and its gates,
// and the 20 ms hand-over of list rows to the window. The work is done by
// parts it owns:
//   Gate()       the holds that decide whether a tick starts a cycle
//   Paths()      local paths, checked renames and free temporary names
//   Recovery()   restored deleted folders and records of local deletions
//   TempNames()  parked items named back at the end of the server passes
//   FolderPass()    new, moved, renamed and deleted server folders
//   FolderDeletes() the removal of the folders the service deleted
//   Downloads()  single files of the passes and the group's download queue
//                (built on the request channel: AttachDownloads)
//   SubPasses()  the client-to-server sub-passes after the staging, with
//                the group's uploader
//   Intake()     the watcher's reports recorded, one per 20 ms tick
//   CtoS()       the client-to-server pass: staging and the sub-pass chain
//   Files()      the server-to-client file passes and their conflicts
//   ReSelect()   the re-selection of the group's synced folders
//   Requests()   the request channel every part sends its requests through
//                (the token wait and the resend after a new token)
//   Listing()    the cycle's version listings into the staging tables
//   Settled()    whether the group is in step with the service (for the
//                window's "all synced" label: sig_SyncSettled)
// Identity and group folder come from the group's record, never from the
// signed-in account: at a start, at the first cycle after it, and at the
// first cycle after the root location moved.
//
// Where the next parts plug in: the client-to-server sub-passes
// (CtoS().SetChainStart: the first one starts after the staging, the last
// one calls CtoS().PassEnded(), which ends the cycle). Parts that send
// requests take Requests() in their constructor; the reply goes back to the
// handler the sender gave.

#include <QObject>
#include <QString>

#include "core/CreateDir_SaveTSyncFolder.h"
#include "core/DownloadFileInfo.h"
#include "core/FileChangeMes.h"
#include "core/UpEditFile_BackInfo.h"
#include "core/UpNewFile_BackInfo.h"
#include "core/ZelCodes.h"
#include "core/ZelGroupsInfo.h"
#include "core/listItemMes.h"
#include "store/EngineContext.h"
#include "sync/common/SyncRequestChannel.h"
#include "sync/common/SyncSpace.h"
#include "sync/group/GroupCommandWord.h"
#include "sync/group/GroupCycleGate.h"
#include "sync/group/GroupDownloadRequests.h"
#include "sync/group/GroupRecordSource.h"
#include "sync/group/GroupSyncStore.h"

#include <QList>

#include <functional>
#include <memory>

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;
class VersionListing;
class GroupDownloads;
class GroupFolderRecovery;
class SyncRequestChannel;
class GroupLocalPaths;
class GroupTempNames;
class GroupFolderPass;
class GroupFolderDeletes;
class GroupCtoSSubPasses;
class MyHttpUpload_Files;
class SyncRequestChannel;
class GroupChangeIntake;
class GroupCtoSPass;
class GroupFilePass;
class GroupReSelect;
struct GroupReSelection;
class GroupSettledReport;

class MySync_GroupThread : public QObject
{
    Q_OBJECT
public:
    // The engine's context holds its own store on the group database file
    // (opened by the engine in its thread), the session and the settings;
    // the main window builds it (EngineComposition::groupContext). The
    // session, when there is one, also tells the root location the group
    // folder lies under.
    MySync_GroupThread(const ZelGroupsInfo& group, const EngineContext& context, QObject* parent = nullptr);
    // numbers: the process's request numbers (the personal engine's source);
    // without one the engine counts on a sequence of the group engines.
    MySync_GroupThread(const ZelGroupsInfo& group, const EngineContext& context,
                       SyncRequestChannel::NumberSource numbers, QObject* parent = nullptr);
    ~MySync_GroupThread() override;

    const ZelGroupsInfo& GroupInfo() const { return m_GroupInfo; }
    const EngineContext& Context() const { return m_context; }
    // The group's bookkeeping; open after the engine's set-up.
    GroupSyncStore& Store() { return *m_store; }

    // ---- the parts ----
    GroupCycleGate& Gate() { return m_gate; }
    GroupLocalPaths& Paths() { return *m_paths; }
    GroupFolderRecovery& Recovery() { return *m_recovery; }
    GroupTempNames& TempNames() { return *m_tempNames; }
    // ---- client-to-server chain ----
    // The sub-passes send through this channel (the engine's own, attached
    // at construction; it must outlive them).
    void AttachRequests(SyncRequestChannel& channel);
    GroupCtoSSubPasses* SubPasses() { return m_subPasses.get(); }
    // The group's uploader (made at the set-up; a child of the engine).
    MyHttpUpload_Files* Uploader() const { return m_pUploader; }
    SyncRequestChannel& Requests() { return *m_pChannel; }
    VersionListing& Listing() { return *m_pListing; }
    GroupFolderPass& FolderPass() { return *m_folderPass; }
    GroupFolderDeletes& FolderDeletes() { return *m_folderDeletes; }
    // The group's downloads; null until a request channel is attached.
    GroupDownloads* Downloads() { return m_downloads.get(); }
    // Builds the downloads on the engine's request channel (once, on the
    // engine's thread, after the set-up), starts their workers and gives
    // them to the file passes and the re-selection.
    void AttachDownloads(SyncRequestChannel& channel);
    GroupChangeIntake& Intake() { return *m_intake; }
    GroupCtoSPass& CtoS() { return *m_ctos; }
    GroupFilePass& Files() { return *m_filePass; }
    GroupReSelect& ReSelect() { return *m_reSelect; }
    GroupSettledReport& Settled() { return *m_settled; }
    // The group's downloads, asked for by the file passes and the re-selection.
    void SetDownloadRequests(const GroupDownloadRequests& requests);
    // Where a re-selection takes the new choice from (the folder chooser's).
    void SetReSelectSource(std::function<bool(GroupReSelection&)> source);

    // ---- state the tests and the next parts read ----
    bool IsSetUp() const { return m_bSetUp; }
    // The space of the running (or last) cycle, and as the last load set it.
    const SyncSpace& Space() const { return m_space; }
    const SyncSpace& SpaceNow() const { return m_spaceNow; }
    int ServerSn() const { return m_nServerSn; }
    int CycleSerial() const { return m_nCycleSerial; }
    bool CycleTimerRunning() const;
    QString SyncStatus() const { return m_strSyncStatus; }
    // The note of the last failed listing, logged at every cycle start.
    QString CycleNotice() const { return m_strCycleNotice; }

    // A row for the window's recent-operations list, handed on one per tick.
    void QueueListRow(const listItemMes& row);
    // Asks the window once for a new access token ("Refresh_Token").
    void AskTokenRefresh();
    // The server-to-client passes of a cycle whose listings are complete.
    void Sync_StepOne();
    // Ends the cycle of that serial (a late end of an older cycle is ignored).
    void EndCycle(int serial, bool reachedEnd);

signals:
    void sig_To_MyWindow(QString mes);
    void sig_To_ZelSetting(QString order);
    void sig_FileChange_Tomywindow(listItemMes item);
    void sig_ShowDownFile_myWindow(QString key, int taskNum);
    // A queued download ended, with its result (the window keeps it to show
    // it when sig_ShowDownFile_myWindow, sent next, names it).
    void sig_GroupDownTask(QString key, DownloadFileInfo task);
    void sig_DirRenameFail_To_FSWatch(QString DirOldPath, QString DirNewPath);
    // A cycle started, and ended (reachedEnd: by its last step, not by a
    // failure, a refused token or a time-out).
    void sig_CycleStarted(int serial);
    void sig_CycleEnded(int serial, bool reachedEnd);
    // The group came in step with the service (a cycle went through with
    // nothing left to download or send), or is no longer; changes only.
    void sig_SyncSettled(QString key, bool settled);

public slots:
    void slot_From_myWindow(QString order, QString key);
    void process_SyncF();
    void Handle_Sig_mywindow_FileChange();
    void finishedSlot(QNetworkReply* reply);
    void Slot__MyHttpUpload_Files__token_OutOfData();
    void slot_From_myWindow_FileChange__S2(FileChangeMes change);
    void Handle_Sig_fileWatcher_Group_FileChange();
    void DownLoadFiles(int taskNum, DownLoadType downLoadType);
    void DownFile_Result(int taskNum, DownLoadType downLoadType);
    void Slot_UpLoadFile_Success_2(int httpNum);
    void Slot_UpEdit_File_Complete_2(UpEditFile_BackInfo info);
    void Slot_UpNew_File_Complete_2(UpNewFile_BackInfo info);
    // A group file whose data arrived complete (the number is not used).
    void slot_DownFile_SaveSql(DownloadFileInfo task, int unused);
    // A folder created locally.
    void slot_CreateNewDir_saveSql(CreateDir_SaveTSyncFolder dir);
    void slot_Update_TSync_f_f_DirMap(QString text, int number);
    void slot_Ceshi(int number);

private:
    // Once, on the first word addressed to this engine: the group store on
    // this thread and the row timer.
    void SetUp();
    // The group's uploader and its reports to the client-to-server chain.
    void SetUpUploader();
    // Opens the group database on this thread (once) and creates its tables.
    bool OpenGroupStore();
    // "Sync_Group_SetUp": the group's queued downloads first, then cycles.
    void ResumeQueuedDownloads();
    // The group's queued downloads, one batch at a time; cycles run again a
    // moment after the last one (at once when no downloads are attached).
    void ResumeGroupDownloads();
    void GroupDownloadsDone();
    // "SyncThread_NewLog_In".
    void Start();
    // The identity and group folder from the group's record; the stored
    // serials; for a cycle that starts now also the server version it
    // lists from.
    void LoadIdentity(bool forCycle);
    void StartCycle();
    // The folder and file listings of the group from m_nServerSn; the cycle
    // goes on in OnListed once both are staged.
    void RequestListings();
    // The client-to-server pass: staging, then the sub-pass chain; its end
    // ends the cycle.
    void ClientToServerStep();
    void OnCycleTimeout(int serial);
    // Both listings of the cycle are staged: the version they reached is
    // stored and the passes run.
    void OnListed();
    // A listing failed: the cycle ends (one waiting on a new token stays
    // busy until the window's answer).
    void OnListingFailed(const char* why);
    void OnListingTokenExpired();
    // Every request and listing in flight is dropped (sign-out).
    void DropAllRequests();
    // Reports whether the group is in step (after a cycle: whether it went
    // through); looks again later while only its downloads keep it out of step.
    void ReportSettled(bool afterCycle, bool wentThrough = false);

    ZelGroupsInfo m_GroupInfo;
    EngineContext m_context;
    GroupRecordSource m_recordSource;
    std::unique_ptr<GroupSyncStore> m_store;
    SyncSpace m_spaceNow;
    SyncSpace m_space;
    GroupCycleGate m_gate;
    std::unique_ptr<GroupLocalPaths> m_paths;
    std::unique_ptr<GroupFolderRecovery> m_recovery;
    std::unique_ptr<GroupTempNames> m_tempNames;
    std::unique_ptr<GroupFolderPass> m_folderPass;
    std::unique_ptr<GroupFolderDeletes> m_folderDeletes;
    std::unique_ptr<GroupDownloads> m_downloads;
    std::unique_ptr<GroupCtoSSubPasses> m_subPasses;
    MyHttpUpload_Files* m_pUploader = nullptr; // child; made at the set-up
    std::unique_ptr<GroupChangeIntake> m_intake;
    std::unique_ptr<GroupCtoSPass> m_ctos;
    std::unique_ptr<GroupFilePass> m_filePass;
    std::unique_ptr<GroupReSelect> m_reSelect;
    std::function<bool(GroupReSelection&)> m_reSelectSource;
    std::unique_ptr<SyncRequestChannel> m_pChannel;
    std::unique_ptr<VersionListing> m_pListing;
    std::unique_ptr<GroupSettledReport> m_settled;
    // Made at the set-up; declared after the parts that hold its replies so
    // that it (with the replies in flight) goes first.
    std::unique_ptr<QNetworkAccessManager> m_pNetManager;

    bool m_bSetUp = false;
    int m_nServerSn = 0;
    int m_nCycleSerial = 0;
    int m_nMinOperationSn = -1;
    int m_nListingsDone = 0;
    QString m_strSyncStatus = QStringLiteral("NotStart");
    QString m_strCycleNotice;
    QList<listItemMes> m_list_RowQueue;
    QTimer* m_pCycleTimer = nullptr;   // child; exists between a start and a served stop
    QTimer* m_pRowTimer = nullptr;     // child; made at the set-up
    QTimer* m_pCycleWatchdog = nullptr; // child; runs while a cycle is busy
    QTimer* m_pSettledRecheck = nullptr; // child; runs while only downloads keep the group out of step
};
