#pragma once
// The first client-to-server sub-pass: the folders created locally since the
// last pass are created on the service one at a time, parents first. A
// reply gives the folder its server number, which replaces the temporary id
// everywhere (also in the rows still queued); a name the service chose
// instead of ours is recorded as the service's, and the next cycle asks for
// ours again. With nothing left the changed-folders sub-pass follows. Owns
// the list of new folders of this pass and the answers of folders the
// service created that the store could not record yet.

#include "core/SyncFolder_Info.h"
#include "core/Sync_HttpInfo.h"
#include "sync/common/FolderCreationAdoption.h"
#include "sync/common/SyncRequestChannel.h"
#include "sync/common/CtoS_FolderRows.h"

#include <QList>
#include <QMap>
#include <QString>

class CtoSChangedFolders;
class CtoSNameSettling;
class CtoSRequests;
class MySyncThread;
class PersonalSyncStore;
struct SyncSpace;

class CtoSNewFolders
{
public:
    CtoSNewFolders(PersonalSyncStore& store, const SyncSpace& space, CtoSRequests& requests,
                   CtoSNameSettling& naming, CtoSChangedFolders& next, MySyncThread& engine);

    // Start: loads the staged new folders, then sends the first.
    void Sync3CtoS_1_one(const QString& userNum, int groupNum);
    // Sends the next folder whose parent the service knows, or hands over
    // to the changed folders.
    void Sync3CtoS_1_one_Next();
    // The reply of a creation this sub-pass sent (its result code).
    int Reply(const Sync_HttpInfo& info, const QString& body, QString& errorText);
    // The handler that brings a reply to Reply, given with each request.
    SyncRequestChannel::ReplyHandler Replies();
    int Handle_CreateFolder(const QString& body, QString& errorText, const Sync_CreateDirInfo& info);
    // Records the kept answers at the start of a cycle, before its listing
    // shows those folders as new and before its pass would create them again.
    void RecordKeptFolderAnswers();
    int KeptFolderAnswerCount() const { return m_map_KeptFolderAnswers.size(); }
    int QueueSize() const { return m_list_CtoS_NewFolders.size(); }

private:
    // The records of a folder the service created, inside the caller's
    // transaction (which checks every statement); false when the caller is
    // to roll back and keep the answer.
    // A folder still here: its number replaces the temporary id everywhere.
    bool RecordCreated(const QString& number, const Sync_CreateDirInfo& info, const QString& newName,
                       const QString& parentNumber, const SyncFolder_Info& row);
    // A folder that is gone locally: kept as deleted locally and set aside
    // for deletion on the service.
    bool RecordCreatedButGone(const QString& number, const QString& tempId, const QString& name,
                              const QString& parentNumber, bool rowExists);

    struct KeptFolderAnswer
    {
        QString user;
        int group = 0;
        Sync_CreateDirInfo info;
        QString body;
    };

    PersonalSyncStore& m_store;
    const SyncSpace& m_space;
    CtoSRequests& m_requests;
    CtoSNameSettling& m_naming;
    CtoSChangedFolders& m_next;
    MySyncThread& m_engine;
    FolderCreationAdoption m_adoption;
    QList<CtoS_NewFolderRow> m_list_CtoS_NewFolders;
    QMap<QString, KeptFolderAnswer> m_map_KeptFolderAnswers; // by temporary id
};
