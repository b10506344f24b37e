#pragma once
// The personal client-to-server pass over the staging tables: the shared
// reads and name checks (SyncUploadRows) and the record of failed uploads,
// which only the main database keeps. The staging itself is the step both
// spaces share (SyncStaging::CopyChangesToCtoS).

#include "sync/common/SyncUploadRows.h"

#include <QString>

class PersonalUploadRows : public SyncUploadRows
{
public:
    explicit PersonalUploadRows(SyncStoreCore& core)
        : SyncUploadRows(core), m_core(core)
    {
    }

    [[nodiscard]] bool Insert_TSyncUpFileFailRecord(const QString& user, int group, int fileType, const QString& filePath,
                                      const QString& upTime);

private:
    SyncStoreCore& m_core;
};
