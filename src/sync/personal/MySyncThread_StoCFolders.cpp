// Server-to-client folder passes: folders new to this client, and known
// folders that the service moved, renamed or deleted; with the restore of a
// locally deleted folder that the service brings something into.
//
// Rules kept throughout: a name from the service becomes a path component
// only when it is one plain name; the records and the id-path map follow the
// disk only once the disk operation has succeeded (or there was nothing on
// disk to change); a row that cannot be settled stays for the next cycle;
// temporary names stay local (parked, finished by the two-step rename pass)
// and are never sent to the service.

#include "sync/personal/MySyncThread.h"
#include "core/UserLogText.h"

#include "core/RandInt.h"
#include "platform/RenameDir.h"
#include "store/SqlTransaction.h"
#include "store/SyncStoreRules.h"
#include "sync/personal/MySyncThread_StoCRules.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>

using StoCRules::JoinPath;

namespace {

QString idLine(const StoC_NewFolderRow& r)
{
    return r.f_id + QLatin1Char(',') + r.name + QLatin1Char(',') + r.pid + QLatin1Char(',') + r.path;
}

} // namespace

// ---- identity and paths of a cycle -----------------------------------------

// The passes work for the account copy and the folders taken at the first
// tick after a start.
QString MySyncThread::StoCUser() const
{
    return m_space.user;
}

int MySyncThread::StoCGroup() const
{
    return m_space.group;
}

QString MySyncThread::StoCCloudDir() const
{
    return m_space.root;
}

QString MySyncThread::StoCRecycleDir() const
{
    return m_space.recycleDir;
}

QString MySyncThread::StoCConflictDir() const
{
    return m_space.conflictDir;
}

void MySyncThread::StoCBeginPass(const char* status)
{
    m_strSyncStatus = QString::fromUtf8(status);
    qCDebug(lcPersonalSync) << m_strSyncStatus;
    m_store.SetOwnIdentity(StoCUser(), StoCGroup());
    m_store.SetSyncRoot(StoCCloudDir());
}

bool MySyncThread::StoCRelPath(const QString& folderId, QString& rel)
{
    QString path;
    if (!m_store.Select_TSync_Folder_IdPath_Map_path_By_folder_id(path, folderId, StoCUser(), StoCGroup()))
        return false;
    // A stored path that would leave the cloud folder counts as missing.
    if (!IsSafeRelativePath(path)) {
        qCDebug(lcPersonalSync) << "文件夹路径不在同步目录内, 不使用:" << folderId;
        return false;
    }
    rel = path;
    return true;
}

bool MySyncThread::StoCReadRows(const QString& sql, QList<QVariantList>& rows, const QVariantList& binds)
{
    // All rows are read under one hold of the lock, before any is handled.
    SqlRunner::Lock lock;
    if (m_store.Runner().QueryRows(sql, rows, binds))
        return true;
    qCDebug(lcPersonalSync) << m_strSyncStatus << "读取暂存表出错";
    return false;
}

QString MySyncThread::StoCFull(const QString& rel) const
{
    return JoinPath(StoCCloudDir(), rel);
}

bool MySyncThread::StoCIsSynced(bool& synced, const QString& folderId, int scope, bool newChild)
{
    synced = false;
    return m_store.Select_TPersonalSyncFolderState_IsSynced(synced, folderId, scope, StoCUser(), StoCGroup(),
                                                           newChild);
}

QString MySyncThread::StoCFolderHolder(const QString& parentId, const QString& name)
{
    return m_store.Select_TSyncFolders_folder_id_By_c_name_c_pid_c_status(parentId, name, 1);
}

bool MySyncThread::StoCFolderNameTaken(const QString& parentId, const QString& parentRel, const QString& name,
                                       QString* holder)
{
    const QString h = StoCFolderHolder(parentId, name);
    if (holder)
        *holder = h;
    return !h.isEmpty() || StoCRules::ExistsAt(StoCFull(JoinPath(parentRel, name)));
}

bool MySyncThread::StoCWriteStates(const QString& folderId, int visible)
{
    return m_store.Replace_TPersonalSyncFolderState(folderId, 1, visible, StoCUser(), StoCGroup())
           && m_store.Replace_TPersonalSyncFolderState(folderId, 2, visible, StoCUser(), StoCGroup());
}

