#pragma once
// The personal staging tables: the shared statements (SyncStaging) and
// those of the main database's layout, whose listed files keep the
// service's digest (TSyncfile_tempStoC.hash).

#include "core/StoC_FileListRow.h"
#include "core/StoC_FolderListRow.h"
#include "sync/common/SyncStaging.h"

#include <QList>
#include <QString>

class PersonalStaging : public SyncStaging
{
public:
    explicit PersonalStaging(SyncStoreCore& core)
        : SyncStaging(core), m_core(core)
    {
    }

    [[nodiscard]] bool Replace_TSyncfile_tempStoC(const StoC_FileListRow& row);     // own
    // The items of one listing reply in one transaction: all or none.
    [[nodiscard]] bool StageListing(const QList<StoC_FolderListRow>& folders, const QList<StoC_FileListRow>& files);
    // The version and digest of a file as the last listing staged it
    // (present on the service); false without such a row.
    [[nodiscard]] bool Select_TSyncfile_tempStoC_version_hash_By_f_id(int& version, QString& hash, const QString& fId,
                                                        const QString& user, int group);

private:
    SyncStoreCore& m_core;
};
