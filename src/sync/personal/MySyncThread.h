#pragma once
// The personal sync engine. The main window creates it once, moves it into a
// thread of its own and drives it with numbered commands (SyncCommand); the
// engine answers with reports (SyncReport), list rows and download results.
//
// Everything runs on the engine's thread: the commands, the cycle timer, the
// list and intake timers and every reply of its network access manager. The
// engine gets its store, session and settings through its context and the
// process's shared maps through PersonalSyncShared; it reaches no process-
// wide object and knows no window.
//
// Implementation by concern:
//   MySyncThread.cpp             control: set-up, commands, the cycle gate
//                                (the tick that lets a cycle in)
//   MySyncThread_Requests.cpp    finished replies: to the request channel
//                                (sync/common/SyncRequestChannel: sends,
//                                resends, the token wait; each reply goes
//                                back to the pass that sent the request)
//   ServerListing.*              the listing of the service's operations
//                                (its replies answer to it directly)
//   PersonalCycle.*              the cycle: gates and flags, the pass
//                                driver (listing, server-to-client, then
//                                client-to-server), its end; the settled
//                                report (SyncSettledReport)
//   DownloadScheduler*.cpp       downloads: queue, retries, address replies,
//                                recording; MySyncThread_Download.cpp hands
//                                the workers' reports to it
//   StoCFolderPass, StoCFilePass, StoCParkedNames, RecycleFolder (parts)
//                                server-to-client passes, recycle folder
//   MySyncThread_CtoS.cpp, CtoS*.cpp
//                                client-to-server pass and its sub-passes
//   MySyncThread_Intake.cpp      the slots of local changes, handed to the
//                                parts ChangeIntake (intake), LocalPaths
//                                (sync/common: paths, checked renames) and
//                                OwnWrites (the engine's own writes)
//   FullSyncPass and its parts   full sync and full update
// Other engineers' passes live in their own files and declare their members
// in their own block below.

#include <QDateTime>
#include <QFileInfo>
#include <QJsonObject>
#include <QList>
#include <QLoggingCategory>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>
#include <memory>
#include <optional>

#include "core/AccountInfo.h"
#include "core/CloudFileInfo.h"
#include "core/CreateDir_SaveTSyncFolder.h"
#include "core/DownloadFileInfo.h"
#include "core/FileChangeMes.h"
#include "core/Sync_HttpInfo.h"
#include "core/UpEditFile_BackInfo.h"
#include "core/UpNewFile_BackInfo.h"
#include "core/ZelCodes.h"
#include "core/listItemMes.h"
#include "core/PathDepthKey.h"
#include "store/EngineContext.h"
#include "store/RecordBatch.h"
#include "sync/common/LocalPaths.h"
#include "sync/common/SyncRequestChannel.h"
#include "sync/common/SyncSpace.h"
#include "sync/personal/ChangeIntake.h"
#include "sync/personal/OwnWrites.h"
#include "sync/personal/PersonalFolderLookup.h"
#include "sync/personal/PersonalSyncShared.h"
#include "sync/personal/MySyncThread_StoCRows.h"
#include "sync/personal/CtoS_FileRows.h"
#include "sync/personal/CtoSChangedFiles.h"
#include "sync/personal/CtoSChangedFolders.h"
#include "sync/personal/CtoSDeletedFolders.h"
#include "sync/personal/CtoSNameSettling.h"
#include "sync/personal/CtoSNewFiles.h"
#include "sync/personal/CtoSNewFolders.h"
#include "sync/personal/CtoSRequests.h"
#include "sync/personal/CtoSStaging.h"
#include "sync/personal/CtoSUploads.h"
#include "sync/personal/ServiceContentMatch.h"
#include "transfer/UpLoadPart_Info.h"
#include "sync/personal/PersonalSyncStore.h"
#include "sync/personal/ServerListing.h"
#include "sync/personal/DownloadScheduler.h"
#include "sync/common/ListRowQueue.h"
#include "sync/personal/RecycleFolder.h"
#include "sync/personal/StoCFilePass.h"
#include "sync/personal/StoCFolderPass.h"
#include "sync/personal/StoCParkedNames.h"
#include "sync/personal/StoCPlaces.h"
#include "sync/personal/PersonalCycle.h"
#include "sync/personal/SyncSettledReport.h"

class QJsonArray;
class QNetworkAccessManager;
class QNetworkReply;
class QTimer;
class MyHttpUpload_Files;
class FullSyncPass;

