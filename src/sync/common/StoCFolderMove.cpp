/*
 * Carries a folder's move to a new parent from the staged row to the disk and then to the records.
 * The name is settled first, then the disk move is made, and the stored paths, parent and parked
 * name are written last. Each return of false comes before the first record statement, so the
 * records still name the old place.
 */
#include "sync/common/StoCFolderMove.h"

#include "store/CheckedByTransaction.h"
#include "store/SyncStoreRules.h"
#include "sync/common/FolderDiskPlaces.h"
#include "sync/common/StoCPlanner.h"
#include "sync/common/SyncFolderMap.h"
#include "sync/common/SyncFolderRecords.h"
#include "sync/common/SyncStaging.h"
#include "sync/common/StoCRules.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcFolderMove, "zel.sync.foldermove", QtInfoMsg)

using namespace StoCPlanner;

StoCFolderMove::StoCFolderMove(SyncFolderRecords& folders, SyncFolderMap& folderMap, SyncStaging& staging,
                               FolderDiskPlaces& places)
    : m_folders(folders), m_folderMap(folderMap), m_staging(staging), m_places(places)
{
}

bool StoCFolderMove::MoveIntoParent(StoC_FolderJoinRow& r, const QString& newParentRel, const QString& oldRel,
                                    const QString& user, int group)
{
    const QString source = m_places.FolderPath(r.f_id, oldRel);
    // A folder that is no longer on disk is still moved in the records; only the disk steps are
    // skipped for it.
    const bool onDisk = !source.isEmpty() && m_places.FolderOnDisk(source);
    NameFacts nf;
    nf.recordHolder = m_folders.Select_TSyncFolders_folder_id_By_c_name_c_pid_c_status(r.pid, r.c_name, 1);
    nf.self = r.f_id;
    nf.diskTaken = m_places.NameTakenOnDisk(r.pid, newParentRel, r.c_name);
    nf.itemOnDisk = onDisk;
    QString targetName = r.c_name;
    if (ChooseName(nf) == NameChoice::Parked) {
        // Parked under a suffix until the parked names are settled.
        QString suffix;
        if (!m_places.FreeParkingSuffix(r.pid, newParentRel, r.c_name, source, suffix)) {
            qCDebug(lcFolderMove) << "no free name for a moved folder, tried again next cycle:" << r.f_id;
            return false;
        }
        targetName = r.c_name + suffix;
    }
    const QString target = m_places.ItemPath(r.pid, newParentRel, targetName);
    if (target.isEmpty()) {
        qCWarning(lcFolderMove) << "moved folder's place is not usable, tried again next cycle:" << r.f_id;
        return false;
    }
    // Built from the name really used on disk, so that the stored paths of a parked folder and of
    // what lies beneath it carry the suffixed name, not the service's.
    const QString targetRel = StoCRules::JoinRelPath(newParentRel, targetName);
    if (onDisk) {
        // The new parent has to stand on disk before anything can be moved into it.
        m_places.EnsureFolder(r.pid, newParentRel);
        if (!m_places.MoveFolder(source, target))
            return false;
    }
    // The disk has it at its new place: the records follow.
    checkedByTransaction(m_folderMap.Update_TSync_Folder_IdPath_Map_PathPrefix(
        StoredFolderPath(oldRel), StoredFolderPath(targetRel), user, group));
    m_folders.Update_TSyncFolders_c_pid_s_pid(r.pid, r.pid, r.f_id, user, group); // reports through the transaction
    r.c_pid = r.pid;
    r.s_pid = r.pid;
    // r.c_name keeps the service's name. The folder's record gets the parked one, and the staging
    // row holds both, so the parked name can be settled later.
    if (targetName != r.c_name) {
        checkedByTransaction(m_folders.Update_TSyncFolders_c_name(targetName, r.f_id));
        checkedByTransaction(
            m_staging.Replace_TSync_Temp_FolderName_StoC(r.f_id, r.pid, targetRel, user, group, r.c_name, targetName));
    }
    return true;
}
