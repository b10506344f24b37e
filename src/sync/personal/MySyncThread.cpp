#include "sync/personal/MySyncThread.h"

#include <QDebug>

MySyncThread::MySyncThread(const EngineContext& context, QObject* parent)
    : QObject(parent), m_context(context), m_store(m_context.store)
{
}

MySyncThread::~MySyncThread() = default;

void MySyncThread::slot_From_myWindow(int command)
{
    if (command < 0 || command >= SyncCommandCount)
        return;
    m_nLastCommand = command;
    if (!m_bSetUpDone) {
        // The first command, whatever it is, opens the engine's own connection.
        m_bSetUpDone = true;
        if (m_context.store) {
            QString error;
            if (m_context.store->open(&error))
                qDebug() << "打开表成功:" << m_context.store->file();
            else
                qDebug() << "打开表失败:" << m_context.store->file() << error;
        }
    }
    // Without its passes the engine has nothing to fetch or send: a sync
    // from the root or a full update ends at once with an empty download
    // list, and a pause is confirmed, so the window's flow goes on as it
    // would after real passes. (Setting "sync_outline_answers", default on;
    // the window's tests turn it off and play the engine's part themselves.)
    if (!m_context.settings.value(ZelKeys::SyncOutlineAnswers))
        return;
    switch (command) {
    case SyncCmd_SyncSwitchedOff:
        emit sig_To_MyWindow_New(SyncRep_SyncOff, 0);
        break;
    case SyncCmd_FullSyncFromRoot:
    case SyncCmd_FullUpdate:
        RecordEmptyPass(command == SyncCmd_FullUpdate);
        emit sig_To_MyWindow_New(SyncRep_FullSyncDone, 0);
        break;
    default:
        break;
    }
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

void MySyncThread::RecordEmptyPass(bool fullUpdate)
{
    // What a pass that found nothing to download leaves behind: the user's
    // sync baseline (server serial 0) and the progress code of the download
    // stage it reached, so the next sign-in resumes instead of starting over.
    if (!m_context.session)
        return;
    const AccountInfo account = m_context.session->account();
    const QString userNum = account.m_strUserNum;
    if (userNum.isEmpty())
        return;
    const int groupNum = account.m_nUserGroupId;
    m_store.SetOwnIdentity(userNum, groupNum);
    // Reads the user's serial numbers, creating the row (0, 0, 0) when missing.
    m_store.Load_SyncGroupsSN(userNum, groupNum);
    int code = 2;
    if (fullUpdate)
        code = 7;
    else {
        const int type = m_context.session->syncTypeOf(account.m_strUserKey);
        if (type == SyncType_ChoiceChanged || type == SyncType_ChoiceChangedResumed)
            code = 5;
    }
    m_store.Replace_TZelInit(code, userNum, groupNum);
}
