// Server-to-client passes that close a cycle's changes: folders deleted on
// the service go to the dated recycle folder, and items parked under a
// temporary name get the name they are to have.
//
// Nothing is deleted outright: a folder that cannot be moved into the
// recycle folder stays where it is, with its records and its queue row, and
// is tried again in the next cycle. A parked item keeps its parking row
// until it has its final name on disk; a recorded item that still holds
// that name is renamed aside to a numbered name ("a(1).txt"), a real name
// that the client-to-server passes then send, never a temporary one.

#include "sync/personal/MySyncThread.h"

#include "platform/FileMover.h"
#include "store/SqlTransaction.h"
#include "store/SyncStoreRules.h"
#include "sync/personal/MySyncThread_StoCRules.h"

#include <QDebug>
#include <QFileInfo>

using StoCRules::JoinPath;

// ---- folders deleted on the service -----------------------------------------

void MySyncThread::SyncStepOne_3()
{
    StoCBeginPass(" 同步  StepOne_3  ");
    QStringList ids;
    {
        SqlRunner::Lock lock;
        if (!m_store.Runner().QueryTextColumn(
                QStringLiteral("SELECT folder_id FROM TSync_folder_del_temp_StoC WHERE user_number = ? AND "
                               "group_number = ? ORDER BY level DESC, id ASC"),
                ids, { StoCUser(), StoCGroup() })) {
            qCDebug(lcPersonalSync) << "提示  同步 新增文件 8.4 09  12345";
            return;
        }
    }
    for (const QString& id : qAsConst(ids)) {
        if (RemoveDeletedFolder(id))
            m_store.Delete_TSync_folder_del_temp_StoC_By_folder_id(StoCUser(), StoCGroup(), id);
    }
}

bool MySyncThread::RemoveDeletedFolder(const QString& folderId)
{
    QString rel;
    const bool hasPath = StoCRelPath(folderId, rel);
    bool synced = true;
    if (!StoCIsSynced(synced, folderId, 1, false)) {
        qCDebug(lcPersonalSync) << "10.12 错误 未找到 文件夹同步信息 ";
        synced = true;
    } else if (!synced) {
        qCDebug(lcPersonalSync) << "10.12 StoC  删除文件夹  不应该进入这里 ";
        if (!hasPath)
            qCDebug(lcPersonalSync) << "10.12   StoC  删除文件夹   错误 ，找不到文件夹地址 ";
        return true;
    }
    if (!hasPath || rel.isEmpty()) {
        qCDebug(lcPersonalSync) << "10.12   StoC  删除文件夹   错误 ，找不到文件夹地址 ";
        return true;
    }
    if (!m_store.Select_TSyncFiles_file_id_By_c_pid(folderId, StoCUser(), StoCGroup()).isEmpty())
        qCDebug(lcPersonalSync) << "9.30 要删除的文件夹 里 文件数量大于 等于 1 ， 错误";
    const QString local = StoCFull(rel);
    const bool isFolder = QFileInfo(local).isDir();
    if (!isFolder) {
        qCDebug(lcPersonalSync) << "9.30 删除文件夹失败 ，文件夹不存在: " << local;
    } else if (FirstNonEmptyFileSize(local) == 0) {
        qCDebug(lcPersonalSync) << "9.30 要删除的 Dir 大小 等于 0 ，正确  ";
    } else {
        qCDebug(lcPersonalSync) << "9.30 要删除的 Dir 大小 大于 0 ，错误 ，需要处理  ";
    }
    if (isFolder && !DeleteLocalToTrash(local, false, 2) && !DeleteLocalToTrash(local, false, 2)) {
        // Left where it is, records and queue row included: the next cycle
        // tries again.
        qCDebug(lcPersonalSync) << "9.30 删除文件夹失败 ，需要查找原因: " << local;
        emit sig_Log_From_mySync(QStringLiteral("Error 删除文件夹 无法移到回收站, 保留并在下次同步时重试: ") + local);
        return false;
    }
    // The folder's records go all together or not at all (a partial removal
    // would leave rows without their folder); kept, they are taken again.
    SqlTransaction tx(m_store.Runner());
    if (!tx.isActive()) {
        qCWarning(lcPersonalSync) << "deleted folder not unrecorded, taken again next cycle:" << folderId;
        return true;
    }
    checkedByTransaction(m_store.Delete_TSyncFolders_By_folder_id(folderId, StoCUser(), StoCGroup()));
    checkedByTransaction(m_store.Delete_TSync_Folder_IdPath_Map_By_folder_id(folderId, StoCUser(), StoCGroup()));
    checkedByTransaction(m_store.Delete_TSync_Temp_FolderName_StoC_By_folder_id(StoCUser(), StoCGroup(), folderId));
    checkedByTransaction(m_store.Delete_TPersonalSyncFolderState_By_folder_Id(folderId, StoCUser(), StoCGroup()));
    if (!tx.commitIfAllSucceeded())
        qCWarning(lcPersonalSync) << "deleted folder not unrecorded, taken again next cycle:" << folderId;
    return true;
}

// ---- parked folders and files ---------------------------------------------------

