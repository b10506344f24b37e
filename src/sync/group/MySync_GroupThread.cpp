/*
 * Runs the sync cycles of one group. A timer tick asks the gate whether a cycle may start; the
 * listing then stages the server's changes, the server-to-client passes apply them, and the
 * client-to-server pass follows and ends the cycle through a callback. The parts share one store
 * and work on m_space, the space of the running cycle, while m_spaceNow holds the latest identity.
 * Orders arrive as words with a key, and the first one carrying the group's key sets up the
 * network and the timers. Late callbacks are told apart by the cycle serial and the gate's busy
 * state.
 */
#include "sync/group/MySync_GroupThread.h"

#include "core/ZelLog.h"
#include "sync/group/GroupCtoSSubPasses.h"
#include "core/ZelTls.h"
#include "sync/common/ListingPage.h"
#include "sync/common/VersionListing.h"
#include "sync/group/GroupFolderDeletes.h"
#include "sync/group/GroupFolderPass.h"
#include "sync/group/GroupDownloads.h"
#include "sync/group/GroupChangeIntake.h"
#include "sync/group/GroupCtoSPass.h"
#include "sync/group/GroupFilePass.h"
#include "sync/group/GroupFolderRecovery.h"
#include "sync/group/GroupLocalPaths.h"
#include "sync/group/GroupReSelect.h"
#include "sync/group/GroupSettledReport.h"
#include "sync/group/GroupTempNames.h"
#include "transfer/MyHttpUpload_Files.h"

#include <QDebug>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTime>
#include <QTimer>

#include <atomic>

namespace {
// Request numbers of group engines built without the process's source.
int NextGroupRequestNumber()
{
    // Atomic, because engines living in different threads may draw numbers at the same time. The
    // first number handed out is 1.
    static std::atomic<int> last{ 0 };
    return ++last;
}
} // namespace

// Passes an empty number source on, which makes the other constructor fall back to the counter
// above.
MySync_GroupThread::MySync_GroupThread(const ZelGroupsInfo& group, const EngineContext& context, QObject* parent)
    : MySync_GroupThread(group, context, SyncRequestChannel::NumberSource(), parent)
{
}

