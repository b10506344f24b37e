#pragma once
// The fifteen tables of a group database and their creation. Existing
// tables are never altered, emptied or dropped; the column order is part of
// the file format (whole rows are written by position).

#include "sync/common/SyncStoreCore.h"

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

private:
    [[nodiscard]] bool createIfMissing(const char* table, const char* columns, const char* failLine);

    SyncStoreCore& m_core;
};
