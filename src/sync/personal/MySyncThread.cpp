/*
 * Turns numbered commands and timer ticks into the work of the sync engine. A command sets the
 * engine up if needed, then updates flags and identity or hands the work to a part; the tick
 * passes a row of gates and only then starts a cycle. Two copies of the space are kept: m_spaceNow
 * follows the commands, m_space belongs to the cycle and is refreshed at the gate. Commands and
 * ticks meet only through these copies, the settled and report flags and the cycle's running mark,
 * so they rely on running in one thread, without locks.
 */
#include "sync/personal/MySyncThread.h"

#include "core/ZelTls.h"
#include "sync/personal/FullSyncFolderWalk.h"
#include "sync/personal/FullSyncListing.h"
#include "sync/personal/FullSyncMatch.h"
#include "sync/personal/FullSyncPass.h"
#include "sync/personal/PersonalCycle.h"
#include "sync/personal/SyncSettledReport.h"
#include "transfer/MyHttpUpload_Files.h"

#include <QDateTime>
#include <QDebug>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

// The QtInfoMsg threshold keeps the qCDebug lines of this category silent unless a logging rule
// turns them on; warnings and criticals pass by default.
Q_LOGGING_CATEGORY(lcPersonalSync, "zel.sync.personal", QtInfoMsg)

MySyncThread::MySyncThread(const EngineContext& context, PersonalSyncShared shared, QObject* parent)
    : QObject(parent),
      m_context(context),
      m_shared(std::move(shared)),
      m_store(m_context.store)
{
    if (!m_shared.IsComplete())
        qCCritical(lcPersonalSync) << "the engine was built without all of its shared state";
    // Built in the body, once the store and both spaces exist, because the parts are handed these
    // members. The lambda lets a part run a command through HandleCommand directly, without the
    // range check, the set-up and the LastCommand note of slot_From_myWindow.
    m_pParts = std::make_unique<PersonalEngineParts>(PersonalEngineParts::Inputs{
        *this, m_store, m_context, m_shared, m_space, m_spaceNow, [this](int command) { HandleCommand(command); } });
    connect(&Parts().Channel(), &SyncRequestChannel::sig_TokenExpired, this,
            [this] { emit sig_To_MyWindow_New(SyncRep_TokenExpired, 0); });
    connect(&Parts().Channel(), &SyncRequestChannel::sig_Log, this, &MySyncThread::sig_Log_From_mySync);
}

MySyncThread::~MySyncThread()
{
    // Replies still in flight belong to the manager; release them before it
    // goes, so that no finished() reaches a half-destroyed engine.
    if (m_pNetManager)
        disconnect(m_pNetManager.get(), nullptr, this, nullptr);
    // The timer goes first, so that no further tick can start work on what is taken down next.
    m_pCycleTimer.reset();
    m_pNetManager.reset();
    // The parts themselves are destroyed only after this body, when the store is already closed,
    // so whatever still needs the store has to be let go here.
    m_pParts->ReleaseBeforeStoreCloses(); // the intake's batch, the download workers
    // The store is opened by the set-up on the first command; an engine that never got a command
    // has nothing to close.
    if (m_bSetUpDone && m_context.store)
        m_context.store->close();
}

bool MySyncThread::IsCycleTimerActive() const
{
    return m_pCycleTimer && m_pCycleTimer->isActive();
}

// ---------------------------------------------------------------------------
// Set-up on the first command
// ---------------------------------------------------------------------------