bool MySyncThread::StoCMakeFolder(const QString& parentRel, const QString& name)
{
    // The parent chain is created first; only a folder that now stands on
    // disk counts.
    const QString parent = StoCFull(parentRel);
    if (!QFileInfo(parent).isDir())
        m_store.EnsureSyncDir(parent);
    const QString full = JoinPath(parent, name);
    if (!QFileInfo(parent).isDir())
        return false;
    if (!QFileInfo(full).isDir() && !QDir(parent).mkdir(name))
        return false;
    return QFileInfo(full).isDir();
}

void MySyncThread::StoCUnmakeFolder(const QString& parentRel, const QString& name)
{
    // rmdir refuses a folder that holds anything: nothing put there since
    // is ever removed.
    const QString full = StoCFull(JoinPath(parentRel, name));
    if (QDir(StoCFull(parentRel)).rmdir(name))
        qCDebug(lcPersonalSync) << "文件夹记录未写入, 刚创建的空文件夹已撤回, 下次再试:" << full;
    else
        qCWarning(lcPersonalSync) << "folder made but not recorded, and it could not be taken back:" << full;
}

// ---- new folders -------------------------------------------------------------

void MySyncThread::SyncStepOne_1_1()
{
    StoCBeginPass("同步  StepOne_1_1  ");
    QList<QVariantList> rows;
    {
        SqlRunner::Lock lock;
        // The record join is restricted to this user and group like the staging rows.
        if (!m_store.Runner().QueryRows(
                QStringLiteral("SELECT t.f_id, t.name, t.pid, t.path, t.status FROM TSyncfolder_tempStoC t "
                               "WHERE t.user_number = ? AND t.group_number = ? AND NOT EXISTS (SELECT 1 FROM "
                               "TSyncFolders f WHERE f.folder_id = t.f_id AND f.user_number = ? AND "
                               "f.group_number = ?) ORDER BY t.level ASC, t.id ASC"),
                rows, { StoCUser(), StoCGroup(), StoCUser(), StoCGroup() })) {
            qCDebug(lcPersonalSync) << "StepOne_1_1 读取暂存表出错";
            return;
        }
    }
    for (const QVariantList& v : qAsConst(rows)) {
        StoC_NewFolderRow r;
        FillStagedColumns(r, v);
        if (!HandleNewFolder(r))
            continue; // the staging row stays for the next cycle
        // A staging row left behind is taken again next cycle.
        bestEffort(m_store.Delete_TSyncfolder_tempStoC_By_f_id(r.f_id, StoCUser(), StoCGroup()));
    }
}

bool MySyncThread::HandleNewFolder(const StoC_NewFolderRow& r)
{
    if (r.status != 1)
        return true;
    if (!StoCRules::IsSafeName(r.name)) {
        emit sig_Log_From_mySync(QStringLiteral("Error 新增文件夹 名称不能用作本地名称, id name pid path : ")
                                 + idLine(r));
        return true;
    }
    QString parentRel;
    if (!StoCRelPath(r.pid, parentRel)) {
        // A parent whose path is unknown is not the root: wait for it.
        qCDebug(lcPersonalSync) << "提示8.4 ";
        emit sig_Log_From_mySync(QStringLiteral("Error 新增文件夹 找不到父目录  id name pid path : ") + idLine(r));
        return false;
    }
    bool parentSynced = false;
    bool folderSynced = false;
    const bool parentKnown = StoCIsSynced(parentSynced, r.pid, 1, true);
    const bool folderKnown = StoCIsSynced(folderSynced, r.f_id, 1, false);
    if (folderKnown) {
        emit sig_Log_From_mySync(QStringLiteral("Check 新增文件夹有同步信息 , id name pid path : ") + idLine(r));
        return true;
    }
    if (!parentKnown) {
        qCDebug(lcPersonalSync) << "10.11 未发现 Pid 同步信息 ，出现错误";
        emit sig_Log_From_mySync(QStringLiteral("Error 新增文件夹  父目录没有同步信息 , id name pid path : ")
                                 + idLine(r));
        return true;
    }
    if (!parentSynced) {
        // Nothing on disk: the states and the path are written together, or
        // the staging row stays for the next cycle.
        SqlTransaction tx(m_store.Runner());
        const bool ok = tx.isActive() && StoCWriteStates(r.f_id, 0)
                        && m_store.Replace_TSync_Folder_IdPath_Map(
                            r.f_id, StoredFolderPath(JoinPath(parentRel, r.name)), StoCUser(), StoCGroup())
                        && tx.commit();
        if (!ok)
            qCWarning(lcPersonalSync) << "unselected new folder not recorded, tried again next cycle:" << r.f_id;
        return ok;
    }
    SyncFolder_Info parent;
    if (!m_store.Select_TSyncFolders_Row(parent, r.pid, StoCUser(), StoCGroup()))
        return true;
    if (parent.c_status == 2 && !RestoreDeletedFolder(r.pid)) {
        qCDebug(lcPersonalSync) << "有不能恢复的文件夹";
        return true;
    }
    return CreateRecordedFolder(r.f_id, r.name, r.pid, parentRel);
}

