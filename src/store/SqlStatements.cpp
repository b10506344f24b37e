/*
 * Runs SQL with bound values through a SqlRunner and reduces the outcome to a bool or a row-count
 * class. UpdateRow only builds its text and bind list, then goes through Write, so a failed update
 * logs the caller's line.
 */
#include "store/SqlStatements.h"

namespace SqlStatements {

bool Write(const SqlRunner& runner, const QLoggingCategory& category, const char* failLine, const QString& sql,
           const QVariantList& binds)
{
    if (runner.ExecSql(sql, binds))
        return true;
    qCWarning(category) << failLine;
    return false;
}

SqlReadKinds::ReadResult Read(const SqlRunner& runner, const QString& sql, const QVariantList& binds,
                              QList<QVariantList>& rows)
{
    rows.clear();
    if (!runner.QueryRows(sql, rows, binds)) {
        // Whatever a failed query left in rows is dropped, so ReadFailed never comes with data.
        rows.clear();
        return SqlReadKinds::ReadFailed;
    }
    if (rows.isEmpty())
        return SqlReadKinds::ReadNone;
    return rows.size() == 1 ? SqlReadKinds::ReadOne : SqlReadKinds::ReadMany;
}

bool UpdateRow(const SqlRunner& runner, const QLoggingCategory& category, const char* failLine, const char* table,
               const char* keyColumn, const QStringList& columns, QVariantList values, const QString& key,
               const QString& user, int group)
{
    QStringList sets;
    for (const QString& c : columns)
        sets << c + QStringLiteral(" = ?");
    const QString sql = QStringLiteral("UPDATE %1 SET %2 WHERE user_number = ? AND group_number = ? AND %3 = ?")
                            .arg(QLatin1String(table), sets.join(QStringLiteral(", ")), QLatin1String(keyColumn));
    // Binds follow the order of the placeholders: two columns need two values first, then user,
    // group and key, five in all.
    values << user << group << key;
    return Write(runner, category, failLine, sql, values);
}

} // namespace SqlStatements