void MySyncThread::SetUpOnFirstCommand()
{
    // Runs inside the first command, not in the constructor, because the engine is moved to its
    // own thread after construction: the network manager, uploader and timers made here then
    // belong to that thread. The flag is set before anything can fail, so the set-up runs once; a
    // database that did not open is tried again by process_SyncF.
    m_bSetUpDone = true;
    m_pNetManager = std::make_unique<QNetworkAccessManager>();
    ZelTls::watch(m_pNetManager.get());
    connect(m_pNetManager.get(), &QNetworkAccessManager::finished, this, &MySyncThread::finishedSlot);
    // The channel and the cycle share this one manager, which the engine owns; its finished
    // replies arrive together in finishedSlot.
    Parts().Channel().UseNetwork(m_pNetManager.get());
    Parts().Cycle().UseNetwork(m_pNetManager.get());

    if (m_context.store) {
        QString error;
        m_bDbUsable = m_context.store->open(&error);
        if (m_bDbUsable)
            qCDebug(lcPersonalSync) << "打开表成功:" << m_context.store->file();
        else
            qCWarning(lcPersonalSync) << "打开表失败:" << m_context.store->file() << error;
    } else {
        qCWarning(lcPersonalSync) << "打开表失败:" << "(no store)";
    }

    // Created after the attempt to open the store. Its completion signals are connected before
    // Uploads() gets the pointer, so no upload can finish unheard.
    m_pUploader = std::make_unique<MyHttpUpload_Files>(m_context);
    connect(m_pUploader.get(), &MyHttpUpload_Files::Sig_UpLoadFile_Finish, this,
            &MySyncThread::Slot_UpLoadFile_Success_2);
    connect(m_pUploader.get(), &MyHttpUpload_Files::sig_UpEdit_File_Complete, this,
            &MySyncThread::Slot_UpEdit_File_Complete_2);
    connect(m_pUploader.get(), &MyHttpUpload_Files::sig_UpNew_File_Complete, this,
            &MySyncThread::Slot_UpNew_File_Complete_2);
    connect(m_pUploader.get(), &MyHttpUpload_Files::sig_token_OutOfData, this,
            &MySyncThread::Slot__MyHttpUpload_Files__token_OutOfData);
    Parts().Uploads().UseUploader(m_pUploader.get());

    Parts().Downloads().StartWorkers();

    Parts().ListRows().MakeTimer([this] { Handle_Sig_mywindow_FileChange(); });
    Parts().Intake().SetUp();
}

// ---------------------------------------------------------------------------
// Commands
// ---------------------------------------------------------------------------

void MySyncThread::slot_From_myWindow(int command)
{
    // Valid numbers run from 0 to SyncCommandCount - 1. Others are dropped before they can trigger
    // the set-up or change LastCommand().
    if (command < 0 || command >= SyncCommandCount)
        return;
    m_nLastCommand = command;
    if (!m_bSetUpDone)
        SetUpOnFirstCommand();
    HandleCommand(command);
}

