#pragma once
// The third client-to-server sub-pass: the staged changes of files the
// service already knows go out one request at a time, scanning the rows
// from the front in a fixed order and acting on the first that qualifies:
//   deletions, then renames, moves, moves with a new name, and last new
//   content (an upload, through CtoSUploads),
// so a file renamed and edited is renamed first and uploaded later in the
// same pass. A row stays in the list after its rename or move (its content
// may still have to go up) and leaves it with a deletion or an upload. With
// nothing left the new-files sub-pass follows. Owns the list of changed
// files of this pass and the content upload under way.

#include "core/Sync_HttpInfo.h"
#include "sync/common/SyncRequestChannel.h"
#include "core/UpEditFile_BackInfo.h"
#include "sync/common/CtoS_FileRows.h"

#include <QString>
#include <QVector>

class CtoSNewFiles;
class CtoSRequests;
class CtoSUploads;
class MySyncThread;
class PersonalSyncStore;
struct SyncSpace;

class CtoSChangedFiles
{
public:
    CtoSChangedFiles(PersonalSyncStore& store, const SyncSpace& space, CtoSRequests& requests, CtoSUploads& uploads,
                     CtoSNewFiles& next, MySyncThread& engine);

    // Start: loads the staged changed files, then sends the first request.
    void Sync3CtoS_2_one(const QString& userNum, int groupNum);
    // Sends the next request, or hands over to the new files.
    void Sync3CtoS_2_one_Next();
    // The reply of a rename, move, move-with-rename or upload-address
    // request this sub-pass sent (its result code).
    int Reply(const Sync_HttpInfo& info, const QString& body, QString& errorText);
    // The handler that brings a reply to Reply, given with each request.
    SyncRequestChannel::ReplyHandler Replies();
    // The uploader's report of new content of a known file.
    void UploadDone(const UpEditFile_BackInfo& info);
    // Staged changed-file rows not handled yet in this pass (tests).
    int QueueSize() const { return vec_EditFile_CtoS.size(); }

private:
    // The rows of one scan that may act: not a new file, and for every
    // scan but the deletions not below a folder the service has not
    // numbered yet.
    bool EditRowWaits(const CtoS_EditFileRow& r, bool parentMatters) const;
    bool SendEditDelete();
    // The first row to rename, move or both (as asked), marked as sent.
    CtoS_EditFileRow* NextEditRelocation(bool renamed, bool moved);
    bool SendEditRename();
    bool SendEditMove();
    bool SendEditMoveRename();
    bool SendEditContent();
    // The sub-pass has nothing left: confirmed renames are forgotten and
    // the new files follow.
    void FinishEditFiles();
    // An edit that was not uploaded: sent again by the next pass while the
    // file is still there, forgotten when it is gone.
    void RetryEditLater(const QString& fileId, const QString& parentId, const QString& name);
    // A file whose record still holds a change the service lacks takes a
    // new change number, so that the next pass stages it again from the
    // record; true when that is done or nothing is left to send.
    bool RestageUnsent(const QString& fileId);
    // An edited file gone before its upload: its staged rows are dropped,
    // a staged deletion excepted (the intake records the deletion or the
    // new place); true then.
    bool DropEditIfVanished(const QString& fileId, const QString& parentId, const QString& name);

    PersonalSyncStore& m_store;
    const SyncSpace& m_space;
    CtoSRequests& m_requests;
    CtoSUploads& m_uploads;
    CtoSNewFiles& m_next;
    MySyncThread& m_engine;
    QVector<CtoS_EditFileRow> vec_EditFile_CtoS;
    // The content upload under way: its file and the change number it sent.
    QString m_strEditUploadFileId;
    int m_nEditUploadSn = 0;
};
