/*
 * Gives parked items, which sit on disk under a temporary name, their proper names back. Each
 * parked row is taken through the same path: find the parent folder, move whatever holds the
 * wanted name aside, rename on disk, then update the records. The disk goes first and the records
 * follow, so a failed rename changes no record of the parked item and its row stays for the next
 * cycle. Local paths come from the path helper, everything recorded from the group store.
 */
#include "sync/group/GroupTempNames.h"

#include "core/ZelLog.h"
#include "platform/FileMover.h"
#include "store/SafeName.h"
#include "store/SyncStoreRules.h"
#include "sync/common/StoCRules.h"
#include "sync/group/GroupLocalPaths.h"
#include "sync/group/GroupSyncStore.h"

#include <QFileInfo>

namespace {

// An empty parent gives "/name"; the leading slash stays.
QString joinRel(const QString& parentRel, const QString& name)
{
    return parentRel + QLatin1Char('/') + name;
}

} // namespace

GroupTempNames::GroupTempNames(GroupSyncStore& store, const SyncSpace& space, GroupLocalPaths& paths)
    : m_store(store)
    , m_space(space)
    , m_paths(paths)
{
}

// Both lists are read before anything is renamed, so a failed read of either leaves disk and
// records as they were.
void GroupTempNames::Sync_StepOne_4()
{
    qCDebug(lcSyncGroup).noquote() << QStringLiteral(" 同步  StepOne_4  ");
    QList<GroupParkedName> files;
    if (!m_store.staging().Select_TSync_Temp_FileName_StoC_Rows(files, m_space.user, m_space.group)) {
        qCDebug(lcSyncGroup).noquote() << QStringLiteral("提示  同步 新增文件 8.4 78   8945");
        return;
    }
    QList<GroupParkedName> folders;
    if (!m_store.staging().Select_TSync_Temp_FolderName_StoC_Rows(folders, m_space.user, m_space.group)) {
        qCDebug(lcSyncGroup).noquote() << QStringLiteral("提示  同步 新增文件 8.4   5461");
        return;
    }
    // Folders go before files: a file's place is looked up through its parent's stored path, which
    // is right only once a parked parent has its name back.
    for (const GroupParkedName& parked : qAsConst(folders)) {
        // The row goes after the rename. If deleting it fails, the next cycle finds nothing under
        // the temporary name, answers true and deletes the row then.
        if (ResolveParked(parked, true)
            && !m_store.staging().Delete_TSync_Temp_FolderName_StoC_By_folder_id(m_space.user, m_space.group, parked.id))
            qCWarning(lcSyncGroup) << "parked folder's row kept, taken again next cycle:" << parked.id;
    }
    for (const GroupParkedName& parked : qAsConst(files)) {
        if (ResolveParked(parked, false)
            && !m_store.staging().Delete_TSync_Temp_FileName_StoC_By_file_id(parked.id, m_space.user, m_space.group))
            qCWarning(lcSyncGroup) << "parked file's row kept, taken again next cycle:" << parked.id;
    }
}

// True means the row is finished with and may be deleted, not that a rename took place; false
// keeps it for another try.
bool GroupTempNames::ResolveParked(const GroupParkedName& parked, bool folder)
{
    if (!SafeName::isSafeComponent(parked.name) || !SafeName::isSafeComponent(parked.tempName)) {
        // Such a row names nothing that could be here: dropped.
        qCWarning(lcSyncGroup) << "parked item's names are not plain names, row dropped:" << parked.id;
        return true;
    }
    QString parentRel;
    if (!m_store.folderMap().Select_TSync_Folder_IdPath_Map_path_By_folder_id(parentRel, parked.parentId,
                                                                              m_space.user, m_space.group)
        || !IsSafeRelativePath(parentRel)) {
        qCDebug(lcSyncGroup) << "parked item's folder has no usable path, tried again next cycle:" << parked.id;
        return false;
    }
    // Both paths lie in the same parent folder, so naming back is a rename in place and not a move
    // between folders.
    const QString source = m_paths.LocalItemPath(parked.parentId, parked.tempName);
    const QString target = m_paths.LocalItemPath(parked.parentId, parked.name);
    if (source.isEmpty() || target.isEmpty())
        return false;
    if (!StoCRules::ExistsAt(source)) {
        // Nothing is parked any more (moved or removed meanwhile); what the
        // user did reaches the records through the change intake.
        qCDebug(lcSyncGroup) << "parked item no longer there:" << parked.id;
        return true;
    }
    // Once the holder is aside it stays there: if the rename below fails, the next cycle finds the
    // name free and repeats only that rename.
    if (StoCRules::ExistsAt(target) && !MoveHolderAside(parked, parentRel))
        return false;
    // Something may appear at the target after the check above. The rename then fails instead of
    // replacing it, and the row waits for the next cycle.
    if (FileMover::renameNoReplace(source, target) != 0) {
        qCDebug(lcSyncGroup) << "parked item not named back, tried again next cycle:" << parked.id;
        return false;
    }
    const QString user = m_space.user;
    const int group = m_space.group;
    // From here on the item has its name on disk, so a failed record is logged and the answer
    // stays true; another try would find no source to rename.
    if (folder) {
        if (!m_store.folders().Update_TSyncFolders_c_name(parked.name, parked.id))
            qCWarning(lcSyncGroup) << "named-back folder's name not recorded:" << parked.id;
        // The inner rows are still stored under the temporary name, so that is the prefix to
        // replace: with parent "A", temporary name "T1" and name "Docs", "A/T1/x" becomes
        // "A/Docs/x". The folder's own row is then written by its id.
        const QString rel = joinRel(parentRel, parked.name);
        if (!m_store.folderMap().Update_TSync_Folder_IdPath_Map_PathPrefix(
                StoredFolderPath(joinRel(parentRel, parked.tempName)), StoredFolderPath(rel), user, group))
            qCWarning(lcSyncGroup) << "named-back folder's inner paths not recorded:" << parked.id;
        if (!m_store.folderMap().Replace_TSync_Folder_IdPath_Map(parked.id, StoredFolderPath(rel), user, group))
            qCWarning(lcSyncGroup) << "named-back folder's path not recorded:" << parked.id;
    } else if (!m_store.files().Update_TSyncFiles_c_name(parked.name, parked.id, user, group)) {
        qCWarning(lcSyncGroup) << "named-back file's name not recorded:" << parked.id;
    }
    return true;
}

