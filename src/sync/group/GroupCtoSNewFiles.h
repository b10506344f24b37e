#pragma once
// The fourth sub-pass of the group client-to-server chain: the files made
// here go up one at a time, smallest first. A file inside a folder created
// in the same pass takes the folder's number from its record. Each asks for
// an upload address; the uploader's completion report comes back here
// (UploadDone): the file takes the service's number everywhere, c_edit 2,
// and the service's name when it chose another; a failed upload keeps the
// file's rows (it is staged again) and the chain goes on. With nothing left
// the folder deletes follow. Owns the list of new files of this pass and the
// upload under way.

#include "core/Sync_HttpInfo.h"
#include "core/UpNewFile_BackInfo.h"
#include "sync/common/CtoS_FileRows.h"
#include "sync/common/SyncRequestChannel.h"

#include <QString>
#include <QVector>

class GroupCtoSDeletedFolders;
class GroupCtoSRequests;
class GroupCtoSUploads;
struct GroupCtoSContext;

class GroupCtoSNewFiles
{
public:
    GroupCtoSNewFiles(GroupCtoSContext& context, GroupCtoSRequests& requests, GroupCtoSUploads& uploads,
                      GroupCtoSDeletedFolders& next);

    void Sync3CtoS_2_two(const QString& userNum, int groupNum);
    void Sync3CtoS_2_two_Next();
    // The uploader's report on a new file.
    void UploadDone(const UpNewFile_BackInfo& info);
    int QueueSize() const { return vec_AddFile_CtoS.size() - m_nNextRow; }

private:
    SyncRequestChannel::ReplyHandler Replies();
    // A failed upload: the record stays as it is, staged again when the
    // uploader dropped its staging row.
    void StageAgain(const QString& fileId);

    GroupCtoSContext& m_ctx;
    GroupCtoSRequests& m_requests;
    GroupCtoSUploads& m_uploads;
    GroupCtoSDeletedFolders& m_next;
    QVector<CtoS_NewFileRow> vec_AddFile_CtoS;
    // The next row of vec_AddFile_CtoS to look at; the rows before it are
    // sent or passed over in this pass.
    int m_nNextRow = 0;
    QString m_strUploadFileId;
    int m_nUploadGeneration = -1;
};
