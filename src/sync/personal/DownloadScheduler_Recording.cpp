// The recording of finished downloads.
//
// A download of a cycle: the sync download worker reports the task under
// the number of the address request that carried the pass's row, and the
// file is recorded from that row. Only a download that ended with its file
// in place (or found the local copy identical) is recorded; any other end
// keeps the staging row, so the next cycle asks again.
//
// A queued download: the record is written from the task, and the queue
// row goes only once the record is written. The records of several queued
// downloads share one transaction (QueuedDownloadRecords.h).
//
// The statements of one finished download share one transaction: one
// commit (one write of the journal) per file instead of one per statement.
// Each statement still succeeds or fails on its own as before; a
// transaction that cannot begin leaves them to commit one by one, and one
// that the database takes back as a whole leaves the staging or queue row
// for the next attempt.

#include "sync/personal/DownloadScheduler.h"
#include "sync/personal/MySyncThread.h"
#include "sync/personal/SyncSettledReport.h"
#include "sync/personal/PersonalCycle.h"
#include "sync/personal/PersonalSyncStore.h"
#include "sync/personal/QueuedDownloadRecords.h"

#include "core/UserLogText.h"
#include "platform/FileStamp.h"
#include "store/CheckedByTransaction.h"
#include "store/SqlTransaction.h"
#include "store/SyncStoreRules.h"
#include "sync/common/StoCRules.h"

#include <QDateTime>
#include <QDebug>

bool DownloadScheduler::Get_File_ModifyTime(const QString& path, int& time)
{
    const FileStamp info = FileStamp::of(path);
    if (!info.exists)
        return false;
    time = int(info.modifiedSecs());
    qCDebug(lcPersonalSync) << "12.23     fileModifyTime :" << time;
    return true;
}

void DownloadScheduler::DownFile_Result(int taskNum, DownLoadType downLoadType, bool computedMd5,
                                        const QString& md5)
{
    const Sync_HttpInfo* found = m_engine.Parts().Channel().Pending(taskNum);
    if (!found)
        return;
    const Sync_HttpInfo info = *found;
    const int kind = info.m_nDownRequestKind;
    if (kind != 1 && kind != 2)
        return;
    if (downLoadType != Down_Success && downLoadType != Equal_NoDown) {
        qCDebug(lcPersonalSync) << "download of the cycle failed, asked again next cycle:" << taskNum
                                << DownloadFailReason(downLoadType);
        m_engine.Parts().Channel().Forget(taskNum);
        m_engine.Parts().Cycle().Settled().NoteCycleDownloadFailed();
        return;
    }
    const QString user = m_space.user;
    const int group = m_space.group;
    int modifyTime = -1;

    if (kind == 1) {
        const StoC_NewFileRow& r = info.m_NewFileRow;
        const QString localName = r.use_temp_name ? r.temp_name : r.name;
        QString rel;
        const bool hasPath = m_engine.Parts().Places().StoCRelPath(r.pid, rel);
        SyncFile_Info row;
        row.file_id = r.f_id;
        row.c_name = localName;
        row.s_name = r.name;
        row.c_pid = row.s_pid = r.pid;
        row.c_status = row.s_status = 1;
        row.c_version = row.s_version = r.version;
        row.c_edit = 2;
        row.c_file_size = row.s_file_size = r.file_size;
        row.c_md5 = computedMd5 ? md5 : r.hash;
        row.s_md5 = r.hash;
        row.c_sn = r.use_temp_name ? m_store.serials().NextClientSnOf(user, group) : -1;
        if (row.c_sn == PersonalSyncStore::NoClientSn)
            row.c_sn = -1;
        row.c_level = Path_Level(rel) + 1;
        row.c_edit_down = 10;
        if (!hasPath) {
            qCDebug(lcPersonalSync) << "9.28  未找到  parent path";
        } else {
            const QString folder = StoCRules::JoinPath(m_space.root, rel);
            const QString full = StoCRules::JoinPath(folder, localName);
            if (!Get_File_ModifyTime(full, modifyTime) && r.use_temp_name)
                qCDebug(lcPersonalSync) << "12.23  Need ReName 找不到文件地址，需要修改: " << full;
            if (downLoadType != Equal_NoDown)
                QueueStoCDownloadRow(localName, folder, r.f_id);
        }
        row.c_last_modify_time = modifyTime;
        // The record and the end of the staged row go together: when a
        // statement fails neither is kept and the file is asked again.
        SqlTransaction tx(m_store.Runner());
        if (tx.isActive()) {
            checkedByTransaction(m_store.files().Replace_TSyncFiles(row, user, group));
            if (r.use_temp_name)
                checkedByTransaction(m_store.staging().Replace_TSync_Temp_FileName_StoC(r.f_id, r.pid, rel, user, group,
                                                                                        r.name, r.temp_name));
            checkedByTransaction(m_store.staging().Delete_TSyncfile_tempStoC_By_f_id(r.f_id, user, group));
        }
        if (!tx.commitIfAllSucceeded())
            qCWarning(lcPersonalSync) << "download of the cycle not recorded, asked again next cycle:" << r.f_id;
        m_engine.Parts().Channel().Forget(taskNum);
        m_engine.Parts().Cycle().Settled().ReportSyncSettled();
        return;
    }

    const StoC_FileJoinRow& r = info.m_FileJoinRow;
    QString rel;
    if (!m_engine.Parts().Places().StoCRelPath(r.c_pid, rel)) {
        qCDebug(lcPersonalSync) << "9.29  未找到  parent path  3369";
    } else {
        const QString folder = StoCRules::JoinPath(m_space.root, rel);
        const QString full = StoCRules::JoinPath(folder, r.c_name);
        if (!Get_File_ModifyTime(full, modifyTime))
            modifyTime = -1;
        // A local copy found equal to the service's version changed nothing.
        if (downLoadType != Equal_NoDown)
            QueueStoCDownloadRow(r.c_name, folder, r.f_id);
    }
    SqlTransaction tx(m_store.Runner());
    if (tx.isActive()) {
        checkedByTransaction(m_store.files().Update_TSyncFiles_Downloaded(user, group, r.f_id, r.version, r.version,
                                                                          r.file_size, r.file_size, 2, modifyTime,
                                                                          computedMd5 ? md5 : r.hash, r.hash));
        checkedByTransaction(m_store.staging().Delete_TSyncfile_tempStoC_By_f_id(r.f_id, user, group));
    }
    if (!tx.commitIfAllSucceeded())
        qCWarning(lcPersonalSync) << "download of the cycle not recorded, asked again next cycle:" << r.f_id;
    m_engine.Parts().Channel().Forget(taskNum);
    m_engine.Parts().Cycle().Settled().ReportSyncSettled();
}

