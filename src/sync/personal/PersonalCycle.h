#pragma once
// The sync cycle of the personal space: its gates and flags (cycles
// allowed, idle, running), the cycle number and the cycles that reached
// their end, a full sync or full update held back while a cycle runs, and
// the pass driver: start (listing), the server-to-client passes after the
// listing, the client-to-server pass, then the end or an early stop. A
// cycle that ends keeps the operation version it reached, unless a store
// statement of the cycle failed. Owns the settled report, which it tells
// of every cycle's end.

#include <QtGlobal>

#include <functional>
#include <memory>

class MySyncThread;
class PersonalSyncStore;
class QNetworkAccessManager;
class SyncSettledReport;
struct SyncSpace;

class PersonalCycle
{
public:
    // The status text a cycle leaves when it reached its end: the gate
    // starts the next cycle beside a "running" flag only after it.
    static const char* const kCycleEndText;

    // `runCommand` runs a command held back while a cycle ran.
    PersonalCycle(PersonalSyncStore& store, const SyncSpace& space, MySyncThread& engine,
                  std::function<void(int)> runCommand);
    ~PersonalCycle();

    SyncSettledReport& Settled() { return *m_pSettled; }
    // The network of the listings (set up with the engine's first command).
    void UseNetwork(QNetworkAccessManager* network) { m_pNetwork = network; }

    // ---- gates and flags ---------------------------------------------------
    bool CanCycle() const { return m_bCanCycle; }
    void SetCanCycle(bool can) { m_bCanCycle = can; }
    bool IsIdle() const { return m_bIdle; }
    void SetIdle(bool idle) { m_bIdle = idle; }
    bool IsCycleRunning() const { return m_bCycleRunning; }
    // The gate let a cycle in: it runs from here until it ends or stops.
    void MarkCycleRunning() { m_bCycleRunning = true; }
    // Whether `cycle` is the cycle under way.
    bool IsRunningCycle(int cycle) const { return m_bCycleRunning && cycle == m_nCycleNumber; }
    int CycleNumber() const { return m_nCycleNumber; }
    int CyclesEnded() const { return m_nCyclesEnded; }
    // The operation version the next listing starts from.
    int StartOperationVersion() const { return m_nStartOperationVersion; }
    void SetStartOperationVersion(int version) { m_nStartOperationVersion = version; }
    // A full sync (12) or full update (17) that arrived while a cycle ran:
    // it runs when the cycle ends. Dropped with the session.
    void DeferCommand(int command) { m_nDeferredCommand = command; }
    void DropDeferredCommand() { m_nDeferredCommand = -1; }

    // ---- the pass driver ---------------------------------------------------
    void StartSyncCycle();
    // Both listings of the cycle are staged: the server-to-client passes,
    // then the client-to-server passes.
    void AfterListing();
    void SyncStepOne();
    // The client-to-server pass (its sub-passes end the cycle).
    void SyncStep3_0();
    // The end of a cycle: stores the operation version the cycle reached,
    // records the time and lets the next tick start a new cycle.
    void FinishSyncCycle();
    // A cycle that stops early (listing failure, token expiry, sign-out):
    // the stored operation version stays.
    void AbortSyncCycle(const char* why);

private:
    void RunDeferredCommand();

    PersonalSyncStore& m_store;
    const SyncSpace& m_space;
    MySyncThread& m_engine;
    std::function<void(int)> m_runCommand;
    std::unique_ptr<SyncSettledReport> m_pSettled;
    QNetworkAccessManager* m_pNetwork = nullptr;

    bool m_bCanCycle = false;
    bool m_bIdle = true;
    bool m_bCycleRunning = false;
    int m_nCycleNumber = 0;
    int m_nCyclesEnded = 0;
    int m_nStartOperationVersion = 0;
    int m_nDeferredCommand = -1; // -1: none
    // Failed store statements of the engine's thread and the stored
    // operation version when the running cycle started.
    qint64 m_nFailedStatementsAtCycleStart = 0;
    int m_nServerSnAtCycleStart = 0;
};
