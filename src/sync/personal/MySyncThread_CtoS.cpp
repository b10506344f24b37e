// The client-to-server half of a cycle on the shell: its parts are made
// here, the pass driver's step that opens it, and the uploader's reports,
// which go to the sub-pass that asked for the upload. Each sub-pass sends
// one request and returns; the reply goes back to the sub-pass, whose next
// step sends the following request, and a sub-pass with nothing left starts
// the next one:
//   new folders -> changed folders -> changed files -> new files -> deleted folders -> end

#include "sync/personal/MySyncThread.h"

#include <QDebug>

void MySyncThread::CreateCtoSParts()
{
    // Made last to first: each sub-pass hands over to the one after it.
    m_pContentMatch = std::make_unique<ServiceContentMatch>(m_store);
    m_pNameSettling = std::make_unique<CtoSNameSettling>(m_store, m_space, *this);
    m_pCtoSRequests = std::make_unique<CtoSRequests>(m_store, m_space, m_spaceNow, *m_pNameSettling, *this);
    m_pUploads = std::make_unique<CtoSUploads>(m_store, m_space, *m_pContentMatch, *this);
    m_pStaging = std::make_unique<CtoSStaging>(m_store, m_space, *this);
    m_pDeletedFolders = std::make_unique<CtoSDeletedFolders>(m_store, *m_pCtoSRequests, *this);
    m_pNewFiles = std::make_unique<CtoSNewFiles>(m_store, m_space, *m_pUploads, *m_pNameSettling, *m_pDeletedFolders,
                                                 *this);
    m_pChangedFiles = std::make_unique<CtoSChangedFiles>(m_store, m_space, *m_pCtoSRequests, *m_pUploads,
                                                         *m_pNewFiles, *this);
    m_pChangedFolders = std::make_unique<CtoSChangedFolders>(m_store, m_space, *m_pCtoSRequests, *m_pChangedFiles,
                                                             *this);
    m_pNewFolders = std::make_unique<CtoSNewFolders>(m_store, m_space, *m_pCtoSRequests, *m_pNameSettling,
                                                     *m_pChangedFolders, *this);
}

void MySyncThread::SetCtoSStatus(const QString& text, bool log)
{
    m_strSyncStatus = text;
    if (log)
        qCDebug(lcPersonalSync) << m_strSyncStatus;
}

void MySyncThread::Slot_UpEdit_File_Complete_2(UpEditFile_BackInfo info)
{
    ChangedFiles().UploadDone(info);
}

void MySyncThread::Slot_UpNew_File_Complete_2(UpNewFile_BackInfo info)
{
    NewFiles().UploadDone(std::move(info));
}

void MySyncThread::Slot_UpLoadFile_Success_2(int httpNum)
{
    if (Channel().Forget(httpNum) > 0)
        return;
    qCDebug(lcPersonalSync).noquote() << QStringLiteral("提示错误 ")
                                             + QStringLiteral("找不到上传文件任务编号__同步: %1").arg(httpNum);
}
