/*
 * Builds the sub-passes of the group chain around one shared context and passes outside events on
 * to them. Control enters at the new folders, and each sub-pass holds a reference to the one that
 * follows it, ending at the folder deletes. Upload completions come back to the sub-pass for new
 * or for changed files.
 */
#include "sync/group/GroupCtoSSubPasses.h"

#include "sync/common/SyncRequestChannel.h"
#include "sync/group/GroupCtoSChangedFiles.h"
#include "sync/group/GroupCtoSChangedFolders.h"
#include "sync/group/GroupCtoSDeletedFolders.h"
#include "sync/group/GroupCtoSNewFiles.h"
#include "sync/group/GroupCtoSNewFolders.h"
#include "sync/group/GroupCtoSRequests.h"
#include "sync/group/GroupCtoSUploads.h"

GroupCtoSSubPasses::GroupCtoSSubPasses(GroupSyncStore& store, const SyncSpace& space, GroupLocalPaths& paths,
                             SyncRequestChannel& channel, std::function<void(const listItemMes&)> queueRow,
                             std::function<void(const QString&)> setStatus, GroupCtoSChain::EndHandler onEnd)
    : m_ctx{ store, space, paths, channel, m_chain, std::move(queueRow), std::move(setStatus) }
{
    // An empty std::function throws when called, so a missing status handler is replaced by one
    // that does nothing.
    if (!m_ctx.setStatus)
        m_ctx.setStatus = [](const QString&) {};
    m_chain.SetEndHandler(std::move(onEnd));
    // Built from the end of the chain backwards, since each part takes references to parts that
    // must already exist. The members are declared in this same order, so they are destroyed the
    // other way round and no part outlives one it refers to. Keep both orders in step when adding
    // a part.
    m_requests = std::make_unique<GroupCtoSRequests>(m_ctx);
    m_uploads = std::make_unique<GroupCtoSUploads>(m_ctx);
    m_deletedFolders = std::make_unique<GroupCtoSDeletedFolders>(m_ctx, *m_requests);
    m_newFiles = std::make_unique<GroupCtoSNewFiles>(m_ctx, *m_requests, *m_uploads, *m_deletedFolders);
    m_changedFiles = std::make_unique<GroupCtoSChangedFiles>(m_ctx, *m_requests, *m_uploads, *m_newFiles);
    m_changedFolders = std::make_unique<GroupCtoSChangedFolders>(m_ctx, *m_requests, *m_changedFiles);
    m_newFolders = std::make_unique<GroupCtoSNewFolders>(m_ctx, *m_requests, *m_changedFolders);
}

GroupCtoSSubPasses::~GroupCtoSSubPasses()
{
    // The engine's thread delivers no reply while the engine is torn down;
    // a chain that was still running is over.
    m_chain.Abandon();
}

void GroupCtoSSubPasses::Sync3CtoS_1_one(const QString& userNum, int groupNum)
{
    m_newFolders->Sync3CtoS_1_one(userNum, groupNum);
}

void GroupCtoSSubPasses::UseUploader(MyHttpUpload_Files* uploader)
{
    m_uploads->UseUploader(uploader);
}

void GroupCtoSSubPasses::UseConflictFolder(std::function<QString()> conflictFolder)
{
    m_uploads->UseConflictFolder(std::move(conflictFolder));
}

void GroupCtoSSubPasses::UpNewFileComplete(const UpNewFile_BackInfo& info)
{
    m_newFiles->UploadDone(info);
}

void GroupCtoSSubPasses::UpEditFileComplete(const UpEditFile_BackInfo& info)
{
    m_changedFiles->UploadDone(info);
}

void GroupCtoSSubPasses::UpLoadFileSuccess(int httpNum)
{
    m_ctx.channel.Forget(httpNum);
}
