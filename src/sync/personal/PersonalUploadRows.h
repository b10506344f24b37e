#pragma once
// The personal client-to-server pass over the staging tables: the shared
// staging, reads and name checks (SyncUploadRows) and the record of failed
// uploads, which only the main database keeps.

#include "sync/common/SyncUploadRows.h"

#include <QString>

class PersonalUploadRows : public SyncUploadRows
{
public:
    PersonalUploadRows(SyncStoreCore& core, SyncSerials& serials)
        : SyncUploadRows(core, serials), m_core(core)
    {
    }

    bool Insert_TSyncUpFileFailRecord(const QString& user, int group, int fileType, const QString& filePath,
                                      const QString& upTime);

private:
    SyncStoreCore& m_core;
};
