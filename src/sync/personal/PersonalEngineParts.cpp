/*
 * Builds the personal sync engine's parts and hands each one references to the parts it calls. A
 * part must therefore exist before any part whose constructor takes it, and this fixes the order
 * in the constructor and its two helpers. Calls that run the other way, such as the listing
 * reporting back to the cycle, go through lambdas that look the part up in this holder when they
 * fire. The intake and the downloads can be taken down ahead of the rest, while the store still
 * works.
 */
#include "sync/personal/PersonalEngineParts.h"

#include "sync/common/ListingPage.h"
#include "sync/common/VersionListing.h"
#include "sync/personal/FullSyncPass.h"
#include "sync/personal/MySyncThread.h"

// The Inputs struct is needed only during this call, but the objects its references name must
// outlive the holder, because parts such as the cycle keep them as references.
PersonalEngineParts::PersonalEngineParts(const Inputs& in)
{
    // A child of the engine: it moves to the engine's thread with it.
    m_pChannel = std::make_unique<SyncRequestChannel>(
        in.context, [counter = in.shared.counter] { return counter->NextNumber(); }, nullptr, &in.engine);
    m_pFolderLookup = std::make_unique<PersonalFolderLookup>(in.store);
    m_pOwnWrites = std::make_unique<OwnWrites>(in.store);
    m_pPaths = std::make_unique<LocalPaths>(
        *m_pFolderLookup, [this](const QString& from, const QString& to) { m_pOwnWrites->NoteOwnRename(from, to); });
    // Comes after the paths and the own writes, which the folder pass and the parked names take by
    // reference; dereferencing them earlier would use an empty pointer.
    MakeStoCParts(in);
    m_pCycle = std::make_unique<PersonalCycle>(in.store, in.space, in.engine, in.handleCommand);
    m_pIntake =
        std::make_unique<ChangeIntake>(in.store, in.context, in.spaceNow, *m_pPaths, *m_pOwnWrites, in.engine);
    m_pFullSync = std::make_unique<FullSyncPass>(in.store, in.context, in.shared, in.engine);
    // The lambda below outlives `in`, so it captures the store itself through this local
    // reference.
    PersonalSyncStore& store = in.store;
    // The listing asks with a cycle number: once cycle 8 runs, a question for cycle 7 gets false.
    m_pListing = std::make_unique<VersionListing>(
        in.context, in.space,
        [&store](const ListingPage& page) { return store.staging().StageListing(page.m_folders, page.m_files); },
        VersionListing::PassDriver{ [this](int cycle) { return m_pCycle->IsRunningCycle(cycle); },
                                    [this] { m_pCycle->AfterListing(); },
                                    [this](const char* why) { m_pCycle->AbortSyncCycle(why); },
                                    [this] { m_pChannel->NoteTokenExpired(); } });
    m_pDownloads = std::make_unique<DownloadScheduler>(in.store, in.context, in.space, in.shared, in.engine);
    MakeCtoSParts(in);
}

// Defined here because the header only forward-declares the parts, and unique_ptr needs the full
// types to delete them.
PersonalEngineParts::~PersonalEngineParts() = default;

// After this call Intake() and Downloads() have nothing to refer to and must not be used. A second
// call finds both pointers empty and does nothing.
void PersonalEngineParts::ReleaseBeforeStoreCloses()
{
    m_pIntake.reset(); // commits what its record batch holds
    m_pDownloads.reset(); // the workers end before the store closes
}

void PersonalEngineParts::MakeStoCParts(const Inputs& in)
{
    m_pListRows = std::make_unique<ListRowQueue>(in.context.settings.value(ZelKeys::SyncListTickMs));
    m_pRecycle = std::make_unique<RecycleFolder>(in.context, in.space, in.engine);
    m_pPlaces = std::make_unique<StoCPlaces>(in.store, in.space, in.engine);
    m_pFolderPass = std::make_unique<StoCFolderPass>(in.store, *m_pPlaces, *m_pRecycle, *m_pPaths, *m_pOwnWrites,
                                                     in.engine);
    m_pFilePass =
        std::make_unique<StoCFilePass>(in.store, *m_pPlaces, *m_pFolderPass, *m_pRecycle, *m_pListRows, in.engine);
    m_pParkedNames = std::make_unique<StoCParkedNames>(in.store, *m_pPlaces, *m_pOwnWrites, in.engine);
}

// The chain runs from new folders to changed folders, changed files, new files and deleted
// folders. Requests, uploads and name settling serve several of these, so they are built before
// the chain.
void PersonalEngineParts::MakeCtoSParts(const Inputs& in)
{
    // Made last to first: each sub-pass hands over to the one after it.
    m_pContentMatch = std::make_unique<ServiceContentMatch>(in.store);
    m_pNameSettling = std::make_unique<CtoSNameSettling>(in.store, in.space, in.engine);
    m_pCtoSRequests =
        std::make_unique<CtoSRequests>(in.store, in.space, in.spaceNow, *m_pNameSettling, in.engine);
    m_pUploads = std::make_unique<CtoSUploads>(in.store, in.space, *m_pContentMatch, in.engine);
    m_pStaging = std::make_unique<CtoSStaging>(in.store, in.space, in.engine);
    m_pDeletedFolders = std::make_unique<CtoSDeletedFolders>(in.store, *m_pCtoSRequests, in.engine);
    m_pNewFiles = std::make_unique<CtoSNewFiles>(in.store, in.space, *m_pUploads, *m_pNameSettling,
                                                 *m_pDeletedFolders, in.engine);
    m_pChangedFiles = std::make_unique<CtoSChangedFiles>(in.store, in.space, *m_pCtoSRequests, *m_pUploads,
                                                         *m_pNewFiles, in.engine);
    m_pChangedFolders = std::make_unique<CtoSChangedFolders>(in.store, in.space, *m_pCtoSRequests,
                                                             *m_pChangedFiles, in.engine);
    m_pNewFolders = std::make_unique<CtoSNewFolders>(in.store, in.space, *m_pCtoSRequests, *m_pNameSettling,
                                                     *m_pChangedFolders, in.engine);
}
