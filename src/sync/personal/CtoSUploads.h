#pragma once
// The upload-address request (32) of the client-to-server pass and its
// reply, shared by the changed-files sub-pass (new content of a known file)
// and the new-files sub-pass. The reply hands the file's parts to the
// engine's uploader, whose completion goes back to the sub-pass. A refusal
// is settled here: an outdated edit (5010) keeps the local copy in the
// conflict folder unless it already holds the service's content; a new file
// whose name is held on the service steps aside to a free numbered name; a
// name the service refuses waits for the user. Owns nothing but its
// collaborators.

#include "core/Sync_UpFileInfo.h"
#include "sync/common/SyncRequestChannel.h"
#include "sync/common/CtoS_FileRows.h"
#include "transfer/UpLoadPart_Info.h"

#include <QMap>
#include <QString>

class MyHttpUpload_Files;
class MySyncThread;
class PersonalSyncStore;
class QJsonArray;
class QJsonObject;
class ServiceContentMatch;
struct SyncSpace;

class CtoSUploads
{
public:
    CtoSUploads(PersonalSyncStore& store, const SyncSpace& space, ServiceContentMatch& content,
                MySyncThread& engine);

    // The uploader that takes the parts of an address reply (not owned).
    void UseUploader(MyHttpUpload_Files* uploader) { m_pUploader = uploader; }
    // Upload-address request (type 32): new files and new content of known files.
    // Its reply goes to onReply (the sub-pass that sent it).
    void HttpGetUploadUrl(const Sync_UpFileInfo& info, SyncRequestChannel::ReplyHandler onReply);
    // The upload-address record of a staged file row (a new file or new
    // content of a known file) for the current user and group.
    Sync_UpFileInfo UploadRecordOf(const CtoS_FileRow& row, bool newFile) const;
    // The part map of an upload-address reply: every object of
    // `upload_params` whose key is "url" gives a part, numbered by its
    // "partNumber=" query value (1 without one); a later part of the same
    // number replaces the earlier one. `partCount` is the largest number
    // seen, at least 1.
    static QMap<int, UpLoadPart_Info> ParseUploadParts(const QJsonArray& params, qint64& partCount);
    // The reply handler (ReplyResultCode).
    int Handle_UploadUrl(const QString& body, QString& errorText, const Sync_UpFileInfo& info);
    // A reply that started no upload (other than an expired token): a
    // conflict's staging goes, whatever else is logged.
    void AfterUploadRefused(const Sync_UpFileInfo& info, int result);
    // The service refused the name of a new file: told once, and the file
    // is not sent again until the user renames or changes it.
    void SetRefusedNewFileAside(const Sync_UpFileInfo& info, const QString& reason);

private:
    // A new file whose upload did not happen is staged again by the change
    // number sn (a failure is logged: it goes up with its next change).
    void RestageNewFile(int c_edit, int sn, const QString& fileId);
    // 5010 on an upload address: a known file's local copy goes to the
    // conflict folder, unless it already holds the service's content; a new
    // file keeps its place and goes up again later.
    void HandleUploadConflict(const Sync_UpFileInfo& info, const QJsonObject& entity);
    void KeepNewFileForLaterUpload(const Sync_UpFileInfo& info);

    PersonalSyncStore& m_store;
    const SyncSpace& m_space;
    ServiceContentMatch& m_content;
    MySyncThread& m_engine;
    // The engine's uploader, handed over once it exists (set-up on the
    // first command); not owned.
    MyHttpUpload_Files* m_pUploader = nullptr;
};
