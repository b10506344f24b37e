#pragma once
// The requests of the group client-to-server chain and the replies that
// change an item the service already knows: rename (33), move or delete
// (34), move with a new name (35), deletion of an emptied folder (36), and
// the sending of a folder creation (37) and of an upload-address request
// (32). The wire is the one both engines speak (CtoSRequestBodies,
// CtoSReplyReader); a group request names its group.
//
// Taking over the service's name: when the service stored an item under
// another name than the one sent, the local item takes that name, or a free
// temporary name when the name is taken here (in the records or on disk);
// a name that is not a single safe component never reaches the disk. The
// service's view (s_name, s_pid) is recorded from a successful reply; the
// local name (c_name) changes only after the local rename succeeded, and
// whenever the local name is not the service's a new change number sends
// it next cycle. An answer without a name keeps the current name.
// Owns nothing but its context.

#include "core/Sync_HttpInfo.h"
#include "sync/common/SyncRequestChannel.h"

#include <QString>

#include <functional>

struct CtoSRequestText;
struct GroupCtoSContext;

class GroupCtoSRequests
{
public:
    explicit GroupCtoSRequests(GroupCtoSContext& context);

    using ReplyHandler = SyncRequestChannel::ReplyHandler;
    void HttpRename(const Sync_RenameInfo& info, ReplyHandler onReply);
    void HttpMoveDelete(const Sync_FileOpInfo& info, ReplyHandler onReply);
    void HttpMoveRename(const Sync_MoveRenameInfo& info, ReplyHandler onReply);
    void HttpDelEmptyFolder(const QString& folderId, ReplyHandler onReply);
    void HttpCreateFolder(const QString& parentId, const QString& name, const QString& tempId, ReplyHandler onReply);
    void HttpGetUploadUrl(const Sync_UpFileInfo& info, ReplyHandler onReply);

    // Reply handlers (ReplyResultCode; 2 and 5 are both success).
    int Handle_Rename(const QString& body, QString& errorText, const Sync_RenameInfo& info);
    int Handle_MoveDelete(const QString& body, QString& errorText, const Sync_FileOpInfo& info);
    int Handle_MoveRename(const QString& body, QString& errorText, const Sync_MoveRenameInfo& info);
    int Handle_DelEmptyFolder(const QString& body, QString& errorText, const QString& folderId);
    // The handler of a rename, move or move-with-rename reply by its type.
    int HandleRelocation(const Sync_HttpInfo& info, const QString& body, QString& errorText);

    // The item (folder or file `id`, now in folder `parentId` under the
    // local name `local`) that the service keeps as `served`: records the
    // service's view and brings the local name in line (see above).
    // Answers the item's local name afterwards, or an empty name when the
    // answer's records could not be written (one transaction: nothing of it
    // is recorded, and the caller keeps the staged row).
    QString TakeOverServiceName(bool folder, const QString& id, const QString& parentId, const QString& local,
                                const QString& served);
    // The service kept the name sent ("x." is kept as "x").
    static bool SameName(const QString& sent, const QString& served);

private:
    // Logs an answer not recorded; an empty name.
    static QString NotRecorded(const QString& id);
    void Send(const CtoSRequestText& text, const std::function<void(Sync_HttpInfo&)>& fill, ReplyHandler onReply);
    // A row for the recent-operations list, with the local folder of parentId.
    void QueueRow(const QString& parentId, const QString& name, int changeType, const QString& fileId,
                  const char* missingLine);
    // The group number as the requests that take it as text carry it.
    QString GroupWord() const;

    GroupCtoSContext& m_ctx;
};