Q_DECLARE_LOGGING_CATEGORY(lcPersonalSync)

class MySyncThread : public QObject
{
    Q_OBJECT
public:
    // The engine's context: its own store on the main database file (opened
    // by the first command, in the engine's thread), the session and the
    // settings; `shared`: what it shares with the rest of the process, one
    // object per role, as the composition root built them.
    MySyncThread(const EngineContext& context, PersonalSyncShared shared, QObject* parent = nullptr);
    ~MySyncThread() override;

    const EngineContext& Context() const { return m_context; }
    // The sync cycle: its gates, the pass driver and the settled report.
    PersonalCycle& Cycle() { return *m_pCycle; }
    PersonalSyncStore& Store() { return m_store; }
    PersonalSyncShared& Shared() { return m_shared; }

    // Last command received (for diagnostics); -1 before the first one.
    int LastCommand() const { return m_nLastCommand; }

    // ---- read-only views for tests and diagnostics ---------------------------
    bool IsCycleRunning() const { return m_pCycle->IsCycleRunning(); }
    bool IsIdle() const { return m_pCycle->IsIdle(); }
    bool IsWaitingForToken() const { return m_pChannel->IsWaitingForToken(); }
    bool CanCycle() const { return m_pCycle->CanCycle(); }
    QString SyncStatus() const { return m_strSyncStatus; }
    int CycleNumber() const { return m_pCycle->CycleNumber(); }
    int StartOperationVersion() const { return m_pCycle->StartOperationVersion(); }
    int NewServerSn() const { return m_pListing->NewServerSn(); }
    QString LastDiffError() const { return m_pListing->LastDiffError(); }
    int PendingRequestCount() const { return m_pChannel->PendingCount(); }
    int InFlightRequestCount() const { return m_pChannel->InFlightCount() + m_pListing->InFlightCount(); }
    QList<Sync_HttpInfo> PendingRequests() const { return m_pChannel->PendingRequests(); }
    // ---- scenario runs: downloads still under way after a cycle ended ----
    bool IsDownloading() const { return DownloadsRunning(); }
    bool IsCycleTimerActive() const;
    // Cycles started since construction and cycles that reached their end.
    int CyclesEnded() const { return m_pCycle->CyclesEnded(); }

signals:
    void EndLoadState(int taskNum, DownLoadType downLoadType);
    void sig_ListWidge_AddDownLoadFile(DownloadFileInfo info);
    void sig_Log_From_mySync(QString line);
    void sig_DirRenameFail_To_FSWatch(QString DirOldPath, QString DirNewPath);
    void sig_To_MyWindow_New(int report, int value);
    void sig_To_ZelSetting(QString order);
    void sig_FileChange_Tomywindow(listItemMes item);
    void sig_CheckFile(QString key);
    // Diagnostics (tests): a cycle started / ended; a pass of the driver ran.
    void sig_CycleStarted(int cycleNumber);
    void sig_CycleEnded(int cycleNumber, bool reachedEnd);
    // ---- whether the engine is in step (SyncSettledReport) ----------------
    // true once a cycle went through and nothing is left to download, retry
    // or send; false as soon as that stops being so (a local change, a
    // cycle that ended early, a failed download). Sent on changes only.
    void sig_SyncSettled_To_MyWindow(bool settled);

public slots:
    void slot_From_myWindow(int command);
    void slot_Update_TSync_f_f_DirMap(QString path, int kind);
    void slot_Add_DownFile_Task(DownloadFileInfo info);
    void DownLoadFiles(int taskNum, DownLoadType downLoadType);
    void DownLoad_Retry_FailFile(DownLoadType downLoadType);
    void DownLoadFiles_part2(int taskNum, DownLoadType downLoadType);
    void finishedSlot(QNetworkReply* reply);
    void process_SyncF();
    void DownFile_Result(int taskNum, DownLoadType downLoadType, bool computedMd5, QString md5);
    void slot_DownFile_SaveSql(DownloadFileInfo info, int state);
    void slot_CreateNewDir_saveSql(CreateDir_SaveTSyncFolder info);
    void slot_CreateNewDir_saveSql_All();
    void slot_From_myWindow_FileChange__S2(FileChangeMes change);
    void slot_From_myWindow_FileChange__S2_New(FileObjectType objectType, FileChangeType changeType,
                                               QString oldPath, QString newPath);
    void Slot_UpLoadFile_Success_2(int httpNum);
    void Slot_UpEdit_File_Complete_2(UpEditFile_BackInfo info);
    void Slot_UpNew_File_Complete_2(UpNewFile_BackInfo info);
    void Slot__MyHttpUpload_Files__token_OutOfData();
    void Handle_Sig_mywindow_FileChange();
    void slot_Ceshi(int num);
    void slot_CheckFile_Complete(QString str);
    void slot_CheckDirFile();

