#include "sync/personal/PersonalCycle.h"

#include "sync/personal/MySyncThread.h"
#include "sync/personal/SyncSettledReport.h"

#include <QDateTime>
#include <QDebug>

const char* const PersonalCycle::kCycleEndText = "同步 一次同步结束，可以进行下一次循环。SyncEnd915";

PersonalCycle::PersonalCycle(PersonalSyncStore& store, const SyncSpace& space, MySyncThread& engine,
                             std::function<void(int)> runCommand)
    : m_store(store),
      m_space(space),
      m_engine(engine),
      m_runCommand(std::move(runCommand)),
      m_pSettled(std::make_unique<SyncSettledReport>(store, space, engine))
{
}

PersonalCycle::~PersonalCycle() = default;

void PersonalCycle::StartSyncCycle()
{
    if (m_bIdle || !m_engine.SameUserAsSession()) {
        // Signed out (or another user) since the gate let the cycle in.
        AbortSyncCycle("no session for the cycle");
        return;
    }
    m_engine.Parts().Intake().DrainQueuedChanges();
    m_engine.Parts().NewFolders().RecordKeptFolderAnswers();
    qCDebug(lcPersonalSync) << "   一次同步开始，可以执行  。";
    qCDebug(lcPersonalSync) << "开始发送HTTP 消失";
    m_nFailedStatementsAtCycleStart = SqlRunner::failedStatementsOnThisThread();
    m_nServerSnAtCycleStart = m_store.serials().Sn(m_space.user, m_space.group).s_sn;
    ++m_nCycleNumber;
    m_pSettled->NoteCycleStarted();
    emit m_engine.sig_CycleStarted(m_nCycleNumber);
    m_engine.Parts().Listing().Start(m_pNetwork, m_nCycleNumber, m_nStartOperationVersion);
}

void PersonalCycle::AfterListing()
{
    m_nStartOperationVersion = m_engine.Parts().Listing().NewServerSn();
    // The version reached is kept in memory; it is stored when the cycle ends.
    m_store.serials().SetSn_s_sn(m_space.user, m_space.group, m_nStartOperationVersion);
    SyncStepOne();
    SyncStep3_0();
}

void PersonalCycle::SyncStepOne()
{
    m_engine.SetSyncStatus(QStringLiteral("同步  StepOne   "));
    qCDebug(lcPersonalSync) << m_engine.SyncStatus();
    m_engine.Parts().FolderPass().SyncStepOne_1_1();
    m_engine.Parts().FolderPass().SyncStepOne_1_2();
    m_engine.Parts().FilePass().SyncStepOne_2_1();
    m_engine.Parts().FilePass().SyncStepOne_2_2();
    m_engine.Parts().FolderPass().SyncStepOne_3();
    m_engine.Parts().ParkedNames().SyncStepOne_4();
}

void PersonalCycle::SyncStep3_0()
{
    m_engine.SetCtoSStatus(QStringLiteral("同步   Step3_0 "));
    // Whatever an aborted cycle left in the deletion queue is loaded again
    // from its table at the end of this pass.
    m_engine.Parts().DeletedFolders().Clear();
    m_engine.Parts().Staging().CopyChangesToCtoS();
    m_engine.Parts().NewFolders().Sync3CtoS_1_one(m_space.user, m_space.group);
}

void PersonalCycle::FinishSyncCycle()
{
    const QString user = m_space.user;
    const int newServerSn = m_engine.Parts().Listing().NewServerSn();
    if (SqlRunner::failedStatementsOnThisThread() != m_nFailedStatementsAtCycleStart) {
        // A record of this cycle may be missing or half written: the
        // operation version stays, so the next cycle lists the same
        // operations again and settles them against what is on disk.
        qCWarning(lcPersonalSync) << "a statement of the cycle failed: the operation version stays at"
                                  << m_nServerSnAtCycleStart;
        m_store.serials().SetSn_s_sn(user, m_space.group, m_nServerSnAtCycleStart);
        m_nStartOperationVersion = m_nServerSnAtCycleStart;
    } else if (m_store.serials().Update_SyncGroupsSN_s_sn(user, m_space.group, newServerSn)) {
        m_store.serials().SetSn_s_sn(user, m_space.group, newServerSn);
    }
    m_store.Save_RecentUpdate(QDateTime::currentSecsSinceEpoch() / 60, user, m_space.group);
    m_engine.SetSyncStatus(QString::fromUtf8(kCycleEndText));
    m_bCycleRunning = false;
    ++m_nCyclesEnded;
    m_pSettled->NoteCycleEnded(true);
    emit m_engine.sig_CycleEnded(m_nCycleNumber, true);
    RunDeferredCommand();
}

void PersonalCycle::AbortSyncCycle(const char* why)
{
    qCDebug(lcPersonalSync) << "cycle ends early:" << why;
    // The listing of the next cycle starts again from the stored version.
    m_nStartOperationVersion = m_store.serials().Sn(m_space.user, m_space.group).s_sn;
    m_bCycleRunning = false;
    m_pSettled->NoteCycleEnded(false);
    emit m_engine.sig_CycleEnded(m_nCycleNumber, false);
    RunDeferredCommand();
}

void PersonalCycle::RunDeferredCommand()
{
    const int command = m_nDeferredCommand;
    m_nDeferredCommand = -1;
    if (command >= 0 && m_runCommand)
        m_runCommand(command);
}