void MySyncThread::SyncStepOne_4()
{
    StoCBeginPass(" 同步  StepOne_4  ");
    QList<QVariantList> fileRows;
    QList<QVariantList> folderRows;
    {
        SqlRunner::Lock lock;
        if (!m_store.Runner().QueryRows(
                QStringLiteral("SELECT file_id, temp_name, c_name, pid FROM TSync_Temp_FileName_StoC WHERE "
                               "user_number = ? AND group_number = ? ORDER BY id"),
                fileRows, { StoCUser(), StoCGroup() })
            || !m_store.Runner().QueryRows(
                QStringLiteral("SELECT folder_id, temp_name, c_name, pid FROM TSync_Temp_FolderName_StoC WHERE "
                               "user_number = ? AND group_number = ? ORDER BY id"),
                folderRows, { StoCUser(), StoCGroup() })) {
            qCDebug(lcPersonalSync) << "StepOne_4 读取临时名称表出错";
            return;
        }
    }
    auto toRow = [](const QVariantList& v) {
        StoC_TempNameRow r;
        r.id = v.value(0).toString();
        r.temp_name = v.value(1).toString();
        r.c_name = v.value(2).toString();
        r.pid = v.value(3).toString();
        return r;
    };
    for (const QVariantList& v : qAsConst(folderRows)) {
        const StoC_TempNameRow r = toRow(v);
        if (FinishParkedItem(r, false))
            m_store.Delete_TSync_Temp_FolderName_StoC_By_folder_id(StoCUser(), StoCGroup(), r.id);
    }
    for (const QVariantList& v : qAsConst(fileRows)) {
        const StoC_TempNameRow r = toRow(v);
        if (FinishParkedItem(r, true))
            m_store.Delete_TSync_Temp_FileName_StoC_By_file_id(r.id, StoCUser(), StoCGroup());
    }
}

QString MySyncThread::FreeNumberedName(const QString& parentId, const QString& parentRel, const QString& name)
{
    for (int k = 1;; ++k) {
        const QString candidate = StoCRules::NumberedName(name, k);
        if (!StoCRules::ExistsAt(StoCFull(JoinPath(parentRel, candidate))) && StoCFolderHolder(parentId, candidate).isEmpty()
            && m_store.Select_TSyncFiles_file_id_By_c_name_c_pid_c_status(parentId, candidate, 1, StoCUser(),
                                                                          StoCGroup())
                   .isEmpty())
            return candidate;
    }
}

bool MySyncThread::FinishParkedItem(const StoC_TempNameRow& r, bool isFile)
{
    if (!StoCRules::IsSafeName(r.c_name) || !StoCRules::IsSafeName(r.temp_name)) {
        qCDebug(lcPersonalSync) << "临时名称记录的名称不能用作本地名称, 丢弃:" << r.id;
        return true;
    }
    QString parentRel;
    if (!StoCRelPath(r.pid, parentRel)) {
        qCDebug(lcPersonalSync) << "10.12 临时名称 找不到父目录, 下次再试:" << r.id << r.pid;
        return false;
    }
    const QString source = StoCFull(JoinPath(parentRel, r.temp_name));
    const QString target = StoCFull(JoinPath(parentRel, r.c_name));
    if (!StoCRules::ExistsAt(source)) {
        // Nothing is parked any more (moved or removed meanwhile); the local
        // change reaches the records through the change intake.
        qCDebug(lcPersonalSync) << "临时名称的项目已不存在:" << source;
        return true;
    }
    if (StoCRules::ExistsAt(target)) {
        // Whatever holds the name is renamed aside to a numbered name; a
        // recorded holder gets that rename as a client change.
        const QString aside = FreeNumberedName(r.pid, parentRel, r.c_name);
        const QString asideRel = JoinPath(parentRel, aside);
        QString error;
        if (!FileMover::movePath(target, StoCFull(asideRel), &error)) {
            qCDebug(lcPersonalSync) << "重命名 错误  9.27  7686" << target << error;
            emit sig_Log_From_mySync(QStringLiteral("Error 重命名失败, 下次再试: ") + target);
            return false;
        }
        Writes().NoteOwnRename(target, StoCFull(asideRel));
        const QString folderHolder = StoCFolderHolder(r.pid, r.c_name);
        if (!folderHolder.isEmpty() && !(folderHolder == r.id && !isFile)) {
            m_store.Update_TSyncFolders_c_name_c_sn(aside, m_store.NextClientSn(), folderHolder, StoCUser(),
                                                    StoCGroup());
            m_store.Update_TSync_Folder_IdPath_Map_PathPrefix(StoredFolderPath(JoinPath(parentRel, r.c_name)),
                                                              StoredFolderPath(asideRel), StoCUser(), StoCGroup());
        }
        const QString fileHolder = m_store.Select_TSyncFiles_file_id_By_c_name_c_pid_c_status(
            r.pid, r.c_name, 1, StoCUser(), StoCGroup());
        if (!fileHolder.isEmpty() && !(fileHolder == r.id && isFile))
            m_store.Update_TSyncFiles_c_name_c_sn(aside, m_store.NextClientSn(), fileHolder, StoCUser(), StoCGroup());
    }
    QString error;
    if (!FileMover::movePath(source, target, &error)) {
        qCDebug(lcPersonalSync) << "重命名 错误  9.27" << source << error;
        emit sig_Log_From_mySync(QStringLiteral("Error 重命名失败, 下次再试: ") + source);
        return false;
    }
    Writes().NoteOwnRename(source, target);
    if (isFile) {
        m_store.Update_TSyncFiles_c_name(r.c_name, r.id, StoCUser(), StoCGroup());
    } else {
        m_store.Update_TSyncFolders_c_name(r.c_name, r.id);
        const QString rel = JoinPath(parentRel, r.c_name);
        m_store.Update_TSync_Folder_IdPath_Map_PathPrefix(StoredFolderPath(JoinPath(parentRel, r.temp_name)),
                                                          StoredFolderPath(rel), StoCUser(), StoCGroup());
        m_store.Replace_TSync_Folder_IdPath_Map(r.id, StoredFolderPath(rel), StoCUser(), StoCGroup());
    }
    return true;
}
