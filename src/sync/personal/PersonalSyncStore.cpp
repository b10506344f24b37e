#include "sync/personal/PersonalSyncStore.h"

#include "core/ZelFileUtil.h"

Q_LOGGING_CATEGORY(lcPersonalStore, "zel.sync.personal.store", QtInfoMsg)

namespace {

const SqlRunner& runnerOf(const std::shared_ptr<SqlStore>& store)
{
    static const SqlRunner closed;
    return store ? store->runner() : closed;
}

} // namespace

PersonalSyncStore::PersonalSyncStore(std::shared_ptr<SqlStore> store)
    : m_store(std::move(store))
    , m_runner(runnerOf(m_store))
{
}

void PersonalSyncStore::SetOwnIdentity(const QString& userNumber, int groupNumber)
{
    m_strUser = userNumber;
    m_nGroup = groupNumber;
}

void PersonalSyncStore::SetSyncRoot(const QString& root)
{
    m_strSyncRoot = root;
}

bool PersonalSyncStore::write(const char* failLine, const QString& sql, const QVariantList& binds) const
{
    return SqlStatements::Write(m_runner, lcPersonalStore(), failLine, sql, binds);
}

PersonalSyncStore::ReadResult PersonalSyncStore::read(const QString& sql, const QVariantList& binds,
                                                      QList<QVariantList>& rows) const
{
    return SqlStatements::Read(m_runner, sql, binds, rows);
}

bool PersonalSyncStore::readLast(const QString& sql, const QVariantList& binds, QVariantList& last,
                                 const char* manyLine, const char* failLine, const char* noneLine,
                                 bool* failed) const
{
    QList<QVariantList> rows;
    const ReadResult r = read(sql, binds, rows);
    if (failed)
        *failed = (r == ReadFailed);
    if (r == ReadFailed) {
        if (failLine)
            qCWarning(lcPersonalStore) << failLine;
        return false;
    }
    if (r == ReadNone) {
        if (noneLine)
            qCDebug(lcPersonalStore) << noneLine;
        return false;
    }
    if (r == ReadMany && manyLine)
        qCDebug(lcPersonalStore) << manyLine;
    last = rows.constLast();
    return true;
}

bool PersonalSyncStore::updateRow(const char* failLine, const char* table, const char* keyColumn,
                                  const QStringList& columns, QVariantList values, const QString& key,
                                  const QString& user, int group) const
{
    return SqlStatements::UpdateRow(m_runner, lcPersonalStore(), failLine, table, keyColumn, columns,
                                    std::move(values), key, user, group);
}

bool PersonalSyncStore::deleteRows(const char* failLine, const char* table, const char* keyColumn,
                                   const QString& key, const QString& user, int group) const
{
    const QString sql = QStringLiteral("DELETE FROM %1 WHERE user_number = ? AND group_number = ? AND %2 = ?")
                            .arg(QLatin1String(table), QLatin1String(keyColumn));
    return write(failLine, sql, { user, group, key });
}

bool PersonalSyncStore::beginUnlessInTransaction(std::optional<SqlTransaction>& tx) const
{
    if (m_runner.inTransaction())
        return true;
    tx.emplace(m_runner);
    return tx->isActive();
}

bool PersonalSyncStore::validSn(int c_sn)
{
    // -1 marks rows recorded from the service; anything lower is no number.
    if (c_sn >= -1)
        return true;
    qCWarning(lcPersonalStore) << "c_sn 不是有效的变更编号, 未写入:" << c_sn;
    return false;
}

QString PersonalSyncStore::absoluteLocal(const QString& relative) const
{
    QString p = m_strSyncRoot + QLatin1Char('/') + relative;
    p.replace(QStringLiteral("//"), QStringLiteral("/"));
    p.replace(QStringLiteral("//"), QStringLiteral("/"));
    return p;
}