void MySyncThread::HandleCommand(int command)
{
    // Also entered by commands that a part runs again, so a case must not assume it was just sent
    // by the window. A number without a case does nothing.
    switch (static_cast<SyncCommand>(command)) {
    case SyncCmd_Start:
        qCDebug(lcPersonalSync) << "9.15 差异化启动";
        // Only an idle engine starts. A second start without a stop in between is ignored, which
        // keeps the running session's identity and timer untouched.
        if (!Parts().Cycle().IsIdle())
            return;
        Parts().Cycle().SetIdle(false);
        // ReloadUserAndSn below refreshes m_spaceNow at once; this flag makes the first tick that
        // gets through the earlier gates refresh m_space as well.
        m_bReloadAccount = true;
        ReloadUserAndSn();
        qCDebug(lcPersonalSync) << "9.15 差异化启动22";
        if (!m_pCycleTimer) {
            qCDebug(lcPersonalSync) << "9.15 差异化启动33";
            m_bCycleTimerCreated = true;
            m_pCycleTimer = std::make_unique<QTimer>();
            connect(m_pCycleTimer.get(), &QTimer::timeout, this, &MySyncThread::process_SyncF);
            // The interval is read when the timer is made. Since a stop destroys the timer, a
            // changed setting takes effect with the next stop and start.
            m_pCycleTimer->start(Setting(ZelKeys::SyncCycleMs));
        }
        break;
    case SyncCmd_Stop:
        qCDebug(lcPersonalSync) << "9.15  定时器结束代码";
        Parts().Cycle().SetIdle(true);
        m_pCycleTimer.reset();
        // After a sign-out nothing of that session may go on: cycles need a
        // new permission, pending work of the old session is dropped and a
        // cycle under way ends here (the stored operation version stays, so
        // the next sign-in lists the same operations again).
        Parts().Cycle().SetCanCycle(false);
        Parts().Cycle().DropDeferredCommand();
        DropAllRequests();
        // The transfer workers end or drop what they still do for it.
        Parts().Downloads().EndSession();
        if (m_pUploader)
            m_pUploader->EndSession();
        if (Parts().Cycle().IsCycleRunning())
            Parts().Cycle().AbortSyncCycle("sign-out");
        // The next session starts unsettled and is told when it settles.
        Parts().Cycle().Settled().ForgetSession();
        break;
    case SyncCmd_AllowCycles:
        qCDebug(lcPersonalSync) << "可以循环  10.8 ";
        Parts().Cycle().SetCanCycle(true);
        break;
    case SyncCmd_SelectionSettled: {
        m_bSelectionSettled = true;
        const FolderListingRecord listing = m_shared.listing->GetFolderListingRecord();
        // The listing counts only if it was read for the current user and group; one left from
        // another account must not touch this account's version. The group is compared as text
        // because the listing stores it so. Prepare_CheckFile below runs in either case.
        if (!m_spaceNow.user.isEmpty() && listing.m_strUserNum == m_spaceNow.user
            && listing.m_strGroupId == QString::number(m_spaceNow.group))
            if (!m_store.serials().Lower_SyncGroupsSN_s_sn(m_spaceNow.user, m_spaceNow.group,
                                                           listing.m_nOperationVersion))
                qCWarning(lcPersonalSync) << "the service version was not set back to the folder listing's:"
                                          << listing.m_nOperationVersion;
        Parts().Intake().Prepare_CheckFile(m_spaceNow.user, m_spaceNow.group, m_spaceNow.root);
        break;
    }
    // Closes the gate and asks for one SyncRep_SelectionStopped, which process_SyncF sends once no
    // cycle and no download runs. The quiet variant below only closes the gate; a report already
    // asked for stays due.
    case SyncCmd_SelectionChanging:
        m_bSelectionSettled = false;
        m_bReportSelectionStop = true;
        break;
    case SyncCmd_SelectionChangingQuiet:
        m_bSelectionSettled = false;
        break;
    case SyncCmd_RootMoved: {
        m_bRootSettled = true;
        const SessionFolders f = m_context.session ? m_context.session->folders() : SessionFolders();
        // Both copies of the space take the new folders, since commands read m_spaceNow and cycles
        // read m_space. Updating one alone would leave the other working on the old root. The
        // conflict folder is set in m_space only.
        m_space.root = m_spaceNow.root = f.m_strCloud;
        m_spaceNow.recycleDir = m_space.recycleDir = f.m_strRecycle;
        m_spaceNow.tempDir = m_space.tempDir = f.m_strTemp;
        m_space.conflictDir = f.m_strConflict;
        m_store.SetSyncRoot(m_space.root);
        break;
    }
    case SyncCmd_RootMoveFailed:
        // The gate opens again with the folders as they were, because neither copy of the space
        // was changed when the move began.
        m_bRootSettled = true;
        break;
    case SyncCmd_RootMoving:
        m_bRootSettled = false;
        m_bReportRootStop = true;
        break;
    case SyncCmd_TokenRefreshed:
        qCDebug(lcPersonalSync) << "9.24    --- 刷新   ---";
        Parts().Channel().TokenArrived();
        if (m_pUploader)
            m_pUploader->ResendPendingHttp();
        break;
    // A failed refresh leaves the token wait as it is: while the channel waits, ticks keep
    // returning at their first gate.
    case SyncCmd_TokenRefreshFailed:
        break;
    case SyncCmd_SyncSwitchedOff:
        // With a cycle running nothing is reported here. The tick checks the account's sync switch
        // before the running mark, so it sends the same report itself when it gets that far.
        if (!Parts().Cycle().IsCycleRunning()) {
            emit sig_To_MyWindow_New(SyncRep_SyncOff, 0);
            qCDebug(lcPersonalSync) << "12.16 用户禁止同步   ";
        }
        break;
    case SyncCmd_FullSyncFromRoot:
        qCDebug(lcPersonalSync) << "1.17 Begin SyncDir";
        // A full sync rewrites the same records as a cycle: never beside one.
        if (Parts().Cycle().IsCycleRunning()) {
            qCDebug(lcPersonalSync) << "full sync waits for the running cycle to end";
            // The deferred command is dropped by a stop or a change of user, so it cannot run for
            // another account.
            Parts().Cycle().DeferCommand(command);
            return;
        }
        Parts().FullSyncPart().Walk().FullSyncFromFolder(QStringLiteral("0"));
        break;
    case SyncCmd_StartDownloads: {
        PendingDownMap files = m_shared.downQueue->GetDownFileMap();
        const AccountInfo account = m_context.session ? m_context.session->account() : AccountInfo();
        // Matching has to come before the download request: it works on the same map that is then
        // handed to the scheduler.
        Parts().FullSyncPart().Match().MatchLocalBigFiles(files, account.m_strUserNum, account.m_nUserGroupId,
                           m_context.session ? m_context.session->cloudFolder() : QString());
        Parts().Downloads().HttpGetFilesDownList(files);
        break;
    }
    case SyncCmd_PauseDownloads:
        Parts().Downloads().Pause();
        break;
    case SyncCmd_ResumeDownloads:
        Parts().Downloads().Resume();
        break;
    case SyncCmd_RecordFullUpdate:
        // The time is stored in whole minutes since the epoch: 1,700,000,000 seconds become
        // 28,333,333, and the remaining 20 seconds are cut off.
        m_store.Save_RecentUpdate(QDateTime::currentSecsSinceEpoch() / 60, m_spaceNow.user, m_spaceNow.group);
        break;
    case SyncCmd_FullUpdate:
        if (Parts().Cycle().IsCycleRunning()) {
            qCDebug(lcPersonalSync) << "full update waits for the running cycle to end";
            Parts().Cycle().DeferCommand(command);
            return;
        }
        Parts().FullSyncPart().Listing().FullUpdateListing(m_spaceNow.user, m_spaceNow.group, m_spaceNow.root,
                                                   m_spaceNow.recycleDir);
        break;
    }
}

