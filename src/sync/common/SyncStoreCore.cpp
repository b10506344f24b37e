/*
 * Gives the parts of a sync store one shared way to reach the database. Reads and writes pass
 * through SqlStatements on the store's runner, and the helpers add the choice of the last row, the
 * user and group condition, and the joining of an open transaction. Identity and sync root start
 * empty, so they have to be set before calls that depend on them.
 */
#include "sync/common/SyncStoreCore.h"

namespace {

// An unopened runner stands in for a missing store, so the reference kept in m_runner is valid
// either way; being static, it outlives the core.
const SqlRunner& runnerOf(const std::shared_ptr<SqlStore>& store)
{
    static const SqlRunner closed;
    return store ? store->runner() : closed;
}

} // namespace

// The initializers read m_store because the parameter has been moved from. m_store must stay
// declared before m_runner and m_takesLock, which are built from it.
SyncStoreCore::SyncStoreCore(std::shared_ptr<SqlStore> store, Category category)
    : m_store(std::move(store))
    , m_runner(runnerOf(m_store))
    , m_category(category)
    , m_takesLock(m_store && m_store->backend() == SqlStore::Backend::Keyed)
{
}

void SyncStoreCore::SetOwnIdentity(const QString& userNumber, int groupNumber)
{
    m_strUser = userNumber;
    m_nGroup = groupNumber;
}

void SyncStoreCore::SetSyncRoot(const QString& root)
{
    m_strSyncRoot = root;
}

SyncStoreCore::DatabaseHold::DatabaseHold(const SyncStoreCore& core)
{
    if (core.TakesDatabaseLock())
        m_lock.emplace();
}

bool SyncStoreCore::Write(const char* failLine, const QString& sql, const QVariantList& binds) const
{
    return SqlStatements::Write(m_runner, Log(), failLine, sql, binds);
}

SyncStoreCore::ReadResult SyncStoreCore::Read(const QString& sql, const QVariantList& binds,
                                              QList<QVariantList>& rows) const
{
    return SqlStatements::Read(m_runner, sql, binds, rows);
}

// On false, last is left untouched.
bool SyncStoreCore::ReadLast(const QString& sql, const QVariantList& binds, QVariantList& last,
                             const char* manyLine, const char* failLine, const char* noneLine, bool* failed) const
{
    QList<QVariantList> rows;
    const ReadResult r = Read(sql, binds, rows);
    if (failed)
        *failed = (r == ReadFailed);
    if (r == ReadFailed) {
        if (failLine)
            qCWarning(Log) << failLine;
        return false;
    }
    if (r == ReadNone) {
        if (noneLine)
            qCDebug(Log) << noneLine;
        return false;
    }
    if (r == ReadMany && manyLine)
        qCDebug(Log) << manyLine;
    // The list has a row here, since the failed and empty results have returned above.
    last = rows.constLast();
    return true;
}

bool SyncStoreCore::UpdateRow(const char* failLine, const char* table, const char* keyColumn,
                              const QStringList& columns, QVariantList values, const QString& key,
                              const QString& user, int group) const
{
    return SqlStatements::UpdateRow(m_runner, Log(), failLine, table, keyColumn, columns, std::move(values), key,
                                    user, group);
}

bool SyncStoreCore::DeleteRows(const char* failLine, const char* table, const char* keyColumn, const QString& key,
                               const QString& user, int group) const
{
    const QString sql = QStringLiteral("DELETE FROM %1 WHERE user_number = ? AND group_number = ? AND %2 = ?")
                            .arg(QLatin1String(table), QLatin1String(keyColumn));
    return Write(failLine, sql, { user, group, key });
}

// An empty tx after true means the statements joined an outer transaction, so callers test tx
// before they commit.
bool SyncStoreCore::BeginUnlessInTransaction(std::optional<SqlTransaction>& tx) const
{
    if (m_runner.inTransaction())
        return true;
    tx.emplace(m_runner);
    return tx->isActive();
}

bool SyncStoreCore::ValidSn(int c_sn) const
{
    // -1 marks rows recorded from the service; anything lower is no number.
    if (c_sn >= -1)
        return true;
    qCWarning(Log) << "c_sn 不是有效的变更编号, 未写入:" << c_sn;
    return false;
}

// One pass halves a run of separators, so a second is needed: "D:/Sync/" with "/a" gives
// "D:/Sync///a", then "D:/Sync//a", then "D:/Sync/a".
QString SyncStoreCore::AbsoluteLocal(const QString& relative) const
{
    QString p = m_strSyncRoot + QLatin1Char('/') + relative;
    p.replace(QStringLiteral("//"), QStringLiteral("/"));
    p.replace(QStringLiteral("//"), QStringLiteral("/"));
    return p;
}
