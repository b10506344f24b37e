#pragma once
// One folder item of the service's operation listing, as the listing pass
// stages it.

#include <QString>

class StoC_FolderListRow
{
public:
    QString type;
    QString name;
    QString number;
    QString parent_number;
    QString path;
    int status = 0;
    int level = 0;
};
