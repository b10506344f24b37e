#pragma once
// The third sub-pass of the group client-to-server chain: the staged
// changes of files the service already knows go out one request at a time,
// scanning from the front in a fixed order:
//   deletions, renames, moves, moves with a new name, new content,
// so a file renamed and edited is renamed first and uploaded later in the
// same pass (a row stays listed after its rename or move, marked as sent).
// New content asks for an upload address; the uploader's completion report
// comes back here (UploadDone) and moves the chain on, also after a failed
// upload, which keeps the file's rows and stages it again. With nothing
// left the new files follow. Owns the list of changed files of this pass and
// the content upload under way.

#include "core/Sync_HttpInfo.h"
#include "core/UpEditFile_BackInfo.h"
#include "sync/common/CtoS_FileRows.h"
#include "sync/common/SyncRequestChannel.h"

#include <QString>
#include <QVector>

class GroupCtoSNewFiles;
class GroupCtoSRequests;
class GroupCtoSUploads;
struct GroupCtoSContext;

class GroupCtoSChangedFiles
{
public:
    GroupCtoSChangedFiles(GroupCtoSContext& context, GroupCtoSRequests& requests, GroupCtoSUploads& uploads,
                          GroupCtoSNewFiles& next);

    void Sync3CtoS_2_one(const QString& userNum, int groupNum);
    void Sync3CtoS_2_one_Next();
    // The uploader's report on new content of a known file.
    void UploadDone(const UpEditFile_BackInfo& info);
    int QueueSize() const { return vec_ChangeFile_CtoS.size(); }

private:
    SyncRequestChannel::ReplyHandler Replies();

    GroupCtoSContext& m_ctx;
    GroupCtoSRequests& m_requests;
    GroupCtoSUploads& m_uploads;
    GroupCtoSNewFiles& m_next;
    QVector<CtoS_EditFileRow> vec_ChangeFile_CtoS;
    // The content upload under way: its file, change number and chain.
    QString m_strUploadFileId;
    int m_nUploadSn = 0;
    int m_nUploadGeneration = -1;
};
