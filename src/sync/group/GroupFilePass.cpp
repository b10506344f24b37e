#include "sync/group/GroupFilePass.h"

#include "core/ZelCodes.h"
#include "core/ZelLog.h"
#include "platform/FileMover.h"
#include "store/CheckedByTransaction.h"
#include "store/SafeName.h"
#include "store/SqlTransaction.h"
#include "store/SyncStoreRules.h"
#include "sync/common/ConflictFolder.h"
#include "sync/common/LocalContentMatch.h"
#include "sync/common/LocalPaths.h"
#include "sync/common/SideFolderMove.h"
#include "sync/common/StoCRules.h"
#include "sync/group/GroupFileRules.h"
#include "sync/group/GroupFolderRecovery.h"
#include "sync/group/GroupLocalPaths.h"
#include "sync/group/GroupSyncStore.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

using namespace StoCPlanner;
using GroupFileRules::ContentStep;
using GroupFileRules::NewFileStep;

namespace {

QString collapse(QString path)
{
    path.replace(QStringLiteral("//"), QStringLiteral("/"));
    path.replace(QStringLiteral("//"), QStringLiteral("/"));
    return path;
}

// A checked move of one file: never onto anything, never from or to a
// place outside the group folder.
bool moveFile(GroupLocalPaths& paths, const QString& from, const QString& to)
{
    if (from.isEmpty() || to.isEmpty() || !paths.IsInsideRoot(from) || !paths.IsInsideRoot(to) || StoCRules::ExistsAt(to))
        return false;
    QString error;
    if (FileMover::movePath(from, to, &error))
        return true;
    qCDebug(lcSyncGroup) << "file not moved:" << from << to << error;
    return false;
}

} // namespace

GroupFilePass::GroupFilePass(GroupSyncStore& store, const SyncSpace& space, GroupLocalPaths& paths,
                             GroupFolderRecovery& recovery, GroupDownloadRequests requests,
                             std::function<QString()> conflictFolder, std::function<void(const listItemMes&)> listRow)
    : m_store(store)
    , m_space(space)
    , m_paths(paths)
    , m_recovery(recovery)
    , m_requests(std::move(requests))
    , m_conflictFolder(std::move(conflictFolder))
    , m_listRow(std::move(listRow))
{
}

// ---- helpers ---------------------------------------------------------------------

bool GroupFilePass::FolderRel(const QString& folderId, QString& rel) const
{
    if (!m_store.folderMap().Select_TSync_Folder_IdPath_Map_path_By_folder_id(rel, folderId, m_space.user,
                                                                              m_space.group))
        return false;
    return IsSafeRelativePath(rel);
}

QString GroupFilePass::FolderFull(const QString& rel) const
{
    QString full = collapse(m_space.root + QLatin1Char('/') + rel);
    while (full.size() > 1 && full.endsWith(QLatin1Char('/')))
        full.chop(1);
    return full;
}

void GroupFilePass::AskChangedFile(const StoC_FileJoinRow& r)
{
    // The copy is about to be replaced: its recorded time no longer tells an
    // edit apart from the download (which records no time of its own), so
    // it is not compared again until the intake records a local edit.
    if (!m_store.Runner().ExecSql(QStringLiteral("UPDATE TSyncFiles SET c_last_modify_time = -1 WHERE file_id = ? "
                                                 "AND user_number = ? AND group_number = ?"),
                                  { r.f_id, m_space.user, m_space.group }))
        qCWarning(lcSyncGroup) << "recorded time of a file being replaced kept:" << r.f_id;
    m_requests.changedFile(r);
}

void GroupFilePass::QueueRow(const QString& name, const QString& rel, int kind, const QString& fileId)
{
    if (!m_listRow)
        return;
    listItemMes row;
    row.m_strFileName = name;
    row.m_strDirPath = FolderFull(rel);
    row.m_nChangeType = kind;
    row.m_strFileId = fileId;
    m_listRow(row);
}

QString GroupFilePass::UniqueLocalName(const QString& path)
{
    return LocalPaths::UniqueLocalName(path);
}

