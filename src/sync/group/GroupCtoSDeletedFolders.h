#pragma once
// The last sub-pass of the group client-to-server chain: the folders that
// were deleted here and still exist on the service are deleted there one at
// a time, deepest first; a confirmed folder's rows go. With nothing left the
// chain, and with it the cycle, ends. Owns the list of folders to delete of
// this pass.

#include "core/Sync_HttpInfo.h"
#include "sync/common/CtoS_FolderRows.h"
#include "sync/common/SyncRequestChannel.h"

#include <QList>
#include <QString>

class GroupCtoSRequests;
struct GroupCtoSContext;

class GroupCtoSDeletedFolders
{
public:
    GroupCtoSDeletedFolders(GroupCtoSContext& context, GroupCtoSRequests& requests);

    // Start: loads the folders to delete (appended), then sends the first.
    void Sync3CtoS_3(const QString& userNum, int groupNum);
    // Sends the next delete, or ends the chain.
    void Sync3CtoS_3_Next();
    int QueueSize() const { return vec_DelDir_CtoS.size(); }

private:
    SyncRequestChannel::ReplyHandler Replies();

    GroupCtoSContext& m_ctx;
    GroupCtoSRequests& m_requests;
    QList<CtoS_DeletedFolder> vec_DelDir_CtoS;
};
