#pragma once
// One file item of the service's operation listing, as the listing pass
// stages it.

#include <QString>

class StoC_FileListRow
{
public:
    QString type;
    QString name;
    QString number;
    QString parent_number;
    QString path;
    int status = 0;
    int level = 0;
    qint64 file_size = 0;
    int version = 0;
    QString hash;
};
