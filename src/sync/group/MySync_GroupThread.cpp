#include "sync/group/MySync_GroupThread.h"
#include "core/ZelLog.h"

#include <QDebug>
#include <QTime>

MySync_GroupThread::MySync_GroupThread(const ZelGroupsInfo& group, const EngineContext& context, QObject* parent)
    : QObject(parent)
    , m_GroupInfo(group)
    , m_context(context)
    , m_store(std::make_unique<GroupSyncStore>(context.store))
{
    m_store->SetOwnIdentity(group.m_strUserNum, group.m_strGroupNum.toInt());
    m_store->SetSyncRoot(group.m_strGroupDir);
}

MySync_GroupThread::~MySync_GroupThread() = default;

void MySync_GroupThread::slot_From_myWindow(QString order, QString key)
{
    if (key != m_GroupInfo.m_strKey) {
        qCDebug(lcSyncGroup) << "group engine" << m_GroupInfo.m_strKey << "ignores" << order << "for" << key;
        return;
    }
    if (order == QLatin1String("Sync_Group_SetUp"))
        OpenGroupStore();
}

bool MySync_GroupThread::OpenGroupStore()
{
    if (m_store->IsOpen())
        return true;
    QString error;
    if (!m_store->Open(&error)) {
        qCWarning(lcSyncGroup) << "Database Error" << error;
        return false;
    }
    return true;
}

void MySync_GroupThread::slot_DownFile_SaveSql(DownloadFileInfo task, int)
{
    // Without its record the file is matched again by the next listing.
    if (!m_store->queue().RecordDownloaded(task))
        qCWarning(lcSyncGroup) << "Downloaded file not recorded, taken again next cycle" << task.m_strFileId;
}

void MySync_GroupThread::slot_CreateNewDir_saveSql(CreateDir_SaveTSyncFolder dir)
{
    // Without its record the folder is matched again by the next listing.
    if (!m_store->RecordCreatedDir(dir))
        qCWarning(lcSyncGroup) << "Created folder not recorded, taken again next cycle" << dir.m_strFolderId;
}

void MySync_GroupThread::slot_Update_TSync_f_f_DirMap(QString, int) {}

void MySync_GroupThread::slot_Ceshi(int number)
{
    const int first = QTime::currentTime().msecsSinceStartOfDay();
    const int second = QTime::currentTime().msecsSinceStartOfDay();
    qCDebug(lcSyncGroup) << "消耗时间: " << second - first;
    qCDebug(lcSyncGroup) << "11.3 num: " << number;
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
