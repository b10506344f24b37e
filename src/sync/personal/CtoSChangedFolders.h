#pragma once
// The second client-to-server sub-pass: each staged folder's local view (c_)
// is compared with the service's view (s_). Deletions are set aside for the
// deleted-folders sub-pass at the end of the cycle, then renames, moves and
// moves with a rename go out one request at a time, in that order; with
// nothing left the changed-files sub-pass follows. Owns the list of changed
// folders of this pass.

#include "core/Sync_HttpInfo.h"
#include "sync/common/SyncRequestChannel.h"
#include "sync/common/CtoS_FolderRows.h"

#include <QList>
#include <QString>

class CtoSChangedFiles;
class CtoSRequests;
class MySyncThread;
class PersonalSyncStore;
struct SyncSpace;

class CtoSChangedFolders
{
public:
    CtoSChangedFolders(PersonalSyncStore& store, const SyncSpace& space, CtoSRequests& requests,
                       CtoSChangedFiles& next, MySyncThread& engine);

    // Start: loads the staged changed folders, then sends the first request.
    void Sync3CtoS_1_two(const QString& userNum, int groupNum);
    // Sends the next request, or hands over to the changed files.
    void Sync3CtoS_1_two_Next();
    // The reply of a rename, move or move-with-rename this sub-pass sent.
    int Reply(const Sync_HttpInfo& info, const QString& body, QString& errorText);
    // The handler that brings a reply to Reply, given with each request.
    SyncRequestChannel::ReplyHandler Replies();
    int QueueSize() const { return m_list_CtoS_ChangedFolders.size(); }

private:
    PersonalSyncStore& m_store;
    const SyncSpace& m_space;
    CtoSRequests& m_requests;
    CtoSChangedFiles& m_next;
    MySyncThread& m_engine;
    QList<CtoS_FolderRow> m_list_CtoS_ChangedFolders;
};
