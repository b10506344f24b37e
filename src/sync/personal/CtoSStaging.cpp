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
    // The rows and the new c_snNow are written together (the step both
    // spaces share): a failure leaves the window to be staged again by the
    // next pass.
    if (m_store.staging().CopyChangesToCtoS(m_store.serials(), m_space.user, m_space.group))
        return true;
    emit m_engine.sig_Log_From_mySync(QStringLiteral("Sync 本地变化暂存失败, 下次再试"));
    return false;
}
