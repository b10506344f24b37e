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
//   Intake()     the watcher's reports recorded, one per 20 ms tick
//   CtoS()       the client-to-server pass: staging and the sub-pass chain
//   Files()      the server-to-client file passes and their conflicts
//   ReSelect()   the re-selection of the group's synced folders
// Identity and group folder come from the group's record, never from the
// signed-in account: at a start, at the first cycle after it, and at the
// first cycle after the root location moved.
//
// Where the next parts plug in: the listings of a cycle (RequestListings),
// the server-to-client folder and file passes (in Sync_StepOne, before the
// temporary names), the client-to-server sub-passes (CtoS().SetChainStart:
// the first one starts after the staging, the last one calls
// CtoS().PassEnded(), which ends the cycle), the request channel
// (finishedSlot, the token words) and the group's downloads
// (ResumeGroupDownloads).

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
#include "sync/common/SyncSpace.h"
#include "sync/group/GroupCommandWord.h"
#include "sync/group/GroupCycleGate.h"
#include "sync/group/GroupDownloadRequests.h"
#include "sync/group/GroupRecordSource.h"
#include "sync/group/GroupSyncStore.h"

#include <QList>

#include <functional>
#include <memory>

class QNetworkReply;
class QTimer;
class GroupFolderRecovery;
class GroupLocalPaths;
class GroupTempNames;
class GroupChangeIntake;
class GroupCtoSPass;
class GroupFilePass;
class GroupReSelect;
struct GroupReSelection;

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
    GroupChangeIntake& Intake() { return *m_intake; }
    GroupCtoSPass& CtoS() { return *m_ctos; }
    GroupFilePass& Files() { return *m_filePass; }
    GroupReSelect& ReSelect() { return *m_reSelect; }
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
    void sig_DirRenameFail_To_FSWatch(QString DirOldPath, QString DirNewPath);
    // A cycle started, and ended (reachedEnd: by its last step, not by a
    // failure, a refused token or a time-out).
    void sig_CycleStarted(int serial);
    void sig_CycleEnded(int serial, bool reachedEnd);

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
    // Opens the group database on this thread (once) and creates its tables.
    bool OpenGroupStore();
    // "Sync_Group_SetUp": the group's queued downloads first, then cycles.
    void ResumeQueuedDownloads();
    // Seam of the group's downloads: until they are wired, the queued rows
    // stay queued and the selection is settled again at once.
    void ResumeGroupDownloads();
    // "SyncThread_NewLog_In".
    void Start();
    // The identity and group folder from the group's record; the stored
    // serials; for a cycle that starts now also the server version it
    // lists from.
    void LoadIdentity(bool forCycle);
    void StartCycle();
    // Seam of the listings: the folder and file listings of the group from
    // m_nServerSn. Until they are connected the cycle goes on as if both
    // listings came back with nothing new.
    void RequestListings();
    // The client-to-server pass: staging, then the sub-pass chain; its end
    // ends the cycle.
    void ClientToServerStep();
    void OnCycleTimeout(int serial);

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
    std::unique_ptr<GroupChangeIntake> m_intake;
    std::unique_ptr<GroupCtoSPass> m_ctos;
    std::unique_ptr<GroupFilePass> m_filePass;
    std::unique_ptr<GroupReSelect> m_reSelect;
    std::function<bool(GroupReSelection&)> m_reSelectSource;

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
};
