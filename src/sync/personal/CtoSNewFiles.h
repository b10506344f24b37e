#pragma once
// The fourth client-to-server sub-pass: new files go up smallest first, one
// at a time. The sub-pass asks the service for a file's upload address
// (CtoSUploads), the uploader sends the parts, and its completion records
// the service's number and name and takes the next file. A file whose
// folder the service has not numbered yet stays staged; with nothing left
// the deleted-folders sub-pass follows. Owns the list of new files of this
// pass.

#include "core/Sync_HttpInfo.h"
#include "sync/common/SyncRequestChannel.h"
#include "core/UpNewFile_BackInfo.h"
#include "sync/common/CtoS_FileRows.h"

#include <QString>
#include <QVector>

class CtoSDeletedFolders;
class CtoSNameSettling;
class CtoSUploads;
class MySyncThread;
class PersonalSyncStore;
struct SyncSpace;

class CtoSNewFiles
{
public:
    CtoSNewFiles(PersonalSyncStore& store, const SyncSpace& space, CtoSUploads& uploads, CtoSNameSettling& naming,
                 CtoSDeletedFolders& next, MySyncThread& engine);

    // Start: loads the staged new files, then sends the first.
    void Sync3CtoS_2_two(const QString& userNum, int groupNum);
    // Asks for the next file's upload address, or hands over to the
    // deleted folders when none is left.
    void Sync3CtoS_2_two_Next();
    // The reply of an upload-address request this sub-pass sent.
    int Reply(const Sync_HttpInfo& info, const QString& body, QString& errorText);
    // The handler that brings a reply to Reply, given with each request.
    SyncRequestChannel::ReplyHandler Replies();
    // The uploader's report of a new file (success or failure).
    void UploadDone(UpNewFile_BackInfo info);
    // New files still waiting in this cycle's list (tests and diagnostics).
    int QueueSize() const { return m_vec_AddFile_CtoS.size(); }

private:
    // The file's current record, when the staged row still stands for a
    // file that can be sent; a row that can no longer be sent has its
    // staging dropped.
    bool NewFileSendable(CtoS_NewFileRow& row);
    // A new file whose staging is gone without an upload is staged again by
    // the next cycle, unless it is no longer there to send.
    void RestageNewFile(const QString& fileId, const QString& user, int group);

    PersonalSyncStore& m_store;
    const SyncSpace& m_space;
    CtoSUploads& m_uploads;
    CtoSNameSettling& m_naming;
    CtoSDeletedFolders& m_next;
    MySyncThread& m_engine;
    // Kept last-first: the file sent next is taken from the back.
    QVector<CtoS_NewFileRow> m_vec_AddFile_CtoS;
};
