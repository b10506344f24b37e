/*
 * Brackets statements in the savepoint zel_tx: the constructor opens it, commit() releases it, and
 * the destructor undoes what was not committed. ROLLBACK TO leaves a savepoint open, so a RELEASE
 * follows each one. Callers check isActive() first, since after a failed SAVEPOINT there is
 * nothing to roll back to.
 */
#pragma once
// Stand-in transaction guard until the store layer's own lands.

#include "store/SqlRunner.h"

class SqlTransaction
{
public:
    explicit SqlTransaction(const SqlRunner& runner) : m_runner(runner)
    {
        m_active = m_runner.ExecSql(QStringLiteral("SAVEPOINT zel_tx"));
    }
    ~SqlTransaction()
    {
        if (m_active) {
            m_runner.ExecSql(QStringLiteral("ROLLBACK TO zel_tx"));
            m_runner.ExecSql(QStringLiteral("RELEASE zel_tx"));
        }
    }
    bool isActive() const { return m_active; }
    bool commit()
    {
        if (!m_active)
            return false;
        m_active = false;
        if (m_runner.ExecSql(QStringLiteral("RELEASE zel_tx")))
            return true;
        m_runner.ExecSql(QStringLiteral("ROLLBACK TO zel_tx"));
        m_runner.ExecSql(QStringLiteral("RELEASE zel_tx"));
        return false;
    }

private:
    // Declared first and so destroyed last: it is still held while the destructor's statements
    // run.
    SqlRunner::Lock m_lock;
    const SqlRunner& m_runner;
    bool m_active = false;
};
