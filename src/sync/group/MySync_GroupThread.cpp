#include "sync/group/MySync_GroupThread.h"

#include "core/ZelLog.h"
#include "sync/group/GroupChangeIntake.h"
#include "sync/group/GroupCtoSPass.h"
#include "sync/group/GroupFilePass.h"
#include "sync/group/GroupFolderRecovery.h"
#include "sync/group/GroupLocalPaths.h"
#include "sync/group/GroupReSelect.h"
#include "sync/group/GroupTempNames.h"

#include <QDebug>
#include <QTime>
#include <QTimer>

MySync_GroupThread::MySync_GroupThread(const ZelGroupsInfo& group, const EngineContext& context, QObject* parent)
    : QObject(parent)
    , m_GroupInfo(group)
    , m_context(context)
    , m_recordSource(group, context.session)
    , m_store(std::make_unique<GroupSyncStore>(context.store))
    , m_spaceNow(GroupRecordSource::SpaceOf(group))
    , m_space(m_spaceNow)
{
    m_store->SetOwnIdentity(m_spaceNow.user, m_spaceNow.group);
    m_store->SetSyncRoot(m_spaceNow.root);
    m_paths = std::make_unique<GroupLocalPaths>(*m_store, m_space);
    m_recovery = std::make_unique<GroupFolderRecovery>(*m_store, m_space, *m_paths);
    m_tempNames = std::make_unique<GroupTempNames>(*m_store, m_space, *m_paths);
    m_intake = std::make_unique<GroupChangeIntake>(*m_store, m_spaceNow, *m_paths, *m_recovery);
    m_ctos = std::make_unique<GroupCtoSPass>(
        *m_store, m_space, [this] { EndCycle(m_nCycleSerial, true); },
        [this](const QString& status) { m_strSyncStatus = status; });
    m_filePass = std::make_unique<GroupFilePass>(
        *m_store, m_space, *m_paths, *m_recovery, GroupDownloadRequests{},
        [this] { return m_context.session ? m_context.session->folders().m_strConflict : QString(); },
        [this](const listItemMes& row) { QueueListRow(row); });
    GroupReSelect::Callbacks reSelect;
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
}

void MySync_GroupThread::SetDownloadRequests(const GroupDownloadRequests& requests)
{
    m_filePass->SetRequests(requests);
    m_reSelect->SetRequests(requests);
}

void MySync_GroupThread::SetReSelectSource(std::function<bool(GroupReSelection&)> source)
{
    m_reSelectSource = std::move(source);
}

MySync_GroupThread::~MySync_GroupThread() = default;

// ---- order words ------------------------------------------------------------------