bool GroupFilePass::DiffersFromRecord(const QString& localPath, const LocalStamp& stamp)
{
    // Only a record that took the local file's time is compared; then a
    // size or time other than recorded is an edit the intake has not seen.
    const QFileInfo info(localPath);
    if (!info.isFile() || stamp.time <= 0)
        return false;
    return (stamp.size >= 0 && info.size() != stamp.size) || info.lastModified().toSecsSinceEpoch() != stamp.time;
}

bool GroupFilePass::MoveToConflictFolder(const QString& localPath, const QString& name, const QString& fileId)
{
    if (!m_paths.IsInsideRoot(localPath))
        return false;
    // The watcher's report of the move is the engine's own.
    if (!m_store.files().Update_TSyncFiles_c_edit_down(11, fileId, m_space.user, m_space.group))
        qCDebug(lcSyncGroup).noquote() << QStringLiteral("11.22 update TSyncFiles c_edit_down  失败 比较严重  098763")
                                       << " fileID: " << fileId;
    QString target;
    QString error;
    if (!ConflictFolder::MoveAside(m_conflictFolder ? m_conflictFolder() : QString(), localPath, name, &target,
                                   &error)) {
        qCDebug(lcSyncGroup).noquote() << QStringLiteral("11.19  移动冲突文件夹出错222") << error;
        if (!m_store.files().Update_TSyncFiles_c_edit_down(10, fileId, m_space.user, m_space.group))
            qCWarning(lcSyncGroup) << "own-write mark of a file left in place not reset:" << fileId;
        return false;
    }
    qCDebug(lcSyncGroup).noquote() << QStringLiteral("11.19 fileNewPath :") << target;
    qCInfo(lcSyncGroup).noquote() << "conflict copy kept:" << target;
    return true;
}

bool GroupFilePass::MoveToRecycleFolder(const QString& localPath)
{
    if (!m_paths.IsInsideRoot(localPath))
        return false;
    // A copy in step with a file the service deleted goes where the user can
    // still take it back; only an engine without a recycle folder (no
    // session) removes it.
    if (m_space.recycleDir.isEmpty())
        return QFile::remove(localPath);
    QString placed;
    if (!SideFolderMove::ToRecycle(localPath, m_space.root, m_space.recycleDir, QFileInfo(m_space.root).fileName(),
                                   QDateTime::currentDateTime(), &placed))
        return false;
    qCInfo(lcSyncGroup).noquote() << "deleted on the service, kept in the recycle folder:" << placed;
    return true;
}

SameContent GroupFilePass::SettleSameContent(const StoC_FileJoinRow& r, const QString& local)
{
    ServiceContent match;
    QString digest;
    QFileInfo info;
    if (!LocalContentMatch::Find(local, { { r.version, r.hash } }, match, digest, info))
        return SameContent::Differs;
    // Recorded with no edit pending. With no rename, move or delete pending
    // either, nothing of the file is left to send: it leaves the client's
    // changes and any staging of them. Both writes are in the row's
    // transaction.
    const bool settled = r.c_status == 1 && r.c_name == r.s_name && r.c_pid == r.s_pid;
    if (!m_store.files().Update_TSyncFiles_InStep(match.version, info.size(),
                                                  int(info.lastModified().toSecsSinceEpoch()), settled, r.f_id,
                                                  m_space.user, m_space.group)
        || (settled
            && !m_store.staging().Delete_TSync_file_tempForClient_CtoS_Present_By_file_id(r.f_id, m_space.user,
                                                                                          m_space.group))) {
        qCWarning(lcSyncGroup) << "same content as the service, not recorded; kept:" << r.f_id;
        return SameContent::NotRecorded;
    }
    qCInfo(lcSyncGroup).noquote() << "local edit already holds the service's content, recorded as in step:" << local
                                  << "version" << match.version;
    return SameContent::Recorded;
}

// ---- known files ---------------------------------------------------------------

