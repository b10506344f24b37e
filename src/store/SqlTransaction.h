#pragma once
// RAII transaction guard for one SqlRunner (either backend).
//
//     SqlTransaction tx(runner);
//     if (!tx.isActive()) return false;         // "begin" failed, nothing held
//     if (!runner.ExecSql(...)) return false;   // rolled back on the way out
//     return tx.commit();                       // false when the commit failed
//
// The transaction is rolled back when the guard goes out of scope unless
// commit() succeeded; a failed commit has already been rolled back. On the
// keyed main-file connection the guard holds the transaction lock from a
// successful "begin" to the commit or rollback, and holds nothing when
// "begin" failed.

#include "store/SqlRunner.h"

class SqlTransaction
{
public:
    explicit SqlTransaction(const SqlRunner& runner);
    ~SqlTransaction();
    SqlTransaction(const SqlTransaction&) = delete;
    SqlTransaction& operator=(const SqlTransaction&) = delete;

    // True from a successful "begin" until commit() or rollback().
    bool isActive() const { return m_bActive; }
    // Commits; true only when "commit" succeeded. False (nothing done) when
    // the transaction is not active.
    bool commit();
    // Rolls back now; true when "rollback" succeeded.
    bool rollback();
    // Commits only when no statement of this thread failed since "begin"
    // (whatever the caller did with the results); otherwise rolls back.
    // True when committed.
    bool commitIfAllSucceeded();

private:
    const SqlRunner& m_runner;
    bool m_bActive = false;
    qint64 m_nFailedAtBegin = 0;
};
