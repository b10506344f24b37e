// The client-to-server half of a cycle: the staging copy of the local
// changes, the hand-over between the five sub-passes and the end of the
// cycle. Each sub-pass sends one request and returns; the reply dispatcher
// runs its next step, and a next step that finds nothing left starts the
// following sub-pass:
//   new folders -> changed folders -> changed files -> new files -> deleted folders -> end

#include "sync/personal/MySyncThread.h"

#include <QDebug>

void MySyncThread::SetCtoSStatus(const QString& text)
{
    m_strSyncStatus = text;
    qCDebug(lcPersonalSync) << m_strSyncStatus;
}

void MySyncThread::SyncStep3_0()
{
    SetCtoSStatus(QStringLiteral("同步   Step3_0 "));
    // Whatever an aborted cycle left in the deletion queue is loaded again
    // from its table at the end of this pass.
    m_list_CtoS_DeletedFolders.clear();
    CopyChangesToCtoS();
    Sync3CtoS_1_one(CtoSUser(), CtoSGroup());
}

bool MySyncThread::CopyChangesToCtoS()
{
    const QString user = CtoSUser();
    const int group = CtoSGroup();
    if (!m_store.serials().HasSn(user, group) && !m_store.serials().Load_SyncGroupsSN(user, group)) {
        qCWarning(lcPersonalSync) << "no change numbers to stage by";
        return false;
    }
    const SyncSn_Info sn = m_store.serials().Sn(user, group);
    // The rows and the new c_snNow are written together: a failure leaves
    // the window to be staged again by the next pass.
    if (!m_store.upload().StageClientChanges(user, group, sn.c_snNow, sn.c_snAlready)) {
        qCWarning(lcPersonalSync) << "local changes not staged, kept for the next cycle:" << sn.c_snNow << "to"
                                  << sn.c_snAlready;
        emit sig_Log_From_mySync(QStringLiteral("Sync 本地变化暂存失败, 下次再试"));
        return false;
    }
    m_store.serials().SetSn_c_snNow(user, group, sn.c_snAlready);
    return true;
}

void MySyncThread::Sync3CtoS_3_Next()
{
    SetCtoSStatus(QStringLiteral("同步 Step3    进入_3循环  "));
    if (!m_list_CtoS_DeletedFolders.isEmpty()) {
        const CtoS_DeletedFolder next = m_list_CtoS_DeletedFolders.takeFirst();
        HttpDelEmptyFolder(next.folder_id);
        return;
    }
    // A reply that comes in after its cycle was stopped ends nothing.
    if (!m_bCycleRunning) {
        qCDebug(lcPersonalSync) << "no cycle running: nothing to end";
        return;
    }
    // Stores the server operation version the cycle reached and the time,
    // and clears the cycle mark.
    FinishSyncCycle();
}
