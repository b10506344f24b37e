/*
 * Holds in memory the failed and pending downloads, the folder selection, the folder trees and the
 * removed folders, with one mutex over these containers and atomic loads for the running flags.
 * Getters hand out copies, so a caller can go through them without the lock. No listing is parsed
 * here: both parse calls answer Reply_OtherFailure, and a tree exists only once SetFolderTree has
 * stored it.
 */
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
    // The atomic increment gives concurrent callers different numbers, beginning with 1.
    return ++g_nNextNumber;
}

FailDownMap PersonalSyncShared::GetFailDownFiles(bool& nonEmpty, const QString& userNum, int groupNum)
{
    QMutexLocker locker(&m_mutex);
    const FailDownMap copy = m_map_FailDown.value(failKey(userNum, groupNum));
    // nonEmpty describes the copy, not the live map, which may change once the lock is gone. An
    // unknown key gives an empty copy and is not added.
    nonEmpty = !copy.isEmpty();
    return copy;
}

bool PersonalSyncShared::DeleteFailDownFile(const QString& userNum, int groupNum, const QString& fileId)
{
    QMutexLocker locker(&m_mutex);
    // True only for the call that really removed the id, so of two callers racing for one retry a
    // single one gets it.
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
    // Replaces the whole map. A caller that edits a copy from GetDownFileMap and sets it back
    // overwrites whatever changed in between, as the lock is not held across the two calls.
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

// ---- full sync ------------------------------------------------------------------

int PersonalSyncShared::ParseSearchFileNumber(const QString&, QString& errorText, HttpType)
{
    errorText = QStringLiteral("no listing reader");
    return Reply_OtherFailure;
}

QString PersonalSyncShared::SearchFileNumber(bool)
{
    return QString();
}

int PersonalSyncShared::ParseFolderListing(const QString&, QString& errorText, int)
{
    errorText = QStringLiteral("no listing reader");
    return Reply_OtherFailure;
}

void PersonalSyncShared::ResetFolderListing() {}

bool PersonalSyncShared::BuildFolderTreeIf(const QString& key, bool cloudRead, bool backupRead)
{
    // Builds nothing: it is true when both listings were read and the tree is already stored. The
    // mutex is taken inside HasFolderTree.
    return cloudRead && backupRead && HasFolderTree(key);
}

bool PersonalSyncShared::HasFolderTree(const QString& key)
{
    QMutexLocker locker(&m_mutex);
    return m_map_Tree.contains(key);
}

QMap<QString, CloudFileInfo> PersonalSyncShared::CloudFolders(const QString& key)
{
    QMutexLocker locker(&m_mutex);
    return m_map_TreeFolders.value(key);
}

QMap<QString, QList<CloudFileInfo>> PersonalSyncShared::CloudTree(const QString& key)
{
    QMutexLocker locker(&m_mutex);
    return m_map_Tree.value(key);
}

void PersonalSyncShared::SetFolderTree(const QString& key, const QMap<QString, CloudFileInfo>& folders,
                                       const QMap<QString, QList<CloudFileInfo>>& tree)
{
    // Both maps change under one lock, so HasFolderTree, which looks only at m_map_Tree, does not
    // report a tree whose folders are still to come.
    QMutexLocker locker(&m_mutex);
    m_map_TreeFolders.insert(key, folders);
    m_map_Tree.insert(key, tree);
}

bool PersonalSyncShared::LoadSyncFolderStates(const QString&, int)
{
    QMutexLocker locker(&m_mutex);
    return !m_map_Selection.isEmpty();
}

bool PersonalSyncShared::GetSyncFolderSelection(SyncFolderSelection& out)
{
    QMutexLocker locker(&m_mutex);
    // The flag is set by SetSyncFolderState; until then out keeps its old content.
    if (!m_bSelectionLoaded)
        return false;
    out = m_map_Selection;
    return true;
}

int PersonalSyncShared::SyncFolderState(const QString& folderId, int scope)
{
    QMutexLocker locker(&m_mutex);
    const auto it = m_map_Selection.constFind(qMakePair(folderId, scope));
    // A missing entry (0) is kept apart from a stored untick: state 0 becomes 2, while states 1
    // and 2 both become 1.
    if (it == m_map_Selection.constEnd())
        return 0;
    // Stored 1 (partly ticked) and 2 (ticked) mean selected.
    return (it.value() == 1 || it.value() == 2) ? 1 : 2;
}

void PersonalSyncShared::SetSyncFolderState(const QString& folderId, int scope, int state)
{
    QMutexLocker locker(&m_mutex);
    m_bSelectionLoaded = true;
    m_map_Selection.insert(qMakePair(folderId, scope), state);
}

void PersonalSyncShared::SetSyncedFolderCount(int) {}

bool PersonalSyncShared::IsListingGuardSet()
{
    return m_bListingGuard;
}

void PersonalSyncShared::SetListingGuard(bool value)
{
    m_bListingGuard = value;
}

void PersonalSyncShared::SetFullSyncRunningFlag(bool value)
{
    m_bFullUpdate = value;
}

void PersonalSyncShared::AddDeletedDir(const QString& path)
{
    QMutexLocker locker(&m_mutex);
    m_list_DeletedDirs.append(path);
}

QStringList PersonalSyncShared::DeletedDirs()
{
    QMutexLocker locker(&m_mutex);
    return m_list_DeletedDirs;
}

void PersonalSyncShared::SaveDownFileMap_AllUpdate(const FileDigestMap& digests)
{
    // The map is changed in place under the lock and not through a copy and SetDownFileMap, so a
    // change made meanwhile is not overwritten.
    QMutexLocker locker(&m_mutex);
    for (auto it = m_map_Pending.begin(); it != m_map_Pending.end(); ++it) {
        for (CloudFileInfo& f : it.value()) {
            const QPair<QString, QString> pair = digests.value(f.m_strNumber);
            // A number missing from digests gives a pair of null strings; these become empty but
            // not null.
            f.m_strAllUpdateCMd5 = pair.first.isNull() ? QStringLiteral("") : pair.first;
            f.m_strAllUpdateSMd5 = pair.second.isNull() ? QStringLiteral("") : pair.second;
        }
    }
}
