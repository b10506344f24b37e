#pragma once
// The client-to-server chain of a group engine, after its staging: new
// folders (Sync3CtoS_1_one), changed folders (Sync3CtoS_1_two), changed
// files (Sync3CtoS_2_one), new files (Sync3CtoS_2_two) and folder deletes
// (Sync3CtoS_3), one request at a time, each reply (or upload completion)
// moving it on; the last ends the cycle through the end handler. Owns the
// chain's parts and their context; the group engine owns one and hands the
// uploader's completion reports to it.

#include "core/UpEditFile_BackInfo.h"
#include "core/UpNewFile_BackInfo.h"
#include "sync/group/GroupCtoSChain.h"
#include "sync/group/GroupCtoSContext.h"

#include <memory>

class GroupCtoSChangedFiles;
class GroupCtoSChangedFolders;
class GroupCtoSDeletedFolders;
class GroupCtoSNewFiles;
class GroupCtoSNewFolders;
class GroupCtoSRequests;
class GroupCtoSUploads;
class MyHttpUpload_Files;

class GroupCtoSSubPasses
{
public:
    GroupCtoSSubPasses(GroupSyncStore& store, const SyncSpace& space, GroupLocalPaths& paths, SyncRequestChannel& channel,
                  std::function<void(const listItemMes&)> queueRow, std::function<void(const QString&)> setStatus,
                  GroupCtoSChain::EndHandler onEnd);
    ~GroupCtoSSubPasses();
    GroupCtoSSubPasses(const GroupCtoSSubPasses&) = delete;
    GroupCtoSSubPasses& operator=(const GroupCtoSSubPasses&) = delete;

    // The start of the chain (after the staging of the cycle's changes).
    void Sync3CtoS_1_one(const QString& userNum, int groupNum);
    // The chain is given up: what its requests still answer is recorded and
    // moves nothing.
    void Abandon() { m_chain.Abandon(); }
    bool Running() const { return m_chain.Running(); }

    void UseUploader(MyHttpUpload_Files* uploader);
    // Where an edit that lost to the service's newer version is kept.
    void UseConflictFolder(std::function<QString()> conflictFolder);
    // The uploader's reports, from the engine's slots.
    void UpNewFileComplete(const UpNewFile_BackInfo& info);
    void UpEditFileComplete(const UpEditFile_BackInfo& info);
    // An upload task ended: its address request is forgotten.
    void UpLoadFileSuccess(int httpNum);

    GroupCtoSChain& Chain() { return m_chain; }
    GroupCtoSRequests& Requests() { return *m_requests; }
    GroupCtoSUploads& Uploads() { return *m_uploads; }
    GroupCtoSNewFolders& NewFolders() { return *m_newFolders; }
    GroupCtoSChangedFolders& ChangedFolders() { return *m_changedFolders; }
    GroupCtoSChangedFiles& ChangedFiles() { return *m_changedFiles; }
    GroupCtoSNewFiles& NewFiles() { return *m_newFiles; }
    GroupCtoSDeletedFolders& DeletedFolders() { return *m_deletedFolders; }

private:
    GroupCtoSChain m_chain;
    GroupCtoSContext m_ctx;
    std::unique_ptr<GroupCtoSRequests> m_requests;
    std::unique_ptr<GroupCtoSUploads> m_uploads;
    std::unique_ptr<GroupCtoSDeletedFolders> m_deletedFolders;
    std::unique_ptr<GroupCtoSNewFiles> m_newFiles;
    std::unique_ptr<GroupCtoSChangedFiles> m_changedFiles;
    std::unique_ptr<GroupCtoSChangedFolders> m_changedFolders;
    std::unique_ptr<GroupCtoSNewFolders> m_newFolders;
};
