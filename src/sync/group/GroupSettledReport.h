#pragma once
// Whether a group engine is in step with the service, for the main window's
// "all synced" label (which holds only while every space is in step). Owns
// the marks of that report and the last value sent; the window hears of
// changes only.
//
// In step: the last cycle went through to its end, no new token is awaited,
// no download of the group is under way or queued, and no local change
// waits (taken in and not staged yet, or staged and not sent). Not in step
// from the moment a local change is taken in, a cycle ends early, or the
// cycles are held (a re-selection or a move of the root location).

#include "sync/common/SyncSpace.h"

#include <functional>

class GroupSyncStore;

// What the report looks at, gathered in one place so the decision can be
// read (and tested) apart from the engine.
struct GroupSettleFacts
{
    bool lastCycleWentThrough = false;
    bool waitingOnToken = false;
    bool downloadsUnderWay = false; // a worker busy or an address request out
    bool queuedDownloads = false;   // rows in the group's download queue
    bool changesNotStaged = false;  // change numbers handed out since the last staging
    bool changesStaged = false;     // staged rows not sent yet
    bool changesInIntake = false;   // watcher reports not recorded yet
};

class GroupSettledReport
{
public:
    // What only the engine knows (the token, its downloads and its intake);
    // the report adds what the store holds.
    using EngineFacts = std::function<GroupSettleFacts()>;
    using Send = std::function<void(bool settled)>;

    GroupSettledReport(GroupSyncStore& store, const SyncSpace& space, EngineFacts engineFacts, Send send);

    // The first reason the facts give for not being in step (a static
    // text), null when in step.
    static const char* UnsettledReason(const GroupSettleFacts& facts);
    // True when the engine is out of step only because of its downloads
    // and some are under way: worth looking again when they may have ended.
    static bool WaitsOnDownloadsOnly(const GroupSettleFacts& facts);

    // Works the state out and reports a change; true when it is worth
    // looking again later (see WaitsOnDownloadsOnly).
    bool Report();
    // A cycle reached its end (true) or stopped early (false); reports.
    bool NoteCycleEnded(bool wentThrough);
    // A local change was taken in, or the cycles are held: out of step.
    void NoteOutOfStep(const char* why);
    // Sign-out: the next session starts out of step and is told when it is in step.
    void ForgetSession();

private:
    GroupSettleFacts Gather() const;
    void SendSettled(bool settled, const char* why);

    GroupSyncStore& m_store;
    const SyncSpace& m_space;
    EngineFacts m_engineFacts;
    Send m_send;
    bool m_bLastCycleWentThrough = false;
    int m_nSettledSent = -1; // -1 never sent, else the last value sent
};
