#pragma once
// Reading one result row of SqlRunner::QueryRows by column: a missing column
// reads as empty text, 0 or NULL.

#include <QString>
#include <QVariantList>

namespace SqlRowValues {

inline QString text(const QVariantList& row, int col)
{
    return col < row.size() ? row.at(col).toString() : QString();
}

inline qint64 integer(const QVariantList& row, int col)
{
    return col < row.size() ? row.at(col).toLongLong() : 0;
}

inline bool isNull(const QVariantList& row, int col)
{
    return col >= row.size() || !row.at(col).isValid();
}

} // namespace SqlRowValues
