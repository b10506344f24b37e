#include "sync/personal/CtoSStaging.h"

#include "sync/common/SyncSpace.h"
#include "sync/personal/MySyncThread.h"
#include "sync/personal/PersonalSyncStore.h"

#include <QDebug>

CtoSStaging::CtoSStaging(PersonalSyncStore& store, const SyncSpace& space, MySyncThread& engine)
    : m_store(store), m_space(space), m_engine(engine)
{
}

bool CtoSStaging::CopyChangesToCtoS()
{
    const QString user = m_space.user;
    const int group = m_space.group;
    if (!m_store.HasSn(user, group) && !m_store.Load_SyncGroupsSN(user, group)) {
        qCWarning(lcPersonalSync) << "no change numbers to stage by";
        return false;
    }
    const SyncSn_Info sn = m_store.Sn(user, group);
    // The rows and the new c_snNow are written together: a failure leaves
    // the window to be staged again by the next pass.
    if (!m_store.StageClientChanges(user, group, sn.c_snNow, sn.c_snAlready)) {
        qCWarning(lcPersonalSync) << "local changes not staged, kept for the next cycle:" << sn.c_snNow << "to"
                                  << sn.c_snAlready;
        emit m_engine.sig_Log_From_mySync(QStringLiteral("Sync 本地变化暂存失败, 下次再试"));
        return false;
    }
    m_store.SetSn_c_snNow(user, group, sn.c_snAlready);
    return true;
}
