/*
 * Supplies the steps that SlicedDownloadCore leaves to its subclass: what to do when the target
 * already exists, how a finished temporary file is put in place, and how the result is reported.
 * On each path that records a file, sig_DownFile_SaveSql goes out before finishTask ends the task,
 * so the engine has the record ahead of the result. Failures while placing the file end the task
 * without a record.
 */
#include "transfer/MyThreadDownloadFile.h"
#include "core/ZelLog.h"
#include "platform/FileStamp.h"

#include <QAtomicInt>
#include <QDateTime>
#include <QDebug>
#include <QFileInfo>


namespace {

// Running numbers of the recordings handed to the engines, shared by all
// instances (they may run in different engine threads).
QAtomicInt g_downloadedCount;
QAtomicInt g_sameFileCount;

int modifyTimeOf(const QString& path)
{
    return int(FileStamp::of(path).modifiedSecs());
}

} // namespace

MyThreadDownloadFile::MyThreadDownloadFile(const EngineContext& context, QObject* parent)
    : SlicedDownloadCore(context, parent)
{
}

MyThreadDownloadFile::~MyThreadDownloadFile()
{
    qCDebug(lcTransfer) << "已完成析构: " << m_Cur_DownFileInfo.m_nTaskNum;
}

// The busy flag only chooses the log line; the task goes to addTask either way.
void MyThreadDownloadFile::slot_Add_DownFile_Task(DownloadFileInfo info)
{
    qCDebug(lcTransfer) << "12.23  Add DownFile Task: " << info.m_strDirPath << info.m_strFileName;
    qCDebug(lcTransfer) << "1.5  Add DownFile Task File Size : " << info.m_nFileSize;
    if (m_b_Busy)
        qCDebug(lcTransfer) << "1.4 : " << "标识1";
    else
        qCDebug(lcTransfer) << "1.4 : " << "标识2";
    addTask(info);
}

// EndLoadState carries no digest; the engine gets it in m_strClientMd5 through
// sig_DownFile_SaveSql.
void MyThreadDownloadFile::reportResult(DownLoadType result, bool computed, const QString& digest)
{
    Q_UNUSED(computed);
    Q_UNUSED(digest);
    m_Cur_DownFileInfo.m_nDownState = result;
    emit EndLoadState(m_Cur_DownFileInfo.m_nTaskNum, result);
}

// Returning true means the task has been ended here, false that the download goes on. Kind 1
// compares the local copy and is downloaded when it differs; for any other kind an existing target
// is left alone and the task ends as Down_FileExists.
bool MyThreadDownloadFile::handleExistingTarget()
{
    DownloadFileInfo& cur = m_Cur_DownFileInfo;
    if (cur.m_nDownKind == 1) {
        if (existingCopyMatches()) {
            Report_SameFile();
            return true;
        }
        return false; // replaced after the download
    }
    qCDebug(lcTransfer) << "任务编号 记号4: " << cur.m_nTaskNum;
    qCDebug(lcTransfer) << " 10.26 下载的文件存在: " << m_str_TruePath;
    if (QFileInfo::exists(m_str_TruePath)) {
        cur.m_nModifyTime = modifyTimeOf(m_str_TruePath);
        qCDebug(lcTransfer) << "12.21     fileModifyTime :" << cur.m_nModifyTime;
    }
    qCDebug(lcTransfer) << "12.21 ----- 这里出现非常严重的错误，但是现在没有时间查，需要查找出原因";
    // -100 cannot be taken for a running number, since those start at 1.
    emit sig_DownFile_SaveSql(cur, -100);
    finishTask(Down_FileExists);
    return true;
}

void MyThreadDownloadFile::Report_SameFile()
{
    DownloadFileInfo& cur = m_Cur_DownFileInfo;
    if (QFileInfo::exists(m_str_TruePath)) {
        cur.m_nModifyTime = modifyTimeOf(m_str_TruePath);
        // The service's digest may stand for the local one because existingCopyMatches has just
        // confirmed the copy.
        cur.m_strClientMd5 = cur.m_strMd5;
    }
    // fetchAndAddOrdered returns the old value, so the first file gets 1, and engines in different
    // threads do not draw the same number.
    emit sig_DownFile_SaveSql(cur, g_sameFileCount.fetchAndAddOrdered(1) + 1);
    finishTask(Equal_NoDown);
}

void MyThreadDownloadFile::placeDownloadedFile()
{
    DownloadFileInfo& cur = m_Cur_DownFileInfo;
    qCDebug(lcTransfer) << "1.4: " << "down finish";
    // Up to CompareLimit the service's digest is recorded, or the computed one if the service gave
    // none. Above it only a computed digest counts, and "-1" records that there is none.
    if (cur.m_nFileSize <= CompareLimit)
        cur.m_strClientMd5 = cur.m_strMd5.isEmpty() ? m_strComputedMd5 : cur.m_strMd5;
    else
        cur.m_strClientMd5 = m_strComputedMd5.isEmpty() ? QStringLiteral("-1") : m_strComputedMd5;

    // The file is recorded only once it is in place: the local copy compared
    // at the start goes, anything else found there is kept aside first.
    if (!clearTarget()) {
        finishTask(Down_Unknown);
        return;
    }
    if (!moveTempIntoPlace()) {
        qCDebug(lcTransfer) << " 重大错误 ，剪切不成功   10.25 需要处理 ---- ";
        finishTask(Down_Unknown);
        return;
    }
    qCDebug(lcTransfer) << "12.24 insert: " << m_str_TruePath;
    // Read from the target after the move, so that the recorded time is that of the file now in
    // the folder.
    cur.m_nModifyTime = modifyTimeOf(m_str_TruePath);
    qCDebug(lcTransfer) << "12.21     fileModifyTime :" << cur.m_nModifyTime;
    emit sig_DownFile_SaveSql(cur, g_downloadedCount.fetchAndAddOrdered(1) + 1);
    qCDebug(lcTransfer) << "任务编号:  记号7 正确的" << cur.m_nTaskNum;
    finishTask(Down_Success);
    qCDebug(lcTransfer) << "12.23  开始一组任务";
}
