#pragma once
// The server listing of the personal engine's cycle: at the start of every
// cycle the service is asked for the folder and the file operations since
// the operation version the engine last applied, in pages of 100; every
// page is staged in one transaction (TSyncfolder_tempStoC,
// TSyncfile_tempStoC). Once both listings are staged the operation version
// the cycle reached is stored and the engine's pass driver runs the passes;
// a listing that fails ends the cycle with the stored version unchanged.
//
// It owns its requests (posted on the engine's network manager, each reply
// answered here), the cycle's listing bookkeeping (ListingProgress), the
// version the last complete listing reached and the text of the last reply
// that was not JSON. It stages into the personal store; the page reading
// and the bookkeeping it uses are shared by both engines (sync/common).

#include "store/EngineContext.h"
#include "sync/common/ListingProgress.h"
#include "sync/common/SyncSpace.h"

#include <QMap>
#include <QString>

#include <functional>

class PersonalSyncStore;
struct ListingPage;
class QNetworkAccessManager;
class QNetworkReply;

// The two listings of a cycle.
enum class ListingKind { Files, Folders };

// One pending version listing request.
struct ListingReqInfo
{
    ListingKind m_eListKind = ListingKind::Files;
    int m_nCycleNumber = 0; // the cycle that requested it
    int m_nPage = 1;
    int m_nPerPage = 100;
};

class ServerListing
{
public:
    // What the engine's pass driver is told, and what it is asked.
    struct PassDriver
    {
        // Whether the cycle of that number is the one running.
        std::function<bool(int cycleNumber)> isCurrentCycle;
        // Both listings are staged and the version is stored.
        std::function<void()> listed;
        // The listing failed; the cycle ends early.
        std::function<void(const char* why)> failed;
        // The service refused the token.
        std::function<void()> tokenExpired;
    };

    ServerListing(PersonalSyncStore& store, const EngineContext& context, const SyncSpace& space,
                  PassDriver driver);
    ServerListing(const ServerListing&) = delete;
    ServerListing& operator=(const ServerListing&) = delete;

    // Asks for the first pages of both listings of the cycle, from the
    // operation version; later pages go on the same manager.
    void Start(QNetworkAccessManager* manager, int cycleNumber, int startVersion, int perPage = 100);
    void HttpGetVersionFolders(int cycleNumber, int page, int perPage);
    void HttpGetVersionFiles(int cycleNumber, int page, int perPage);
    // The reply of one page.
    void Handle_DirFileDiff(QNetworkReply* reply);
    // Aborts every listing request (sign-out, another user).
    void DropRequests();

    int InFlightCount() const { return m_map_ListingReply.size(); }
    // The operation version the last complete listing reached.
    int NewServerSn() const { return m_nNewServerSn; }
    QString LastDiffError() const { return m_strLastDiffError; }
    // Set when a page of the current cycle could not be staged.
    bool ListingFailed() const { return m_bListingFailed; }

private:
    void SendPage(ListingKind kind, int cycleNumber, int page, int perPage);
    // The page's items into the staging tables, all or none.
    bool StagePage(const ListingPage& page);
    void Fail(const char* why);

    PersonalSyncStore& m_store;
    const EngineContext& m_context;
    const SyncSpace& m_space;
    PassDriver m_driver;
    QNetworkAccessManager* m_pManager = nullptr;
    QMap<QNetworkReply*, ListingReqInfo> m_map_ListingReply;
    ListingProgress m_progress;
    int m_nStartVersion = 0;
    int m_nNewServerSn = 0;
    QString m_strLastDiffError;
    bool m_bListingFailed = false;
};
