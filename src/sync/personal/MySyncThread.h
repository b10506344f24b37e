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
//   sync/common/VersionListing   the listing of the service's operations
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
#include "sync/common/CtoS_FileRows.h"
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
#include "sync/common/VersionListing.h"
#include "sync/personal/DownloadScheduler.h"
#include "sync/common/ListRowQueue.h"
#include "sync/personal/RecycleFolder.h"
#include "sync/personal/StoCFilePass.h"
#include "sync/personal/StoCFolderPass.h"
#include "sync/personal/StoCParkedNames.h"
#include "sync/personal/StoCPlaces.h"
#include "sync/personal/PersonalCycle.h"
#include "sync/personal/PersonalEngineParts.h"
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
    // The engine's parts (the cycle, the passes, the intake, downloads...).
    PersonalEngineParts& Parts() { return *m_pParts; }
    const PersonalEngineParts& Parts() const { return *m_pParts; }
    PersonalSyncStore& Store() { return m_store; }
    PersonalSyncShared& Shared() { return m_shared; }

    // Last command received (for diagnostics); -1 before the first one.
    int LastCommand() const { return m_nLastCommand; }

    // ---- read-only views for tests and diagnostics ---------------------------
    bool IsCycleRunning() const { return Parts().Cycle().IsCycleRunning(); }
    bool IsIdle() const { return Parts().Cycle().IsIdle(); }
    bool IsWaitingForToken() const { return Parts().Channel().IsWaitingForToken(); }
    bool CanCycle() const { return Parts().Cycle().CanCycle(); }
    QString SyncStatus() const { return m_strSyncStatus; }
    int CycleNumber() const { return Parts().Cycle().CycleNumber(); }
    int StartOperationVersion() const { return Parts().Cycle().StartOperationVersion(); }
    int NewServerSn() const { return Parts().Listing().NewServerSn(); }
    QString LastDiffError() const { return Parts().Listing().LastDiffError(); }
    int PendingRequestCount() const { return Parts().Channel().PendingCount(); }
    int InFlightRequestCount() const { return Parts().Channel().InFlightCount() + Parts().Listing().InFlightCount(); }
    QList<Sync_HttpInfo> PendingRequests() const { return Parts().Channel().PendingRequests(); }
    // ---- scenario runs: downloads still under way after a cycle ended ----
    bool IsDownloading() const { return DownloadsRunning(); }
    bool IsCycleTimerActive() const;
    // Cycles started since construction and cycles that reached their end.
    int CyclesEnded() const { return Parts().Cycle().CyclesEnded(); }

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

    // ==== The parts' hooks on the shell ======================================
    // The parts themselves live in PersonalEngineParts (Parts()): local
    // paths, own writes and the change intake (the slots above hand the
    // watcher's and the offline checker's reports to the intake,
    // MySyncThread_Intake.cpp); downloads (MySyncThread_Download.cpp hands
    // the workers' reports over); the listing and the cycle; full sync; the
    // server-to-client passes and the client-to-server sub-passes.
public:
    // Rows for the recent-operations list not sent yet.
    int ListRowsWaiting() const;
    bool IsListTimerActive() const;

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
    // Drops every request of the engine (the channel's and the listings').
    void DropAllRequests();

    // ======================================================================
    // Full sync and full update (FullSyncPass and its parts)
    // ======================================================================
    static qint64 FirstNonEmptyFileSize(const QString& folderPath);

    // ======================================================================
    // Server-to-client passes and the dated recycle folder: parts of their
    // own (StoCFolderPass, StoCFilePass, StoCParkedNames over StoCPlaces,
    // decisions in sync/common/StoCPlanner.h; RecycleFolder; the list rows
    // in sync/common/ListRowQueue.h). The shell keeps the list tick slot.
    // ======================================================================
public:
    // The status text the passes show (SyncStatus()).
    void SetSyncStatus(const QString& status) { m_strSyncStatus = status; }

private:
    // ======================================================================
    // end of the server-to-client passes
    // ======================================================================

    // ==== Client-to-server pass (MySyncThread_CtoS.cpp; its parts CtoS*.h) ======
    // Staging, then the sub-passes in order: new folders, changed folders,
    // changed files, new files, deleted folders. Each sub-pass gets the
    // replies of the requests it sent; the uploader's reports go to the
    // sub-pass that asked for the upload.
public:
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

private:
    void SetUpOnFirstCommand();
    void HandleCommand(int command);
    // Whether downloads of the queue or of the sync worker are under way.
    bool DownloadsRunning() const;
    int Setting(const SettingKey<int>& key) const { return m_context.settings.value(key); }

    // The parts, built at construction (PersonalEngineParts); declared last,
    // so that they go before the rest of the shell.
    std::unique_ptr<PersonalEngineParts> m_pParts;
};