    // ==== Local paths, change intake and the engine's own writes ============
    // The parts: LocalPaths (sync/common) over the personal records, the
    // registry of the engine's own writes (OwnWrites) and the intake of
    // local changes (ChangeIntake). The slots above hand the watcher's and
    // the offline checker's reports to the intake (MySyncThread_Intake.cpp).
public:
    LocalPaths& Paths() { return *m_pPaths; }
    ChangeIntake& Intake() { return *m_pIntake; }
    OwnWrites& Writes() { return *m_pOwnWrites; }
    // Rows for the recent-operations list not sent yet.
    int ListRowsWaiting() const;
    bool IsListTimerActive() const;

private:
    std::unique_ptr<PersonalFolderLookup> m_pFolderLookup;
    std::unique_ptr<OwnWrites> m_pOwnWrites;
    std::unique_ptr<LocalPaths> m_pPaths;
    std::unique_ptr<ChangeIntake> m_pIntake;
    // ==== end of local paths, change intake and own writes ===================


    // ==== Downloads: the queue, retries, address replies, recording ==========
    // (the work in DownloadScheduler; the slots above hand it over in
    // MySyncThread_Download.cpp)
public:
    DownloadScheduler& Downloads() { return *m_pDownloads; }

private:
    std::unique_ptr<DownloadScheduler> m_pDownloads;
    // ==== end of downloads ====================================================

public:
public:
    // ======================================================================
    // Engine control (MySyncThread.cpp)
    // ======================================================================
    void ReloadUserAndSn();
    void ReloadCycleAccount();
    void StartDownloadsAfterFullSync();
    bool IsUpdateBusy();
    void BusyWaitMs(int ms);
    // True when the engine's copy of the account still belongs to the
    // signed-in user (nothing of another user is ever sent).
    bool SameUserAsSession() const;

    // ======================================================================
    // Requests (MySyncThread_Requests.cpp; the channel in sync/common)
    // ======================================================================
    // The request channel: every request of the passes leaves through it,
    // with the handler its reply goes back to.
    SyncRequestChannel& Channel() { return *m_pChannel; }
    const SyncRequestChannel& Channel() const { return *m_pChannel; }
    // Drops every request of the engine (the channel's and the listings').
    void DropAllRequests();

    // ======================================================================
    // The cycle's listing of the service's operations (ServerListing; the
    // pass driver after it in PersonalCycle)
    // ======================================================================
    ServerListing& Listing() { return *m_pListing; }

private:
    std::unique_ptr<ServerListing> m_pListing;

public:
    // ======================================================================
    // Full sync and full update (FullSyncPass and its parts)
    // ======================================================================
public:
    FullSyncPass& FullSyncPart() { return *m_pFullSync; }
    static qint64 FirstNonEmptyFileSize(const QString& folderPath);

private:
    std::unique_ptr<FullSyncPass> m_pFullSync;

    // ======================================================================
    // Server-to-client passes and the dated recycle folder: parts of their
    // own (StoCFolderPass, StoCFilePass, StoCParkedNames over StoCPlaces,
    // decisions in sync/common/StoCPlanner.h; RecycleFolder; the list rows
    // in sync/common/ListRowQueue.h). The shell keeps the list tick slot.
    // ======================================================================
public:
    StoCPlaces& Places() { return *m_pPlaces; }
    StoCFolderPass& FolderPass() { return *m_pFolderPass; }
    StoCFilePass& FilePass() { return *m_pFilePass; }
    StoCParkedNames& ParkedNames() { return *m_pParkedNames; }
    RecycleFolder& Recycle() { return *m_pRecycle; }
    ListRowQueue& ListRows() { return *m_pListRows; }
    // The status text the passes show (SyncStatus()).
    void SetSyncStatus(const QString& status) { m_strSyncStatus = status; }

private:
    // Builds the parts above (at construction).
    void MakeStoCParts();
    std::unique_ptr<ListRowQueue> m_pListRows;
    std::unique_ptr<RecycleFolder> m_pRecycle;
    std::unique_ptr<StoCPlaces> m_pPlaces;
    std::unique_ptr<StoCFolderPass> m_pFolderPass;
    std::unique_ptr<StoCFilePass> m_pFilePass;
    std::unique_ptr<StoCParkedNames> m_pParkedNames;
    // ======================================================================
    // end of the server-to-client passes
    // ======================================================================