void GroupFilePass::Sync_StepOne_2_1()
{
    qCDebug(lcSyncGroup).noquote() << QStringLiteral(" 同步 StepOne_2_1 ");
    QList<QVariantList> rows;
    if (!m_store.Runner().QueryRows(
            QStringLiteral("SELECT t.f_id, t.name, t.pid, t.path, t.status, t.version, t.file_size, f.c_name, f.c_pid, "
                           "f.c_status, f.c_version, f.s_name, f.s_pid, f.s_status, f.s_version, f.c_edit, "
                           "f.s_file_size, f.c_last_modify_time, t.hash FROM TSyncfile_tempStoC t INNER JOIN TSyncFiles f "
                           "ON f.file_id = t.f_id AND f.user_number = t.user_number AND f.group_number = "
                           "t.group_number WHERE t.user_number = ? AND t.group_number = ? "
                           "ORDER BY t.level ASC, t.file_size ASC, t.rowid ASC"),
            rows, { m_space.user, m_space.group })) {
        qCDebug(lcSyncGroup).noquote() << QStringLiteral("提示  找 已存在的文件夹 8.5  出错   9874");
        return;
    }
    for (const QVariantList& v : qAsConst(rows)) {
        StoC_FileJoinRow r;
        r.f_id = v.value(0).toString();
        r.name = v.value(1).toString();
        r.pid = v.value(2).toString();
        r.path = v.value(3).toString();
        r.status = v.value(4).toInt();
        r.version = v.value(5).toInt();
        r.file_size = v.value(6).toLongLong();
        r.c_name = v.value(7).toString();
        r.c_pid = v.value(8).toString();
        r.c_status = v.value(9).toInt();
        r.c_version = v.value(10).toInt();
        r.s_name = v.value(11).toString();
        r.s_pid = v.value(12).toString();
        r.s_status = v.value(13).toInt();
        r.s_version = v.value(14).toInt();
        r.hash = v.value(18).toString();
        r.user_number = m_space.user;
        r.group_number = m_space.group;
        LocalStamp stamp;
        stamp.c_edit = v.value(15).toInt();
        stamp.size = v.value(16).isNull() ? -1 : v.value(16).toLongLong();
        stamp.time = v.value(17).isNull() ? 0 : v.value(17).toLongLong();
        // The records follow what the steps did on disk, and the staged row
        // ends, in one transaction: when a statement fails the records keep
        // what they held and the row is taken again next cycle (a rename
        // made on disk meanwhile reaches the records as a local change).
        SqlTransaction tx(m_store.Runner());
        if (!tx.isActive())
            continue;
        if (HandleKnownFile(r, stamp) == Outcome::DropRow)
            checkedByTransaction(m_store.staging().Delete_TSyncfile_tempStoC_By_f_id_2(m_space.user, m_space.group, r.f_id));
        if (!tx.commitIfAllSucceeded())
            qCWarning(lcSyncGroup) << "staged file row kept, taken again next cycle:" << r.f_id;
    }
}

GroupFilePass::Outcome GroupFilePass::HandleKnownFile(StoC_FileJoinRow& r, const LocalStamp& stamp)
{
    // Its download records the file and takes the row.
    if (m_requests.underWay && m_requests.underWay(r.f_id))
        return Outcome::KeepRow;
    // Each step sees the row as the steps before left it; the content step
    // decides what becomes of the staging row.
    auto state = [&r] { return ItemStateOfRow(r, SafeName::isSafeComponent(r.name)); };
    for (KnownStep step = NextKnownFileStep(state(), KnownStep::Start); step != KnownStep::Done;
         step = NextKnownFileStep(state(), step)) {
        Outcome out = Outcome::Continue;
        switch (step) {
        case KnownStep::Move:
            out = KnownFileMove(r);
            break;
        case KnownStep::RefuseName:
            qCWarning(lcSyncGroup) << "renamed on the service to a name that cannot be a local name, kept:" << r.f_id;
            break;
        case KnownStep::Rename:
            out = KnownFileRename(r);
            break;
        case KnownStep::Content:
            return KnownFileContent(r, stamp);
        default:
            break;
        }
        if (out != Outcome::Continue)
            return out;
    }
    return Outcome::KeepRow;
}