// ---------------------------------------------------------------------------
// Identity
// ---------------------------------------------------------------------------

void MySyncThread::ReloadUserAndSn()
{
    // Fills m_spaceNow from the session; without a session, default values are used. Identity and
    // root reach the store even when the group is not positive, and only the loading of the
    // group's numbers is skipped then.
    const AccountInfo account = m_context.session ? m_context.session->account() : AccountInfo();
    m_spaceNow.user = account.m_strUserNum;
    m_spaceNow.group = account.m_nUserGroupId;
    const SessionFolders f = m_context.session ? m_context.session->folders() : SessionFolders();
    m_spaceNow.root = f.m_strCloud;
    m_spaceNow.recycleDir = f.m_strRecycle;
    m_spaceNow.tempDir = f.m_strTemp;
    // The intake records changes under this identity from the start on, not
    // only once the first cycle has run.
    m_store.SetOwnIdentity(m_spaceNow.user, m_spaceNow.group);
    m_store.SetSyncRoot(m_spaceNow.root);
    if (m_spaceNow.group <= 0) {
        qCDebug(lcPersonalSync) << "用户信息出错";
        return;
    }
    // A group whose numbers could not be read is read again by the next
    // NextClientSnOf, which hands out no number while it still cannot.
    bestEffort(m_store.serials().Load_SyncGroupsSN(m_spaceNow.user, m_spaceNow.group));
}

// The counterpart of ReloadUserAndSn for the cycle's own copy, m_space, which also takes the
// conflict folder. Call it only between cycles, as a running cycle works with these values.
void MySyncThread::ReloadCycleAccount()
{
    const AccountInfo account = m_context.session ? m_context.session->account() : AccountInfo();
    m_space.user = account.m_strUserNum;
    m_space.group = account.m_nUserGroupId;
    const SessionFolders f = m_context.session ? m_context.session->folders() : SessionFolders();
    m_space.root = f.m_strCloud;
    m_space.recycleDir = f.m_strRecycle;
    m_space.conflictDir = f.m_strConflict;
    m_space.tempDir = f.m_strTemp;
    m_store.SetOwnIdentity(m_space.user, m_space.group);
    m_store.SetSyncRoot(m_space.root);
    // A group whose numbers could not be read is read again by the next
    // NextClientSnOf, which hands out no number while it still cannot.
    bestEffort(m_store.serials().Load_SyncGroupsSN(m_space.user, m_space.group));
    // Read after Load_SyncGroupsSN, so that the cycle starts from the stored service version of
    // this user and group.
    Parts().Cycle().SetStartOperationVersion(m_store.serials().Sn(m_space.user, m_space.group).s_sn);
}

// Compares the session with m_space, the cycle's copy, not with m_spaceNow. An empty user never
// matches; otherwise a signed-out session would equal a space that was not filled yet.
bool MySyncThread::SameUserAsSession() const
{
    if (!m_context.session)
        return false;
    const QString user = m_context.session->userNum();
    return !user.isEmpty() && user == m_space.user
           && m_context.session->userGroupId() == m_space.group;
}

