// Changed and deleted folders. The changed-folders step compares each staged
// folder's local view (c_) with the service's view (s_): deletions are set
// aside for the end of the cycle, then renames, moves and moves with a
// rename go out one request at a time, in that order.

#include "sync/personal/CtoSChangedFolders.h"

#include "sync/common/SyncSpace.h"
#include "sync/personal/CtoSChangedFiles.h"
#include "sync/personal/CtoSRequests.h"
#include "sync/personal/MySyncThread.h"
#include "sync/personal/PersonalSyncStore.h"

#include <QDebug>

namespace {

const QString kTempDirId = QStringLiteral("client_temp_DirId");

bool HasTempId(const CtoS_FolderRow& r)
{
    return r.folder_id.contains(kTempDirId) || r.c_pid.contains(kTempDirId);
}

void LogTempId()
{
    qCDebug(lcPersonalSync) << "出现这种情况 ，需要处理  9.1";
}

} // namespace

CtoSChangedFolders::CtoSChangedFolders(PersonalSyncStore& store, const SyncSpace& space, CtoSRequests& requests,
                                       CtoSChangedFiles& next, MySyncThread& engine)
    : m_store(store), m_space(space), m_requests(requests), m_next(next), m_engine(engine)
{
}

void CtoSChangedFolders::Sync3CtoS_1_two(const QString& userNum, int groupNum)
{
    m_list_CtoS_ChangedFolders.clear();
    m_engine.SetCtoSStatus(QStringLiteral("同步 Step3    3CtoS_1_two  "));
    // A failed read leaves the queue empty: the rows stay staged.
    bestEffort(m_store.upload().Load_CtoS_ChangedFolders(m_list_CtoS_ChangedFolders, userNum, groupNum));
    Sync3CtoS_1_two_Next();
}

void CtoSChangedFolders::Sync3CtoS_1_two_Next()
{
    const QString user = m_space.user;
    const int group = m_space.group;
    QList<CtoS_FolderRow>& queue = m_list_CtoS_ChangedFolders;

    // Deletions: kept in their own table until the service confirms them,
    // sent at the end of the cycle.
    for (int i = 0; i < queue.size();) {
        const CtoS_FolderRow& r = queue.at(i);
        if (r.c_status == 2 && r.s_status == 1) {
            if (!m_store.staging().Replace_TSync_folder_del_tempforclient_CtoS(r.folder_id, r.s_level, user, group))
                qCWarning(lcPersonalSync) << "a deleted folder not set aside for its deletion on the service:" << r.folder_id;
            queue.removeAt(i);
        } else {
            ++i;
        }
    }

    // Renames.
    for (int i = 0; i < queue.size(); ++i) {
        const CtoS_FolderRow r = queue.at(i);
        if (r.c_status != r.s_status) {
            qCDebug(lcPersonalSync) << "上一步已清理完，这一步出现";
            continue;
        }
        if (r.c_name == r.s_name || r.c_pid != r.s_pid)
            continue;
        if (HasTempId(r)) {
            LogTempId();
            continue;
        }
        Sync_RenameInfo info;
        info.m_strName = r.c_name;
        info.m_strNumber = r.folder_id;
        info.m_nKind = 1;
        info.m_strParent = r.c_pid;
        queue.removeAt(i);
        if (!m_requests.HttpRename(info, Replies()))
            Sync3CtoS_1_two_Next();
        return;
    }

    // Moves.
    for (int i = 0; i < queue.size(); ++i) {
        const CtoS_FolderRow r = queue.at(i);
        if (r.c_pid == r.s_pid || r.c_name != r.s_name)
            continue;
        if (HasTempId(r)) {
            LogTempId();
            continue;
        }
        Sync_FileOpInfo op(m_space.root);
        op.m_strAction = QStringLiteral("move");
        op.m_strTargetNumber = r.c_pid;
        op.m_strItemNumber = r.folder_id;
        op.m_nKind = 1;
        op.m_strName = r.c_name;
        op.m_strOldParent = r.s_pid;
        queue.removeAt(i);
        m_requests.HttpMoveDelete(op, Replies());
        return;
    }

    // Moves with a rename.
    for (int i = 0; i < queue.size(); ++i) {
        const CtoS_FolderRow r = queue.at(i);
        if (r.c_pid == r.s_pid || r.c_name == r.s_name)
            continue;
        if (HasTempId(r)) {
            LogTempId();
            continue;
        }
        Sync_MoveRenameInfo op;
        op.m_nKind = 1;
        op.m_nGroupNum = group;
        op.m_strAction = QStringLiteral("move_rename_folder");
        op.m_strTarget = r.c_pid;
        op.m_strItemNumber = r.folder_id;
        op.m_strTypeWord = QStringLiteral("folder");
        op.m_strNewName = r.c_name;
        queue.removeAt(i);
        if (!m_requests.HttpMoveRename(op, Replies()))
            Sync3CtoS_1_two_Next();
        return;
    }

    m_next.Sync3CtoS_2_one(user, group);
}

int CtoSChangedFolders::Reply(const Sync_HttpInfo& info, const QString& body, QString& errorText)
{
    const int result = m_requests.HandleRelocation(info, body, errorText);
    // An expired token stops the pass: the reply of the request sent again
    // after the refresh continues it, once.
    if (result != Reply_TokenExpired)
        Sync3CtoS_1_two_Next();
    return result;
}

SyncRequestChannel::ReplyHandler CtoSChangedFolders::Replies()
{
    return [this](const Sync_HttpInfo& info, const QString& body, QString& errorText) {
        return Reply(info, body, errorText);
    };
}