GroupFilePass::Outcome GroupFilePass::KnownFileMove(StoC_FileJoinRow& r)
{
    SyncFolder_Info target;
    QString newRel;
    QString oldRel;
    bool restored = false;
    MoveAction action = MoveAction::Keep;
    for (;;) {
        MoveFacts f;
        f.newParentRecorded = m_store.folders().Select_TSyncFolders_Row(target, r.pid, m_space.user, m_space.group);
        if (!f.newParentRecorded)
            qCDebug(lcSyncGroup).noquote() << QStringLiteral("9.28 ---  移动 目标目录查找不到 ");
        f.newParentPathKnown = FolderRel(r.pid, newRel);
        f.newParentDeletedHere = !restored && f.newParentRecorded && target.c_status == 2;
        f.newParentStatus = target.c_status;
        bool oldSynced = true;
        bool newSynced = true;
        f.itemStateKnown = m_store.states().Select_TPersonalSyncFolderState_IsSynced(oldSynced, r.c_pid, 2, m_space.user,
                                                                                     m_space.group);
        f.newParentStateKnown = m_store.states().Select_TPersonalSyncFolderState_IsSynced(newSynced, r.pid, 2,
                                                                                          m_space.user, m_space.group);
        if (!f.itemStateKnown)
            qCDebug(lcSyncGroup).noquote() << QStringLiteral("10.12 出错 找不到文件  原地址同步信息 ");
        if (!f.newParentStateKnown)
            qCDebug(lcSyncGroup).noquote() << QStringLiteral("10.12 出错 找不到文件  目标地址同步信息 ");
        f.itemSynced = oldSynced;
        f.newParentSynced = newSynced;
        f.oldPathKnown = FolderRel(r.c_pid, oldRel);
        action = PlanFileMove(f);
        if (action != MoveAction::RestoreParent)
            break;
        if (!m_recovery.RestoreDeletedFolderChain(r.pid))
            return Outcome::KeepRow;
        restored = true;
    }
    switch (action) {
    case MoveAction::Keep:
        qCDebug(lcSyncGroup) << "file move waits for its folders' paths:" << r.f_id << r.c_pid << r.pid;
        return Outcome::KeepRow;
    case MoveAction::OutOfSelection:
        // It left the synced part: the content step takes it away here.
        r.status = 2;
        return Outcome::Continue;
    case MoveAction::MoveOnDisk:
        break;
    default:
        // Not moved here (the target folder is not on record or not
        // present, or neither place is synced); the row's other steps go on.
        qCDebug(lcSyncGroup).noquote() << QStringLiteral("10.12  移动 目标目录查找不到  68542") << r.f_id;
        return Outcome::Continue;
    }

    const QString source = m_paths.LocalItemPath(r.c_pid, r.c_name);
    QString movedName = r.c_name;
    const bool taken = !m_store.files()
                            .Select_TSyncFiles_file_id_By_c_name_c_pid_c_status(r.pid, r.c_name, 1, m_space.user,
                                                                                m_space.group)
                            .isEmpty()
                       || m_paths.LocalFileExists(r.pid, r.c_name);
    if (taken) {
        QString suffix;
        if (!m_paths.FreeParkingSuffix(r.pid, r.c_name, suffix))
            return Outcome::KeepRow;
        movedName = r.c_name + suffix;
    }
    if (source.isEmpty() || !StoCRules::ExistsAt(source)) {
        // Gone here already: what the user did reaches the records through
        // the change intake; the records follow the service's place.
        qCDebug(lcSyncGroup).noquote() << QStringLiteral("资源管理器没有文件存在");
        movedName = r.c_name;
    } else {
        if (!moveFile(m_paths, source, m_paths.LocalItemPath(r.pid, movedName))) {
            qCDebug(lcSyncGroup).noquote() << QStringLiteral("云端到客户端，处理已有文件， 移动 出错");
            return Outcome::KeepRow;
        }
        if (taken
            && !m_store.staging().Replace_TSync_Temp_FileName_StoC(r.f_id, r.pid, StoredFolderPath(newRel),
                                                                   m_space.user, m_space.group, r.c_name, movedName))
            qCWarning(lcSyncGroup) << "parked file not recorded:" << r.f_id;
        QueueRow(movedName, newRel, List_Move, r.f_id);
    }
    m_store.files().Update_TSyncFiles_c_pid_s_pid(r.pid, r.pid, r.f_id);
    r.c_pid = r.pid;
    r.s_pid = r.pid;
    return Outcome::Continue;
}

