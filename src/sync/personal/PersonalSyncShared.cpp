#include "sync/personal/PersonalSyncShared.h"

#include <QMutexLocker>

namespace {
std::atomic<int> g_nNextNumber{0};

QString failKey(const QString& userNum, int groupNum)
{
    return userNum + QString::number(groupNum);
}
} // namespace

int PersonalSyncShared::NextNumber()
{
    return ++g_nNextNumber;
}

FailDownMap PersonalSyncShared::GetFailDownFiles(bool& nonEmpty, const QString& userNum, int groupNum)
{
    QMutexLocker locker(&m_mutex);
    const FailDownMap copy = m_map_FailDown.value(failKey(userNum, groupNum));
    nonEmpty = !copy.isEmpty();
    return copy;
}

bool PersonalSyncShared::DeleteFailDownFile(const QString& userNum, int groupNum, const QString& fileId)
{
    QMutexLocker locker(&m_mutex);
    return m_map_FailDown[failKey(userNum, groupNum)].remove(fileId) > 0;
}

void PersonalSyncShared::AddFailDownFile(const QString& userNum, int groupNum, const QString& fileId)
{
    QMutexLocker locker(&m_mutex);
    m_map_FailDown[failKey(userNum, groupNum)].insert(fileId, qMakePair(userNum, groupNum));
}

PendingDownMap PersonalSyncShared::GetDownFileMap()
{
    QMutexLocker locker(&m_mutex);
    return m_map_Pending;
}

void PersonalSyncShared::SetDownFileMap(const PendingDownMap& map)
{
    QMutexLocker locker(&m_mutex);
    m_map_Pending = map;
}

FolderListingRecord PersonalSyncShared::GetFolderListingRecord()
{
    QMutexLocker locker(&m_mutex);
    return m_listing;
}

void PersonalSyncShared::SetFolderListingRecord(const FolderListingRecord& record)
{
    QMutexLocker locker(&m_mutex);
    m_listing = record;
}

bool PersonalSyncShared::IsFullUpdateRunning()
{
    return m_bFullUpdate.load();
}

bool PersonalSyncShared::IsFolderJobRunning()
{
    return m_bFolderJob.load();
}
