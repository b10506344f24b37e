#include "sync/group/MySync_GroupThread.h"
#include "core/ZelLog.h"

#include <QDebug>

MySync_GroupThread::MySync_GroupThread(const ZelGroupsInfo& group, const EngineContext& context, QObject* parent)
    : QObject(parent)
    , m_GroupInfo(group)
    , m_context(context)
{
}

MySync_GroupThread::~MySync_GroupThread() = default;

void MySync_GroupThread::slot_From_myWindow(QString order, QString key)
{
    if (key != m_GroupInfo.m_strKey)
        qCDebug(lcSyncGroup) << "group engine" << m_GroupInfo.m_strKey << "ignores" << order << "for" << key;
}

void MySync_GroupThread::process_SyncF() {}
void MySync_GroupThread::Handle_Sig_mywindow_FileChange() {}
void MySync_GroupThread::finishedSlot(QNetworkReply*) {}
void MySync_GroupThread::Slot__MyHttpUpload_Files__token_OutOfData() {}
void MySync_GroupThread::slot_From_myWindow_FileChange__S2(FileChangeMes) {}
void MySync_GroupThread::Handle_Sig_fileWatcher_Group_FileChange() {}
void MySync_GroupThread::DownLoadFiles(int, DownLoadType) {}
void MySync_GroupThread::DownFile_Result(int, DownLoadType) {}
void MySync_GroupThread::Slot_UpLoadFile_Success_2(int) {}
void MySync_GroupThread::Slot_UpEdit_File_Complete_2(UpEditFile_BackInfo) {}
void MySync_GroupThread::Slot_UpNew_File_Complete_2(UpNewFile_BackInfo) {}
