/*
 * Merges the loaded folders into the list, orders it by level and sends one delete at a time, each
 * reply fetching the next. Unlike the lists of the changed folders and new files, this one is not
 * cleared at the start, so rows left over are merged with the fresh ones. An empty list finishes
 * the chain.
 */
#include "sync/group/GroupCtoSDeletedFolders.h"

#include "sync/group/GroupCtoSChain.h"
#include "sync/group/GroupCtoSContext.h"
#include "sync/group/GroupCtoSRequests.h"
#include "sync/group/GroupSyncStore.h"

#include <QDebug>

#include <algorithm>

GroupCtoSDeletedFolders::GroupCtoSDeletedFolders(GroupCtoSContext& context, GroupCtoSRequests& requests)
    : m_ctx(context), m_requests(requests)
{
}

void GroupCtoSDeletedFolders::Sync3CtoS_3(const QString& userNum, int groupNum)
{
    m_ctx.setStatus(QStringLiteral("同步 Step3    3CtoS_3  "));
    QList<CtoS_DeletedFolder> rows;
    if (!m_ctx.store.upload().Load_CtoS_DeletedFolders(rows, userNum, groupNum))
        qCWarning(lcGroupCtoS) << "Database Error  11.17 656";
    // A folder still listed from a chain that stopped early is not sent twice.
    for (const CtoS_DeletedFolder& row : qAsConst(rows)) {
        const bool listed = std::any_of(vec_DelDir_CtoS.cbegin(), vec_DelDir_CtoS.cend(),
                                        [&row](const CtoS_DeletedFolder& f) { return f.folder_id == row.folder_id; });
        if (!listed)
            vec_DelDir_CtoS.append(row);
    }
    // Sorted after the merge, because leftover rows can be of any level. Levels 1, 3, 2 go out as
    // 3, 2, 1, so a subfolder is deleted before its parent; equal levels keep their order.
    std::stable_sort(vec_DelDir_CtoS.begin(), vec_DelDir_CtoS.end(),
                     [](const CtoS_DeletedFolder& a, const CtoS_DeletedFolder& b) { return a.level > b.level; });
    Sync3CtoS_3_Next();
}

void GroupCtoSDeletedFolders::Sync3CtoS_3_Next()
{
    m_ctx.setStatus(QStringLiteral("同步 Step3    进入_3循环  "));
    if (vec_DelDir_CtoS.isEmpty()) {
        m_ctx.setStatus(QStringLiteral("  同步 一次同步结束，可以进行下一次循环  。        SyncEnd915  "));
        // Runs the end handler before it returns, so no work on this pass may follow it.
        m_ctx.chain.Finish();
        return;
    }
    // Taken out before the answer is known: a refused delete does not hold up the folders after
    // it.
    const CtoS_DeletedFolder first = vec_DelDir_CtoS.takeFirst();
    m_requests.HttpDelEmptyFolder(first.folder_id, Replies());
}

SyncRequestChannel::ReplyHandler GroupCtoSDeletedFolders::Replies()
{
    const int generation = m_ctx.chain.Generation();
    return [this, generation](const Sync_HttpInfo& info, const QString& body, QString& errorText) {
        const int result = m_requests.Handle_DelEmptyFolder(body, errorText, info.m_strDelFolderNumber);
        if (m_ctx.chain.Continues(generation, result))
            Sync3CtoS_3_Next();
        return result;
    };
}
