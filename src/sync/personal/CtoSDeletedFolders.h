#pragma once
// The last client-to-server sub-pass: the folders deleted locally and set
// aside for deletion on the service (by the changed-folders sub-pass, or a
// new folder deleted while its creation was on its way) go out one
// empty-folder deletion at a time, deepest first; with none left the cycle
// ends. Owns the list of folders still to delete in this pass.

#include "core/Sync_HttpInfo.h"
#include "sync/common/SyncRequestChannel.h"
#include "sync/common/CtoS_FolderRows.h"

#include <QList>
#include <QString>

class CtoSRequests;
class MySyncThread;
class PersonalSyncStore;

class CtoSDeletedFolders
{
public:
    CtoSDeletedFolders(PersonalSyncStore& store, CtoSRequests& requests, MySyncThread& engine);

    // Start: loads the folders set aside, then sends the first.
    void Sync3CtoS_3(const QString& userNum, int groupNum);
    // Sends the next deletion, or ends the cycle when none is left.
    void Sync3CtoS_3_Next();
    // The reply of a deletion this sub-pass sent (its result code).
    int Reply(const Sync_HttpInfo& info, const QString& body, QString& errorText);
    // The handler that brings a reply to Reply, given with each request.
    SyncRequestChannel::ReplyHandler Replies();
    // Whatever an aborted cycle left is forgotten; the table still has it.
    void Clear() { m_list_CtoS_DeletedFolders.clear(); }
    int QueueSize() const { return m_list_CtoS_DeletedFolders.size(); }

private:
    PersonalSyncStore& m_store;
    CtoSRequests& m_requests;
    MySyncThread& m_engine;
    QList<CtoS_DeletedFolder> m_list_CtoS_DeletedFolders;
};
