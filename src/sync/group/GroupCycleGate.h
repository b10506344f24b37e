#pragma once
// The holds and marks that decide whether a group engine's timer tick
// starts a cycle: a stop asked for, cycles allowed, the folder selection and
// the root location settled, a cycle still busy, and the marks that make the
// next cycle reload the group's identity and root first. Pure state: the
// engine applies the order words to it and acts on what a tick decides, so
// every decision can be checked without threads, timers or a service.

#include "sync/group/GroupCommandWord.h"

class GroupCycleGate
{
public:
    // What one tick of the cycle timer does; the first gate that applies
    // decides (a stop is served before any hold).
    enum class TickAction
    {
        ServeStop,        // dispose of the cycle timer, report "destroy__" + key
        NotAllowed,       // cycles not allowed yet
        SelectionHeld,    // the folder selection is changing
        RootHeld,         // the root location is moving
        Busy,             // the previous cycle has not ended
        StartCycle        // a new cycle starts (the gate is now busy)
    };
    struct Tick
    {
        TickAction action = TickAction::NotAllowed;
        bool reSelect = false;       // SelectionHeld: run the re-selection now
        bool reportRootHold = false; // RootHeld: tell the settings window once
        bool reloadIdentity = false; // StartCycle: reload the group's record first
    };

    // A word's effect on the holds. SignIn, SetUp, TokenRefreshed and
    // TokenRefused are the engine's (they need timers or requests); the
    // gate only keeps their marks through the functions below.
    void Apply(GroupCommand command);

    // A start word: true when it starts the engine (armed), which then
    // reloads its identity at the first cycle; false while already started.
    bool TakeStart();
    void RequestStop();

    Tick OnTick();
    // The running cycle ended (its last step, a failed listing, a time-out).
    void EndCycle() { m_bCycleBusy = false; }

    // "Refresh_Token" was sent to the window and not answered yet.
    void NoteTokenRefreshAsked() { m_bTokenRefreshAsked = true; }
    // The running cycle cannot go on before a new token.
    void NoteWaitingOnToken() { m_bWaitingOnToken = true; }
    // The window's answer: a refused refresh releases the cycle; a new token
    // releases it only when it was waiting on the token (its requests are
    // then sent again by the next cycle's own requests).
    void TokenAnswered(bool refreshed);

    void AllowCycles() { m_bCanCycle = true; }
    void HoldForDownloads() { m_bSelectionSettled = false; }
    void SelectionSettledAgain() { m_bSelectionSettled = true; }

    bool StopRequested() const { return m_bStopRequested; }
    bool CanCycle() const { return m_bCanCycle; }
    bool SelectionSettled() const { return m_bSelectionSettled; }
    bool ReSelectPending() const { return m_bReSelectPending; }
    bool RootSettled() const { return m_bRootSettled; }
    bool StartArmed() const { return m_bStartArmed; }
    bool CycleBusy() const { return m_bCycleBusy; }
    bool ReloadPending() const { return m_bReloadIdentity; }
    bool TokenRefreshAsked() const { return m_bTokenRefreshAsked; }
    bool WaitingOnToken() const { return m_bWaitingOnToken; }

private:
    bool m_bStopRequested = false;
    bool m_bCanCycle = false;
    bool m_bReSelectPending = false;
    bool m_bSelectionSettled = true;
    bool m_bStopForRootMove = false;
    bool m_bRootSettled = true;
    bool m_bStartArmed = true;
    bool m_bReloadIdentity = false;
    bool m_bCycleBusy = false;
    bool m_bTokenRefreshAsked = false;
    bool m_bWaitingOnToken = false;
};
