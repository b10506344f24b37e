#pragma once
// The parts of the personal sync engine, in one holder: the request channel,
// the cycle and its listing, the server-to-client passes, the change intake,
// downloads, full sync and the client-to-server sub-passes. The holder builds
// them in the order they depend on each other (a part gets the parts it calls
// through its constructor) and destroys them in the reverse order; the shell
// (MySyncThread) owns the holder and keeps the slots, signals and commands.

#include <functional>
#include <memory>

#include "store/EngineContext.h"
#include "sync/personal/PersonalSyncShared.h"

class ChangeIntake;
class CtoSChangedFiles;
class CtoSChangedFolders;
class CtoSDeletedFolders;
class CtoSNameSettling;
class CtoSNewFiles;
class CtoSNewFolders;
class CtoSRequests;
class CtoSStaging;
class CtoSUploads;
class DownloadScheduler;
class FullSyncPass;
class ListRowQueue;
class LocalPaths;
class MySyncThread;
class OwnWrites;
class PersonalCycle;
class PersonalFolderLookup;
class PersonalSyncStore;
class RecycleFolder;
class VersionListing;
class ServiceContentMatch;
class StoCFilePass;
class StoCFolderPass;
class StoCParkedNames;
class StoCPlaces;
class SyncRequestChannel;
struct SyncSpace;

class PersonalEngineParts
{
public:
    // What the parts are built with: the shell's store, context, shared maps
    // and spaces (the cycle's and the one the last command set), the engine
    // itself for its signals, and the command handler the cycle runs queued
    // commands through.
    struct Inputs {
        MySyncThread& engine;
        PersonalSyncStore& store;
        const EngineContext& context;
        PersonalSyncShared& shared;
        const SyncSpace& space;
        const SyncSpace& spaceNow;
        std::function<void(int)> handleCommand;
    };

    explicit PersonalEngineParts(const Inputs& in);
    ~PersonalEngineParts();
    PersonalEngineParts(const PersonalEngineParts&) = delete;
    PersonalEngineParts& operator=(const PersonalEngineParts&) = delete;

    // The intake (it commits what its record batch holds) and the downloads
    // (their workers end) go first, while the store is still open.
    void ReleaseBeforeStoreCloses();

    // Like the owning pointers, the holder's constness does not reach the
    // parts: the shell's read-only views ask them through a const holder.

    SyncRequestChannel& Channel() const { return *m_pChannel; }
    PersonalCycle& Cycle() const { return *m_pCycle; }
    VersionListing& Listing() const { return *m_pListing; }

    ListRowQueue& ListRows() const { return *m_pListRows; }
    RecycleFolder& Recycle() const { return *m_pRecycle; }
    StoCPlaces& Places() const { return *m_pPlaces; }
    StoCFolderPass& FolderPass() const { return *m_pFolderPass; }
    StoCFilePass& FilePass() const { return *m_pFilePass; }
    StoCParkedNames& ParkedNames() const { return *m_pParkedNames; }

    LocalPaths& Paths() const { return *m_pPaths; }
    OwnWrites& Writes() const { return *m_pOwnWrites; }
    ChangeIntake& Intake() const { return *m_pIntake; }
    DownloadScheduler& Downloads() const { return *m_pDownloads; }
    FullSyncPass& FullSyncPart() const { return *m_pFullSync; }

    ServiceContentMatch& ContentMatch() const { return *m_pContentMatch; }
    CtoSNameSettling& NameSettling() const { return *m_pNameSettling; }
    CtoSRequests& Requests() const { return *m_pCtoSRequests; }
    CtoSUploads& Uploads() const { return *m_pUploads; }
    CtoSStaging& Staging() const { return *m_pStaging; }
    CtoSDeletedFolders& DeletedFolders() const { return *m_pDeletedFolders; }
    CtoSNewFiles& NewFiles() const { return *m_pNewFiles; }
    CtoSChangedFiles& ChangedFiles() const { return *m_pChangedFiles; }
    CtoSChangedFolders& ChangedFolders() const { return *m_pChangedFolders; }
    CtoSNewFolders& NewFolders() const { return *m_pNewFolders; }

private:
    void MakeStoCParts(const Inputs& in);
    void MakeCtoSParts(const Inputs& in);

    // In build order; destroyed from the last to the first.
    std::unique_ptr<SyncRequestChannel> m_pChannel;
    std::unique_ptr<PersonalFolderLookup> m_pFolderLookup;
    std::unique_ptr<OwnWrites> m_pOwnWrites;
    std::unique_ptr<LocalPaths> m_pPaths;
    std::unique_ptr<ListRowQueue> m_pListRows;
    std::unique_ptr<RecycleFolder> m_pRecycle;
    std::unique_ptr<StoCPlaces> m_pPlaces;
    std::unique_ptr<StoCFolderPass> m_pFolderPass;
    std::unique_ptr<StoCFilePass> m_pFilePass;
    std::unique_ptr<StoCParkedNames> m_pParkedNames;
    std::unique_ptr<PersonalCycle> m_pCycle;
    std::unique_ptr<ChangeIntake> m_pIntake;
    std::unique_ptr<FullSyncPass> m_pFullSync;
    std::unique_ptr<VersionListing> m_pListing;
    std::unique_ptr<DownloadScheduler> m_pDownloads;
    std::unique_ptr<ServiceContentMatch> m_pContentMatch;
    std::unique_ptr<CtoSNameSettling> m_pNameSettling;
    std::unique_ptr<CtoSRequests> m_pCtoSRequests;
    std::unique_ptr<CtoSUploads> m_pUploads;
    std::unique_ptr<CtoSStaging> m_pStaging;
    std::unique_ptr<CtoSDeletedFolders> m_pDeletedFolders;
    std::unique_ptr<CtoSNewFiles> m_pNewFiles;
    std::unique_ptr<CtoSChangedFiles> m_pChangedFiles;
    std::unique_ptr<CtoSChangedFolders> m_pChangedFolders;
    std::unique_ptr<CtoSNewFolders> m_pNewFolders;
};
