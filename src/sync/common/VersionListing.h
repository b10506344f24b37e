#pragma once
// The version listings of a sync cycle, for the personal and the group
// engines alike: at the start of every cycle the service is asked for the
// folder and the file operations of the space since the operation version
// the engine last applied, in pages of 100; every page is staged in one
// transaction by the engine's stager (TSyncfolder_tempStoC,
// TSyncfile_tempStoC). Once both listings are staged the engine is told the
// operation version the cycle reached (the smallest of the first pages'
// operation_series_number); a listing that fails ends the cycle with the
// stored version unchanged, and nothing of that cycle completes it later.
//
// It owns its requests (posted directly on the engine's network manager,
// outside the request channel: no request number, no pending record, no
// resend), each reply answered here, the cycle's listing bookkeeping
// (ListingProgress), the version the last complete listing reached and the
// text of the last failed reply. Lives on the engine's thread; the engine's
// network manager (with the replies still in flight) goes before it.

#include "store/EngineContext.h"
#include "sync/common/ListingProgress.h"
#include "sync/common/SyncSpace.h"

#include <QMap>
#include <QString>

#include <functional>

struct ListingPage;
class QNetworkAccessManager;
class QNetworkReply;

class VersionListing
{
public:
    // The two listings of a cycle.
    enum class Kind { Files, Folders };

    // One listing page in flight.
    struct PageRequest
    {
        Kind kind = Kind::Files;
        int cycle = 0;     // the cycle that asked for the first page
        int page = 1;
        int perPage = 100;
    };

    // What the engine's cycle is told, and what it is asked.
    struct PassDriver
    {
        // Whether the cycle of that number is the one running.
        std::function<bool(int cycleNumber)> isCurrentCycle;
        // Both listings are staged; NewServerSn() is the version reached.
        std::function<void()> listed;
        // The listing failed; the cycle ends early (after tokenExpired for
        // an expired token).
        std::function<void(const char* why)> failed;
        // The service refused the token.
        std::function<void()> tokenExpired;
    };

    // Stores the items of one page, all or none; false when nothing was
    // stored.
    using PageStager = std::function<bool(const ListingPage& page)>;

    // space gives the group_id of the requests (the space's own group
    // number); context the API address, TLS authority, token and time-outs.
    // Both must outlive the listing.
    VersionListing(const EngineContext& context, const SyncSpace& space, PageStager stage, PassDriver driver);
    ~VersionListing();
    VersionListing(const VersionListing&) = delete;
    VersionListing& operator=(const VersionListing&) = delete;

    // Asks for the first pages of both listings of the cycle, folders first,
    // from the operation version; later pages go on the same manager.
    void Start(QNetworkAccessManager* manager, int cycleNumber, int startVersion, int perPage = 100);
    void HttpGetVersionFolders(int cycleNumber, int page, int perPage);
    void HttpGetVersionFiles(int cycleNumber, int page, int perPage);
    // Whether the reply is a listing page in flight.
    bool Holds(QNetworkReply* reply) const { return m_map_ListingReply.contains(reply); }
    // Reads the reply of one page (a reply it does not hold is left alone).
    void Parse_DirFileDiff(QNetworkReply* reply);
    // Aborts every listing request (sign-out, another user).
    void DropRequests();

    int InFlightCount() const { return m_map_ListingReply.size(); }
    // The operation version the last complete listing reached.
    int NewServerSn() const { return m_nNewServerSn; }
    // The note of the last reply that was not JSON.
    QString LastDiffError() const { return m_strLastDiffError; }
    // The note of the last failed reply of any kind (not JSON, another
    // status, no entity).
    QString LastFailure() const { return m_strLastFailure; }
    // Set when a page of the current cycle could not be staged.
    bool ListingFailed() const { return m_bListingFailed; }
    const ListingProgress& Progress() const { return m_progress; }

private:
    void SendPage(Kind kind, int cycleNumber, int page, int perPage);
    void Fail(const char* why);

    const EngineContext& m_context;
    const SyncSpace& m_space;
    PageStager m_stage;
    PassDriver m_driver;
    QNetworkAccessManager* m_pManager = nullptr;
    QMap<QNetworkReply*, PageRequest> m_map_ListingReply;
    ListingProgress m_progress;
    int m_nStartVersion = 0;
    int m_nNewServerSn = 0;
    QString m_strLastDiffError;
    QString m_strLastFailure;
    bool m_bListingFailed = false;
};