// Builds the parts in order of dependence: the paths before the recovery and the temporary names,
// and these before the folder pass that takes all three. The network manager and the timers are
// left to SetUp.
MySync_GroupThread::MySync_GroupThread(const ZelGroupsInfo& group, const EngineContext& context,
                                       SyncRequestChannel::NumberSource numbers, QObject* parent)
    : QObject(parent)
    , m_GroupInfo(group)
    , m_context(context)
    , m_recordSource(group, context.session)
    , m_store(std::make_unique<GroupSyncStore>(context.store))
    , m_spaceNow(GroupRecordSource::SpaceOf(group))
    , m_space(m_spaceNow)
{
    // The copy of m_spaceNow made in the initialiser list lacks the side folders, so m_space is
    // assigned again once they are added.
    m_recordSource.AddSideFolders(m_spaceNow);
    m_space = m_spaceNow;
    m_store->SetOwnIdentity(m_spaceNow.user, m_spaceNow.group);
    m_store->SetSyncRoot(m_spaceNow.root);
    m_paths = std::make_unique<GroupLocalPaths>(*m_store, m_space);
    m_recovery = std::make_unique<GroupFolderRecovery>(*m_store, m_space, *m_paths);
    m_tempNames = std::make_unique<GroupTempNames>(*m_store, m_space, *m_paths);

    // The channel is the engine's child so that it follows it into its thread.
    if (!numbers)
        numbers = NextGroupRequestNumber;
    m_pChannel = std::make_unique<SyncRequestChannel>(m_context, std::move(numbers), nullptr, this);
    connect(m_pChannel.get(), &SyncRequestChannel::sig_TokenExpired, this, &MySync_GroupThread::AskTokenRefresh);
    // The first driver callback answers whether a listing pass still counts: with m_nCycleSerial
    // at 5, serial 4 gets false, and so does 5 once the gate is no longer busy.
    m_pListing = std::make_unique<VersionListing>(
        m_context, m_space,
        [this](const ListingPage& page) { return m_store->staging().StageListing(page.m_folders, page.m_files); },
        VersionListing::PassDriver{
            [this](int serial) { return serial == m_nCycleSerial && m_gate.CycleBusy(); },
            [this] { OnListed(); },
            [this](const char* why) { OnListingFailed(why); },
            [this] { OnListingTokenExpired(); } });
    m_folderPass = std::make_unique<GroupFolderPass>(*m_store, m_space, *m_paths, *m_recovery, *m_tempNames);
    m_folderPass->SetStatusText([this](const QString& text) { m_strSyncStatus = text; });
    m_folderPass->SetRenameFailed(
        [this](const QString& from, const QString& to) { emit sig_DirRenameFail_To_FSWatch(from, to); });
    m_folderDeletes = std::make_unique<GroupFolderDeletes>(*m_store, m_space, *m_paths);
    m_folderDeletes->SetStatusText([this](const QString& text) { m_strSyncStatus = text; });
    // The intake gets m_spaceNow, not m_space: local changes follow the latest identity even while
    // a running cycle keeps the space it started with.
    m_intake = std::make_unique<GroupChangeIntake>(*m_store, m_spaceNow, *m_paths, *m_recovery);
    // The first callback is the regular end of a cycle. It reads the serial when it is called, not
    // when it is built, and reports that the cycle reached its end.
    m_ctos = std::make_unique<GroupCtoSPass>(
        *m_store, m_space, [this] { EndCycle(m_nCycleSerial, true); },
        [this](const QString& status) { m_strSyncStatus = status; });
    // Needs m_ctos to exist, since AttachRequests gives it the start of the chain.
    AttachRequests(*m_pChannel);
    // Built with empty download requests; AttachDownloads supplies the real ones later. The
    // conflict folder is looked up at each call, so a change in the session is seen, and without a
    // session it is an empty string.
    m_filePass = std::make_unique<GroupFilePass>(
        *m_store, m_space, *m_paths, *m_recovery, GroupDownloadRequests{},
        [this] { return m_context.session ? m_context.session->folders().m_strConflict : QString(); },
        [this](const listItemMes& row) { QueueListRow(row); });
    GroupReSelect::Callbacks reSelect;
    // Without a source there is no choice to take and the answer is false. The source is read at
    // call time, so it may be set after construction.
    reSelect.takeChoice = [this](GroupReSelection& choice) { return m_reSelectSource && m_reSelectSource(choice); };
    reSelect.armEnd = [this] {
        QTimer::singleShot(m_context.settings.value(ZelKeys::GroupResumeDownloadsMs), this,
                           [this] { m_reSelect->EndReSelect(); });
    };
    reSelect.ended = [this] {
        // A stored choice forgot the server version: the next cycle lists the whole group.
        m_nServerSn = m_store->serials().Sn(m_space.user, m_space.group).s_sn;
        m_gate.SelectionSettledAgain();
    };
    m_reSelect = std::make_unique<GroupReSelect>(*m_store, m_space, *m_paths, std::move(reSelect));
    // ---- whether the group is in step ----
    m_settled = std::make_unique<GroupSettledReport>(
        *m_store, m_space,
        [this] {
            // Gathered anew for each report. The download part is missing before SetUp, hence the
            // null test, and a pending channel request of kind 1 or 2 counts as a download under
            // way even when IsRunning says no.
            GroupSettleFacts f;
            f.waitingOnToken = m_gate.WaitingOnToken() || m_pChannel->IsWaitingForToken();
            f.downloadsUnderWay = (m_downloads && m_downloads->IsRunning())
                                  || m_pChannel->AnyPending([](const Sync_HttpInfo& request) {
                                         return request.m_nDownRequestKind == 1 || request.m_nDownRequestKind == 2;
                                     });
            f.changesInIntake = m_intake->QueuedChanges() > 0;
            return f;
        },
        [this](bool settled) { emit sig_SyncSettled(m_GroupInfo.m_strKey, settled); });
    // Hooked to the signal and not to EndCycle, because the token orders also emit it without
    // passing through EndCycle.
    connect(this, &MySync_GroupThread::sig_CycleEnded, this,
            [this](int, bool reachedEnd) { ReportSettled(true, reachedEnd); });
}

// Reports whether the group is in step and keeps the recheck timer in line with the answer. The
// timer is single-shot and calls back with afterCycle false, so the rechecks go on one by one
// until a report no longer asks for another. Before SetUp there is no timer and only the report is
// made.
void MySync_GroupThread::ReportSettled(bool afterCycle, bool wentThrough)
{
    const bool again = afterCycle ? m_settled->NoteCycleEnded(wentThrough) : m_settled->Report();
    if (!m_pSettledRecheck)
        return;
    if (again)
        m_pSettledRecheck->start();
    else
        m_pSettledRecheck->stop();
}

// Hands the same callbacks to both parts that start downloads, so that the file pass and the
// re-selection use one download part.
void MySync_GroupThread::SetDownloadRequests(const GroupDownloadRequests& requests)
{
    m_filePass->SetRequests(requests);
    m_reSelect->SetRequests(requests);
}

void MySync_GroupThread::SetReSelectSource(std::function<bool(GroupReSelection&)> source)
{
    m_reSelectSource = std::move(source);
}

MySync_GroupThread::~MySync_GroupThread()
{
    // Replies still in flight go with the manager, before the parts that
    // hold them and without reaching a half-destroyed engine.
    if (m_pNetManager)
        disconnect(m_pNetManager.get(), nullptr, this, nullptr);
    m_pNetManager.reset();
}

