/*
 * Keeps waiting downloads and retry requests in memory and hands out the task numbers that queued
 * records carry. Records enter through SetDownFileMap or LoadStored and are numbered in place by
 * NumberQueued, while NumberRecords numbers a map the caller owns; both draw on the same counter.
 * Getters return copies, so a change to a returned map has no effect until it is set back.
 */
#include "store/DownloadQueue.h"

#include "core/ZelLog.h"

#include <QMutexLocker>

QString DownloadQueue::makeKey(const QString& userNum, int groupNum)
{
    return userNum + QString::number(groupNum);
}

void DownloadQueue::SetDownTaskCounter(int next)
{
    QMutexLocker locker(&m_mutex_DownFiles);
    m_n_DownTaskCounter = next;
}

int DownloadQueue::GetDownTaskCounter()
{
    QMutexLocker locker(&m_mutex_DownFiles);
    return m_n_DownTaskCounter;
}

DownFileMap DownloadQueue::GetDownFileMap()
{
    QMutexLocker locker(&m_mutex_DownFiles);
    return m_map_DownFiles;
}

void DownloadQueue::SetDownFileMap(const DownFileMap& map)
{
    QMutexLocker locker(&m_mutex_DownFiles);
    m_map_DownFiles = map;
}

// Counts files, not folders: folders whose lists are empty add nothing.
int DownloadQueue::CountDownFiles()
{
    QMutexLocker locker(&m_mutex_DownFiles);
    int n = 0;
    for (const auto& list : qAsConst(m_map_DownFiles))
        n += list.size();
    return n;
}

// An empty map removes the key instead of storing an empty queue; TakeGroupDownFileMap answers an
// empty map either way.
void DownloadQueue::SetGroupDownFileMap(const QString& groupKey, const DownFileMap& map)
{
    QMutexLocker locker(&m_mutex_DownFiles);
    if (map.isEmpty())
        m_map_Group_map_DownFilesInfo_ReselectSync.remove(groupKey);
    else
        m_map_Group_map_DownFilesInfo_ReselectSync.insert(groupKey, map);
}

DownFileMap DownloadQueue::TakeGroupDownFileMap(const QString& groupKey)
{
    QMutexLocker locker(&m_mutex_DownFiles);
    return m_map_Group_map_DownFilesInfo_ReselectSync.take(groupKey);
}

QVector<CloudFileInfo> DownloadQueue::NumberQueued(const QMap<QString, QPair<QString, QString>>* digests)
{
    QVector<CloudFileInfo> records;
    QMutexLocker locker(&m_mutex_DownFiles);
    for (auto it = m_map_DownFiles.begin(); it != m_map_DownFiles.end(); ++it) {
        // By reference, so the queue itself keeps the numbers and digests, and the returned list
        // holds the same values.
        for (CloudFileInfo& rec : it.value()) {
            if (digests) {
                const QPair<QString, QString> pair = digests->value(rec.m_strNumber);
                // A file number without an entry yields null strings. They are turned into empty
                // ones, since Qt SQL binds a null string as NULL and an empty one as empty text.
                rec.m_strAllUpdateCMd5 = pair.first.isNull() ? QStringLiteral("") : pair.first;
                rec.m_strAllUpdateSMd5 = pair.second.isNull() ? QStringLiteral("") : pair.second;
            }
            // Raised before use: with the counter at 7, the next record gets 8, and the counter
            // then holds the last number given.
            ++m_n_DownTaskCounter;
            rec.m_nDownTaskNum = m_n_DownTaskCounter;
            records.append(rec);
        }
    }
    return records;
}

// The queue belongs to the caller and is not protected here; the lock is for the counter, and
// holding it throughout gives the whole queue consecutive numbers.
void DownloadQueue::NumberRecords(DownFileMap& queue, const QString& userNum, int groupNum)
{
    QMutexLocker locker(&m_mutex_DownFiles);
    for (auto it = queue.begin(); it != queue.end(); ++it) {
        for (CloudFileInfo& rec : it.value()) {
            rec.m_strUserNum = userNum;
            rec.m_nGroupNum = groupNum;
            rec.m_nDownTaskNum = ++m_n_DownTaskCounter;
        }
    }
}

bool DownloadQueue::LoadStored(const QVector<CloudFileInfo>& records)
{
    QMutexLocker locker(&m_mutex_DownFiles);
    // Judged by folder keys before anything changes, so folders with empty lists already count as
    // not empty. The records are loaded whatever the answer.
    const bool wasEmpty = m_map_DownFiles.isEmpty();
    for (auto it = m_map_DownFiles.begin(); it != m_map_DownFiles.end(); ++it)
        it->clear();
    for (const CloudFileInfo& f : records)
        m_map_DownFiles[f.m_strParentNumber].append(f);
    return wasEmpty;
}

void DownloadQueue::AddFailDownFile(const QString& userNum, int groupNum, const QString& fileId)
{
    QMutexLocker locker(&m_mutex_FailDownFiles);
    QMap<QString, FailDownFileRecord>& inner = m_map_FailDownFiles[makeKey(userNum, groupNum)];
    // A retry already listed keeps its state; adding it again does not set it back to 0.
    if (inner.contains(fileId))
        return;
    FailDownFileRecord rec;
    rec.m_strFileId = fileId;
    rec.m_strUserNum = userNum;
    rec.m_nGroupNum = groupNum;
    rec.m_nState = 0;
    inner.insert(fileId, rec);
}

bool DownloadQueue::DeleteFailDownFile(const QString& userNum, int groupNum, const QString& fileId)
{
    QMutexLocker locker(&m_mutex_FailDownFiles);
    auto it = m_map_FailDownFiles.find(makeKey(userNum, groupNum));
    if (it == m_map_FailDownFiles.end() || !it->contains(fileId)) {
        qCWarning(lcStore) << "4.22 delete FailDownFile没找到fileId:" << fileId;
        return false;
    }
    // The inner map stays even when its last retry goes, so GetFailDownFiles judges by its
    // content, not by the key.
    it->remove(fileId);
    return true;
}

QMap<QString, FailDownFileRecord> DownloadQueue::GetFailDownFiles(bool& nonEmpty, const QString& userNum,
                                                                  int groupNum)
{
    QMutexLocker locker(&m_mutex_FailDownFiles);
    const QMap<QString, FailDownFileRecord> copy = m_map_FailDownFiles.value(makeKey(userNum, groupNum));
    nonEmpty = !copy.isEmpty();
    return copy;
}

// Changes only a retry that is already listed; an unknown user and group or an unknown file is
// logged and answered false, and nothing is created.
bool DownloadQueue::SetFailDownFileState(const QString& userNum, int groupNum, const QString& fileId, int state)
{
    QMutexLocker locker(&m_mutex_FailDownFiles);
    auto it = m_map_FailDownFiles.find(makeKey(userNum, groupNum));
    if (it == m_map_FailDownFiles.end()) {
        qCWarning(lcStore) << "4.21 failDownFile找不到userNumer_Group key";
        return false;
    }
    auto rec = it->find(fileId);
    if (rec == it->end()) {
        qCWarning(lcStore) << "4.21 failDownFile找不到 file key";
        return false;
    }
    rec->m_nState = state;
    return true;
}
