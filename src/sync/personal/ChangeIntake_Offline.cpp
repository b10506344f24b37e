// Changes made in the cloud folder while nothing watched it. The engine
// leaves what it has recorded on the check board, asks the offline checker
// for a comparison a little later, and feeds the checker's findings into the
// intake one per tick: folders added, files added, files edited, folders
// deleted, files deleted, each list parents first. The feed stops as soon as
// the result no longer belongs to the engine's user, group and sync root.

#include "sync/personal/ChangeIntake.h"

#include "sync/personal/MySyncThread.h"

#include <QTimer>

void ChangeIntake::Prepare_CheckFile(const QString& userNum, int groupNum, const QString& syncRoot)
{
    if (!m_context.checkFiles) {
        IntakeLog(QStringLiteral("12.22 没有检查表, 不检查离线变化"));
        return;
    }
    if (userNum.isEmpty() || groupNum < 1 || syncRoot.isEmpty()) {
        IntakeLog(QStringLiteral("12.22 用户信息不全, 不检查离线变化: ") + userNum + QStringLiteral("   ")
                  + QString::number(groupNum) + QStringLiteral("   ") + syncRoot);
        return;
    }
    const QString key = userNum + QString::number(groupNum);
    CheckFile_Info info;
    info.m_strUserNum = userNum;
    info.m_strGroupNum = QString::number(groupNum);
    info.m_strRootPath = syncRoot;
    // A comparison against records that could not be read would report
    // recorded items as missing: no check this time.
    if (!m_store.Load_TSync_Folder_IdPath_Map(info.m_map_FolderPath, userNum, groupNum)
        || !m_store.Load_TSyncFiles_ForCheck(info.m_map_Files, userNum, groupNum)
        || !m_store.Load_TSyncFolders_ForCheck(info.m_map_Folders, userNum, groupNum)) {
        IntakeLog(QStringLiteral("12.22 记录读取失败, 本次不检查离线变化: ") + key);
        return;
    }
    // The key's earlier request, if any, is replaced whole.
    m_context.checkFiles->SetInfo(key, info);
    MySyncThread& engine = m_engine;
    QTimer::singleShot(Setting(ZelKeys::SyncCheckFileDelayMs), Qt::CoarseTimer, &engine, [&engine, key] {
        IntakeLog(QStringLiteral("1.7 次数"));
        emit engine.sig_CheckFile(key);
    });
}

void ChangeIntake::TakeCheckResult(const QString& str)
{
    CheckFile_Result result;
    if (!m_context.checkFiles || !m_context.checkFiles->TakeResult(str, result)) {
        IntakeLog(QStringLiteral("12.22  这是不可能的12131:  key:") + str);
        return;
    }
    // Entries of an earlier result not fed yet are dropped.
    m_CheckFileResult = result;
    if (CheckFileResult_Matches() && m_pCheckTimer && !m_pCheckTimer->isActive())
        m_pCheckTimer->start(Setting(ZelKeys::SyncCheckTickMs));
}

bool ChangeIntake::CheckFileResult_Matches()
{
    bool matches = true;
    if (m_CheckFileResult.m_strUserNum != m_spaceNow.user) {
        IntakeLog(QStringLiteral("12.22 用户id 不匹配: ") + m_spaceNow.user + QStringLiteral("   ")
                  + m_CheckFileResult.m_strUserNum);
        matches = false;
    }
    const QString group = QString::number(m_spaceNow.group);
    if (m_CheckFileResult.m_strGroupNum != group) {
        IntakeLog(QStringLiteral("12.22 用户 groupNum 不匹配: ") + group + QStringLiteral("   ")
                  + m_CheckFileResult.m_strGroupNum);
        matches = false;
    }
    if (m_CheckFileResult.m_strRootPath != m_spaceNow.root) {
        IntakeLog(QStringLiteral("12.22 用户 根目录 不匹配: ") + m_spaceNow.root + QStringLiteral("   ")
                  + m_CheckFileResult.m_strRootPath);
        matches = false;
    }
    return matches;
}

bool ChangeIntake::FeedCheckEntry()
{
    if (!CheckFileResult_Matches()) {
        if (m_pCheckTimer)
            m_pCheckTimer->stop();
        return false;
    }
    struct Feed
    {
        CheckFile_Result::ChangeList* list;
        FileObjectType type;
        FileChangeType change;
        const char* line;
    };
    const Feed feeds[] = {
        { &m_CheckFileResult.m_map_AddDirs, FileObject_Dir, FileChange_Add, "12.22  Dir Add:" },
        { &m_CheckFileResult.m_map_AddFiles, FileObject_File, FileChange_Add, "12.22  File Add:" },
        { &m_CheckFileResult.m_map_EditFiles, FileObject_File, FileChange_Edit, "12.22  File Edit:" },
        { &m_CheckFileResult.m_map_DeleteDirs, FileObject_Dir, FileChange_Delete, "12.22  Dir Delete:" },
        { &m_CheckFileResult.m_map_DeleteFiles, FileObject_File, FileChange_Delete, "12.22  file Delete:" },
    };
    for (const Feed& feed : feeds) {
        if (feed.list->isEmpty())
            continue;
        // The first entry: parents come before what lies inside them.
        const auto first = feed.list->begin();
        IntakeLog(QString::fromUtf8(feed.line) + first.key().path());
        FileChangeMes change;
        change.m_FileType = feed.type;
        change.m_FileChangeType = feed.change;
        change.m_strDirPath = first.value().first;
        change.m_strName = first.value().second;
        feed.list->erase(first);
        TakeIn(change);
        return true;
    }
    if (m_pCheckTimer)
        m_pCheckTimer->stop();
    return false;
}

bool ChangeIntake::IsCheckFeedRunning() const
{
    return m_pCheckTimer && m_pCheckTimer->isActive();
}

int ChangeIntake::CheckEntriesLeft() const
{
    const CheckFile_Result& r = m_CheckFileResult;
    return r.m_map_AddDirs.size() + r.m_map_AddFiles.size() + r.m_map_EditFiles.size() + r.m_map_DeleteDirs.size()
           + r.m_map_DeleteFiles.size();
}