void MySync_GroupThread::slot_From_myWindow(QString order, QString key)
{
    const GroupCommand command = GroupCommandFromWord(order);
    if (command == GroupCommand::SignOut && key == m_GroupInfo.m_strUserNum) {
        if (!m_bSetUp)
            qCDebug(lcSyncGroup).noquote() << QStringLiteral("12.13 出现不可能 123123");
        qCDebug(lcSyncGroup).noquote() << QStringLiteral("9.15  定时器结束代码");
        m_gate.RequestStop();
    }
    if (key != m_GroupInfo.m_strKey) {
        qCDebug(lcSyncGroup).noquote() << QStringLiteral("本地: ") + m_GroupInfo.m_strKey + QStringLiteral(" myWindow: ") + key;
        return;
    }
    if (!m_bSetUp)
        SetUp();
    switch (command) {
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
        // The request channel sends its marked requests again here, and the
        // uploader its own.
        const bool wasBusy = m_gate.CycleBusy();
        m_gate.TokenAnswered(true);
        if (wasBusy && !m_gate.CycleBusy())
            emit sig_CycleEnded(m_nCycleSerial, false);
        break;
    }
    case GroupCommand::TokenRefused: {
        const bool wasBusy = m_gate.CycleBusy();
        m_gate.TokenAnswered(false);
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

void MySync_GroupThread::SetUp()
{
    m_bSetUp = true;
    // The network access, the uploader and the download workers of the
    // group join here with the request channel and the downloads.
    OpenGroupStore();
    m_pRowTimer = new QTimer(this);
    m_pRowTimer->setInterval(m_context.settings.value(ZelKeys::GroupRowTickMs));
    connect(m_pRowTimer, &QTimer::timeout, this, &MySync_GroupThread::Handle_Sig_mywindow_FileChange);
    m_pCycleWatchdog = new QTimer(this);
    m_pCycleWatchdog->setSingleShot(true);
}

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

void MySync_GroupThread::ResumeQueuedDownloads()
{
    const int allowMs = m_context.settings.value(ZelKeys::GroupAllowCyclesMs);
    auto allow = [this] {
        qCDebug(lcSyncGroup).noquote() << QStringLiteral("可以循环  10.8 ");
        m_gate.AllowCycles();
    };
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
    qCDebug(lcSyncGroup) << "queued group downloads wait for the download part; cycles go on";
    m_gate.SelectionSettledAgain();
}

void MySync_GroupThread::Start()
{
    qCDebug(lcSyncGroup).noquote() << QStringLiteral("9.15 差异化启动");
    if (!m_gate.TakeStart())
        return;
    LoadIdentity(false);
    qCDebug(lcSyncGroup).noquote() << QStringLiteral("9.15 差异化启动22");
    if (!m_pCycleTimer) {
        qCDebug(lcSyncGroup).noquote() << QStringLiteral("9.15 差异化启动33");
        m_pCycleTimer = new QTimer(this);
        connect(m_pCycleTimer, &QTimer::timeout, this, &MySync_GroupThread::process_SyncF);
        m_pCycleTimer->start(m_context.settings.value(ZelKeys::GroupCycleMs));
    }
}

void MySync_GroupThread::LoadIdentity(bool forCycle)
{
    const ZelGroupsInfo record = m_recordSource.Current();
    m_spaceNow = GroupRecordSource::SpaceOf(record);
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
    const GroupCycleGate::Tick tick = m_gate.OnTick();
    switch (tick.action) {
    case GroupCycleGate::TickAction::ServeStop:
        if (m_pCycleTimer) {
            m_pCycleTimer->stop();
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
        m_reSelect->RetryFailedDeletions();
        if (tick.reSelect)
            m_reSelect->BeginReSelect();
        return;
    case GroupCycleGate::TickAction::RootHeld:
        qCDebug(lcSyncGroup).noquote() << QStringLiteral("修改 根文件夹中 , 不能循环");
        if (tick.reportRootHold)
            emit sig_To_ZelSetting(QStringLiteral("SyncThread_StopCycle__PersonalFolder"));
        return;
    case GroupCycleGate::TickAction::Busy:
        m_intake->DrainQueuedChanges();
        qCDebug(lcSyncGroup).noquote() << QStringLiteral("9.26  未执行完，或其它原因 --- Hint:") + m_strSyncStatus;
        return;
    case GroupCycleGate::TickAction::StartCycle:
        m_intake->DrainQueuedChanges();
        m_reSelect->RetryFailedDeletions();
        break;
    }
    if (tick.reloadIdentity)
        LoadIdentity(true);
    StartCycle();
}

void MySync_GroupThread::StartCycle()
{
    m_space = m_spaceNow;
    m_store->SetOwnIdentity(m_space.user, m_space.group);
    m_store->SetSyncRoot(m_space.root);
    if (!m_strCycleNotice.isEmpty())
        qCDebug(lcSyncGroup).noquote() << m_strCycleNotice;
    qCDebug(lcSyncGroup).noquote() << QStringLiteral("   一次同步开始，可以执行  。");
    m_nListingsDone = 0;
    m_nMinOperationSn = -1;
    const int serial = ++m_nCycleSerial;
    const int timeoutMs = m_context.settings.value(ZelKeys::GroupCycleTimeoutMs);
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
    // The listing part answers through Sync_StepOne once both listings of
    // this cycle are staged.
    Sync_StepOne();
}

void MySync_GroupThread::Sync_StepOne()
{
    m_strSyncStatus = QStringLiteral("同步  StepOne   ");
    qCDebug(lcSyncGroup).noquote() << m_strSyncStatus;
    // The folder pass, the file pass and the server folder deletes run here,
    // in this order, before the parked names.
    m_filePass->Sync_StepOne_2_1();
    m_filePass->Sync_StepOne_2_2();
    m_tempNames->Sync_StepOne_4();
    ClientToServerStep();
}

void MySync_GroupThread::ClientToServerStep()
{
    m_ctos->SyncStep3_0();
}

void MySync_GroupThread::EndCycle(int serial, bool reachedEnd)
{
    if (serial != m_nCycleSerial || !m_gate.CycleBusy())
        return;
    m_gate.EndCycle();
    if (m_pCycleWatchdog)
        m_pCycleWatchdog->stop();
    emit sig_CycleEnded(serial, reachedEnd);
}

void MySync_GroupThread::OnCycleTimeout(int serial)
{
    if (serial != m_nCycleSerial || !m_gate.CycleBusy())
        return;
    qCWarning(lcSyncGroup) << "group cycle did not end in time, released:" << m_strSyncStatus;
    EndCycle(serial, false);
}

// ---- list rows and the token -------------------------------------------------------------

void MySync_GroupThread::QueueListRow(const listItemMes& row)
{
    m_list_RowQueue.append(row);
    if (m_pRowTimer && !m_pRowTimer->isActive())
        m_pRowTimer->start();
}

void MySync_GroupThread::Handle_Sig_mywindow_FileChange()
{
    if (!m_list_RowQueue.isEmpty()) {
        listItemMes row = m_list_RowQueue.takeFirst();
        row.m_strGroupNum = QString::number(m_space.group);
        emit sig_FileChange_Tomywindow(row);
    }
    if (m_list_RowQueue.isEmpty() && m_pRowTimer)
        m_pRowTimer->stop();
}

void MySync_GroupThread::AskTokenRefresh()
{
    if (m_gate.TokenRefreshAsked())
        return;
    m_gate.NoteTokenRefreshAsked();
    emit sig_To_MyWindow(QStringLiteral("Refresh_Token"));
}

void MySync_GroupThread::Slot__MyHttpUpload_Files__token_OutOfData()
{
    AskTokenRefresh();
}

// ---- records of the workers ------------------------------------------------------------------

void MySync_GroupThread::slot_DownFile_SaveSql(DownloadFileInfo task, int)
{
    // Without its record the file is matched again by the next listing.
    if (!m_store->queue().RecordDownloaded(task))
        qCWarning(lcSyncGroup) << "Downloaded file not recorded, taken again next cycle" << task.m_strFileId;
}

void MySync_GroupThread::slot_CreateNewDir_saveSql(CreateDir_SaveTSyncFolder dir)
{
    // Without its record the folder is matched again by the next listing.
    if (!m_store->RecordCreatedDir(dir))
        qCWarning(lcSyncGroup) << "Created folder not recorded, taken again next cycle" << dir.m_strFolderId;
}

void MySync_GroupThread::slot_Update_TSync_f_f_DirMap(QString, int) {}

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
    m_intake->slot_From_myWindow_FileChange__S2(change);
}

void MySync_GroupThread::Handle_Sig_fileWatcher_Group_FileChange()
{
    m_intake->Handle_Sig_fileWatcher_Group_FileChange();
}

// The request channel, the downloads and the uploads of the group join these
// slots.
void MySync_GroupThread::finishedSlot(QNetworkReply*) {}
void MySync_GroupThread::DownLoadFiles(int, DownLoadType) {}
void MySync_GroupThread::DownFile_Result(int, DownLoadType) {}
void MySync_GroupThread::Slot_UpLoadFile_Success_2(int) {}
void MySync_GroupThread::Slot_UpEdit_File_Complete_2(UpEditFile_BackInfo) {}
void MySync_GroupThread::Slot_UpNew_File_Complete_2(UpNewFile_BackInfo) {}