GroupFilePass::Outcome GroupFilePass::KnownFileRename(StoC_FileJoinRow& r)
{
    RenameFacts f;
    QString rel;
    f.parentPathKnown = FolderRel(r.c_pid, rel);
    if (!f.parentPathKnown)
        qCDebug(lcSyncGroup).noquote() << QStringLiteral("10.12 未找到   文件 父路径");
    bool synced = true;
    f.stateKnown = m_store.states().Select_TPersonalSyncFolderState_IsSynced(synced, r.c_pid, 2, m_space.user,
                                                                             m_space.group);
    if (!f.stateKnown)
        qCDebug(lcSyncGroup).noquote() << QStringLiteral("10.12 未发现文件 同步信息");
    f.synced = synced;
    switch (PlanFileRename(f)) {
    case RenameAction::Skip:
    case RenameAction::MapOnly:
        qCDebug(lcSyncGroup).noquote() << QStringLiteral("10.12 StoC 存在已有文件 在 不同步中  这是不可能的  36963");
        return Outcome::Continue;
    case RenameAction::Keep:
        return Outcome::KeepRow;
    case RenameAction::Rename:
        break;
    }
    NameFacts nf;
    nf.recordHolder = m_store.files().Select_TSyncFiles_file_id_By_c_name_c_pid_c_status(r.c_pid, r.name, 1,
                                                                                         m_space.user, m_space.group);
    nf.self = r.f_id;
    nf.diskTaken = m_paths.LocalFileExists(r.c_pid, r.name) || m_paths.LocalDirExists(r.c_pid, r.name);
    // The records take a parked name even when the file is not there now.
    nf.itemOnDisk = true;
    const bool taken = ChooseName(nf) == NameChoice::Parked;
    QString newName = r.name;
    if (taken && !m_paths.FreeTempFileName(r.c_pid, r.name, newName))
        return Outcome::KeepRow;
    const QString source = m_paths.LocalItemPath(r.c_pid, r.c_name);
    if (source.isEmpty() || !StoCRules::ExistsAt(source)) {
        // Nothing to place; the records take the name all the same.
        qCDebug(lcSyncGroup).noquote() << (taken ? QStringLiteral("出错 ， 已有文件重命名 出错，未找到文件")
                                                 : QStringLiteral("云端到客户端 ， 要重命名的文件不存在 "));
    } else if (!m_paths.Rename_Local_File(r.c_pid, r.c_name, newName)) {
        qCDebug(lcSyncGroup).noquote() << (taken ? QStringLiteral("9.28  重命名文件失败1")
                                                 : QStringLiteral("9.28 重命名失败2"));
        return Outcome::KeepRow;
    } else {
        QueueRow(newName, rel, List_Rename, r.f_id);
    }
    // A temporary name stays local: the file is parked under it, never sent
    // as a rename; the parked-name pass gives it its name once that is free
    // (the other file of a swap has left it by then).
    checkedByTransaction(
        m_store.files().Update_TSyncFiles_c_name_s_name(newName, r.name, r.f_id, m_space.user, m_space.group));
    if (taken)
        checkedByTransaction(m_store.staging().Replace_TSync_Temp_FileName_StoC(r.f_id, r.c_pid, rel, m_space.user,
                                                                                m_space.group, r.name, newName));
    r.c_name = newName;
    r.s_name = r.name;
    return Outcome::Continue;
}

