#include "sync/group/GroupCycleGate.h"

void GroupCycleGate::Apply(GroupCommand command)
{
    switch (command) {
    case GroupCommand::SignOut:
        RequestStop();
        break;
    case GroupCommand::AllowCycles:
        m_bCanCycle = true;
        break;
    case GroupCommand::SelectionSettled:
        m_bSelectionSettled = true;
        break;
    case GroupCommand::ReSelect:
        m_bSelectionSettled = false;
        m_bReSelectPending = true;
        break;
    case GroupCommand::HoldForSelection:
        m_bSelectionSettled = false;
        break;
    case GroupCommand::RootMoved:
        // The group folder now lies under the new root location: the next
        // cycle takes it from the group's record again.
        m_bRootSettled = true;
        m_bReloadIdentity = true;
        break;
    case GroupCommand::RootMoveFailed:
        m_bRootSettled = true;
        break;
    case GroupCommand::RootMoving:
        m_bRootSettled = false;
        m_bStopForRootMove = true;
        break;
    case GroupCommand::SetUp:
    case GroupCommand::SignIn:
    case GroupCommand::TokenRefreshed:
    case GroupCommand::TokenRefused:
    case GroupCommand::Other:
        break;
    }
}

bool GroupCycleGate::TakeStart()
{
    if (!m_bStartArmed)
        return false;
    m_bStartArmed = false;
    m_bReloadIdentity = true;
    return true;
}

void GroupCycleGate::RequestStop()
{
    m_bStopRequested = true;
    m_bStartArmed = true;
}

GroupCycleGate::Tick GroupCycleGate::OnTick()
{
    Tick t;
    if (m_bStopRequested) {
        m_bStopRequested = false;
        // A start word that came between the stop word and this tick found
        // the timer still there; the next one starts the engine again.
        m_bStartArmed = true;
        t.action = TickAction::ServeStop;
        return t;
    }
    if (!m_bCanCycle) {
        t.action = TickAction::NotAllowed;
        return t;
    }
    if (!m_bSelectionSettled) {
        t.action = TickAction::SelectionHeld;
        t.reSelect = m_bReSelectPending;
        m_bReSelectPending = false;
        return t;
    }
    if (!m_bRootSettled) {
        t.action = TickAction::RootHeld;
        t.reportRootHold = m_bStopForRootMove;
        m_bStopForRootMove = false;
        return t;
    }
    if (m_bCycleBusy) {
        // A reload waits for the next cycle: the running one keeps the
        // space it started with.
        t.action = TickAction::Busy;
        return t;
    }
    t.reloadIdentity = m_bReloadIdentity;
    m_bReloadIdentity = false;
    m_bCycleBusy = true;
    m_bWaitingOnToken = false;
    t.action = TickAction::StartCycle;
    return t;
}

void GroupCycleGate::TokenAnswered(bool refreshed)
{
    m_bTokenRefreshAsked = false;
    if (!refreshed || m_bWaitingOnToken) {
        m_bCycleBusy = false;
        m_bWaitingOnToken = false;
    }
}
