#pragma once
// One write transaction shared by a run of short units of record work, such
// as the changes a folder watcher reports one signal at a time: instead of a
// commit per statement, the units of a burst are committed together.
//
//     RecordBatch batch(runner, maxOpenMs);
//     {
//         RecordBatch::Unit unit(batch);   // begins the transaction if none is open
//         ... statements ...
//     }                                    // a failed statement rolls the whole batch back
//     batch.commit();                      // or later: when due, or before anything else
//
// Rules:
//  * Every statement of a unit is checked (the thread's failed-statement
//    count): one failure rolls back everything the open batch holds and
//    calls the rollback handler, which takes the batch's work up again.
//  * The transaction stays open between units only while nothing else runs:
//    any other statement or transaction of the same thread commits it first,
//    so work outside the units is never held in (nor rolled back with) it,
//    and the order of the thread's writes is kept.
//  * A unit's end commits the batch once it has been open for maxOpenMs:
//    other threads' statements wait for the keyed transaction lock at most
//    about that long.
//  * A unit that starts while its thread is inside a transaction of its own
//    joins that transaction; its owner commits or rolls back.
// The batch belongs to one thread.

#include "store/SqlRunner.h"

#include <QElapsedTimer>

#include <functional>

class RecordBatch
{
public:
    RecordBatch(const SqlRunner& runner, int maxOpenMs);
    // Commits what is open (no handler is called from here).
    ~RecordBatch();
    RecordBatch(const RecordBatch&) = delete;
    RecordBatch& operator=(const RecordBatch&) = delete;

    // Called on opening a transaction (before the unit's first statement).
    void setOnOpen(std::function<void()> fn) { m_onOpen = std::move(fn); }
    // Called after a rollback of the batch (a failed unit or a failed
    // commit), with the transaction already ended.
    void setOnRollback(std::function<void()> fn) { m_onRollback = std::move(fn); }
    // Called after the batch was committed (not from the destructor).
    void setOnCommit(std::function<void()> fn) { m_onCommit = std::move(fn); }

    bool isOpen() const { return m_bOpen; }
    // Commits the open batch now; true when nothing was open or the commit
    // succeeded. A failed commit has been rolled back (handler called).
    bool commit();
    // Rolls the open batch back now (handler called).
    void rollback();

    class Unit
    {
    public:
        explicit Unit(RecordBatch& batch);
        ~Unit() { end(); }
        Unit(const Unit&) = delete;
        Unit& operator=(const Unit&) = delete;

        // False when no transaction could be begun: the unit's statements
        // would run one by one, so the caller should keep its work for later.
        bool active() const { return m_bActive; }
        // True when the unit runs in the batch's own transaction (not in a
        // caller's that it joined).
        bool owned() const { return m_bOwned; }
        // Ends the unit now (once); false when a statement of it failed.
        bool end();

    private:
        RecordBatch& m_batch;
        qint64 m_nFailedBefore = 0;
        bool m_bActive = false;
        bool m_bOwned = false;
        bool m_bEnded = false;
    };

    // For SqlRunner: a statement or transaction is about to start on this
    // thread; an open batch of the thread is committed first unless the
    // statement belongs to one of its units.
    static void beforeStatement();

private:
    void finish(bool commit, bool callHandler);

    const SqlRunner& m_runner;
    int m_nMaxOpenMs;
    bool m_bOpen = false;
    QElapsedTimer m_openedAt;
    std::function<void()> m_onOpen;
    std::function<void()> m_onRollback;
    std::function<void()> m_onCommit;
};
