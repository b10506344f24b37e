/*
 * Ties a transaction to a scope: the constructor begins it, and commit, rollback or the destructor
 * ends it once, with m_bActive telling whether one is still owed.
 */
#include "store/SqlTransaction.h"
#include "store/BestEffort.h"

SqlTransaction::SqlTransaction(const SqlRunner& runner) : m_runner(runner)
{
    m_bActive = m_runner.Begin();
    m_nFailedAtBegin = SqlRunner::failedStatementsOnThisThread();
}

SqlTransaction::~SqlTransaction()
{
    if (m_bActive)
        bestEffort(m_runner.Rollback()); // nothing to report from a destructor; Rollback() logs
}

bool SqlTransaction::commit()
{
    if (!m_bActive)
        return false;
    // Cleared before the call, so the destructor does not roll back again after a failed commit.
    m_bActive = false;
    return m_runner.Commit();
}

bool SqlTransaction::commitIfAllSucceeded()
{
    if (SqlRunner::failedStatementsOnThisThread() != m_nFailedAtBegin) {
        rollback();
        return false;
    }
    return commit();
}

bool SqlTransaction::rollback()
{
    if (!m_bActive)
        return false;
    m_bActive = false;
    return m_runner.Rollback();
}