// ---- order words ------------------------------------------------------------------

void MySync_GroupThread::slot_From_myWindow(QString order, QString key)
{
    // A sign-out is matched against the user number, the other orders against the group key. After
    // serving a sign-out the code goes on to the key test and leaves there, unless the two keys
    // are equal.
    const GroupCommand command = GroupCommandFromWord(order);
    if (command == GroupCommand::SignOut && key == m_GroupInfo.m_strUserNum) {
        if (!m_bSetUp)
            qCDebug(lcSyncGroup).noquote() << QStringLiteral("12.13 出现不可能 123123");
        qCDebug(lcSyncGroup).noquote() << QStringLiteral("9.15  定时器结束代码");
        // The cycle timer keeps running here; process_SyncF stops it on the tick that the gate
        // answers with ServeStop.
        m_gate.RequestStop();
        // The session's transfers end with it.
        if (m_downloads)
            m_downloads->EndSession();
        // The old session's uploads and chain end here.
        if (m_pUploader)
            m_pUploader->EndSession();
        if (m_subPasses)
            m_subPasses->Abandon();
        // Nothing of the session goes on: its requests are dropped and a
        // cycle under way ends (the stored version stays, so the next
        // sign-in lists the same operations again).
        DropAllRequests();
        EndCycle(m_nCycleSerial, false);
        // Must follow EndCycle: its sig_CycleEnded runs ReportSettled, which may start the recheck
        // timer again. Forgetting the session and stopping the timer before that would leave a
        // recheck running after the sign-out.
        m_settled->ForgetSession();
        if (m_pSettledRecheck)
            m_pSettledRecheck->stop();
    }
    if (key != m_GroupInfo.m_strKey) {
        qCDebug(lcSyncGroup).noquote() << QStringLiteral("本地: ") + m_GroupInfo.m_strKey + QStringLiteral(" myWindow: ") + key;
        return;
    }
    // Done once, by the first order that carries the group's key, whichever order that is. The
    // timers and the network manager are therefore created in the thread that runs this slot.
    if (!m_bSetUp)
        SetUp();
    switch (command) {
    // The set-up itself has already happened above; what is left for this order is the download
    // queue of an earlier run.
    case GroupCommand::SetUp:
        ResumeQueuedDownloads();
        break;
    case GroupCommand::SignIn:
        Start();
        break;
    case GroupCommand::AllowCycles:
        qCDebug(lcSyncGroup).noquote() << QStringLiteral("可以循环  10.8 ");
        m_gate.Apply(command);
        break;
    case GroupCommand::TokenRefreshed: {
        qCDebug(lcSyncGroup).noquote() << QStringLiteral("9.24    --- 刷新   ---");
        // The requests marked for the new token go again under new numbers
        // (the uploader sends its own below).
        m_pChannel->TokenArrived();
        // The answer may itself release the gate. EndCycle would then return at its busy test, so
        // the end is announced here, and only when the gate went from busy to idle through this
        // answer.
        const bool wasBusy = m_gate.CycleBusy();
        m_gate.TokenAnswered(true);
        if (m_pUploader)
            m_pUploader->ResendPendingHttp();
        if (wasBusy && !m_gate.CycleBusy()) {
            if (m_subPasses)
                m_subPasses->Abandon();
            emit sig_CycleEnded(m_nCycleSerial, false);
        }
        break;
    }
    case GroupCommand::TokenRefused: {
        // The marked requests wait for the next new token; a later expiry
        // asks again.
        m_pChannel->TokenRefused();
        // Read before the gate gets the answer, because afterwards it may no longer tell that a
        // cycle was under way. A refused token reports such a cycle as not having reached its end.
        const bool wasBusy = m_gate.CycleBusy();
        m_gate.TokenAnswered(false);
        if (m_subPasses)
            m_subPasses->Abandon();
        if (wasBusy)
            emit sig_CycleEnded(m_nCycleSerial, false);
        break;
    }
    case GroupCommand::SignOut: // addressed with the group key: set-up only
    case GroupCommand::Other:
        break;
    default:
        m_gate.Apply(command);
        break;
    }
}

