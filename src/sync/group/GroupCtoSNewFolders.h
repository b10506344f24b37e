#pragma once
// The first sub-pass of the group client-to-server chain: the folders made
// here since the last pass are created on the service one at a time,
// parents first. The reply gives the folder its number, which replaces the
// temporary id everywhere (records, paths, folder choice, staged rows and
// the rows still listed here, so a new folder inside a new folder goes in
// the same pass); a name the service chose instead is taken over
// (GroupCtoSRequests). With nothing left the changed folders follow. Owns
// the list of new folders of this pass.

#include "core/Sync_HttpInfo.h"
#include "sync/common/CtoS_FolderRows.h"
#include "sync/common/FolderCreationAdoption.h"
#include "sync/common/SyncRequestChannel.h"

#include <QList>
#include <QString>

class GroupCtoSChangedFolders;
class GroupCtoSRequests;
struct GroupCtoSContext;

class GroupCtoSNewFolders
{
public:
    GroupCtoSNewFolders(GroupCtoSContext& context, GroupCtoSRequests& requests, GroupCtoSChangedFolders& next);

    // Start of the chain: loads the staged new folders, then sends the first.
    void Sync3CtoS_1_one(const QString& userNum, int groupNum);
    // Sends the next folder whose parent the service knows, or hands over.
    void Sync3CtoS_1_one_Next();
    int Handle_CreateFolder(const QString& body, QString& errorText, const Sync_CreateDirInfo& info);
    int QueueSize() const { return vec_AddDir_CtoS.size(); }

private:
    SyncRequestChannel::ReplyHandler Replies();

    GroupCtoSContext& m_ctx;
    GroupCtoSRequests& m_requests;
    GroupCtoSChangedFolders& m_next;
    QList<CtoS_NewFolderRow> vec_AddDir_CtoS;
    FolderCreationAdoption m_adoption;
};
