#include "ui/main/PersonalSyncSharedDb.h"

#include "core/GlobalData.h"
#include "store/MyDatabase.h"

#include <QMutexLocker>

PersonalSyncSharedDb::PersonalSyncSharedDb(MyDatabase* db, GlobalData* global) : m_db(db), m_global(global) {}

int PersonalSyncSharedDb::NextNumber()
{
    return m_global->NextNumber();
}

FailDownMap PersonalSyncSharedDb::GetFailDownFiles(bool& nonEmpty, const QString& userNum, int groupNum)
{
    FailDownMap out;
    const QMap<QString, FailDownFileRecord> records = m_db->GetFailDownFiles(nonEmpty, userNum, groupNum);
    for (auto it = records.cbegin(); it != records.cend(); ++it)
        out.insert(it.key(), qMakePair(it->m_strUserNum, it->m_nGroupNum));
    return out;
}

bool PersonalSyncSharedDb::DeleteFailDownFile(const QString& userNum, int groupNum, const QString& fileId)
{
    return m_db->DeleteFailDownFile(userNum, groupNum, fileId);
}

void PersonalSyncSharedDb::AddFailDownFile(const QString& userNum, int groupNum, const QString& fileId)
{
    m_db->AddFailDownFile(userNum, groupNum, fileId);
}

PendingDownMap PersonalSyncSharedDb::GetDownFileMap()
{
    return m_db->GetDownFileMap();
}

void PersonalSyncSharedDb::SetDownFileMap(const PendingDownMap& map)
{
    m_db->SetDownFileMap(map);
}

FolderListingRecord PersonalSyncSharedDb::GetFolderListingRecord()
{
    QMutexLocker locker(&m_db->m_mutex_CloudList);
    FolderListingRecord record;
    record.m_nOperationVersion = m_db->m_n_ListOperationVersion;
    record.m_strUserNum = m_db->m_str_ListUserNum;
    record.m_strGroupId = m_db->m_str_ListGroupId;
    return record;
}

void PersonalSyncSharedDb::SetFolderListingRecord(const FolderListingRecord& record)
{
    QMutexLocker locker(&m_db->m_mutex_CloudList);
    m_db->m_n_ListOperationVersion = record.m_nOperationVersion;
    m_db->m_str_ListUserNum = record.m_strUserNum;
    m_db->m_str_ListGroupId = record.m_strGroupId;
}

bool PersonalSyncSharedDb::IsFullUpdateRunning()
{
    return m_db->m_b_SelectionUpdating;
}

bool PersonalSyncSharedDb::IsFolderJobRunning()
{
    return m_db->m_b_FolderMovedByJob;
}