GroupFilePass::Outcome GroupFilePass::KnownFileContent(StoC_FileJoinRow& r, const LocalStamp& stamp)
{
    GroupFileRules::ContentFacts facts;
    FileFacts& ff = facts.file;
    ff.versionDiffers = r.version != r.s_version;
    ff.status = r.status;
    ff.s_status = r.s_status;
    ff.c_status = r.c_status;
    QString rel;
    ff.folderPathKnown = FolderRel(r.c_pid, rel);
    int c_edit = stamp.c_edit;
    if (r.status != 2 && ff.versionDiffers) {
        bool synced = true;
        if (!m_store.states().Select_TPersonalSyncFolderState_IsSynced(synced, r.c_pid, 2, m_space.user,
                                                                       m_space.group)) {
            qCDebug(lcSyncGroup).noquote() << QStringLiteral("10.12  -----  未找到 文件  地址 同步信息 ");
            synced = true;
        } else if (!synced) {
            qCDebug(lcSyncGroup).noquote() << QStringLiteral("10.12 StoC 存在已有文件 在 不同步中  这是不可能的  3623163");
        }
        ff.folderSelected = synced;
        ff.editKnown = m_store.files().Select_TSyncFiles_c_edit_By_file_id(c_edit, m_space.user, r.f_id,
                                                                           m_space.group);
        if (!ff.folderSelected || !ff.editKnown)
            qCDebug(lcSyncGroup).noquote() << QStringLiteral("提示8.9 ");
    }
    // The copy at its name, or at the temporary name it is parked under.
    QString localName = r.c_name;
    QString local = ff.folderPathKnown ? m_paths.LocalItemPath(r.c_pid, r.c_name) : QString();
    QString parkedName;
    if (ff.folderPathKnown && r.status == 2 && (local.isEmpty() || !StoCRules::ExistsAt(local))
        && m_store.staging().Select_TSync_Temp_FileName_StoC_temp_name_By_file_id(parkedName, r.f_id, m_space.user,
                                                                                  m_space.group)
        && !parkedName.isEmpty()) {
        const QString parked = m_paths.LocalItemPath(r.c_pid, parkedName);
        if (!parked.isEmpty() && StoCRules::ExistsAt(parked)) {
            local = parked;
            localName = parkedName;
        }
    }
    facts.localPresent = !local.isEmpty() && StoCRules::ExistsAt(local);
    ff.localEdited = c_edit == 1 || (facts.localPresent && DiffersFromRecord(local, stamp));
    const ContentStep step = GroupFileRules::PlanContent(facts);
    switch (step) {
    case ContentStep::DropRow:
        return Outcome::DropRow;
    case ContentStep::KeepRow:
        qCDebug(lcSyncGroup) << "file's folder has no path yet, tried again next cycle:" << r.f_id << r.c_pid;
        return Outcome::KeepRow;
    case ContentStep::ConflictThenDownload:
        if (!m_requests.changedFile)
            return Outcome::KeepRow;
        // An edit that made the file what the service now holds: nothing
        // to keep apart and nothing to fetch.
        switch (SettleSameContent(r, local)) {
        case SameContent::Recorded:
            return Outcome::DropRow;
        case SameContent::NotRecorded:
            return Outcome::KeepRow;
        case SameContent::Differs:
            break;
        }
        if (!MoveToConflictFolder(local, r.c_name, r.f_id)) {
            // The edited copy stays; nothing is fetched over it.
            qCWarning(lcSyncGroup) << "edited file not moved to the conflict folder, tried again next cycle:" << r.f_id;
            return Outcome::KeepRow;
        }
        AskChangedFile(r);
        return Outcome::KeepRow;
    case ContentStep::UndeleteThenDownload:
        if (!m_requests.changedFile)
            return Outcome::KeepRow;
        checkedByTransaction(m_store.files().Update_TSyncFiles_c_status_c_sn(1, -1, r.f_id, m_space.user, m_space.group));
        if (!m_store.staging().Delete_TSync_file_tempForClient_CtoS_By_file_id(r.f_id, m_space.user, m_space.group))
            qCWarning(lcSyncGroup) << "staged local delete kept:" << r.f_id;
        r.c_status = 1;
        AskChangedFile(r);
        return Outcome::KeepRow;
    case ContentStep::Download:
        if (!m_requests.changedFile)
            return Outcome::KeepRow;
        // The local copy is the recorded one (not edited): the download may
        // replace that very copy, and nothing else it finds in its place.
        if (!ff.localEdited && stamp.size >= 0 && stamp.time > 0) {
            r.in_step_size = stamp.size;
            r.in_step_time = stamp.time;
        }
        // The row stays until the downloaded file is recorded.
        AskChangedFile(r);
        return Outcome::KeepRow;
    case ContentStep::Remove:
    case ContentStep::ConflictThenUnrecord: {
        const bool gone = step == ContentStep::Remove ? MoveToRecycleFolder(local)
                                                      : MoveToConflictFolder(local, r.c_name, r.f_id);
        if (!gone) {
            // Left in place with its record and staging row.
            qCDebug(lcSyncGroup).noquote() << QStringLiteral("文件删除失败1  9.28 ");
            return Outcome::KeepRow;
        }
        QueueRow(localName, rel, List_Delete, r.f_id);
        break;
    }
    case ContentStep::Unrecord:
        break;
    }
    // Deleted on the service (or left the synced part) and gone here.
    checkedByTransaction(m_store.files().Delete_TSyncFiles_By_file_id(r.f_id, m_space.user, m_space.group));
    if (!parkedName.isEmpty())
        checkedByTransaction(m_store.staging().Delete_TSync_Temp_FileName_StoC_By_file_id(r.f_id, m_space.user, m_space.group));
    return Outcome::DropRow;
}