// ---------------------------------------------------------------------------
// The cycle gate
// ---------------------------------------------------------------------------

void MySyncThread::process_SyncF()
{
    // The order of the gates matters: the token, permission, selection and root checks come before
    // the database is opened or the account reloaded, so a blocked tick changes nothing but the
    // stop reports. Each gate just returns, and the next tick asks again.
    if (Parts().Channel().IsWaitingForToken()) {
        qCDebug(lcPersonalSync) << "3.3 Sync 等待刷新token中";
        emit sig_Log_From_mySync(QStringLiteral("Sync 等待 刷新token中  "));
        return;
    }
    if (!Parts().Cycle().CanCycle()) {
        qCDebug(lcPersonalSync) << "不能循环 10.8";
        emit sig_Log_From_mySync(QStringLiteral("Sync 不能循环 10.8"));
        return;
    }
    if (!m_bSelectionSettled) {
        qCDebug(lcPersonalSync) << "修改 同步/不同步 文件 文件夹中, 不能循环";
        emit sig_Log_From_mySync(QStringLiteral("Sync 修改 同步/不同步 文件 文件夹中, 不能循环"));
        // "Stopped" is reported only once nothing runs any more: the full
        // sync that follows the report must not meet a cycle or a download.
        if (m_bReportSelectionStop && !Parts().Cycle().IsCycleRunning() && !DownloadsRunning()) {
            // Cleared before the signal, so the report goes out once, although the gate may stay
            // closed for many more ticks.
            m_bReportSelectionStop = false;
            emit sig_To_MyWindow_New(SyncRep_SelectionStopped, 0);
        }
        return;
    }
    if (!m_bRootSettled) {
        qCDebug(lcPersonalSync) << "修改 根文件夹中 , 不能循环";
        if (m_bReportRootStop && !Parts().Cycle().IsCycleRunning() && !DownloadsRunning()) {
            m_bReportRootStop = false;
            emit sig_To_ZelSetting(QStringLiteral("SyncThread_StopCycle__PersonalFolder"));
        }
        return;
    }
    if (!m_bDbUsable) {
        // Without its own connection the engine records nothing: try to open
        // it again, and cycle only once it is usable.
        QString error;
        // On success the same tick goes on. Standing before the account reload, this gate keeps
        // m_bReloadAccount set until the serial numbers can be read from an open database.
        m_bDbUsable = m_context.store && m_context.store->open(&error);
        if (!m_bDbUsable) {
            qCWarning(lcPersonalSync) << "打开表失败:" << error;
            emit sig_Log_From_mySync(QStringLiteral("Sync 数据库不可用, 不能循环"));
            return;
        }
    }
    if (m_bReloadAccount) {
        m_bReloadAccount = false;
        ReloadCycleAccount();
    }
    const AccountInfo account = m_context.session ? m_context.session->account() : AccountInfo();
    if (account.m_strUserNum.isEmpty()) {
        qCDebug(lcPersonalSync) << "no signed-in user: no cycle";
        return;
    }
    if (account.m_strUserNum != m_space.user || account.m_nUserGroupId != m_space.group) {
        // Another user signed in: nothing of the engine's copy may be sent
        // with the new token. Stop what runs and reload; the next tick
        // cycles for the new user.
        qCWarning(lcPersonalSync) << "signed-in user differs from the engine's copy: reloading";
        emit sig_Log_From_mySync(QStringLiteral("Sync 用户已改变, 重新加载"));
        DropAllRequests();
        if (Parts().Cycle().IsCycleRunning())
            Parts().Cycle().AbortSyncCycle("user changed");
        Parts().Cycle().DropDeferredCommand();
        ReloadUserAndSn();
        // Both copies must be reloaded: were m_space left with the old user, the comparison above
        // would fail again on every tick and no cycle would start.
        ReloadCycleAccount();
        return;
    }
    if (!account.m_bSyncPersonal) {
        emit sig_To_MyWindow_New(SyncRep_SyncOff, 0);
        qCDebug(lcPersonalSync) << "12.16 用户禁止同步   ";
        emit sig_Log_From_mySync(QStringLiteral("Sync 用户禁止同步   "));
        return;
    }
    qCDebug(lcPersonalSync) << "9.15 差异化 enter Timer 55     SyncBegin915";
    if (Parts().Cycle().IsCycleRunning()) {
        qCDebug(lcPersonalSync) << "9.26  未执行完，或其它原因 --- Hint:" << m_strSyncStatus;
        emit sig_Log_From_mySync(QStringLiteral("Sync 9.26  未执行完，或其它原因 --- Hint:") + m_strSyncStatus);
        // A running mark normally ends the tick here. If the status already shows the end text,
        // the cycle finished while its mark stayed set, and the tick goes on to start a new one.
        if (m_strSyncStatus != QString::fromUtf8(PersonalCycle::kCycleEndText))
            return;
        qCDebug(lcPersonalSync) << "1.19 未执行完,一次同步结束，矛盾";
        emit sig_Log_From_mySync(QStringLiteral("Sync 9.26  1.19 未执行完,一次同步结束，矛盾  继续同步"));
    }
    Parts().Cycle().MarkCycleRunning();
    // The running cycle's own status from its first step on: the end text
    // of the previous cycle would let the next tick start a second cycle
    // beside this one (during its retry pass or its listing).
    m_strSyncStatus = QStringLiteral("同步  Begin   ");
    if (!Parts().Listing().LastDiffError().isEmpty())
        qCDebug(lcPersonalSync) << Parts().Listing().LastDiffError();
    // Failed downloads take this turn instead of a direct cycle start. The running mark set above
    // covers the retry too, so later ticks do not start beside it.
    if (Parts().Downloads().TakeFailedDownloads())
        Parts().Downloads().RetryFailedDownloads();
    else
        Parts().Cycle().StartSyncCycle();
}

