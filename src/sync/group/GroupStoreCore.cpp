/*
 * Ties a group's SQL statements to one connection: writes and row updates go through the shared
 * statement helpers with this file's log category, reads go without one. Identity and sync root
 * are held twice, here and in the personal store's statements, so a change has to go through the
 * setters or the two copies differ.
 */
#include "sync/group/GroupStoreCore.h"

#include "store/SqlStatements.h"

Q_LOGGING_CATEGORY(lcGroupStore, "zel.sync.group.store", QtInfoMsg)

namespace {

const SqlRunner& runnerOf(const std::shared_ptr<SqlStore>& store)
{
    // Static, so the reference kept in m_runner stays valid when there is no store; otherwise
    // m_store keeps the runner's owner alive.
    static const SqlRunner closed;
    return store ? store->runner() : closed;
}

} // namespace

GroupStoreCore::GroupStoreCore(std::shared_ptr<SqlStore> store)
    : m_store(std::move(store))
    , m_runner(runnerOf(m_store))
    , m_shared(m_store)
{
}

void GroupStoreCore::SetOwnIdentity(const QString& userNumber, int groupNumber)
{
    m_strUser = userNumber;
    m_nGroup = groupNumber;
    m_shared.SetOwnIdentity(userNumber, groupNumber);
}

void GroupStoreCore::SetSyncRoot(const QString& root)
{
    m_strSyncRoot = root;
    m_shared.SetSyncRoot(root);
}

bool GroupStoreCore::Write(const char* failLine, const QString& sql, const QVariantList& binds) const
{
    return SqlStatements::Write(m_runner, lcGroupStore(), failLine, sql, binds);
}

GroupStoreCore::ReadResult GroupStoreCore::Read(const QString& sql, const QVariantList& binds,
                                                QList<QVariantList>& rows) const
{
    return SqlStatements::Read(m_runner, sql, binds, rows);
}

bool GroupStoreCore::UpdateRow(const char* failLine, const char* table, const char* keyColumn,
                               const QStringList& columns, QVariantList values, const QString& key,
                               const QString& user, int group) const
{
    return SqlStatements::UpdateRow(m_runner, lcGroupStore(), failLine, table, keyColumn, columns, std::move(values),
                                    key, user, group);
}

bool GroupStoreCore::ValidSn(int c_sn)
{
    // -1 and 0 pass; -2 is logged and refused.
    if (c_sn >= -1)
        return true;
    qCWarning(lcGroupStore) << "c_sn 不是有效的变更编号, 未写入:" << c_sn;
    return false;
}