// Creates what needs the engine's thread. The channel gets its network before the downloads are
// attached to it, and the uploader comes last and is handed to the sub-passes that were built
// without it.
void MySync_GroupThread::SetUp()
{
    m_bSetUp = true;
    // The network access of the requests and the listings; the downloads
    // send their requests through the same channel.
    m_pNetManager = std::make_unique<QNetworkAccessManager>();
    ZelTls::watch(m_pNetManager.get());
    connect(m_pNetManager.get(), &QNetworkAccessManager::finished, this, &MySync_GroupThread::finishedSlot);
    m_pChannel->UseNetwork(m_pNetManager.get());
    OpenGroupStore();
    AttachDownloads(*m_pChannel);
    // Only configured here; QueueListRow starts it. Rows queued before this point stay in the list
    // until the next queued row sets the timer going.
    m_pRowTimer = new QTimer(this);
    m_pRowTimer->setInterval(m_context.settings.value(ZelKeys::GroupRowTickMs));
    connect(m_pRowTimer, &QTimer::timeout, this, &MySync_GroupThread::Handle_Sig_mywindow_FileChange);
    // Has no interval and no slot yet: StartCycle connects it anew for each cycle and gives it the
    // configured timeout.
    m_pCycleWatchdog = new QTimer(this);
    m_pCycleWatchdog->setSingleShot(true);
    m_pSettledRecheck = new QTimer(this);
    m_pSettledRecheck->setSingleShot(true);
    m_pSettledRecheck->setInterval(m_context.settings.value(ZelKeys::GroupSettledRecheckMs));
    connect(m_pSettledRecheck, &QTimer::timeout, this, [this] { ReportSettled(false); });
    SetUpUploader();
}

void MySync_GroupThread::SetUpUploader()
{
    // A child of the engine, so Qt deletes it with the engine; the sub-passes only get the
    // pointer.
    m_pUploader = new MyHttpUpload_Files(m_context, this);
    connect(m_pUploader, &MyHttpUpload_Files::Sig_UpLoadFile_Finish, this, &MySync_GroupThread::Slot_UpLoadFile_Success_2);
    connect(m_pUploader, &MyHttpUpload_Files::sig_UpNew_File_Complete, this,
            &MySync_GroupThread::Slot_UpNew_File_Complete_2);
    connect(m_pUploader, &MyHttpUpload_Files::sig_UpEdit_File_Complete, this,
            &MySync_GroupThread::Slot_UpEdit_File_Complete_2);
    connect(m_pUploader, &MyHttpUpload_Files::sig_token_OutOfData, this,
            &MySync_GroupThread::Slot__MyHttpUpload_Files__token_OutOfData);
    if (m_subPasses)
        m_subPasses->UseUploader(m_pUploader);
}

void MySync_GroupThread::AttachRequests(SyncRequestChannel& channel)
{
    // The sub-passes start after the staging and end the pass.
    m_subPasses = std::make_unique<GroupCtoSSubPasses>(
        *m_store, m_space, *m_paths, channel, [this](const listItemMes& row) { QueueListRow(row); },
        [this](const QString& status) {
            m_strSyncStatus = status;
            qCDebug(lcSyncGroup).noquote() << status;
        },
        [this] { m_ctos->PassEnded(); });
    // The two parts call each other: m_ctos starts the chain through this callback, and the
    // chain's end comes back through the PassEnded callback given above.
    m_ctos->SetChainStart([this](const QString& user, int group) { m_subPasses->Sync3CtoS_1_one(user, group); });
    m_subPasses->UseUploader(m_pUploader);
    m_subPasses->UseConflictFolder(
        [this] { return m_context.session ? m_context.session->folders().m_strConflict : QString(); });
}

// May be called again: an open store is left as it is and counts as success.
bool MySync_GroupThread::OpenGroupStore()
{
    if (m_store->IsOpen())
        return true;
    QString error;
    if (!m_store->Open(&error)) {
        qCWarning(lcSyncGroup) << "Database Error" << error;
        return false;
    }
    return true;
}

// Allows cycles after a delay in either case. With files left in the queue the gate is also held
// for the downloads, and that hold ends by way of GroupDownloadsDone, EndReSelect and the ended
// callback, which calls SelectionSettledAgain.
void MySync_GroupThread::ResumeQueuedDownloads()
{
    const int allowMs = m_context.settings.value(ZelKeys::GroupAllowCyclesMs);
    auto allow = [this] {
        qCDebug(lcSyncGroup).noquote() << QStringLiteral("可以循环  10.8 ");
        m_gate.AllowCycles();
    };
    // A store that did not open counts as an empty queue, so cycles are still allowed later and no
    // hold is set.
    const QList<CloudFileInfo> queued = m_store->IsOpen()
        ? m_store->queue().Load_TDownFiles(m_spaceNow.user, m_spaceNow.group)
        : QList<CloudFileInfo>();
    if (queued.isEmpty()) {
        QTimer::singleShot(allowMs, this, allow);
        return;
    }
    // Cycles wait until the queued downloads are done.
    m_gate.HoldForDownloads();
    QTimer::singleShot(allowMs, this, allow);
    qCDebug(lcSyncGroup).noquote() << QStringLiteral("10.26  继续下载文件   34352");
    QTimer::singleShot(m_context.settings.value(ZelKeys::GroupResumeDownloadsMs), this,
                       [this] { ResumeGroupDownloads(); });
}