void DownloadScheduler::QueueStoCDownloadRow(const QString& name, const QString& folder, const QString& fileId)
{
    listItemMes item;
    item.m_strFileName = name;
    item.m_strDirPath = folder;
    item.m_nChangeType = List_Download;
    item.m_nDownState = Down_Success;
    item.m_strFileId = fileId;
    m_engine.Parts().ListRows().QueueListItemMes(item);
    qCInfo(lcPersonalSync).noquote() << UserLogText::Received(item);
}

// ---- recording ---------------------------------------------------------------------

namespace {
SyncFile_Info DownloadedRow(const QString& fileId, const QString& localName, const QString& serverName,
                            const QString& parentId, int version, qint64 size, const QString& localMd5,
                            const QString& serverMd5, const QString& parentPath, int modifyTime)
{
    SyncFile_Info row;
    row.file_id = fileId;
    row.c_name = localName;
    row.s_name = serverName;
    row.c_pid = row.s_pid = parentId;
    row.c_status = row.s_status = 1;
    row.c_version = row.s_version = version;
    row.c_file_size = row.s_file_size = size;
    row.c_md5 = localMd5;
    row.s_md5 = serverMd5;
    row.c_edit = 2;
    row.c_sn = -1;
    row.c_level = Path_Level(parentPath) + 1;
    row.c_last_modify_time = modifyTime;
    row.c_edit_down = 10;
    return row;
}
} // namespace

void DownloadScheduler::DownFile_SaveSql(const DownloadFileInfo& info, int state)
{
    qCDebug(lcPersonalSync) << "接收文件保存sql的序号: " << state;
    if (state == -100) {
        qCDebug(lcPersonalSync) << "1.12 数据库不存在,就有问题了";
        return;
    }
    qCDebug(lcPersonalSync) << "12.21    c_last_modify_time  sql :" << info.m_nModifyTime;
    // The local name is the one the file has on disk; the service's name
    // may differ from it (a retry takes the service's current name).
    const QString localName = info.m_strFileName.isEmpty() ? info.m_strDownSName : info.m_strFileName;
    const QString serverName = info.m_strDownSName.isEmpty() ? localName : info.m_strDownSName;
    const SyncFile_Info row =
        DownloadedRow(info.m_strFileId, localName, serverName, info.m_strParentNumber, info.m_nVersion,
                      info.m_nFileSize, info.m_strClientMd5, info.m_strMd5, info.m_strParentPathNumber,
                      info.m_nModifyTime);
    RecordQueuedDownload(row, info.m_strUserNum, info.m_nGroupNum);
}

void DownloadScheduler::RecordQueuedDownload(const SyncFile_Info& row, const QString& user, int group)
{
    m_pRecords->Add(row, user, group);
}

void DownloadScheduler::WriteHeldRecords()
{
    m_pRecords->WriteHeld();
}

void DownloadScheduler::RecordMatchedDownFile(const CloudFileInfo& file, int modifyTime)
{
    const SyncFile_Info row = DownloadedRow(file.m_strNumber, file.m_strLocalName, file.m_strLocalName,
                                            file.m_strParentNumber, file.m_nVersion, file.m_nBytes, file.m_strCMd5,
                                            file.m_strSMd5, file.m_strParentPathNumber, modifyTime);
    RecordQueuedDownload(row, file.m_strUserNum, file.m_nGroupNum);
}
