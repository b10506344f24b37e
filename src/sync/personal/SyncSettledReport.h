#pragma once
// Whether the engine is in step with the service, for the main window's
// "all synced" label: settled once a cycle went through and nothing is left
// to download, retry or send; not settled from the moment a local change is
// taken in, a cycle ends early or a download of the cycle fails. Owns the
// flags of that report and the last value sent; the window hears of changes
// only (through the engine's sig_SyncSettled_To_MyWindow).

class MySyncThread;
class PersonalSyncStore;
struct SyncSpace;

class SyncSettledReport
{
public:
    SyncSettledReport(PersonalSyncStore& store, const SyncSpace& space, MySyncThread& engine);

    // Works out whether the engine is settled and reports a change.
    void ReportSyncSettled();
    // A local change was taken in: not settled until it is sent.
    void ReportLocalChangePending();
    // False with the first reason found (a static text).
    bool IsSyncSettled(const char** why) const;

    // A cycle reached its end (true) or stopped early (false); reports.
    void NoteCycleEnded(bool wentThrough);
    // A new cycle starts: its downloads have not failed yet.
    void NoteCycleStarted() { m_bCycleDownloadFailed = false; }
    // A download the cycle asked for failed (asked again next cycle); reports.
    void NoteCycleDownloadFailed();
    // Sign-out: the next session starts unsettled and is told when it settles.
    void ForgetSession();

private:
    void SendSyncSettled(bool settled, const char* why);

    PersonalSyncStore& m_store;
    const SyncSpace& m_space;
    MySyncThread& m_engine;
    bool m_bLastCycleWentThrough = false;
    bool m_bCycleDownloadFailed = false;
    int m_nSettledSent = -1; // -1 never sent, else the last value sent
};
