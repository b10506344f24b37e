/*
 * Creates one folder on disk and then records it, answering true only when both are done. The name
 * is chosen from what the records and the disk already hold, and the target path is built from the
 * chosen name. Disk comes before records, so a failed record write can still be undone on disk.
 */
#include "sync/common/StoCFolderMake.h"

#include "sync/common/FolderDiskPlaces.h"
#include "sync/common/StoCFolderRecords.h"
#include "sync/common/StoCPlanner.h"
#include "sync/common/SyncFolderRecords.h"
#include "sync/common/StoCRules.h"

#include <QFileInfo>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcFolderMake, "zel.sync.foldermake", QtInfoMsg)

using namespace StoCPlanner;

StoCFolderMake::StoCFolderMake(SyncFolderRecords& folders, StoCFolderRecords& records, FolderDiskPlaces& places)
    : m_folders(folders), m_records(records), m_places(places)
{
}

bool StoCFolderMake::MakeAndRecord(const QString& folderId, const QString& name, const QString& parentId,
                                   const QString& parentRel, const QString& user, int group,
                                   const QString& movedFrom)
{
    NameFacts nf;
    nf.recordHolder = m_folders.Select_TSyncFolders_folder_id_By_c_name_c_pid_c_status(parentId, name, 1);
    nf.self = folderId;
    nf.diskTaken = m_places.NameTakenOnDisk(parentId, parentRel, name);
    QString made = name;
    // made differs from name only when the folder is parked; RecordMadeFolder later compares the
    // two to decide whether a parked name has to be recorded.
    if (ChooseName(nf) == NameChoice::Parked && !m_places.FreeTempName(parentId, name, made)) {
        qCDebug(lcFolderMake) << "no free temporary name for a new folder, tried again next cycle:" << folderId;
        return false;
    }
    const QString target = m_places.ItemPath(parentId, parentRel, made);
    if (target.isEmpty()) {
        qCWarning(lcFolderMake) << "new folder's place is not usable, tried again next cycle:" << folderId;
        return false;
    }
    // Has to be asked before MakeFolder, because afterwards it could not be told whether the
    // folder stood there already. Only a folder that was not there before is taken back below.
    const bool wasThere = StoCRules::ExistsAt(target);
    if (!m_places.MakeFolder(parentId, parentRel, made, target))
        return false;
    if (m_records.RecordMadeFolder(folderId, name, made, parentId, StoCRules::JoinRelPath(parentRel, made), user, group,
                                   movedFrom)) {
        m_places.FolderMade(target);
        return true;
    }
    // Without its records the folder would stand unknown on disk and be
    // reported as a new local folder: the folder just made is taken back
    // and the row stays, so the next cycle makes it again, once.
    qCWarning(lcFolderMake) << "new folder not recorded, tried again next cycle:" << folderId;
    if (!wasThere)
        m_places.UnmakeFolder(parentId, parentRel, made, target);
    return false;
}
