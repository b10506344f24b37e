// Deleted folders: one empty-folder deletion per reply, then the end of the
// cycle.

#include "sync/personal/CtoSDeletedFolders.h"

#include "sync/personal/CtoSRequests.h"
#include "sync/personal/MySyncThread.h"
#include "sync/personal/PersonalCycle.h"
#include "sync/personal/PersonalSyncStore.h"

#include <QDebug>

CtoSDeletedFolders::CtoSDeletedFolders(PersonalSyncStore& store, CtoSRequests& requests, MySyncThread& engine)
    : m_store(store), m_requests(requests), m_engine(engine)
{
}

void CtoSDeletedFolders::Sync3CtoS_3(const QString& userNum, int groupNum)
{
    m_engine.SetCtoSStatus(QStringLiteral("同步 Step3    3CtoS_3  "));
    QList<CtoS_DeletedFolder> rows;
    // A failed read leaves the list empty: the rows stay staged.
    bestEffort(m_store.upload().Load_CtoS_DeletedFolders(rows, userNum, groupNum));
    m_list_CtoS_DeletedFolders.append(rows);
    Sync3CtoS_3_Next();
}

void CtoSDeletedFolders::Sync3CtoS_3_Next()
{
    m_engine.SetCtoSStatus(QStringLiteral("同步 Step3    进入_3循环  "));
    if (!m_list_CtoS_DeletedFolders.isEmpty()) {
        const CtoS_DeletedFolder next = m_list_CtoS_DeletedFolders.takeFirst();
        m_requests.HttpDelEmptyFolder(next.folder_id, Replies());
        return;
    }
    // A reply that comes in after its cycle was stopped ends nothing.
    if (!m_engine.IsCycleRunning()) {
        qCDebug(lcPersonalSync) << "no cycle running: nothing to end";
        return;
    }
    // Stores the server operation version the cycle reached and the time,
    // and clears the cycle mark.
    m_engine.Parts().Cycle().FinishSyncCycle();
}

int CtoSDeletedFolders::Reply(const Sync_HttpInfo& info, const QString& body, QString& errorText)
{
    const int result = m_requests.Handle_DelEmptyFolder(body, errorText, info.m_strDelFolderNumber);
    // An expired token stops the pass: the reply of the request sent again
    // after the refresh continues it, once.
    if (result != Reply_TokenExpired)
        Sync3CtoS_3_Next();
    return result;
}

SyncRequestChannel::ReplyHandler CtoSDeletedFolders::Replies()
{
    return [this](const Sync_HttpInfo& info, const QString& body, QString& errorText) {
        return Reply(info, body, errorText);
    };
}
