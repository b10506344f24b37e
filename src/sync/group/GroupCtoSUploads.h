#pragma once
// The upload-address replies (32) of the group chain: a reply that grants
// the upload hands the file's parts to the group engine's uploader, whose
// completion report goes back to the sub-pass that asked. A conflict (5010)
// is settled here:
//   - new content of a known file the service has newer: the local copy
//     goes to the conflict folder (ConflictFolder: under a free numbered
//     name there), its record is marked as moved by the engine, and the
//     service's version comes down in a later cycle;
//   - a new file whose name the service already holds: the local file keeps
//     its content and steps aside to a free numbered name in its folder
//     (disk first, then the record, with a new change number), so that the
//     next cycle uploads it and the service's file comes down under its own
//     name; when it cannot step aside it keeps its name and is staged again.
// Owns nothing but its context and the uploader it was handed.

#include "core/Sync_UpFileInfo.h"

#include <QString>

#include <functional>

class MyHttpUpload_Files;
class QJsonObject;
struct GroupCtoSContext;

class GroupCtoSUploads
{
public:
    explicit GroupCtoSUploads(GroupCtoSContext& context);

    // The uploader that takes the parts of an address reply (not owned; the
    // engine's, made at its set-up).
    void UseUploader(MyHttpUpload_Files* uploader) { m_pUploader = uploader; }
    MyHttpUpload_Files* Uploader() const { return m_pUploader; }

    // The upload-address record of a staged file for this space.
    Sync_UpFileInfo UploadRecordOf(bool newFile, const QString& fileId, const QString& parentId, const QString& name,
                                   qint64 size, int localVersion, int serverVersion, int modifyTime, int sn) const;
    // The reply handler (ReplyResultCode): 2 when the uploader took the task.
    int Handle_UploadUrl(const QString& body, QString& errorText, const Sync_UpFileInfo& info);

    // Where a local copy that lost to the service's goes (the space's
    // conflict folder when not given).
    void UseConflictFolder(std::function<QString()> conflictFolder) { m_conflictFolder = std::move(conflictFolder); }

private:
    // An edit the service refused as outdated whose content is the one the
    // refusal names as current: recorded as in step, no conflict copy. False
    // when the content differs or the record could not be written (the
    // edit then goes to the conflict folder as any refused edit).
    bool SettleRefusedEdit(const Sync_UpFileInfo& info, const QJsonObject& entity);
    void HandleEditConflict(const Sync_UpFileInfo& info);
    void HandleNewFileConflict(const Sync_UpFileInfo& info);

    GroupCtoSContext& m_ctx;
    MyHttpUpload_Files* m_pUploader = nullptr;
    std::function<QString()> m_conflictFolder;
};
