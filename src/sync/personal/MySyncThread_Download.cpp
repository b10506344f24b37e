// The engine's download slots: the download workers and the window connect
// here, and the download scheduler does the work.

#include "sync/personal/MySyncThread.h"

// Hands each call on unchanged to the object behind Parts().Downloads() and returns its answer
// where there is one. These methods keep no download state of their own and check no argument, so
// rules on task numbers, retries and saved states belong in that object; a change here affects
// just how callers reach it.
void MySyncThread::slot_Add_DownFile_Task(DownloadFileInfo info)
{
    Parts().Downloads().Add_DownFile_Task(info);
}

void MySyncThread::DownLoadFiles(int taskNum, DownLoadType downLoadType)
{
    Parts().Downloads().DownLoadFiles(taskNum, downLoadType);
}

void MySyncThread::DownLoad_Retry_FailFile(DownLoadType downLoadType)
{
    Parts().Downloads().DownLoad_Retry_FailFile(downLoadType);
}

void MySyncThread::DownLoadFiles_part2(int taskNum, DownLoadType downLoadType)
{
    Parts().Downloads().DownLoadFiles_part2(taskNum, downLoadType);
}

void MySyncThread::DownFile_Result(int taskNum, DownLoadType downLoadType, bool computedMd5, QString md5)
{
    Parts().Downloads().DownFile_Result(taskNum, downLoadType, computedMd5, md5);
}

void MySyncThread::slot_DownFile_SaveSql(DownloadFileInfo info, int state)
{
    Parts().Downloads().DownFile_SaveSql(info, state);
}

bool MySyncThread::DownloadsRunning() const
{
    return Parts().Downloads().IsRunning();
}
