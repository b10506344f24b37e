/*
 * Puts a finished download in place of the local target and reports how each task ended. A target
 * that already exists either ends the task or, for kind 1 with differing content, is replaced
 * after the download. Placement clears the old copy, then moves the new one in from a timer
 * callback. For kind 1 the database row is marked 11 meanwhile, and a failed placement sets it
 * back to 10.
 */
#include "transfer/MyThreadDownFile_Sync.h"
#include "core/ZelLog.h"

#include <QDebug>
#include <QFileInfo>
#include <QTimer>

MyThreadDownFile_Sync::MyThreadDownFile_Sync(const EngineContext& context, QObject* parent)
    : SlicedDownloadCore(context, parent)
{
}

MyThreadDownFile_Sync::~MyThreadDownFile_Sync()
{
    qCDebug(lcTransfer) << "已完成析构: " << m_Cur_DownFileInfo.m_nTaskNum;
}

void MyThreadDownFile_Sync::Add_DownFile_Task(DownloadFileInfo info)
{
    addTask(info);
}

void MyThreadDownFile_Sync::reportResult(DownLoadType result, bool computed, const QString& digest)
{
    m_Cur_DownFileInfo.m_nDownState = result;
    emit EndLoadState(m_Cur_DownFileInfo.m_nTaskNum, result, computed, digest);
}

bool MyThreadDownFile_Sync::handleExistingTarget()
{
    DownloadFileInfo& cur = m_Cur_DownFileInfo;
    if (cur.m_nDownKind == 1) {
        if (existingCopyMatches()) {
            finishTask(Equal_NoDown);
            return true;
        }
        return false; // replaced after the download
    }
    qCDebug(lcTransfer) << "居然会进入这里，这是为什么呢: " << m_str_TruePath;
    const int taskNum = cur.m_nTaskNum;
    finishTask(Down_FileExists);
    qCDebug(lcTransfer) << "任务编号 记号4: " << taskNum;
    return true;
}

void MyThreadDownFile_Sync::placeDownloadedFile()
{
    // A mark left from an earlier file must not make clearMark() reset this file's row.
    m_bMarked = false;
    const QFileInfo target(m_str_TruePath);
    // exists() follows links, so a dangling link needs the isSymLink() test to count as occupied.
    if (!target.exists() && !target.isSymLink()) {
        const int generation = m_nSendGeneration;
        QTimer::singleShot(0, this, [this, generation]() {
            if (generation == m_nSendGeneration)
                DownFile_Verify_Move();
        });
        return;
    }
    emit ExistFile(true);
    const DownloadFileInfo& cur = m_Cur_DownFileInfo;
    if (cur.m_nDownKind == 1)
        m_bMarked = Update_EditDown(11, cur.m_strFileId, cur.m_strUserNum, cur.m_nGroupNum);
    // The old copy goes (or, changed meanwhile, into the conflict folder).
    if (!clearTarget()) {
        clearMark();
        finishTask(Down_Unknown);
        return;
    }
    const int delay = cur.m_nDownKind == 1 ? m_context.settings.value(ZelKeys::DownloadMoveDelayMs) : 0;
    // The callback does nothing if the generation has moved on by the time it fires.
    const int generation = m_nSendGeneration;
    QTimer::singleShot(delay, this, [this, generation]() {
        if (generation == m_nSendGeneration)
            DownFile_Verify_Move();
    });
}

void MyThreadDownFile_Sync::DownFile_Verify_Move()
{
    DownloadFileInfo& cur = m_Cur_DownFileInfo;
    bool computed = false;
    QString digest;
    // Up to CompareLimit the expected digest is copied and nothing is reported as computed. Above
    // it, the computed digest is reported, or "-1" when there is none.
    if (cur.m_nFileSize <= CompareLimit) {
        cur.m_strClientMd5 = cur.m_strMd5;
    } else {
        computed = true;
        cur.m_strClientMd5 = m_strComputedMd5.isEmpty() ? QStringLiteral("-1") : m_strComputedMd5;
        digest = cur.m_strClientMd5;
    }
    // Whatever appeared at the target since the old copy went is kept aside.
    if (!clearTarget() || !moveTempIntoPlace()) {
        clearMark();
        finishTask(Down_Unknown);
        return;
    }
    qCDebug(lcTransfer) << "任务编号:  记号7 正确的" << cur.m_nTaskNum;
    finishTask(Down_Success, computed, digest);
}

// Does nothing unless the 11 was really written, so a failed or skipped update is not undone.
void MyThreadDownFile_Sync::clearMark()
{
    if (!m_bMarked)
        return;
    m_bMarked = false;
    const DownloadFileInfo& cur = m_Cur_DownFileInfo;
    Update_EditDown(10, cur.m_strFileId, cur.m_strUserNum, cur.m_nGroupNum);
}

bool MyThreadDownFile_Sync::Update_EditDown(int value, QString fileId, QString userNum, int groupNum)
{
    static const QString sql = QStringLiteral(
        "update TSyncFiles set c_edit_down = ? where user_number = ? and file_id = ? and group_number = ?");
    // The engine's store, whichever database it is; without one nothing is marked.
    const SqlRunner& runner = m_context.runner();
    if (!runner.isOpen())
        return false;
    // Values follow the placeholders: user number before file id, unlike the parameter order.
    return runner.ExecSql(sql, {value, userNum, fileId, groupNum});
}
