#include "sync/personal/MySyncThread.h"

#include <QDebug>

MySyncThread::MySyncThread(QObject* parent)
    : QObject(parent)
{
}

MySyncThread::~MySyncThread() = default;

void MySyncThread::slot_From_myWindow(int command)
{
    if (command < 0 || command > 17)
        return;
    m_nLastCommand = command;
}

void MySyncThread::slot_Update_TSync_f_f_DirMap(QString, int) {}
void MySyncThread::slot_Add_DownFile_Task(DownloadFileInfo) {}
void MySyncThread::DownLoadFiles(int, DownLoadType) {}
void MySyncThread::DownLoad_Retry_FailFile(DownLoadType) {}
void MySyncThread::DownLoadFiles_part2(int, DownLoadType) {}
void MySyncThread::finishedSlot(QNetworkReply*) {}
void MySyncThread::process_SyncF() {}
void MySyncThread::DownFile_Result(int, DownLoadType, bool, QString) {}
void MySyncThread::slot_DownFile_SaveSql(DownloadFileInfo, int) {}
void MySyncThread::slot_CreateNewDir_saveSql(CreateDir_SaveTSyncFolder) {}
void MySyncThread::slot_CreateNewDir_saveSql_All() {}
void MySyncThread::slot_From_myWindow_FileChange__S2(FileChangeMes) {}
void MySyncThread::slot_From_myWindow_FileChange__S2_New(FileObjectType, FileChangeType, QString, QString) {}
void MySyncThread::Slot_UpLoadFile_Success_2(int) {}
void MySyncThread::Slot_UpEdit_File_Complete_2(UpEditFile_BackInfo) {}
void MySyncThread::Slot_UpNew_File_Complete_2(UpNewFile_BackInfo) {}
void MySyncThread::Slot__MyHttpUpload_Files__token_OutOfData() {}
void MySyncThread::Handle_Sig_mywindow_FileChange() {}

void MySyncThread::slot_Ceshi(int num)
{
    qDebug() << "11.3 num: " << num;
}

void MySyncThread::slot_CheckFile_Complete(QString) {}
void MySyncThread::slot_CheckDirFile() {}
