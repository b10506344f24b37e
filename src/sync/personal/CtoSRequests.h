#pragma once
// The requests of the client-to-server pass that change an item the service
// already knows, and their replies: rename (33), move or delete (34), move
// with a rename (35), deletion of a folder that has become empty (36), and
// the creation of a new folder (37). The changed-folders and changed-files
// sub-passes build their requests here; each reply handler records what the
// service answered (the service's name through CtoSNameSettling) and returns
// the reply's result code, and the sub-pass that sent the request goes on.
// Owns nothing but its collaborators.

#include "core/Sync_HttpInfo.h"
#include "sync/common/SyncRequestChannel.h"

#include <QString>

#include <functional>

class CtoSNameSettling;
class MySyncThread;
class PersonalSyncStore;
struct SyncSpace;

class CtoSRequests
{
public:
    // space: the running cycle's; spaceNow: as the last command set it (the
    // group number the requests carry).
    CtoSRequests(PersonalSyncStore& store, const SyncSpace& space, const SyncSpace& spaceNow,
                 CtoSNameSettling& naming, MySyncThread& engine);

    using ReplyHandler = SyncRequestChannel::ReplyHandler;
    // Each builder sends exactly one request, whose reply goes to onReply
    // (the sub-pass that sent it). A rename to a name the service refuses is
    // not sent: the item's staging goes, the user is told, and false is
    // returned (the sub-pass goes on with its next item).
    bool HttpRename(const Sync_RenameInfo& info, ReplyHandler onReply);         // 33, rename / rename_ext
    void HttpMoveDelete(const Sync_FileOpInfo& info, ReplyHandler onReply);     // 34, move or delete
    bool HttpMoveRename(const Sync_MoveRenameInfo& info, ReplyHandler onReply); // 35, move and rename
    void HttpDelEmptyFolder(const QString& folderId, ReplyHandler onReply);     // 36, an emptied folder
    // POST /api/v2/folder/tree for one new folder (37).
    void HttpCreateFolder(const QString& parentNumber, const QString& name, const QString& tempId,
                          ReplyHandler onReply);
    // A name the service refuses: the item's staging goes, the user is told
    // once, and true is returned. False, touching nothing, for a name the
    // service takes.
    bool SetAsideIfNameRefused(bool folder, const QString& number, const QString& parent, const QString& name);

    // Reply handlers (ReplyResultCode).
    int Handle_Rename(const QString& body, QString& errorText, const Sync_RenameInfo& info);
    int Handle_MoveDelete(const QString& body, QString& errorText, const Sync_FileOpInfo& info);
    int Handle_MoveRename(const QString& body, QString& errorText, const Sync_MoveRenameInfo& info);
    int Handle_DelEmptyFolder(const QString& body, QString& errorText, const QString& folderNumber);
    // The handler of a rename, move or move-with-rename reply by its type.
    int HandleRelocation(const Sync_HttpInfo& info, const QString& body, QString& errorText);

private:
    // A file deletion the service confirmed: its record and staged row go
    // in one transaction; false (both kept) when a statement failed.
    bool UnrecordDeletedFile(const QString& fileId);
    void SendCtoSRequest(HttpType type, const QString& path, const QString& body,
                         const std::function<void(Sync_HttpInfo&)>& fill, ReplyHandler onReply);
    void QueueCtoSListRow(const QString& parentId, const QString& name, int changeType, const QString& fileId,
                          const char* missingLine);

    PersonalSyncStore& m_store;
    const SyncSpace& m_space;
    const SyncSpace& m_spaceNow;
    CtoSNameSettling& m_naming;
    MySyncThread& m_engine;
};