// ---- new files ---------------------------------------------------------------------

void GroupFilePass::Sync_StepOne_2_2()
{
    qCDebug(lcSyncGroup).noquote() << QStringLiteral("同步  StepOne_2_2 ");
    QList<QVariantList> rows;
    if (!m_store.Runner().QueryRows(
            QStringLiteral("SELECT t.f_id, t.name, t.pid, t.path, t.status, t.version, t.file_size, t.hash "
                           "FROM TSyncfile_tempStoC t LEFT JOIN TSyncFiles f ON f.file_id = t.f_id AND "
                           "f.user_number = t.user_number AND f.group_number = t.group_number "
                           "WHERE t.user_number = ? AND t.group_number = ? AND f.file_id IS NULL "
                           "ORDER BY t.file_size ASC, t.rowid ASC"),
            rows, { m_space.user, m_space.group })) {
        qCDebug(lcSyncGroup).noquote() << QStringLiteral("提示  同步 新增文件 8.4   1597");
        return;
    }
    qCDebug(lcSyncGroup).noquote() << QStringLiteral(" 9.27 m_vec_NewAdd_Files.size: ") << rows.size();
    for (const QVariantList& v : qAsConst(rows)) {
        StoC_NewFileRow r;
        r.f_id = v.value(0).toString();
        r.name = v.value(1).toString();
        r.pid = v.value(2).toString();
        r.path = v.value(3).toString();
        r.status = v.value(4).toInt();
        r.version = v.value(5).toInt();
        r.file_size = v.value(6).toLongLong();
        r.hash = v.value(7).toString();
        r.user_number = m_space.user;
        r.group_number = m_space.group;
        if (HandleNewFile(r)
            && !m_store.staging().Delete_TSyncfile_tempStoC_By_f_id(r.f_id, m_space.user, m_space.group))
            qCWarning(lcSyncGroup) << "staged file row kept, taken again next cycle:" << r.f_id;
    }
}

// A file new to the records that already stands at its place with the
// service's content: an upload the service carried out after the engine
// gave up waiting for its answer, a download put in place by a run that
// ended before recording it, or the same file added on both sides. It is
// recorded as the service's file instead of being fetched beside itself
// under a temporary name, and a local record of it that was never numbered
// gives way, so it is not uploaded back as a second copy.
SameContent GroupFilePass::AdoptIdenticalLocalFile(const StoC_NewFileRow& r, const QString& rel)
{
    const QString holder = m_store.files().Select_TSyncFiles_file_id_By_c_name_c_pid_c_status(
        r.pid, r.name, 1, m_space.user, m_space.group);
    // A record the service already numbered is another file of its own.
    if ((!holder.isEmpty() && !GroupFolderRecovery::IsTempFileId(holder)) || r.hash.isEmpty())
        return SameContent::Differs;
    const QString full = m_paths.LocalItemPath(r.pid, r.name);
    QFileInfo fi;
    QString digest;
    if (full.isEmpty() || !LocalContentMatch::LocalFileDigest(full, r.file_size, digest, fi) || digest != r.hash)
        return SameContent::Differs;
    SyncFile_Info row;
    row.file_id = r.f_id;
    row.c_name = row.s_name = r.name;
    row.c_pid = row.s_pid = r.pid;
    row.c_status = row.s_status = 1;
    row.c_version = row.s_version = r.version;
    row.c_edit = 2;
    row.s_file_size = r.file_size;
    row.c_sn = -1;
    row.c_level = Path_Level(rel) + 1;
    row.c_edit_down = 10;
    row.c_last_modify_time = int(fi.lastModified().toSecsSinceEpoch());
    const QString& user = m_space.user;
    const int group = m_space.group;
    // The service's record replaces the unsent one in one step: never both,
    // never neither.
    SqlTransaction tx(m_store.Runner());
    bool ok = tx.isActive();
    if (ok && !holder.isEmpty())
        ok = m_store.files().Delete_TSyncFiles_By_file_id(holder, user, group)
             && m_store.staging().Delete_TSync_file_tempForClient_CtoS_By_file_id(holder, user, group);
    ok = ok && m_store.files().Replace_TSyncFiles(row, user, group)
         && m_store.staging().Delete_TSyncfile_tempStoC_By_f_id(r.f_id, user, group) && tx.commit();
    if (!ok) {
        qCWarning(lcSyncGroup) << "identical local file not recorded, tried again next cycle:" << r.f_id;
        return SameContent::NotRecorded; // nothing is fetched beside the file
    }
    qCInfo(lcSyncGroup).noquote() << "new service file already in place with its content, recorded:" << full
                                  << (holder.isEmpty() ? QString() : QStringLiteral("replacing ") + holder);
    return SameContent::Recorded;
}

