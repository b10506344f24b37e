// The pass driver: once the cycle's server listing (ServerListing) has
// staged both listings, the server-to-client passes run, then the
// client-to-server passes.

#include "sync/personal/MySyncThread.h"

#include <QDebug>

void MySyncThread::AfterListing()
{
    m_nStartOperationVersion = m_pListing->NewServerSn();
    SyncStepOne();
    SyncStep3_0();
}

void MySyncThread::SyncStepOne()
{
    m_strSyncStatus = QStringLiteral("同步  StepOne   ");
    qCDebug(lcPersonalSync) << m_strSyncStatus;
    SyncStepOne_1_1();
    SyncStepOne_1_2();
    SyncStepOne_2_1();
    SyncStepOne_2_2();
    SyncStepOne_3();
    SyncStepOne_4();
}
