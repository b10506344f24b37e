/*
 * Works through the queue of deleted folders and takes each one off the disk and out of the
 * records. RemoveDeletedFolder gathers the facts and lets the planner choose; for a folder still
 * on disk, SortOutFolder walks the tree and SortOutFile moves each file or link out, then the
 * emptied folder is removed and UnrecordFolder deletes its rows. The disk always goes first and
 * the records second, so a failed move leaves the rows that the next cycle needs to find the
 * folder again. A false result travels up the recursion and keeps every enclosing folder in place.
 */
#include "sync/group/GroupFolderDeletes.h"

#include "core/ZelLog.h"
#include "store/SqlTransaction.h"
#include "store/SyncStoreRules.h"
#include "sync/common/ConflictFolder.h"
#include "sync/common/SideFolderMove.h"
#include "sync/common/StoCPlanner.h"
#include "sync/group/GroupFolderPlanner.h"
#include "sync/group/GroupLocalPaths.h"
#include "sync/group/GroupSyncStore.h"

#include <QDir>
#include <QFileInfo>

using namespace GroupFolderPlanner;

namespace {

// QFileInfo::isDir follows links, so a link to a folder has to be ruled out separately; otherwise
// the walk could empty a folder that lies elsewhere.
bool isRealDir(const QString& path)
{
    const QFileInfo fi(path);
    return !path.isEmpty() && fi.isDir() && !fi.isSymLink();
}

// Hidden and System are asked for so that dot files, broken links and special files count as
// content. A folder that cannot be read also lists as empty, which is why callers still depend on
// rmdir refusing a folder with content.
bool isEmptyDir(const QString& path)
{
    return QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).isEmpty();
}

} // namespace

GroupFolderDeletes::GroupFolderDeletes(GroupSyncStore& store, const SyncSpace& space, GroupLocalPaths& paths)
    : m_store(store)
    , m_space(space)
    , m_paths(paths)
{
}

// The last part of the root path: "/data/Team" gives "Team", while a root ending in a slash would
// give an empty label.
QString GroupFolderDeletes::Label() const
{
    return QFileInfo(m_space.root).fileName();
}

QDateTime GroupFolderDeletes::Now() const
{
    return m_clock ? m_clock() : QDateTime::currentDateTime();
}

void GroupFolderDeletes::Sync_StepOne_3()
{
    const QString label = QStringLiteral(" 同步  StepOne_3  ");
    qCDebug(lcSyncGroup).noquote() << label;
    if (m_status)
        m_status(label);
    QStringList ids;
    // Descending level puts a folder at level 3 ahead of its parent at level 2, so the parent can
    // already be free of it when its turn comes. If the query fails, the pass ends with the queue
    // untouched.
    if (!m_store.Runner().QueryTextColumn(
            QStringLiteral("SELECT folder_id FROM TSync_folder_del_temp_StoC WHERE user_number = ? AND "
                           "group_number = ? ORDER BY level DESC, id ASC"),
            ids, { m_space.user, m_space.group })) {
        qCDebug(lcSyncGroup).noquote() << QStringLiteral("提示  同步 新增文件 8.4 09  12345");
        return;
    }
    for (const QString& id : qAsConst(ids)) {
        // After UnrecordFolder the queue row is already gone with the other records; this delete
        // is what clears it when the plan was DropQueueRow.
        if (RemoveDeletedFolder(id)
            && !m_store.staging().Delete_TSync_folder_del_temp_StoC_By_folder_id(m_space.user, m_space.group, id))
            qCWarning(lcSyncGroup) << "deleted folder's queue row kept:" << id;
    }
}

