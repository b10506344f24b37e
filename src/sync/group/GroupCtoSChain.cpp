/*
 * Keeps the running flag and a generation number that rises at every start and abandonment, so
 * replies to earlier requests no longer match.
 */
#include "sync/group/GroupCtoSChain.h"

#include "core/ZelCodes.h"

Q_LOGGING_CATEGORY(lcGroupCtoS, "zel.sync.group.ctos", QtInfoMsg)

void GroupCtoSChain::Begin()
{
    ++m_nGeneration;
    m_bRunning = true;
}

void GroupCtoSChain::Abandon()
{
    ++m_nGeneration;
    m_bRunning = false;
}

void GroupCtoSChain::Finish()
{
    if (!m_bRunning)
        return;
    // Cleared first, so a chain begun inside the handler stays running.
    m_bRunning = false;
    if (m_onEnd)
        m_onEnd();
}

bool GroupCtoSChain::Continues(int generation, int result) const
{
    return m_bRunning && generation == m_nGeneration && result != Reply_TokenExpired;
}
