#include "store/RecordBatch.h"
#include "store/BestEffort.h"

#include "core/ZelLog.h"

#include <QDeadlineTimer>
#include <QThread>

namespace {

thread_local RecordBatch* t_openBatch = nullptr; // the thread's batch held open between units
thread_local int t_unitDepth = 0;                // units of that batch running now
constexpr int kHandOverMs = 5;

} // namespace

RecordBatch::RecordBatch(const SqlRunner& runner, int maxOpenMs) : m_runner(runner), m_nMaxOpenMs(maxOpenMs) {}

RecordBatch::~RecordBatch()
{
    if (m_bOpen)
        finish(true, false);
}

void RecordBatch::beforeStatement()
{
    if (t_openBatch && t_unitDepth == 0)
        t_openBatch->commit();
}

bool RecordBatch::commit()
{
    if (!m_bOpen)
        return true;
    const bool ok = [this] {
        if (t_openBatch == this)
            t_openBatch = nullptr;
        m_bOpen = false;
        return m_runner.Commit();
    }();
    if (!ok) {
        qCWarning(lcStore) << "记录批次提交失败, 已回滚, 下次重做";
        if (m_onRollback)
            m_onRollback();
    } else if (m_onCommit) {
        m_onCommit();
    }
    return ok;
}

void RecordBatch::rollback()
{
    if (m_bOpen)
        finish(false, true);
}

void RecordBatch::finish(bool commit, bool callHandler)
{
    if (t_openBatch == this)
        t_openBatch = nullptr;
    m_bOpen = false;
    const bool committed = commit && m_runner.Commit();
    if (!commit)
        bestEffort(m_runner.Rollback()); // reported as rolled back either way; the lock is released
    if (!committed) {
        qCWarning(lcStore) << "记录批次已回滚";
        if (callHandler && m_onRollback)
            m_onRollback();
    } else if (callHandler && m_onCommit) {
        m_onCommit();
    }
}

RecordBatch::Unit::Unit(RecordBatch& batch) : m_batch(batch)
{
    // Another batch of this thread left open ends here, so that it is not
    // mistaken for a caller's transaction.
    if (t_openBatch != &batch)
        beforeStatement();
    if (!batch.m_bOpen) {
        if (batch.m_runner.inTransaction()) {
            // Inside the caller's transaction: a part of it.
            m_bActive = true;
            ++t_unitDepth;
            m_nFailedBefore = SqlRunner::failedStatementsOnThisThread();
            return;
        }
        // Statements of other threads that waited while the last batch was
        // open go first (the lock itself is not fair), for a short while.
        if (!batch.m_runner.isNamed()) {
            QDeadlineTimer patience(kHandOverMs);
            while (SqlRunner::lockWaiters() > 0 && !patience.hasExpired())
                QThread::usleep(50);
        }
        // Begin() ends another open batch of this thread first.
        if (!batch.m_runner.Begin())
            return;
        batch.m_bOpen = true;
        batch.m_openedAt.start();
        t_openBatch = &batch;
        ++t_unitDepth;
        if (batch.m_onOpen)
            batch.m_onOpen();
    } else {
        ++t_unitDepth;
    }
    m_bActive = true;
    m_bOwned = true;
    m_nFailedBefore = SqlRunner::failedStatementsOnThisThread();
}

bool RecordBatch::Unit::end()
{
    if (m_bEnded || !m_bActive)
        return m_bActive;
    m_bEnded = true;
    --t_unitDepth;
    const bool ok = SqlRunner::failedStatementsOnThisThread() == m_nFailedBefore;
    if (!m_bOwned || !m_batch.m_bOpen)
        return ok;
    if (!ok)
        m_batch.rollback();
    else if (m_batch.m_openedAt.elapsed() >= m_batch.m_nMaxOpenMs)
        m_batch.commit();
    return ok;
}