void MySync_GroupThread::ResumeGroupDownloads()
{
    // Without a download part nothing would ever report the queue as done, so the hold set by
    // ResumeQueuedDownloads is lifted right here.
    if (!m_downloads) {
        qCDebug(lcSyncGroup) << "queued group downloads wait for the request channel; cycles go on";
        m_gate.SelectionSettledAgain();
        return;
    }
    GroupDownMap files;
    // With nothing loaded to fetch, the end is reported directly; otherwise the onQueueDone hook
    // does it after the downloads.
    if (!m_downloads->LoadGroupDownFiles(files)) {
        qCDebug(lcSyncGroup).noquote() << QStringLiteral("11.30 reduced folders");
        GroupDownloadsDone();
        return;
    }
    m_downloads->HttpGetFilesDownList(files);
}

void MySync_GroupThread::GroupDownloadsDone()
{
    // The re-selection (or the resume) that waited for them ends.
    QTimer::singleShot(m_context.settings.value(ZelKeys::GroupDownloadsDoneMs), this,
                       [this] { m_reSelect->EndReSelect(); });
}

// Joins the download part to the engine in both directions: the hooks carry its results out, the
// requests let the other parts start downloads. A second call changes nothing.
void MySync_GroupThread::AttachDownloads(SyncRequestChannel& channel)
{
    if (m_downloads)
        return;
    GroupDownloads::Hooks hooks;
    hooks.queueRow = [this](const listItemMes& row) { QueueListRow(row); };
    hooks.taskEnded = [this](const DownloadFileInfo& task) {
        emit sig_GroupDownTask(m_GroupInfo.m_strKey, task);
        emit sig_ShowDownFile_myWindow(m_GroupInfo.m_strKey, task.m_nTaskNum);
    };
    hooks.onQueueDone = [this] { GroupDownloadsDone(); };
    m_downloads = std::make_unique<GroupDownloads>(*m_store, channel, m_space, m_context, *m_paths, std::move(hooks));
    m_downloads->StartWorkers(this);
    GroupDownloadRequests requests;
    // These callbacks use m_downloads without a null test, which holds because they are handed out
    // only after it was created above.
    requests.newFile = [this](const StoC_NewFileRow& row) { m_downloads->HttpGetDownUrl_NewFile(row); };
    requests.changedFile = [this](const StoC_FileJoinRow& row) { m_downloads->HttpGetDownUrl_ChangedFile(row); };
    requests.downList = [this](const QList<CloudFileInfo>& files) {
        // The list is grouped by parent folder first: files with the parents 7, 9 and 7 give two
        // entries, one of two files and one of one.
        GroupDownMap byFolder;
        for (const CloudFileInfo& f : files)
            byFolder[f.m_strParentNumber].append(f);
        m_downloads->HttpGetFilesDownList(byFolder);
        return true;
    };
    requests.underWay = [this](const QString& fileId) { return m_downloads->FileDownloadUnderWay(fileId); };
    SetDownloadRequests(requests);
}

void MySync_GroupThread::Start()
{
    qCDebug(lcSyncGroup).noquote() << QStringLiteral("9.15 差异化启动");
    // The gate decides whether a sign-in starts anything; on a refusal neither the identity nor
    // the timer is touched.
    if (!m_gate.TakeStart())
        return;
    LoadIdentity(false);
    qCDebug(lcSyncGroup).noquote() << QStringLiteral("9.15 差异化启动22");
    // A timer that already exists is kept, so a repeated sign-in does not double the ticks. After
    // a served stop the pointer is null and a new timer is made.
    if (!m_pCycleTimer) {
        qCDebug(lcSyncGroup).noquote() << QStringLiteral("9.15 差异化启动33");
        m_pCycleTimer = new QTimer(this);
        connect(m_pCycleTimer, &QTimer::timeout, this, &MySync_GroupThread::process_SyncF);
        m_pCycleTimer->start(m_context.settings.value(ZelKeys::GroupCycleMs));
    }
}

// Refreshes m_spaceNow on every call, but m_space only for a starting cycle or an idle gate. The
// server version is likewise taken over only for a cycle, and when the serials cannot be read the
// old m_nServerSn stays in use.
void MySync_GroupThread::LoadIdentity(bool forCycle)
{
    const ZelGroupsInfo record = m_recordSource.Current();
    m_spaceNow = GroupRecordSource::SpaceOf(record);
    m_recordSource.AddSideFolders(m_spaceNow);
    if (m_spaceNow.group <= 0)
        qCWarning(lcSyncGroup).noquote() << QStringLiteral("用户信息出错");
    if (forCycle || !m_gate.CycleBusy()) {
        // A running cycle keeps the space it started with.
        m_space = m_spaceNow;
        m_store->SetOwnIdentity(m_space.user, m_space.group);
        m_store->SetSyncRoot(m_space.root);
    }
    if (!m_store->serials().Load_SyncGroupsSN(m_spaceNow.user, m_spaceNow.group))
        qCWarning(lcSyncGroup) << "group serials not read; the cycle lists from" << m_nServerSn;
    else if (forCycle)
        m_nServerSn = m_store->serials().Sn(m_spaceNow.user, m_spaceNow.group).s_sn;
}