bool MySyncThread::CreateRecordedFolder(const QString& folderId, const QString& name, const QString& parentId,
                                        const QString& parentRel)
{
    // The folder is created under its name, or parked under a free temporary
    // name when that is taken; records and map carry the name made on disk.
    QString made = name;
    if (StoCFolderNameTaken(parentId, parentRel, name, nullptr))
        Paths().FreeTempDirName(parentId, name, made);
    const bool wasThere = StoCRules::ExistsAt(StoCFull(JoinPath(parentRel, made)));
    if (!StoCMakeFolder(parentRel, made)) {
        qCDebug(lcPersonalSync) << "提示8.9" << "创建文件夹失败, 下次再试:" << JoinPath(parentRel, made);
        emit sig_Log_From_mySync(QStringLiteral("Error 新增文件夹 创建失败, 下次再试: ")
                                 + StoCFull(JoinPath(parentRel, made)));
        return false;
    }
    if (CreateRecordedFolderRecords(folderId, name, made, parentId, JoinPath(parentRel, made))) {
        qCInfo(lcPersonalSync).noquote() << UserLogText::FolderReceived(StoCFull(JoinPath(parentRel, made)));
        return true;
    }
    // Without its records the folder would stand unknown on disk: the next
    // cycle would park the service's folder beside it and the folder watcher
    // would report it as a new local folder. The empty folder is taken back
    // and the staging row stays, so the next cycle makes it again, once.
    if (!wasThere)
        StoCUnmakeFolder(parentRel, made);
    return false;
}

// ---- known folders -------------------------------------------------------------

void MySyncThread::SyncStepOne_1_2()
{
    StoCBeginPass("同步  StepOne_1_2");
    QList<QVariantList> rows;
    if (!StoCReadRows(
            QStringLiteral("SELECT t.f_id, t.name, t.pid, t.path, t.status, f.c_name, f.c_pid, f.c_status, "
                           "f.s_name, f.s_pid, f.s_status FROM TSyncfolder_tempStoC t INNER JOIN TSyncFolders f "
                           "ON f.folder_id = t.f_id AND f.user_number = t.user_number AND "
                           "f.group_number = t.group_number WHERE t.user_number = ? AND t.group_number = ? "
                           "ORDER BY t.level ASC, t.id ASC"),
            rows, { StoCUser(), StoCGroup() }))
        return;
    for (const QVariantList& v : qAsConst(rows)) {
        StoC_FolderJoinRow r;
        r.type = QStringLiteral("folder");
        FillStagedColumns(r, v);
        FillRecordColumns(r, v);
        if (!HandleKnownFolder(r))
            continue;
        // A staging row left behind is taken again next cycle.
        bestEffort(m_store.Delete_TSyncfolder_tempStoC_By_f_id(r.f_id, StoCUser(), StoCGroup()));
    }
}

bool MySyncThread::HandleKnownFolder(StoC_FolderJoinRow& r)
{
    if (r.pid != r.s_pid && r.c_pid == r.s_pid && r.status != 2) {
        if (!KnownFolderMove(r))
            return false;
    }
    if (r.name != r.s_name && r.c_name == r.s_name && r.status != 2) {
        if (!StoCRules::IsSafeName(r.name)) {
            emit sig_Log_From_mySync(QStringLiteral("Error 文件夹重命名 名称不能用作本地名称, id name : ") + r.f_id
                                     + QLatin1Char(',') + r.name);
        } else if (!KnownFolderRename(r)) {
            return false;
        }
    }
    if (r.s_status == 1 && r.status == 2 && r.c_status == 1) {
        QString rel;
        if (!StoCRelPath(r.f_id, rel))
            qCDebug(lcPersonalSync) << "没有发现文件夹 地址 ";
        else
            m_store.Replace_TSync_folder_del_temp_StoC(r.f_id, Path_Level(rel), StoCUser(), StoCGroup());
    }
    return true;
}

