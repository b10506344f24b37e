#pragma once
// One file item of the service's operation listing, as the listing pass
// stages it: a folder item's fields plus the file's size, version and digest.

#include "core/StoC_FolderListRow.h"

class StoC_FileListRow : public StoC_FolderListRow
{
public:
    qint64 file_size = 0;
    int version = 0;
    QString hash;
};