bool MySync_GroupThread::CycleTimerRunning() const
{
    return m_pCycleTimer && m_pCycleTimer->isActive();
}

// ---- the cycle ---------------------------------------------------------------------

void MySync_GroupThread::process_SyncF()
{
    // The gate alone decides what a tick does. Only StartCycle leaves the switch by break and
    // reaches the code below it; the other actions return.
    const GroupCycleGate::Tick tick = m_gate.OnTick();
    switch (tick.action) {
    case GroupCycleGate::TickAction::ServeStop:
        if (m_pCycleTimer) {
            m_pCycleTimer->stop();
            // This slot is running from the timer's own timeout, so the timer must not be deleted
            // on the spot; deleteLater waits for the event loop. The null pointer lets Start
            // create a new one.
            m_pCycleTimer->deleteLater();
            m_pCycleTimer = nullptr;
        }
        emit sig_To_MyWindow(QStringLiteral("destroy__") + m_GroupInfo.m_strKey);
        return;
    case GroupCycleGate::TickAction::NotAllowed:
        qCDebug(lcSyncGroup).noquote() << QStringLiteral("不能循环 10.8");
        return;
    case GroupCycleGate::TickAction::SelectionHeld:
        qCDebug(lcSyncGroup).noquote() << QStringLiteral("修改 同步/不同步 文件 文件夹中, 不能循环");
        m_settled->NoteOutOfStep("the folder selection is changing");
        // Deletions that failed are tried again on each held tick, while the re-selection itself
        // begins only on a tick that asks for it.
        m_reSelect->RetryFailedDeletions();
        if (tick.reSelect)
            m_reSelect->BeginReSelect();
        return;
    case GroupCycleGate::TickAction::RootHeld:
        qCDebug(lcSyncGroup).noquote() << QStringLiteral("修改 根文件夹中 , 不能循环");
        m_settled->NoteOutOfStep("the root location is moving");
        if (tick.reportRootHold)
            emit sig_To_ZelSetting(QStringLiteral("SyncThread_StopCycle__PersonalFolder"));
        return;
    case GroupCycleGate::TickAction::Busy:
        // Local changes are taken from the queue during a running cycle too, so a long cycle does
        // not hold them up.
        m_intake->DrainQueuedChanges();
        qCDebug(lcSyncGroup).noquote() << QStringLiteral("9.26  未执行完，或其它原因 --- Hint:") + m_strSyncStatus;
        return;
    case GroupCycleGate::TickAction::StartCycle:
        m_intake->DrainQueuedChanges();
        m_reSelect->RetryFailedDeletions();
        break;
    }
    // Has to come before StartCycle, which copies m_spaceNow into m_space and lists from
    // m_nServerSn.
    if (tick.reloadIdentity)
        LoadIdentity(true);
    StartCycle();
}

void MySync_GroupThread::StartCycle()
{
    // Assigned in place, because parts such as GroupTempNames keep a reference to m_space and see
    // the new values without being rebuilt.
    m_space = m_spaceNow;
    m_store->SetOwnIdentity(m_space.user, m_space.group);
    m_store->SetSyncRoot(m_space.root);
    if (!m_strCycleNotice.isEmpty())
        qCDebug(lcSyncGroup).noquote() << m_strCycleNotice;
    qCDebug(lcSyncGroup).noquote() << QStringLiteral("   一次同步开始，可以执行  。");
    m_nListingsDone = 0;
    m_nMinOperationSn = -1;
    // The new number makes callbacks of earlier cycles stale: those that captured the old serial
    // no longer match.
    const int serial = ++m_nCycleSerial;
    const int timeoutMs = m_context.settings.value(ZelKeys::GroupCycleTimeoutMs);
    // A timeout of 0 or less runs the cycle without a watchdog. The old connection is cut first,
    // since it carries the previous serial and would otherwise stay beside the new one, adding a
    // call with every cycle.
    if (m_pCycleWatchdog && timeoutMs > 0) {
        m_pCycleWatchdog->disconnect(this);
        connect(m_pCycleWatchdog, &QTimer::timeout, this, [this, serial] { OnCycleTimeout(serial); });
        m_pCycleWatchdog->start(timeoutMs);
    }
    emit sig_CycleStarted(serial);
    RequestListings();
}

void MySync_GroupThread::RequestListings()
{
    qCDebug(lcSyncGroup).noquote() << QStringLiteral("开始发送HTTP 消失");
    m_pListing->Start(m_pNetManager.get(), m_nCycleSerial, m_nServerSn);
}

