#pragma once
// The fifteen tables of a group database, their creation and their lookup
// indexes. Existing tables are never emptied or dropped; the column order
// is part of the file format (whole rows are written by position). The one
// change made to an existing table: the file staging table of a database
// made before it kept the service's digest of a listed file gets that
// column at its end (its rows are written by column name).

#include "sync/common/SyncStoreCore.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

class GroupStoreSchema
{
public:
    explicit GroupStoreSchema(SyncStoreCore& core) : m_core(core) {}

    // True when sqlite_master lists a table of that name; false (logged)
    // when the query fails.
    [[nodiscard]] bool Table_Exists(const QString& name) const;
    // Creates every missing table in the fixed order; a failed step is
    // logged and the next one still runs. The answer is the last step's
    // (the download queue table).
    [[nodiscard]] bool Create_Group_Tables();

    // The names of the fifteen tables, in creation order.
    static QStringList TableNames();

    // The lookup indexes (table, column): every step of a transfer or a
    // pass finds a row by its file or folder number (the staging rows by
    // theirs, one by one as a pass takes them), and a new local file by its
    // folder; without an index each such statement reads the whole table,
    // which makes a first sync of many files quadratic. A one-column index
    // keeps the order in which equal rows come back (rowid order).
    static QList<QPair<QString, QString>> LookupIndexes();
    // Creates the missing ones; false (logged) when one could not be made
    // (the statements are then slower, never wrong).
    bool Create_LookupIndexes();

    // Adds the digest column to a file staging table that lacks it; false
    // (logged) when it could not be added (the file pass then keeps an
    // edited copy as a conflict copy even when it holds the service's content).
    bool AddListedDigestColumn();

private:
    [[nodiscard]] bool createIfMissing(const char* table, const char* columns, const char* failLine);

    SyncStoreCore& m_core;
};
