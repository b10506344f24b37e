/*
 * Passes whole check requests and results between threads through two maps, with every method
 * taking the same mutex. Storing under a key replaces the earlier record there; getting copies the
 * record and leaves it, taking moves it out and erases the entry. Records can be large, so the
 * moving paths keep the work under the lock small.
 */
#include "core/CheckFileBoard.h"

void CheckFileBoard::SetInfo(const QString& key, const CheckFile_Info& info)
{
    QMutexLocker locker(&m_mutex);
    m_map_CheckFileInfo.insert(key, info);
}

bool CheckFileBoard::GetInfo(const QString& key, CheckFile_Info& info) const
{
    QMutexLocker locker(&m_mutex);
    const auto it = m_map_CheckFileInfo.constFind(key);
    if (it == m_map_CheckFileInfo.constEnd())
        return false;
    info = it.value();
    return true;
}

bool CheckFileBoard::TakeInfo(const QString& key, CheckFile_Info& info)
{
    // Moving into a local first lets the lock end with the inner block, before the caller's
    // variable is touched.
    CheckFile_Info taken;
    {
        QMutexLocker locker(&m_mutex);
        const auto it = m_map_CheckFileInfo.find(key);
        if (it == m_map_CheckFileInfo.end())
            return false;
        taken = std::move(it.value());
        m_map_CheckFileInfo.erase(it);
    }
    // What `info` held before is freed outside the lock.
    info = std::move(taken);
    return true;
}

void CheckFileBoard::SetResult(const QString& key, const CheckFile_Result& result)
{
    QMutexLocker locker(&m_mutex);
    m_map_CheckFileResult.insert(key, result);
}

void CheckFileBoard::SetResult(const QString& key, CheckFile_Result&& result)
{
    // Declared before the locker and therefore destroyed after it, since locals go in reverse
    // order.
    CheckFile_Result replaced; // an earlier result, freed after the lock is released
    QMutexLocker locker(&m_mutex);
    // A key without a result gets a default record here, which is then what replaced receives.
    CheckFile_Result& slot = m_map_CheckFileResult[key];
    replaced = std::move(slot);
    slot = std::move(result);
}

bool CheckFileBoard::GetResult(const QString& key, CheckFile_Result& result) const
{
    QMutexLocker locker(&m_mutex);
    const auto it = m_map_CheckFileResult.constFind(key);
    if (it == m_map_CheckFileResult.constEnd())
        return false;
    result = it.value();
    return true;
}

bool CheckFileBoard::TakeResult(const QString& key, CheckFile_Result& result)
{
    QMutexLocker locker(&m_mutex);
    const auto it = m_map_CheckFileResult.find(key);
    if (it == m_map_CheckFileResult.end())
        return false;
    result = std::move(it.value());
    m_map_CheckFileResult.erase(it);
    return true;
}
