/*
 * Loads the staged folder changes into a list, sets the deletions aside in a staging table, and
 * sends one rename or move request per step. The reply handler calls the step again, so the list
 * is worked off by replies and not by a loop; when the scan finds nothing to send, the changed
 * files start. The chain must already be running, or the replies move nothing on.
 */
#include "sync/group/GroupCtoSChangedFolders.h"

#include "sync/common/SyncSpace.h"
#include "sync/group/GroupCtoSChain.h"
#include "sync/group/GroupCtoSChangedFiles.h"
#include "sync/group/GroupCtoSContext.h"
#include "sync/group/GroupCtoSRequests.h"
#include "sync/group/GroupCtoSScan.h"
#include "sync/group/GroupSyncStore.h"

#include <QDebug>

GroupCtoSChangedFolders::GroupCtoSChangedFolders(GroupCtoSContext& context, GroupCtoSRequests& requests,
                                                 GroupCtoSChangedFiles& next)
    : m_ctx(context), m_requests(requests), m_next(next)
{
}

void GroupCtoSChangedFolders::Sync3CtoS_1_two(const QString& userNum, int groupNum)
{
    vec_ChangeDir_CtoS.clear();
    m_ctx.setStatus(QStringLiteral("同步 Step3    3CtoS_1_two  "));
    // A failed load is only logged: the chain goes on with the rows it got, possibly none, so the
    // later sub-passes still get their turn.
    if (!m_ctx.store.upload().Load_CtoS_ChangedFolders(vec_ChangeDir_CtoS, userNum, groupNum))
        qCWarning(lcGroupCtoS) << "Database Error  11.2 123";
    Sync3CtoS_1_two_Next();
}

void GroupCtoSChangedFolders::Sync3CtoS_1_two_Next()
{
    const QString user = m_ctx.space.user;
    const int group = m_ctx.space.group;
    // Deletions, all at once: sent by the folder-delete sub-pass.
    const QList<int> deleted = GroupCtoSScan::DeletedFolders(vec_ChangeDir_CtoS);
    // Taken from the back: with rising indexes, say 1 and 4, removing 4 leaves row 1 in place,
    // while removing 1 first would shift row 4 to 3.
    for (int k = deleted.size() - 1; k >= 0; --k) {
        const CtoS_FolderRow r = vec_ChangeDir_CtoS.takeAt(deleted.at(k));
        if (!m_ctx.store.staging().Replace_TSync_folder_del_tempforclient_CtoS(r.folder_id, r.s_level, user, group))
            qCWarning(lcGroupCtoS) << "folder delete not set aside, staged again next cycle:" << r.folder_id;
    }
    const CtoSNextRequest next = GroupCtoSScan::NextChangedFolder(vec_ChangeDir_CtoS);
    if (next.kind == CtoSRequestKind::None) {
        m_next.Sync3CtoS_2_one(user, group);
        return;
    }
    // The row leaves the list before its request goes out, so a refused change is not picked again
    // in this pass and cannot block the rows after it.
    const CtoS_FolderRow r = vec_ChangeDir_CtoS.takeAt(next.index);
    if (next.kind == CtoSRequestKind::Rename) {
        Sync_RenameInfo info;
        info.m_strName = r.c_name;
        info.m_strNumber = r.folder_id;
        info.m_nKind = 1;
        info.m_strParent = r.c_pid;
        m_requests.HttpRename(info, Replies());
    } else if (next.kind == CtoSRequestKind::Move) {
        Sync_FileOpInfo info(m_ctx.space.root);
        info.m_strAction = QStringLiteral("move");
        info.m_strTargetNumber = r.c_pid;
        info.m_strItemNumber = r.folder_id;
        info.m_nKind = 1;
        info.m_strName = r.c_name;
        info.m_strOldParent = r.s_pid;
        m_requests.HttpMoveDelete(info, Replies());
    } else {
        Sync_MoveRenameInfo info;
        info.m_nKind = 1;
        info.m_nGroupNum = group;
        info.m_strAction = QStringLiteral("move_rename_folder");
        info.m_strTarget = r.c_pid;
        info.m_strItemNumber = r.folder_id;
        info.m_strTypeWord = QStringLiteral("folder");
        info.m_strNewName = r.c_name;
        m_requests.HttpMoveRename(info, Replies());
    }
}
SyncRequestChannel::ReplyHandler GroupCtoSChangedFolders::Replies()
{
    // Read when the request is sent: one sent in generation 3 and answered in generation 4 still
    // has its reply handled, but does not step the new chain's list. The handler keeps this, so
    // the object must outlive the request.
    const int generation = m_ctx.chain.Generation();
    return [this, generation](const Sync_HttpInfo& info, const QString& body, QString& errorText) {
        const int result = m_requests.HandleRelocation(info, body, errorText);
        if (m_ctx.chain.Continues(generation, result))
            Sync3CtoS_1_two_Next();
        return result;
    };
}