void MySyncThread::StartDownloadsAfterFullSync()
{
    qCDebug(lcPersonalSync) << "12.27 即将下载文件";
    // The key joins user and group without a separator: user "1001" in group 7 gives "10017". It
    // has to match the form in which the session keeps its sync types.
    const QString key = m_spaceNow.user + QString::number(m_spaceNow.group);
    const int type = m_context.session ? m_context.session->syncTypeOf(key) : 0;
    // Without the init row the next start runs this sync again.
    if (type == SyncType_FirstSync)
        bestEffort(m_store.Replace_TZelInit(2, m_spaceNow.user, m_spaceNow.group));
    else if (type == SyncType_ChoiceChanged)
        bestEffort(m_store.Replace_TZelInit(5, m_spaceNow.user, m_spaceNow.group));
    // A full update writes no init row and sends no report here; FullSyncPass reports its end. Any
    // other type is reported as done, even when its init row could not be written.
    if (type == SyncType_FullUpdate)
        return;
    emit sig_To_MyWindow_New(SyncRep_FullSyncDone, 0);
}

bool MySyncThread::IsUpdateBusy()
{
    if (m_shared.activity->IsFullUpdateRunning()) {
        qCDebug(lcPersonalSync) << "1.17 更新同步进行中,请稍后再试 , 这是不可能的";
        return true;
    }
    return m_shared.activity->IsFolderJobRunning();
}

// Spins without returning to the event loop, so timers, replies and commands of the calling thread
// wait until the time is over. Zero or a negative value returns at once.
void MySyncThread::BusyWaitMs(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        qCDebug(lcPersonalSync) << "1.17 流逝的毫秒数: " << timer.elapsed();
}

void MySyncThread::slot_Ceshi(int num)
{
    // Two clock readings in a row, so the difference is normally 0 ms. QTime carries no date:
    // readings on either side of midnight would give a large negative number.
    const QTime first = QTime::currentTime();
    const QTime second = QTime::currentTime();
    qCDebug(lcPersonalSync) << "消耗时间: " << first.msecsTo(second);
    qCDebug(lcPersonalSync) << "11.3 num: " << num;
}

void MySyncThread::Slot__MyHttpUpload_Files__token_OutOfData()
{
    // Passed to the channel so that uploads and requests share one token wait, the one
    // process_SyncF checks first.
    Parts().Channel().NoteTokenExpired();
}

void MySyncThread::slot_Update_TSync_f_f_DirMap(QString, int) {}
void MySyncThread::slot_CreateNewDir_saveSql(CreateDir_SaveTSyncFolder) {}
void MySyncThread::slot_CreateNewDir_saveSql_All() {}