void MySync_GroupThread::OnListed()
{
    // Called when the listing is complete; the passes run from here in the same call, whether or
    // not the version could be stored.
    const int reached = m_pListing->NewServerSn();
    m_nListingsDone = 2;
    m_nMinOperationSn = reached;
    // The staged rows stay until a pass applies them, so the version may
    // move on before the passes run; a version not stored is listed again.
    if (m_store->serials().Update_SyncGroupsSN_s_sn(m_space.user, m_space.group, reached)) {
        m_store->serials().SetSn_s_sn(m_space.user, m_space.group, reached);
        // Moves only after the store took the number. If a listing from 40 reached 45 and the
        // write failed, 40 stays and the next cycle lists from there again.
        m_nServerSn = reached;
    } else {
        qCWarning(lcSyncGroup) << "group version not stored; the next cycle lists from" << m_nServerSn;
    }
    Sync_StepOne();
}

void MySync_GroupThread::OnListingFailed(const char* why)
{
    qCDebug(lcSyncGroup) << "group listing failed:" << why;
    // An expired token keeps the cycle until the window's answer.
    if (m_gate.WaitingOnToken())
        return;
    // Kept for the log line at the start of the next cycle. An empty failure text leaves the
    // earlier notice in place.
    if (!m_pListing->LastFailure().isEmpty())
        m_strCycleNotice = m_pListing->LastFailure();
    EndCycle(m_nCycleSerial, false);
}

void MySync_GroupThread::OnListingTokenExpired()
{
    // Noted before anything else, so that an OnListingFailed that follows finds the gate waiting
    // and leaves the cycle open for the answer.
    m_gate.NoteWaitingOnToken();
    m_pChannel->NoteTokenExpired();
    AskTokenRefresh();
}

// Requests are held in two places, the channel and the listing, and both must let go. A reply that
// still arrives belongs to neither, and finishedSlot just deletes it.
void MySync_GroupThread::DropAllRequests()
{
    m_pChannel->DropAllRequests();
    m_pListing->DropRequests();
}

// Applies the staged changes in a fixed order, folders before files and the folder deletions after
// both.
void MySync_GroupThread::Sync_StepOne()
{
    m_strSyncStatus = QStringLiteral("同步  StepOne   ");
    qCDebug(lcSyncGroup).noquote() << m_strSyncStatus;
    m_folderPass->Sync_StepOne_1_1();
    m_folderPass->Sync_StepOne_1_2();
    m_filePass->Sync_StepOne_2_1();
    m_filePass->Sync_StepOne_2_2();
    m_folderDeletes->Sync_StepOne_3();
    // Comes after the passes that may free a name. Holders it renames aside get new client change
    // numbers, which the client-to-server step right after it can then carry.
    m_tempNames->Sync_StepOne_4();
    ClientToServerStep();
}

// Does not end the cycle on return: the uploads may go on long after, and the callback given to
// m_ctos in the constructor calls EndCycle.
void MySync_GroupThread::ClientToServerStep()
{
    m_ctos->SyncStep3_0();
}

void MySync_GroupThread::EndCycle(int serial, bool reachedEnd)
{
    // Makes the end happen once. If the watchdog and the pass both report the end of cycle 5, the
    // second finds the gate idle, or serial 6 running, and returns.
    if (serial != m_nCycleSerial || !m_gate.CycleBusy())
        return;
    // Released before the signal, so that receivers called directly already find the gate idle.
    m_gate.EndCycle();
    // A cycle ended otherwise leaves no chain running behind it.
    if (m_subPasses && !reachedEnd)
        m_subPasses->Abandon();
    if (m_pCycleWatchdog)
        m_pCycleWatchdog->stop();
    emit sig_CycleEnded(serial, reachedEnd);
}

void MySync_GroupThread::OnCycleTimeout(int serial)
{
    // The watchdog may still fire for a cycle that ended through a token order; the serial and the
    // busy test let that timeout pass without effect.
    if (serial != m_nCycleSerial || !m_gate.CycleBusy())
        return;
    qCWarning(lcSyncGroup) << "group cycle did not end in time, released:" << m_strSyncStatus;
    EndCycle(serial, false);
}

// ---- list rows and the token -------------------------------------------------------------

void MySync_GroupThread::QueueListRow(const listItemMes& row)
{
    // Rows are buffered and sent out one per timer tick, so a pass that changes many files does
    // not flood the window.
    m_list_RowQueue.append(row);
    if (m_pRowTimer && !m_pRowTimer->isActive())
        m_pRowTimer->start();
}

void MySync_GroupThread::Handle_Sig_mywindow_FileChange()
{
    // One row goes out per tick, in the order queued. The group number is filled in here from the
    // current m_space, replacing whatever the row carried.
    if (!m_list_RowQueue.isEmpty()) {
        listItemMes row = m_list_RowQueue.takeFirst();
        row.m_strGroupNum = QString::number(m_space.group);
        emit sig_FileChange_Tomywindow(row);
    }
    // Tested after taking a row, so the tick that sends the last one also stops the timer.
    if (m_list_RowQueue.isEmpty() && m_pRowTimer)
        m_pRowTimer->stop();
}

