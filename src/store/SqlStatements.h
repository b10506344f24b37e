#pragma once
// The statement helpers both sync stores (personal and group) work with: a
// write that logs its operation's own line on failure, a read that tells
// "failed", "nothing", "one row" and "several rows" apart, and the keyed
// UPDATE of a sync table row. Every value is bound.

#include "store/SqlRunner.h"

#include <QList>
#include <QLoggingCategory>
#include <QString>
#include <QStringList>
#include <QVariantList>

struct SqlReadKinds
{
    enum ReadResult { ReadFailed, ReadNone, ReadOne, ReadMany };
};

namespace SqlStatements {

// Runs one write; on failure logs failLine under the caller's category and
// answers false.
bool Write(const SqlRunner& runner, const QLoggingCategory& category, const char* failLine, const QString& sql,
           const QVariantList& binds);

// Runs one query into rows (emptied when the query fails).
SqlReadKinds::ReadResult Read(const SqlRunner& runner, const QString& sql, const QVariantList& binds,
                              QList<QVariantList>& rows);

// UPDATE <table> SET <columns> WHERE user, group and <keyColumn> match.
bool UpdateRow(const SqlRunner& runner, const QLoggingCategory& category, const char* failLine, const char* table,
               const char* keyColumn, const QStringList& columns, QVariantList values, const QString& key,
               const QString& user, int group);

} // namespace SqlStatements