bool GroupFolderDeletes::RemoveDeletedFolder(const QString& folderId)
{
    StoCPlanner::DeletedFolderFacts f;
    QString rel;
    f.pathKnown = m_store.folderMap().Select_TSync_Folder_IdPath_Map_path_By_folder_id(rel, folderId, m_space.user,
                                                                                       m_space.group)
                  && !rel.isEmpty() && IsSafeRelativePath(rel);
    bool synced = true;
    f.stateKnown = m_store.states().Select_TPersonalSyncFolderState_IsSynced(synced, folderId, 1, m_space.user,
                                                                             m_space.group);
    // A missing state row counts as synced, but stateKnown stays false, so the planner can still
    // tell the two cases apart.
    if (!f.stateKnown) {
        qCDebug(lcSyncGroup).noquote() << QStringLiteral("10.12 错误 未找到 文件夹同步信息 ") << folderId;
        synced = true;
    }
    f.synced = synced;
    const QString local = f.pathKnown ? m_paths.FolderLocalPath(folderId) : QString();
    // An empty answer from FolderLocalPath turns a recorded path back into an unknown one, and
    // onDisk is then false as well.
    f.pathKnown = f.pathKnown && !local.isEmpty();
    f.onDisk = f.pathKnown && isRealDir(local);
    switch (StoCPlanner::PlanDeletedFolder(f)) {
    case StoCPlanner::DeletedFolderAction::DropQueueRow:
        qCDebug(lcSyncGroup).noquote() << QStringLiteral("10.12   StoC  删除文件夹   错误 ，找不到文件夹地址 ")
                                       << folderId;
        return true;
    case StoCPlanner::DeletedFolderAction::Unrecord:
        qCDebug(lcSyncGroup).noquote() << QStringLiteral("9.30 删除文件夹失败 ，文件夹不存在: ") + local;
        return UnrecordFolder(folderId);
    case StoCPlanner::DeletedFolderAction::Recycle:
        break;
    }
    // This check only writes a log line; the folder is sorted out the same way whatever the size.
    if (GroupLocalPaths::FirstNonEmptyFileSize(local) != 0)
        qCDebug(lcSyncGroup).noquote() << QStringLiteral("9.30 要删除的 Dir 大小 大于 0 ，错误 ，需要处理  ");
    const bool everyEntryMoved = SortOutFolder(folderId, local);
    // rmdir runs only when the plan does not ask for a retry, and it fails on a folder that is not
    // empty. A file that arrives after the emptiness check therefore keeps the folder and its
    // records.
    if (PlanEmptiedFolder(everyEntryMoved, isEmptyDir(local)) == EmptiedFolderAction::KeepAndRetry
        || !QDir().rmdir(local)) {
        // Left where it is, records and queue row included.
        qCDebug(lcSyncGroup).noquote() << QStringLiteral("9.30 删除文件夹失败 ，需要查找原因: ") + local;
        return false;
    }
    return UnrecordFolder(folderId);
}

// Works depth first and does not stop at a failure: with three files of which the second cannot be
// moved, the first and third still go and the result is false. The next cycle then has only the
// remainder to deal with.
bool GroupFolderDeletes::SortOutFolder(const QString& folderId, const QString& localDir)
{
    bool everyEntryMoved = true;
    const QFileInfoList entries = QDir(localDir).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System
                                                               | QDir::NoDotAndDotDot);
    for (const QFileInfo& e : entries) {
        DeletedEntryFacts facts;
        facts.isLink = e.isSymLink();
        // A link to a folder reports isDir as true, so the link test takes precedence and the link
        // is handled as a single entry instead of being entered.
        facts.isFolder = e.isDir() && !facts.isLink;
        if (PlanDeletedEntry(facts) != DeletedEntryAction::Descend) {
            // Whether it is recorded and in step is the file's own question.
            if (!SortOutFile(folderId, e.filePath(), facts.isLink))
                everyEntryMoved = false;
            continue;
        }
        // An unrecorded subfolder gets an empty id, which passes down the recursion: everything
        // below it counts as unrecorded too, and no lookup is made with an empty parent.
        const QString subId = folderId.isEmpty()
            ? QString()
            : m_store.folders().Select_TSyncFolders_folder_id_By_c_name_c_pid_c_status(folderId, e.fileName(), 1);
        const bool subMoved = SortOutFolder(subId, e.filePath());
        if (!subMoved || !isEmptyDir(e.filePath()) || !QDir().rmdir(e.filePath())) {
            everyEntryMoved = false;
            continue;
        }
        // The subfolder is already off the disk here, so rows that could not be deleted are only
        // logged and do not hold back the parent.
        if (!subId.isEmpty() && !UnrecordFolder(subId))
            qCWarning(lcSyncGroup) << "removed subfolder's records kept:" << subId;
    }
    return everyEntryMoved;
}

