// The client-to-server half of a cycle on the shell: its parts are made
// here, the pass driver's step that opens it, and the uploader's reports,
// which go to the sub-pass that asked for the upload. Each sub-pass sends
// one request and returns; the reply goes back to the sub-pass, whose next
// step sends the following request, and a sub-pass with nothing left starts
// the next one:
//   new folders -> changed folders -> changed files -> new files -> deleted folders -> end

#include "sync/personal/MySyncThread.h"

#include <QDebug>

void MySyncThread::SetCtoSStatus(const QString& text, bool log)
{
    m_strSyncStatus = text;
    if (log)
        qCDebug(lcPersonalSync) << m_strSyncStatus;
}

void MySyncThread::Slot_UpEdit_File_Complete_2(UpEditFile_BackInfo info)
{
    Parts().ChangedFiles().UploadDone(info);
}

void MySyncThread::Slot_UpNew_File_Complete_2(UpNewFile_BackInfo info)
{
    Parts().NewFiles().UploadDone(std::move(info));
}

void MySyncThread::Slot_UpLoadFile_Success_2(int httpNum)
{
    if (Parts().Channel().Forget(httpNum) > 0)
        return;
    qCDebug(lcPersonalSync).noquote() << QStringLiteral("提示错误 ")
                                             + QStringLiteral("找不到上传文件任务编号__同步: %1").arg(httpNum);
}
