// The end of a content upload of a known file, as the upload worker reports
// it: the new version and digests are recorded and the changed-files step
// goes on. A failure is never taken for a success: it is written to the
// upload failure table, and the edit is sent again by a later cycle while
// the file is still there.

#include "sync/personal/MySyncThread.h"

#include <QDateTime>
#include <QDebug>

void MySyncThread::RetryEditLater(const QString& fileId, const QString& parentId, const QString& name)
{
    const QString user = CtoSUser();
    const int group = CtoSGroup();
    if (DropEditIfVanished(fileId, parentId, name))
        return;
    // The worker may have removed the staged row already; a new change
    // number stages the edit again from the file's record, once.
    const int sn = m_store.NextClientSn();
    if (sn == PersonalSyncStore::NoClientSn || !m_store.Update_TSyncFiles_Restage_Edit(fileId, sn, user, group))
        return; // the staged row, if any, stays for the next cycle
    m_store.Delete_TSync_file_tempForClient_CtoS_By_file_id(fileId, user, group);
}

void MySyncThread::Slot_UpEdit_File_Complete_2(UpEditFile_BackInfo info)
{
    const QString fileId = info.m_strFileId.isEmpty() ? m_strEditUploadFileId : info.m_strFileId;
    const bool current = !fileId.isEmpty() && fileId == m_strEditUploadFileId;
    const int sentSn = m_nEditUploadSn;
    if (current) {
        m_strEditUploadFileId.clear();
        m_nEditUploadSn = 0;
    }

    if (info.m_bFailed) {
        m_store.Insert_TSyncUpFileFailRecord(info.m_strUserNum, info.m_nGroupNum, 12, info.m_strDirPath,
                                             QDateTime::currentDateTime().toString(
                                                 QStringLiteral("yyyy.MM.dd hh:mm:ss.zzz ddd")));
        qCDebug(lcPersonalSync) << "1.5 上传编辑出错,继续下一个";
        if (!fileId.isEmpty())
            RetryEditLater(fileId, info.m_strParentNumber, info.m_strFileName);
    } else {
        qCDebug(lcPersonalSync) << "9.18 version: " << info.m_nVersion;
        const QString user = info.m_strUserNum;
        const int group = info.m_nGroupNum;
        m_store.Update_TSyncFiles_Versions(info.m_nVersion, info.m_nVersion, info.m_strMd5, info.m_strBackHash,
                                           fileId, user, group);
        // The content that went up is no local edit any more, unless the
        // file changed again meanwhile (a new change number).
        if (current)
            m_store.Update_TSyncFiles_c_edit_Uploaded(fileId, sentSn, user, group);
        listItemMes item;
        item.m_strFileName = info.m_strFileName;
        item.m_strDirPath = info.m_strDirPath;
        item.m_nChangeType = List_UploadEdit;
        item.m_strFileId = fileId;
        QueueListItemMes(item);
        m_store.Delete_TSync_file_tempForClient_CtoS_By_file_id(fileId, user, group);
    }

    // A completion that arrives after its cycle was stopped moves nothing on.
    if (!m_bCycleRunning) {
        qCDebug(lcPersonalSync) << "no cycle running: the changed files wait for the next one";
        return;
    }
    Sync3CtoS_2_one_Next();
}
