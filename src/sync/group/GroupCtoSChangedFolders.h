#pragma once
// The second sub-pass of the group client-to-server chain: each staged
// folder's local view (c_) is compared with the service's (s_). Folders
// deleted here are set aside in one go for the folder-delete sub-pass at the
// end of the chain; then renames, moves and moves with a new name go out one
// request at a time, in that order (a move with a new name as one request).
// A folder whose id or new parent is still temporary waits for its number.
// With nothing left the changed files follow. Owns the list of changed
// folders of this pass.

#include "core/Sync_HttpInfo.h"
#include "sync/common/CtoS_FolderRows.h"
#include "sync/common/SyncRequestChannel.h"

#include <QList>
#include <QString>

class GroupCtoSChangedFiles;
class GroupCtoSRequests;
struct GroupCtoSContext;

class GroupCtoSChangedFolders
{
public:
    GroupCtoSChangedFolders(GroupCtoSContext& context, GroupCtoSRequests& requests, GroupCtoSChangedFiles& next);

    void Sync3CtoS_1_two(const QString& userNum, int groupNum);
    void Sync3CtoS_1_two_Next();
    int QueueSize() const { return vec_ChangeDir_CtoS.size(); }

private:
    SyncRequestChannel::ReplyHandler Replies();

    GroupCtoSContext& m_ctx;
    GroupCtoSRequests& m_requests;
    GroupCtoSChangedFiles& m_next;
    QList<CtoS_FolderRow> vec_ChangeDir_CtoS;
};