bool MySyncThread::KnownFolderMove(StoC_FolderJoinRow& r)
{
    QString newParentRel;
    if (!StoCRelPath(r.pid, newParentRel)) {
        qCDebug(lcPersonalSync) << "提示8.4  StoC  文件夹移动 出现错误, 找不到pid  路径";
        return false;
    }
    SyncFolder_Info parent;
    if (!m_store.Select_TSyncFolders_Row(parent, r.pid, StoCUser(), StoCGroup()))
        return true; // the new parent is not on record: no move
    if (parent.c_status == 2 && !RestoreDeletedFolder(r.pid)) {
        qCDebug(lcPersonalSync) << "10.11 无法恢复 文件夹 ";
        return false;
    }
    bool folderSynced = false;
    bool parentSynced = false;
    const bool folderKnown = StoCIsSynced(folderSynced, r.f_id, 1, false);
    const bool parentKnown = StoCIsSynced(parentSynced, r.pid, 1, false);
    if (!folderKnown || !parentKnown) {
        qCDebug(lcPersonalSync) << (!folderKnown ? "10.11  文件夹  同步信息找不到" : "10.11 目标文件夹 同步信息找不到");
        return false;
    }
    if (folderSynced && !parentSynced) {
        // Moved out of the selection: removed locally like a deletion.
        r.status = 2;
        return true;
    }
    if (!folderSynced && !parentSynced) {
        qCDebug(lcPersonalSync) << "10.11 进入错误 不可能进入111";
        m_store.Update_TSync_Folder_IdPath_Map_MovedFolder(r.f_id, r.pid, r.c_name, StoCUser(), StoCGroup());
        return true;
    }
    if (!folderSynced && parentSynced) {
        qCDebug(lcPersonalSync) << "10.11 进入错误  不可能进入222";
        StoC_NewFolderRow f;
        f.f_id = r.f_id;
        f.name = r.name;
        f.pid = r.pid;
        f.status = r.status;
        if (!CreateMissingLocalFolder(f, r))
            return false;
        r.c_pid = r.pid;
        r.s_pid = r.pid;
        return true;
    }
    // Both synced: move on disk.
    if (!m_store.Select_TSyncFolders_Row(parent, r.pid, StoCUser(), StoCGroup())) {
        qCDebug(lcPersonalSync) << "10.11  StoC 文件夹移动  找不到目标目录信息 ";
        return true;
    }
    if (parent.c_status != 1)
        return true;
    QString oldRel;
    if (!StoCRelPath(r.f_id, oldRel)) {
        qCDebug(lcPersonalSync) << "10.11 文件夹移动 找不到文件夹路径";
        return false;
    }
    const QString source = StoCFull(oldRel);
    const bool onDisk = QFileInfo(source).isDir();
    QString targetName = r.c_name;
    if (onDisk && StoCFolderNameTaken(r.pid, newParentRel, r.c_name, nullptr)) {
        // Parked under a move suffix until the two-step rename pass.
        QString t;
        do {
            t = QStringLiteral("temp_%1").arg(RandInt(100, 999) * 1000 + RandInt(0, 999));
        } while (StoCRules::ExistsAt(source + t) || StoCRules::ExistsAt(StoCFull(JoinPath(newParentRel, r.c_name + t))));
        targetName = r.c_name + t;
    }
    const QString targetRel = JoinPath(newParentRel, targetName);
    if (onDisk) {
        if (!QFileInfo(StoCFull(newParentRel)).isDir())
            m_store.EnsureSyncDir(StoCFull(newParentRel));
        if (!RenameDir_TwoAttempts(source, StoCFull(targetRel))) {
            qCDebug(lcPersonalSync) << "提示8.5    10.8    剪切文件夹出错" << source << StoCFull(targetRel);
            emit sig_Log_From_mySync(QStringLiteral("Error 文件夹移动失败, 下次再试: ") + source);
            return false;
        }
        Writes().NoteOwnRename(source, StoCFull(targetRel));
    }
    m_store.Update_TSync_Folder_IdPath_Map_PathPrefix(StoredFolderPath(oldRel), StoredFolderPath(targetRel),
                                                      StoCUser(), StoCGroup());
    m_store.Update_TSyncFolders_c_pid_s_pid(r.pid, r.pid, r.f_id, StoCUser(), StoCGroup());
    r.c_pid = r.pid;
    r.s_pid = r.pid;
    if (targetName != r.c_name) {
        m_store.Update_TSyncFolders_c_name(targetName, r.f_id);
        m_store.Replace_TSync_Temp_FolderName_StoC(r.f_id, r.pid, targetRel, StoCUser(), StoCGroup(), r.c_name,
                                                   targetName);
    }
    return true;
}

