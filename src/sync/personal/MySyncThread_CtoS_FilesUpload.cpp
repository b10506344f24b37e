// The end of a content upload of a known file, as the upload worker reports
// it: the new version and digests are recorded and the changed-files step
// goes on. A failure is never taken for a success: it is written to the
// upload failure table, and the edit is sent again by a later cycle while
// the file is still there.

#include "sync/personal/MySyncThread.h"
#include "core/UserLogText.h"

#include <QDateTime>
#include <QDebug>

bool MySyncThread::RestageUnsent(const QString& fileId)
{
    const QString user = CtoSUser();
    const int group = CtoSGroup();
    bool unsent = false;
    if (!m_store.files().Select_TSyncFiles_Unsent(unsent, fileId, user, group))
        return false;
    if (!unsent)
        return true;
    const int sn = m_store.serials().NextClientSn();
    return sn != PersonalSyncStore::NoClientSn && m_store.files().Update_TSyncFiles_Unsent_c_sn(sn, fileId, user, group);
}

void MySyncThread::RetryEditLater(const QString& fileId, const QString& parentId, const QString& name)
{
    if (DropEditIfVanished(fileId, parentId, name))
        return;
    // The worker may have removed the staged row already; the record
    // stages the edit again, once. Otherwise the staged row, if any, stays.
    if (RestageUnsent(fileId))
        // A staging row left behind is taken again next cycle.
        bestEffort(m_store.staging().Delete_TSync_file_tempForClient_CtoS_By_file_id(fileId, CtoSUser(), CtoSGroup()));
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
        m_store.upload().Insert_TSyncUpFileFailRecord(info.m_strUserNum, info.m_nGroupNum, 12, info.m_strDirPath,
                                             QDateTime::currentDateTime().toString(
                                                 QStringLiteral("yyyy.MM.dd hh:mm:ss.zzz ddd")));
        qCDebug(lcPersonalSync) << "1.5 上传编辑出错,继续下一个";
        qCWarning(lcPersonalSync).noquote() << UserLogText::UploadNotDone(info.m_strDirPath, info.m_strFileName);
        if (!fileId.isEmpty())
            RetryEditLater(fileId, info.m_strParentNumber, info.m_strFileName);
    } else {
        qCDebug(lcPersonalSync) << "9.18 version: " << info.m_nVersion;
        const QString user = info.m_strUserNum;
        const int group = info.m_nGroupNum;
        m_store.files().Update_TSyncFiles_Versions(info.m_nVersion, info.m_nVersion, info.m_strMd5, info.m_strBackHash,
                                           fileId, user, group);
        // The content that went up is no local edit any more, unless the
        // file changed again meanwhile (a new change number).
        if (current)
            m_store.files().Update_TSyncFiles_c_edit_Uploaded(fileId, sentSn, user, group);
        listItemMes item;
        item.m_strFileName = info.m_strFileName;
        item.m_strDirPath = info.m_strDirPath;
        item.m_nChangeType = List_UploadEdit;
        item.m_strFileId = fileId;
        QueueListItemMes(item);
        qCInfo(lcPersonalSync).noquote() << UserLogText::Sent(item);
        // A staging row left behind is taken again next cycle.
        bestEffort(m_store.staging().Delete_TSync_file_tempForClient_CtoS_By_file_id(fileId, user, group));
        // A rename or move of the file the service refused in this pass is
        // sent again by the next one.
        RestageUnsent(fileId);
    }

    // A completion that arrives after its cycle was stopped moves nothing on.
    if (!m_bCycleRunning) {
        qCDebug(lcPersonalSync) << "no cycle running: the changed files wait for the next one";
        return;
    }
    Sync3CtoS_2_one_Next();
}