// Returns whether the entry left the folder, not whether its record went. The facts start as
// unrecorded and unedited, and only a matching row changes that, so links and the files of
// unrecorded folders skip the query.
bool GroupFolderDeletes::SortOutFile(const QString& folderId, const QString& path, bool isLink)
{
    const QFileInfo info(path);
    DeletedEntryFacts facts;
    facts.isLink = isLink;
    QString fileId;
    if (!folderId.isEmpty() && !isLink) {
        QList<QVariantList> rows;
        if (!m_store.Runner().QueryRows(
                QStringLiteral("SELECT file_id, c_edit, s_file_size, c_last_modify_time FROM TSyncFiles WHERE "
                               "user_number = ? AND group_number = ? AND c_pid = ? AND c_name = ? AND c_status = 1 "
                               "ORDER BY id"),
                rows, { m_space.user, m_space.group, folderId, info.fileName() }))
            return false; // unknown: nothing is moved on a guess
        if (!rows.isEmpty()) {
            // Rows come in ascending id order, so when several share the name the one with the
            // highest id is used.
            const QVariantList& row = rows.last();
            fileId = row.value(0).toString();
            RecordedFileFacts recorded;
            recorded.c_edit = row.value(1).toInt();
            // A size that was never recorded becomes -1, which no file on disk can have, so it
            // cannot pass for a recorded size of 0.
            recorded.recordedSize = row.value(2).isNull() ? -1 : row.value(2).toLongLong();
            recorded.recordedTime = row.value(3).toLongLong();
            recorded.diskSize = info.size();
            recorded.diskTime = info.lastModified().toSecsSinceEpoch();
            facts.recorded = true;
            facts.edited = LocalFileEdited(recorded);
        }
    }
    QString placed;
    bool moved = false;
    if (PlanDeletedEntry(facts) == DeletedEntryAction::Recycle) {
        moved = SideFolderMove::ToRecycle(path, m_space.root, m_space.recycleDir, Label(), Now(), &placed);
    } else {
        // Only what lies inside the group folder is ever moved.
        QString why;
        // The location is tested first, so MoveAside is not called for a path outside the root. In
        // that case the reason stays empty and only the general warning below is logged.
        moved = !SideFolderMove::PathBelow(path, m_space.root).isEmpty()
                && ConflictFolder::MoveAside(m_space.conflictDir, path, info.fileName(), &placed, &why);
        if (!moved && !why.isEmpty())
            qCDebug(lcSyncGroup) << "not kept in the conflict folder:" << why;
        if (moved)
            qCInfo(lcSyncGroup).noquote() << "kept in the conflict folder (its folder was deleted on the service):"
                                          << path << "->" << placed;
    }
    if (!moved) {
        qCWarning(lcSyncGroup) << "file in a deleted folder not moved, the folder stays:" << path;
        return false;
    }
    // The record goes only after the move succeeded. If this transaction fails the result is still
    // true, because the file has left the folder; UnrecordFolder later finds the leftover row
    // through its c_pid.
    if (!fileId.isEmpty()) {
        SqlTransaction tx(m_store.Runner());
        const bool ok = tx.isActive() && m_store.files().Delete_TSyncFiles_By_file_id(fileId, m_space.user, m_space.group)
                        && m_store.staging().Delete_TSync_file_tempForClient_CtoS_By_file_id(fileId, m_space.user,
                                                                                             m_space.group)
                        && tx.commit();
        if (!ok)
            qCWarning(lcSyncGroup) << "moved file's record kept:" << fileId;
    }
    return true;
}

// Each delete runs only while ok holds, and the commit comes last in the chain, so one failed
// delete leaves the transaction uncommitted. The queue row is part of the same transaction, so the
// folder stays queued as long as its other records do.
bool GroupFolderDeletes::UnrecordFolder(const QString& folderId)
{
    const QString user = m_space.user;
    const int group = m_space.group;
    SqlTransaction tx(m_store.Runner());
    bool ok = tx.isActive();
    // Files recorded in it are no longer on disk (moved out, or gone with it).
    for (const QString& fileId : m_store.files().Select_TSyncFiles_file_id_By_c_pid(folderId, user, group)) {
        ok = ok && m_store.files().Delete_TSyncFiles_By_file_id(fileId, user, group)
             && m_store.staging().Delete_TSync_file_tempForClient_CtoS_By_file_id(fileId, user, group);
    }
    ok = ok && m_store.folders().Delete_TSyncFolders_By_folder_id(folderId, user, group)
         && m_store.folderMap().Delete_TSync_Folder_IdPath_Map_By_folder_id(folderId, user, group)
         && m_store.staging().Delete_TSync_Temp_FolderName_StoC_By_folder_id(user, group, folderId)
         && m_store.staging().Delete_TSync_folder_del_temp_StoC_By_folder_id(user, group, folderId)
         && m_store.states().Delete_TPersonalSyncFolderState_By_folder_Id(folderId, user, group) && tx.commit();
    if (!ok)
        qCWarning(lcSyncGroup) << "deleted folder's records kept, taken again next cycle:" << folderId;
    return ok;
}