bool MySyncThread::KnownFolderRename(StoC_FolderJoinRow& r)
{
    QString parentRel;
    const bool parentKnown = StoCRelPath(r.c_pid, parentRel);
    bool synced = true;
    if (!StoCIsSynced(synced, r.f_id, 1, false)) {
        qCDebug(lcPersonalSync) << "10.12  文件夹 StoC 重命名  查不到文件夹同步信息";
        synced = true;
    } else if (!synced) {
        qCDebug(lcPersonalSync) << "10.12  StoC  Dir 不同步 ，进入这里是不可能的";
        QString rel;
        if (StoCRelPath(r.f_id, rel) && parentKnown)
            m_store.Update_TSync_Folder_IdPath_Map_PathPrefix(
                StoredFolderPath(rel), StoredFolderPath(JoinPath(parentRel, r.name)), StoCUser(), StoCGroup());
        return true;
    }
    if (!parentKnown) {
        qCDebug(lcPersonalSync) << "10.12 StoC 找不到文件 父目录 56756";
        return false;
    }
    QString oldRel;
    if (!StoCRelPath(r.f_id, oldRel)) {
        qCDebug(lcPersonalSync) << "10.12 StoC 文件夹重命名 找不到文件夹路径";
        return false;
    }
    const QString source = StoCFull(oldRel);
    const bool onDisk = QFileInfo(source).isDir();
    // The current name of the folder itself never counts as taken.
    QString holder;
    bool taken = StoCFolderNameTaken(r.c_pid, parentRel, r.name, &holder);
    if (holder == r.f_id)
        taken = StoCRules::ExistsAt(StoCFull(JoinPath(parentRel, r.name)));
    QString madeName = r.name;
    if (taken && onDisk)
        Paths().FreeTempDirName(r.c_pid, r.name, madeName);
    const QString targetRel = JoinPath(parentRel, madeName);
    if (onDisk) {
        if (!RenameDir_TwoAttempts(source, StoCFull(targetRel))) {
            qCDebug(lcPersonalSync) << "重命名失败 9.27 :  huge" << source << StoCFull(targetRel);
            emit sig_Log_From_mySync(QStringLiteral("Error 文件夹重命名失败, 下次再试: ") + source);
            return false;
        }
        qCDebug(lcPersonalSync) << "重命名成功   9.29    --------";
        Writes().NoteOwnRename(source, StoCFull(targetRel));
    }
    m_store.Update_TSyncFolders_c_name_s_name(madeName, r.name, r.f_id, StoCUser(), StoCGroup());
    m_store.Update_TSync_Folder_IdPath_Map_PathPrefix(StoredFolderPath(oldRel), StoredFolderPath(targetRel),
                                                      StoCUser(), StoCGroup());
    r.c_name = madeName;
    r.s_name = r.name;
    if (madeName == r.name)
        m_store.Delete_TSync_Temp_FolderName_StoC_By_folder_id(StoCUser(), StoCGroup(), r.f_id);
    else
        m_store.Replace_TSync_Temp_FolderName_StoC(r.f_id, r.c_pid, targetRel, StoCUser(), StoCGroup(), r.name,
                                                   madeName);
    return true;
}

// ---- shared operations ---------------------------------------------------------