// Frees the wanted name by renaming its present holder within the same folder, then brings the
// holder's records in line. True means the name is free on disk, even if a record could not be
// written.
bool GroupTempNames::MoveHolderAside(const GroupParkedName& parked, const QString& parentRel)
{
    QString suffix;
    if (!m_paths.FreeParkingSuffix(parked.parentId, parked.name, suffix)) {
        qCDebug(lcSyncGroup) << "no free name beside the parked item's name:" << parked.id;
        return false;
    }
    // The suffix goes behind the whole name, extension included: "plan.txt" with a suffix "~1"
    // becomes "plan.txt~1".
    const QString aside = parked.name + suffix;
    const QString from = m_paths.LocalItemPath(parked.parentId, parked.name);
    const QString to = m_paths.LocalItemPath(parked.parentId, aside);
    // A plain rename that never replaces; the folder or file keeps its content.
    if (from.isEmpty() || to.isEmpty() || FileMover::renameNoReplace(from, to) != 0) {
        qCDebug(lcSyncGroup) << "the item holding a parked item's name was not renamed aside:" << parked.id;
        return false;
    }
    const QString user = m_space.user;
    const int group = m_space.group;
    // The recorded folder at that place is the one stored at its path (the
    // parked folder itself is stored at its temporary name's path).
    QString folderHolder;
    if (!m_store.folderMap().Select_TSync_Folder_IdPath_Map_folder_id_By_path(
            folderHolder, StoredFolderPath(joinRel(parentRel, parked.name)), user, group))
        folderHolder.clear();
    // The parked folder's own record must not get the aside name, hence the comparison. With no
    // recorded holder nothing is written: an unrecorded item is just renamed.
    if (!folderHolder.isEmpty() && folderHolder != parked.id) {
        // The holder gets a fresh client change number with its new name, unlike the parked item,
        // whose name is written back without one.
        const int sn = m_store.serials().NextClientSn();
        if (!m_store.folders().Update_TSyncFolders_c_name_c_sn(aside, sn, folderHolder, user, group))
            qCWarning(lcSyncGroup) << "renamed-aside folder's name not recorded:" << folderHolder;
        // The holder's own path row is set by id, then the rows below it by prefix: "A/Docs/x"
        // moves under the aside name along with the folder.
        const QString asideRel = joinRel(parentRel, aside);
        if (!m_store.folderMap().Replace_TSync_Folder_IdPath_Map(folderHolder, StoredFolderPath(asideRel), user, group))
            qCWarning(lcSyncGroup) << "renamed-aside folder's path not recorded:" << folderHolder;
        if (!m_store.folderMap().Update_TSync_Folder_IdPath_Map_PathPrefix(
                StoredFolderPath(joinRel(parentRel, parked.name)), StoredFolderPath(asideRel), user, group))
            qCWarning(lcSyncGroup) << "renamed-aside folder's inner paths not recorded:" << folderHolder;
    }
    // Looked up whether or not a folder was found, since the check on disk does not say which kind
    // holds the name. Files have no path row, so parent, name and c_status 1 identify the record.
    const QString fileHolder =
        m_store.files().Select_TSyncFiles_file_id_By_c_name_c_pid_c_status(parked.parentId, parked.name, 1, user, group);
    // The parked file's own record may already carry this name; without the comparison it would be
    // given the aside name.
    if (!fileHolder.isEmpty() && fileHolder != parked.id) {
        const int sn = m_store.serials().NextClientSn();
        if (!m_store.files().Update_TSyncFiles_c_name_c_sn(aside, sn, fileHolder, user, group))
            qCWarning(lcSyncGroup) << "renamed-aside file's name not recorded:" << fileHolder;
    }
    return true;
}
