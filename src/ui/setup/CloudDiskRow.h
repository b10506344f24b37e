#pragma once
// One row of the storage chooser's disk page: the personal disk or a group disk.

#include <QString>

struct CloudDiskRow
{
    int m_nKind = 0;           // 0 personal disk, 1 group disk
    QString m_strTitle;        // text of the row
    QString m_strLocation;     // local location of the disk
    QString m_strGroupNumber;  // empty for the personal disk
};
