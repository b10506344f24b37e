// The engine's slots for local changes: the folder watcher's reports and
// the offline checker's results go to the change intake (ChangeIntake); a
// change taken in means the engine is no longer in step.

#include "sync/personal/MySyncThread.h"
#include "sync/personal/PersonalCycle.h"
#include "sync/personal/SyncSettledReport.h"

#include "core/ZelLog.h"

namespace {

// Packs a reported change into one FileChangeMes, passes it to the intake, then reports that a
// local change is pending. The offline check takes another way in: its result text goes to
// TakeCheckResult, and slot_CheckDirFile feeds entries from the intake itself. Logging comes last
// and has no effect on what was taken in.
void intakeLog(const QString& line)
{
    qCDebug(lcSyncPersonal).noquote() << line;
}

} // namespace

void MySyncThread::slot_From_myWindow_FileChange__S2_New(FileObjectType objectType, FileChangeType changeType,
                                                         QString oldPath, QString newPath)
{
    FileChangeMes change;
    change.m_FileType = objectType;
    change.m_FileChangeType = changeType;
    LocalPaths::SplitLocalPath(oldPath, change.m_strOldName, change.m_strOldDirPath);
    LocalPaths::SplitLocalPath(newPath, change.m_strName, change.m_strDirPath);
    slot_From_myWindow_FileChange__S2(change);
    Parts().Cycle().Settled().ReportLocalChangePending();

    const bool folder = objectType == FileObject_Dir;
    switch (changeType) {
    case FileChange_Add:
        intakeLog((folder ? QStringLiteral("1.19 新增文件夹: ") : QStringLiteral("1.19 新增文件: ")) + newPath);
        break;
    case FileChange_Delete:
        intakeLog((folder ? QStringLiteral("1.19 删除文件夹: ") : QStringLiteral("1.19 删除文件: ")) + newPath);
        break;
    case FileChange_Move:
        intakeLog((folder ? QStringLiteral("1.19 文件夹剪切 从 ") : QStringLiteral("1.19 文件 剪切 从 ")) + oldPath
                  + QStringLiteral("  到  ") + newPath);
        break;
    case FileChange_Rename:
        intakeLog((folder ? QStringLiteral("1.19 文件夹重命名 从 ") : QStringLiteral("1.19 文件 重命名 从 ")) + oldPath
                  + QStringLiteral(" 到 ") + newPath);
        break;
    // A folder edit is still taken in and reported as pending above; it just gets no log line.
    case FileChange_Edit:
        if (!folder)
            intakeLog(QStringLiteral("1.19 文件 编辑: ") + newPath);
        break;
    default:
        break;
    }
}

// Passes the record on without reporting a pending change, so a caller that connects here directly
// has to do that itself, as the slot above does.
void MySyncThread::slot_From_myWindow_FileChange__S2(FileChangeMes change)
{
    Parts().Intake().TakeIn(change);
}

void MySyncThread::slot_CheckFile_Complete(QString str)
{
    Parts().Intake().TakeCheckResult(str);
}

// The pending report depends on FeedCheckEntry returning true; a call that returns false leaves
// the settled state as it was.
void MySyncThread::slot_CheckDirFile()
{
    if (Parts().Intake().FeedCheckEntry())
        Parts().Cycle().Settled().ReportLocalChangePending();
}