// The channel, the listing and the uploader can all find the token expired at about the same time;
// the gate's note lets only the first of them ask the window.
void MySync_GroupThread::AskTokenRefresh()
{
    if (m_gate.TokenRefreshAsked())
        return;
    // Set before the signal, so that an answer arriving during the emit meets a gate that knows of
    // the question.
    m_gate.NoteTokenRefreshAsked();
    emit sig_To_MyWindow(QStringLiteral("Refresh_Token"));
}

void MySync_GroupThread::Slot__MyHttpUpload_Files__token_OutOfData()
{
    AskTokenRefresh();
}

// ---- records of the workers ------------------------------------------------------------------

void MySync_GroupThread::slot_DownFile_SaveSql(DownloadFileInfo task, int state)
{
    // Once the download part exists it keeps the record itself; the code below serves only an
    // engine that was not set up.
    if (m_downloads) {
        m_downloads->DownFile_SaveSql(task, state);
        return;
    }
    // Without its record the file is matched again by the next listing; a
    // target that existed (-100) is not the download's.
    if (state != -100 && !m_store->queue().RecordDownloaded(task))
        qCWarning(lcSyncGroup) << "Downloaded file not recorded, taken again next cycle" << task.m_strFileId;
}

void MySync_GroupThread::slot_CreateNewDir_saveSql(CreateDir_SaveTSyncFolder dir)
{
    // Without its record the folder is matched again by the next listing.
    if (!m_store->RecordCreatedDir(dir))
        qCWarning(lcSyncGroup) << "Created folder not recorded, taken again next cycle" << dir.m_strFolderId;
}

void MySync_GroupThread::slot_Update_TSync_f_f_DirMap(QString, int) {}

// Logs the difference of two clock readings taken one right after the other, so the figure is
// normally 0.
void MySync_GroupThread::slot_Ceshi(int number)
{
    const int first = QTime::currentTime().msecsSinceStartOfDay();
    const int second = QTime::currentTime().msecsSinceStartOfDay();
    qCDebug(lcSyncGroup) << "消耗时间: " << second - first;
    qCDebug(lcSyncGroup) << "11.3 num: " << number;
}

// ---- local changes -----------------------------------------------------------------------------

void MySync_GroupThread::slot_From_myWindow_FileChange__S2(FileChangeMes change)
{
    // Marked before the intake handles the change, so the group stops counting as settled as soon
    // as a local change arrives.
    m_settled->NoteOutOfStep("a local change taken in");
    m_intake->slot_From_myWindow_FileChange__S2(change);
}

void MySync_GroupThread::Handle_Sig_fileWatcher_Group_FileChange()
{
    m_intake->Handle_Sig_fileWatcher_Group_FileChange();
}

// The finished replies of the engine's network manager: those of the request
// channel go back through it to the part that sent the request, listing
// pages to the listing.
void MySync_GroupThread::finishedSlot(QNetworkReply* reply)
{
    // The channel is asked first, then the listing; each takes over the reply it recognises, so
    // only replies that neither knows reach the deletion at the end.
    if (m_pChannel->IsChannelReply(reply)) {
        m_pChannel->ListenBackHttp(reply);
        return;
    }
    if (m_pListing->Holds(reply)) {
        m_pListing->Parse_DirFileDiff(reply);
        return;
    }
    // A request dropped with its session (or read by its own part).
    reply->deleteLater();
}

// Both download slots drop the call while no download part exists, which is the case until SetUp
// has run.
void MySync_GroupThread::DownLoadFiles(int taskNum, DownLoadType downLoadType)
{
    if (m_downloads)
        m_downloads->DownLoadFiles(taskNum, downLoadType);
}

void MySync_GroupThread::DownFile_Result(int taskNum, DownLoadType downLoadType)
{
    if (m_downloads)
        m_downloads->DownFile_Result(taskNum, downLoadType);
}

// ---- the uploader's reports go to the client-to-server chain ----
void MySync_GroupThread::Slot_UpLoadFile_Success_2(int httpNum)
{
    // The three uploader slots only forward. What follows an upload is decided by the chain, whose
    // end leads through PassEnded to the end of the cycle.
    if (m_subPasses)
        m_subPasses->UpLoadFileSuccess(httpNum);
}
void MySync_GroupThread::Slot_UpEdit_File_Complete_2(UpEditFile_BackInfo info)
{
    if (m_subPasses)
        m_subPasses->UpEditFileComplete(info);
}
void MySync_GroupThread::Slot_UpNew_File_Complete_2(UpNewFile_BackInfo info)
{
    if (m_subPasses)
        m_subPasses->UpNewFileComplete(info);
}