bool GroupFilePass::HandleNewFile(StoC_NewFileRow& r)
{
    // Its download records the file and takes the row.
    if (m_requests.underWay && m_requests.underWay(r.f_id))
        return false;
    QString rel;
    bool restored = false;
    NewFileStep step = NewFileStep::KeepRow;
    for (;;) {
        NewFileFacts f;
        f.status = r.status;
        f.nameSafe = SafeName::isSafeComponent(r.name);
        if (f.status == 1 && f.nameSafe) {
            bool synced = true;
            f.stateKnown = m_store.states().Select_TPersonalSyncFolderState_IsSynced(synced, r.pid, 2, m_space.user,
                                                                                     m_space.group);
            if (!f.stateKnown)
                qCDebug(lcSyncGroup).noquote()
                    << QStringLiteral("10.12 未发现文件 同步信息  要查找原因和处理办法    文件增加  147963");
            f.synced = synced;
            f.folderPathKnown = FolderRel(r.pid, rel);
            SyncFolder_Info parent;
            f.folderDeletedHere = !restored
                                  && m_store.folders().Select_TSyncFolders_Row(parent, r.pid, m_space.user,
                                                                               m_space.group)
                                  && parent.c_status == 2;
            f.nameTaken = !m_store.files()
                               .Select_TSyncFiles_file_id_By_c_name_c_pid_c_status(r.pid, r.name, 1, m_space.user,
                                                                                   m_space.group)
                               .isEmpty()
                          || (f.folderPathKnown && m_paths.LocalFileExists(r.pid, r.name));
        }
        step = GroupFileRules::PlanNewFile(f);
        if (step != NewFileStep::RestoreParent)
            break;
        if (!m_recovery.RestoreDeletedFolderChain(r.pid)) {
            qCDebug(lcSyncGroup) << "new file's deleted folder not made again, tried again next cycle:" << r.f_id;
            return false;
        }
        restored = true;
    }
    switch (step) {
    case NewFileStep::DropRow:
        return true;
    case NewFileStep::KeepRow:
    case NewFileStep::RestoreParent:
        qCDebug(lcSyncGroup) << "new file's folder has no path yet, tried again next cycle:" << r.f_id << r.pid;
        return false;
    case NewFileStep::DownloadParked:
        switch (AdoptIdenticalLocalFile(r, rel)) {
        case SameContent::Recorded:
            return true;
        case SameContent::NotRecorded:
            return false; // the staged row is taken again next cycle
        case SameContent::Differs:
            break;
        }
        if (!m_paths.FreeTempFileName(r.pid, r.name, r.temp_name))
            return false;
        r.use_temp_name = true;
        break;
    case NewFileStep::Download:
        break;
    }
    if (!m_requests.newFile)
        return false;
    // The row stays until the downloaded file is recorded.
    m_requests.newFile(r);
    return false;
}