    // ==== Client-to-server pass (MySyncThread_CtoS.cpp; its parts CtoS*.h) ======
    // Staging, then the sub-passes in order: new folders, changed folders,
    // changed files, new files, deleted folders. Each sub-pass gets the
    // replies of the requests it sent; the uploader's reports go to the
    // sub-pass that asked for the upload.
public:
    CtoSStaging& Staging() { return *m_pStaging; }
    CtoSNewFolders& NewFolders() { return *m_pNewFolders; }
    CtoSChangedFolders& ChangedFolders() { return *m_pChangedFolders; }
    CtoSChangedFiles& ChangedFiles() { return *m_pChangedFiles; }
    CtoSNewFiles& NewFiles() { return *m_pNewFiles; }
    CtoSDeletedFolders& DeletedFolders() { return *m_pDeletedFolders; }
    // The requests and replies the sub-passes share, the service's names,
    // the upload addresses, and local content the service already holds.
    CtoSRequests& Requests() { return *m_pCtoSRequests; }
    CtoSNameSettling& NameSettling() { return *m_pNameSettling; }
    CtoSUploads& Uploads() { return *m_pUploads; }
    ServiceContentMatch& ContentMatch() { return *m_pContentMatch; }
    // The status text of the sub-pass under way (logged unless the caller
    // logs a line of its own).
    void SetCtoSStatus(const QString& text, bool log = true);
    // A row of the list (and a line of the user's log) for a rename the
    // client made itself, with the reason (MySyncThread_StoCListRows.cpp).
    void QueueOwnRenameRow(const QString& parentId, const QString& oldName, const QString& newName,
                           const QString& itemId, const QString& reason);
    // A row of the list and a line of the user's log for a name the service
    // refused, with its reason.
    void QueueRefusedNameRow(const QString& parentId, const QString& name, const QString& reason);

private:
    void CreateCtoSParts();
    std::unique_ptr<ServiceContentMatch> m_pContentMatch;
    std::unique_ptr<CtoSNameSettling> m_pNameSettling;
    std::unique_ptr<CtoSRequests> m_pCtoSRequests;
    std::unique_ptr<CtoSUploads> m_pUploads;
    std::unique_ptr<CtoSStaging> m_pStaging;
    std::unique_ptr<CtoSDeletedFolders> m_pDeletedFolders;
    std::unique_ptr<CtoSNewFiles> m_pNewFiles;
    std::unique_ptr<CtoSChangedFiles> m_pChangedFiles;
    std::unique_ptr<CtoSChangedFolders> m_pChangedFolders;
    std::unique_ptr<CtoSNewFolders> m_pNewFolders;
    // ==== end of the client-to-server pass ====================================

protected:
    // ---- engine control ------------------------------------------------------
    EngineContext m_context;
    PersonalSyncShared m_shared;
    PersonalSyncStore m_store;
    int m_nLastCommand = -1;

    bool m_bSetUpDone = false;
    bool m_bReportSelectionStop = false;
    bool m_bSelectionSettled = true;
    bool m_bReportRootStop = false;
    bool m_bRootSettled = true;
    bool m_bReloadAccount = false;
    // The space of the running cycle (taken at its start) and the space as
    // the last command set it.
    SyncSpace m_space;
    SyncSpace m_spaceNow;
    QString m_strSyncStatus = QStringLiteral("NotStart");
    std::unique_ptr<QTimer> m_pCycleTimer;
    bool m_bCycleTimerCreated = false;
    bool m_bDbUsable = false; // the engine's own connection (m_context.store) opened
    std::unique_ptr<QNetworkAccessManager> m_pNetManager;
    std::unique_ptr<MyHttpUpload_Files> m_pUploader;

    // ---- requests ----------------------------------------------------------------
    // A child of the engine (it moves to the engine's thread with it).
    std::unique_ptr<SyncRequestChannel> m_pChannel;

private:
    void SetUpOnFirstCommand();
    void HandleCommand(int command);
    // Whether downloads of the queue or of the sync worker are under way.
    bool DownloadsRunning() const;
    int Setting(const SettingKey<int>& key) const { return m_context.settings.value(key); }

    // The sync cycle (its gates and flags, the pass driver, the settled report).
    std::unique_ptr<PersonalCycle> m_pCycle;
};
