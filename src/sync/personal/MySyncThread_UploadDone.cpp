// The uploader's reports of new files: a completed upload records the
// service's number and name (and brings the local name in line), a failed
// one is recorded as such and never applied as a success; either way the
// next new file follows.

#include "sync/personal/MySyncThread.h"
#include "core/UserLogText.h"

#include "store/SqlTransaction.h"

#include <QDateTime>
#include <QDebug>
#include <QFileInfo>

void MySyncThread::RestageNewFile(const QString& fileId, const QString& user, int group)
{
    SyncFile_Info cur;
    bool found = false;
    if (!m_store.Select_TSyncFiles_Row(cur, found, fileId, user, group))
        return;
    // A file whose folder path cannot be read now counts as still there.
    QString path;
    if (!found || cur.c_status != 1
        || (m_store.Get_File_LocalPath(path, cur.c_pid, cur.c_name, user, group) && !QFileInfo(path).isFile())) {
        // Nothing left here to send: no staging waits for it.
        qCDebug(lcPersonalSync) << "上传失败的新增文件已不存在, 不再上传:" << fileId;
        // A staging row left behind is taken again next cycle.
        bestEffort(m_store.Delete_TSync_file_tempForClient_CtoS_By_file_id(fileId, user, group));
        return;
    }
    if (m_store.Exists_TSync_file_tempForClient_CtoS(fileId, user, group))
        return; // read again by the next cycle
    // The uploader gave the staging up: a new change number stages it again.
    const int sn = m_store.NextClientSnOf(user, group);
    if (sn != PersonalSyncStore::NoClientSn)
        m_store.Update_TSyncFiles_c_edit_c_sn(cur.c_edit, sn, fileId, user, group);
}

void MySyncThread::Slot_UpNew_File_Complete_2(UpNewFile_BackInfo info)
{
    // The service's name as its parts give it back: a name it kept is
    // recorded as sent ("x." comes back as "x" and no extension).
    if (!info.m_strSName.isEmpty() && ServiceKeptName(info.m_strFileName, info.m_strSName))
        info.m_strSName = info.m_strFileName;
    const QString& user = info.m_strUserNum;
    const int group = info.m_nGroupNum;
    if (info.m_bFailed || info.m_strNumber.isEmpty()) {
        if (!info.m_bFailed)
            qCWarning(lcPersonalSync) << "completion without the service's number, counted as failed:"
                                      << info.m_strFileId;
        // A row of the failed-uploads list the user is shown; the file itself
        // is staged again below.
        bestEffort(m_store.Insert_TSyncUpFileFailRecord(
            user, group, 12, info.m_strDirPath,
            QDateTime::currentDateTime().toString(QStringLiteral("yyyy.MM.dd hh:mm:ss.zzz ddd"))));
        qCDebug(lcPersonalSync) << "1.5 上传新建出错,继续下一个";
        qCWarning(lcPersonalSync).noquote() << UserLogText::UploadNotDone(info.m_strDirPath, info.m_strFileName);
        RestageNewFile(info.m_strFileId, user, group);
        Sync3CtoS_2_two_Next();
        return;
    }

    SyncFile_Info cur;
    bool found = false;
    // The record of the upload and the end of its staging are written in
    // one transaction (one commit per file instead of two), all or nothing:
    // with any statement failed the staging stays for the next cycle. A
    // transaction that cannot begin leaves them to commit one by one.
    SqlTransaction tx(m_store.Runner());
    // A record that cannot be read is updated all the same (what counts
    // when the transaction could not begin; in it the failed read takes the
    // whole completion back).
    if (!m_store.Select_TSyncFiles_Row(cur, found, info.m_strFileId, user, group))
        found = true;
    // Without a transaction the staging ends only once the record is written.
    bool written = true;
    if (found) {
        // An edit recorded after this cycle's staging is still to go up.
        const bool editedSince = cur.c_edit == 1 && cur.c_sn > m_store.Sn(user, group).c_snNow;
        written = m_store.Update_TSyncFiles_UploadedNewFile(info.m_strNumber, info.m_nVersion, 1, info.m_nVersion,
                                                  editedSince ? 1 : 2, info.m_strSName, info.m_strParentNumber,
                                                  info.m_strMd5, info.m_strBackHash, info.m_strFileId, user, group);
    } else {
        // Deleted here while it went up: the service's copy is recorded as
        // deleted locally, so the next cycle deletes it there too.
        SyncFile_Info row;
        row.file_id = info.m_strNumber;
        row.c_name = info.m_strFileName;
        row.c_pid = info.m_strParentNumber;
        row.c_status = 2;
        row.c_version = info.m_nVersion;
        row.s_name = info.m_strSName;
        row.s_pid = info.m_strParentNumber;
        row.s_status = 1;
        row.s_version = info.m_nVersion;
        row.c_md5 = info.m_strMd5;
        row.s_md5 = info.m_strBackHash;
        row.c_sn = m_store.NextClientSnOf(user, group);
        if (row.c_sn != PersonalSyncStore::NoClientSn)
            written = m_store.Replace_TSyncFiles(row, user, group);
    }
    if (written)
        written = m_store.Delete_TSync_file_tempForClient_CtoS_By_file_id(info.m_strFileId, user, group);
    const bool recorded = tx.isActive() ? tx.commitIfAllSucceeded() : written;
    if (!recorded)
        qCWarning(lcPersonalSync) << "uploaded file not recorded, its staging stays:" << info.m_strFileId;

    listItemMes item;
    item.m_strFileName = info.m_strFileName;
    item.m_strDirPath = info.m_strDirPath;
    item.m_nChangeType = List_UploadNew;
    item.m_strFileId = info.m_strNumber;
    QueueListItemMes(item);
    qCInfo(lcPersonalSync).noquote() << UserLogText::Sent(item);

    if (found && recorded && !info.m_strSName.isEmpty() && info.m_strSName != info.m_strFileName) {
        // The service stored the file under another name: the file keeps
        // the user's name here and the next cycle asks for it again (only a
        // record that has the service's number gets there).
        CtoSNameCase c;
        c.number = info.m_strNumber;
        c.parent = info.m_strParentNumber;
        c.sent = info.m_strFileName;
        c.served = info.m_strSName;
        QString localName;
        if (SettleFileName(c, HT_MoveRename, localName) == NameOutcome::Failed)
            qCDebug(lcPersonalSync) << "上传文件 本地改名失败, 名称保持不变:" << info.m_strFileName;
    }
    Sync3CtoS_2_two_Next();
}

void MySyncThread::Slot_UpLoadFile_Success_2(int httpNum)
{
    if (Channel().Forget(httpNum) > 0)
        return;
    qCDebug(lcPersonalSync).noquote() << QStringLiteral("提示错误 ")
                                             + QStringLiteral("找不到上传文件任务编号__同步: %1").arg(httpNum);
}