bool MySyncThread::CreateMissingLocalFolder(const StoC_NewFolderRow& f, const StoC_FolderJoinRow& r)
{
    Q_UNUSED(r)
    if (f.status == 2)
        return true;
    if (f.status != 1)
        return f.status != 0;
    if (!StoCRules::IsSafeName(f.name)) {
        emit sig_Log_From_mySync(QStringLiteral("Error 文件夹 名称不能用作本地名称, id name : ") + f.f_id
                                 + QLatin1Char(',') + f.name);
        return true;
    }
    QString parentRel;
    if (!StoCRelPath(f.pid, parentRel)) {
        qCDebug(lcPersonalSync) << "提示10.11 出现错误, 找不到pid  路径  2394756";
        return false;
    }
    bool synced = false;
    if (!StoCIsSynced(synced, f.pid, 1, false)) {
        qCDebug(lcPersonalSync) << "10.11 未发现 Pid 同步信息 ，出现错误";
        return false;
    }
    if (!synced)
        return true;
    SyncFolder_Info parent;
    if (!m_store.Select_TSyncFolders_Row(parent, f.pid, StoCUser(), StoCGroup()))
        return true;
    if (parent.c_status == 2 && !RestoreDeletedFolder(f.pid)) {
        qCDebug(lcPersonalSync) << "有不能恢复的文件夹";
        return true;
    }
    // The folder's old map entry (and anything under it) moves to the place
    // made on disk; its record and states follow.
    QString oldRel;
    const bool hadPath = StoCRelPath(f.f_id, oldRel);
    QString made = f.name;
    if (StoCFolderNameTaken(f.pid, parentRel, f.name, nullptr))
        Paths().FreeTempDirName(f.pid, f.name, made);
    const bool wasThere = StoCRules::ExistsAt(StoCFull(JoinPath(parentRel, made)));
    if (!StoCMakeFolder(parentRel, made)) {
        qCDebug(lcPersonalSync) << "提示10.11  创建文件夹出错  6574";
        return false;
    }
    const QString rel = JoinPath(parentRel, made);
    if (CreateRecordedFolderRecords(f.f_id, f.name, made, f.pid, rel,
                                    hadPath ? StoredFolderPath(oldRel) : QString()))
        return true;
    if (!wasThere)
        StoCUnmakeFolder(parentRel, made);
    return false;
}

bool MySyncThread::CreateRecordedFolderRecords(const QString& folderId, const QString& name, const QString& made,
                                               const QString& parentId, const QString& rel, const QString& movedFrom)
{
    SqlTransaction tx(m_store.Runner());
    bool ok = tx.isActive();
    if (ok && !movedFrom.isEmpty())
        ok = m_store.Update_TSync_Folder_IdPath_Map_PathPrefix(movedFrom, StoredFolderPath(rel), StoCUser(),
                                                               StoCGroup());
    ok = ok
         && m_store.Replace_TSyncFolders(ServerFolderRow(folderId, made, name, parentId, Path_Level(rel)),
                                         StoCUser(), StoCGroup())
         && m_store.Replace_TSync_Folder_IdPath_Map(folderId, StoredFolderPath(rel), StoCUser(), StoCGroup())
         && (made == name
             || m_store.Replace_TSync_Temp_FolderName_StoC(folderId, parentId, rel, StoCUser(), StoCGroup(), name,
                                                           made))
         && StoCWriteStates(folderId, 2) && tx.commit();
    if (!ok)
        qCWarning(lcPersonalSync) << "new folder not recorded, tried again next cycle:" << folderId << rel;
    return ok;
}

bool MySyncThread::RestoreDeletedFolder(const QString& folderId)
{
    QString rel;
    if (!StoCRelPath(folderId, rel)) {
        qCDebug(lcPersonalSync) << "提示8.10 " << "出现错误, 找不到folderID:  " << folderId;
        return false;
    }
    SyncFolder_Info x;
    if (!m_store.Select_TSyncFolders_Row(x, folderId, StoCUser(), StoCGroup()))
        return false;
    if (x.c_status != 2)
        return true;
    QList<QPair<QString, QString>> chain{ qMakePair(folderId, rel) };
    QSet<QString> seen{ folderId };
    for (;;) {
        const QString y = x.c_pid;
        QString yRel;
        if (!StoCRelPath(y, yRel)) {
            qCDebug(lcPersonalSync) << "提示8.5 ";
            yRel.clear();
        }
        SyncFolder_Info yRow;
        if (seen.contains(y) || !m_store.Select_TSyncFolders_Row(yRow, y, StoCUser(), StoCGroup())) {
            qCDebug(lcPersonalSync) << "有不能恢复的文件夹";
            return false;
        }
        if (yRow.c_status != 2)
            break;
        seen.insert(y);
        chain.append(qMakePair(y, yRel));
        x = yRow;
    }
    // The folders come back on disk first; the records follow only when the
    // whole path stands.
    const QString full = StoCFull(rel);
    m_store.EnsureSyncDir(full);
    if (!QFileInfo(full).isDir()) {
        qCDebug(lcPersonalSync) << "有不能恢复的文件夹" << "创建失败:" << full;
        return false;
    }
    m_store.Update_TSyncFolders_c_status_To_1(chain);
    QList<QPair<QString, QString>> stored;
    for (const auto& p : qAsConst(chain))
        stored.append(qMakePair(p.first, StoredFolderPath(p.second)));
    m_store.Replace_TSync_Folder_IdPath_Map_List(stored, StoCUser(), StoCGroup());
    return true;
}
