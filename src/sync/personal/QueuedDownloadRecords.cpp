/*
 * Collects finished downloads in memory and writes them together, each as a TSyncFiles record plus
 * the removal of its queue row. Add holds a record until the count or the time limit is reached,
 * or DeferredWrites calls for the write; the destructor writes what is left. WriteHeld tries one
 * transaction for the whole batch and falls back to one per record.
 */
#include "sync/personal/QueuedDownloadRecords.h"

#include "sync/personal/PersonalSyncStore.h"

#include "core/ZelLog.h"
#include "store/CheckedByTransaction.h"
#include "store/DeferredWrites.h"
#include "store/SqlTransaction.h"

#include <QTimer>

QueuedDownloadRecords::QueuedDownloadRecords(PersonalSyncStore& store, int maxHoldMs, int maxRecords)
    : m_store(store), m_nMaxHoldMs(maxHoldMs), m_nMaxRecords(maxRecords)
{
}

QueuedDownloadRecords::~QueuedDownloadRecords()
{
    WriteHeld();
    DeferredWrites::release(this);
}

void QueuedDownloadRecords::Add(const SyncFile_Info& row, const QString& user, int group)
{
    if (m_held.isEmpty()) {
        DeferredWrites::hold(this, [this] { WriteHeld(); });
        if (m_nMaxHoldMs > 0) {
            if (!m_pTimer) {
                // Made in the thread that records (the engine's).
                m_pTimer = std::make_unique<QTimer>();
                m_pTimer->setSingleShot(true);
                QObject::connect(m_pTimer.get(), &QTimer::timeout, m_pTimer.get(), [this] { WriteHeld(); });
            }
            // Started only for the first held record, so the limit runs from the oldest one and
            // later additions do not extend it.
            m_pTimer->start(m_nMaxHoldMs);
        }
    }
    m_held.append(Record{ row, user, group });
    // With a limit of 10 the tenth record triggers the write; with a hold time of 0 or less each
    // record is written at once.
    if (m_held.size() >= m_nMaxRecords || m_nMaxHoldMs <= 0)
        WriteHeld();
}

void QueuedDownloadRecords::WriteHeld()
{
    DeferredWrites::release(this);
    if (m_pTimer)
        m_pTimer->stop();
    if (m_held.isEmpty())
        return;
    const QVector<Record> batch = std::move(m_held);
    // Emptied before writing, so a nested call finds nothing to write twice.
    m_held.clear();
    if (batch.size() > 1 && WriteBatch(batch))
        return;
    // Reached by a single record or a failed batch; one bad record then does not hold back the
    // others.
    for (const Record& held : batch)
        WriteOne(held);
}

bool QueuedDownloadRecords::WriteBatch(const QVector<Record>& batch)
{
    SqlTransaction tx(m_store.Runner());
    if (!tx.isActive())
        return false;
    for (const Record& h : batch) {
        checkedByTransaction(m_store.files().Replace_TSyncFiles(h.row, h.user, h.group));
        checkedByTransaction(m_store.queue().Delete_TDownFiles_By_number(h.row.file_id, h.user, h.group));
    }
    if (tx.commitIfAllSucceeded())
        return true;
    qCWarning(lcSyncPersonal) << "a batch of download records was not written; writing them one by one:"
                              << batch.size();
    return false;
}

void QueuedDownloadRecords::WriteOne(const Record& h)
{
    SqlTransaction tx(m_store.Runner());
    // The queue row goes only once the record is written.
    if (!m_store.files().Replace_TSyncFiles(h.row, h.user, h.group))
        return; // rolled back: the queue row stays
    bestEffort(m_store.queue().Delete_TDownFiles_By_number(h.row.file_id, h.user, h.group));
    if (tx.isActive() && !tx.commit())
        qCWarning(lcSyncPersonal) << "queued download not recorded, its queue row stays:" << h.row.file_id;
}
