/*
 * Passes the download queue and the retry records between the engine and the store. No copy is
 * kept here, so each call works on the store's current data through a pointer that must be valid
 * for this object's whole life.
 */
#include "ui/main/PersonalDownQueueDb.h"

#include "store/MyDatabase.h"

PersonalDownQueueDb::PersonalDownQueueDb(MyDatabase* db) : m_db(db) {}

PendingDownMap PersonalDownQueueDb::GetDownFileMap()
{
    return m_db->GetDownFileMap();
}

void PersonalDownQueueDb::SetDownFileMap(const PendingDownMap& map)
{
    m_db->SetDownFileMap(map);
}

void PersonalDownQueueDb::SaveDownFileMap_AllUpdate(const FileDigestMap& digests)
{
    m_db->SaveDownFileMap_AllUpdate(digests);
}

// Narrows each store record to the pair (user number, group number) under its unchanged key.
// nonEmpty is handed to the store's call and not worked out from the returned map.
FailDownMap PersonalDownQueueDb::GetFailDownFiles(bool& nonEmpty, const QString& userNum, int groupNum)
{
    FailDownMap out;
    const QMap<QString, FailDownFileRecord> records = m_db->GetFailDownFiles(nonEmpty, userNum, groupNum);
    for (auto it = records.cbegin(); it != records.cend(); ++it)
        out.insert(it.key(), qMakePair(it->m_strUserNum, it->m_nGroupNum));
    return out;
}

bool PersonalDownQueueDb::DeleteFailDownFile(const QString& userNum, int groupNum, const QString& fileId)
{
    return m_db->DeleteFailDownFile(userNum, groupNum, fileId);
}

void PersonalDownQueueDb::AddFailDownFile(const QString& userNum, int groupNum, const QString& fileId)
{
    m_db->AddFailDownFile(userNum, groupNum, fileId);
}
