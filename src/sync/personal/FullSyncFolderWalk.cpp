// The folder walk of a full sync; see FullSyncFolderWalk.h.

#include "sync/personal/FullSyncFolderWalk.h"

#include "sync/personal/FullSyncPass.h"
#include "sync/personal/MySyncThread.h"

#include "store/SqlTransaction.h"
#include "store/SyncStoreRules.h"
#include "sync/common/StoCRules.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QTimer>

namespace {

// Limits both kinds of batch, one transaction each: 250 folder records are saved as 100, 100 and
// 50.
constexpr int kBatch = 100;
// An upper bound only; a pass without progress normally ends the retries long before.
constexpr int kMaxDeletionPasses = 10000;
// Steps in a row whose batch could not be committed before the pass gives up.
constexpr int kMaxFailedBatches = 20;

} // namespace

// The store, context, engine and pass are held by reference and must outlive the walk; shared is
// copied.
FullSyncFolderWalk::FullSyncFolderWalk(PersonalSyncStore& store, const EngineContext& context,
                                       const PersonalSyncShared& shared, MySyncThread& engine, FullSyncPass& pass)
    : m_store(store), m_context(context), m_shared(shared), m_engine(engine), m_pass(pass)
{
}

// Builds the folder set, resets the walk's state, walks the tree, retries the deletions and starts
// the saving. It can return before the sync has ended, because further batches run from timer
// steps.
void FullSyncFolderWalk::FullSyncFromFolder(const QString& key)
{
    // A full update asked the same a moment ago, before it rebuilt the
    // records: stopping it here would leave them rebuilt without the walk.
    if (!m_pass.IsUpdate() && m_engine.IsUpdateBusy()) {
        m_pass.EndFullSyncUnchanged(QStringLiteral("同步文件夹未更新: 另一次更新进行中, 稍后再试"));
        return;
    }
    // Raised after the busy check, so a refused call does not leave the flag set.
    m_shared.activity->SetFullSyncRunningFlag(true);

    // The server folders by path, parents before their children.
    QMap<PathDepthKey, FullSync_FolderRec> byPath;
    // Without a session the account is a default one and the cloud folder stays empty, which makes
    // the walk below return at once.
    const AccountInfo account = m_context.session ? m_context.session->account() : AccountInfo();
    const QMap<QString, CloudFileInfo> folders = m_shared.listing->CloudFolders(key);
    for (const CloudFileInfo& f : folders) {
        // Number 0 is the root, which is the cloud folder itself; its files are handled by
        // RemoveRootFiles.
        if (f.m_strNumber == QLatin1String("0"))
            continue;
        const QString path = StoCRules::JoinPath(f.m_strParentPathNumber, f.m_strName);
        // Checked before the path is joined to the cloud folder, because the walk creates folders
        // and moves them away at the joined path.
        if (!StoCRules::IsSafeName(f.m_strName) || !IsSafeRelativePath(path)) {
            qCWarning(lcPersonalSync) << "full sync: a folder whose path is not a plain path is left out:"
                                      << f.m_strNumber;
            continue;
        }
        FullSync_FolderRec rec;
        rec.m_strNumber = f.m_strNumber;
        rec.m_strName = f.m_strName;
        rec.m_strParentNumber = f.m_strParentNumber;
        rec.m_strParentPath = f.m_strParentPathNumber.isEmpty() ? QStringLiteral("/") : f.m_strParentPathNumber;
        rec.m_strUserNum = account.m_strUserNum;
        rec.m_nGroupNum = account.m_nUserGroupId;
        if (byPath.contains(PathDepthKey(path)))
            qCDebug(lcPersonalSync) << "3.4 与猜想错误：" << path;
        // Two folders with the same path share one key, so the later one replaces the earlier and
        // only one is walked.
        byPath.insert(PathDepthKey(path), rec);
    }

    // Raised before the lists are emptied. A step still waiting from the previous walk holds the
    // old number, say 4 against 5 now, and does nothing when it fires.
    ++m_nSaveDeleteEpoch;
    m_nFailedBatches = 0;
    m_list_DirsToDelete.clear();
    m_vec_FoldersToSave.clear();
    m_map_FilesToUnrecord.clear();
    // Kept in members because the batches run after this function has returned; all of them use
    // the folder and user with which the walk began.
    m_str_Walk_CloudDir = m_context.session ? m_context.session->cloudFolder() : QString();
    m_str_Walk_UserNumber = account.m_strUserNum;
    m_n_Walk_GroupNum = account.m_nUserGroupId;
    // Must come before the walk, which asks for the pending local paths before it removes files or
    // makes a missing folder again.
    if (!m_pass.IsUpdate())
        m_pass.LoadPendingLocalRows(m_str_Walk_UserNumber, m_n_Walk_GroupNum, m_str_Walk_CloudDir);

    FullSyncWalk(byPath, m_str_Walk_CloudDir, 0);
    // Follows the walk, which fills the list of folders it could not move away, and precedes the
    // saving, whose last step ends the sync.
    RetryFolderDeletions();
    FullSyncSaveDelete();
}

// Takes the files directly in the folder, hidden and system ones included, and does not enter
// subfolders. Records are not touched here: a file that was moved is noted for a later batch, and
// one that could not be moved keeps its record, so records and disk still agree.
void FullSyncFolderWalk::RemovePlainFiles(const QString& folder, const char* failLine)
{
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& fi : entries) {
        const QString path = folder + QLatin1Char('/') + fi.fileName();
        if (m_pass.PendingLocalPaths().contains(path))
            continue; // a local change not sent yet stays
        if (m_engine.Parts().Recycle().DeleteLocalToTrash(path, true, 3)) {
            qCDebug(lcPersonalSync) << "删除文件成功: " << path;
            m_map_FilesToUnrecord.insert(path, fi.fileName());
        } else {
            qCDebug(lcPersonalSync) << failLine << fi.fileName();
        }
    }
}

void FullSyncFolderWalk::RemoveRootFiles(const QString& cloudDir)
{
    // The root is not in the walk's set, so its files are asked about separately. Only state 2
    // moves them away; any other state leaves them in place.
    const int state = m_shared.selection->SyncFolderState(QStringLiteral("0"), 3);
    if (state == 0)
        qCDebug(lcPersonalSync) << "主文件夹不存在";
    else if (state == 2)
        RemovePlainFiles(cloudDir, "删除失败: ");
}

// The set is a copy from which each settled folder is erased. Parents sort before children, so one
// round normally empties it; another round runs only for folders whose parent was missing. depth
// counts these rounds and serves the log.
void FullSyncFolderWalk::FullSyncWalk(QMap<PathDepthKey, FullSync_FolderRec> set, const QString& cloudDir, int depth)
{
    // Without a cloud folder the joined paths would not lie inside it, so nothing on the disk is
    // touched.
    if (cloudDir.isEmpty())
        return;
    RemoveRootFiles(cloudDir);
    while (!set.isEmpty()) {
        if (depth >= 1)
            qCDebug(lcPersonalSync) << "3.4 新改版本 应该不会进入循环:" << depth;
        const int before = set.size();
        for (auto it = set.begin(); it != set.end();) {
            const FullSync_FolderRec& f = it.value();
            const QString path = StoCRules::JoinPath(cloudDir, f.m_strParentPath + QLatin1Char('/') + f.m_strName);
            const int state = m_shared.selection->SyncFolderState(f.m_strNumber, 1);
            // isDir follows links, so a link to a folder is excluded here. Its target is then not
            // searched for files to remove.
            const bool exists = QFileInfo(path).isDir() && !QFileInfo(path).isSymLink();
            // A folder leaves the set by default, whether it was handled, failed or has no
            // selection state. Just one case below keeps it for another round.
            bool leaves = true;
            // A child that is also deselected usually went along with its parent, so nothing
            // exists at its path by its turn and the branch is skipped.
            if (state == 2 && StoCRules::ExistsAt(path)) {
                m_engine.BusyWaitMs(10);
                const bool ok = m_engine.Parts().Recycle().DeleteLocalToTrash(path, false, 3);
                qCDebug(lcPersonalSync) << "delete dirpath real: " << path << " isSuccess: " << (ok ? "true" : "false");
                if (ok) {
                    m_shared.activity->AddDeletedDir(path);
                    // The records go only once the folder has left the disk. If the move fails,
                    // they stay until RetryFolderDeletions succeeds.
                    UnrecordLocalFolder(path);
                } else
                    m_list_DirsToDelete.append(path);
                m_engine.BusyWaitMs(50);
            } else if (state == 1 && exists) {
                qCDebug(lcPersonalSync) << "1.12 存在目录";
                // The folder itself is wanted; this second question is about its files. State 2
                // moves the files away and does not queue the folder for saving, and state 0 is
                // only logged.
                const int files = m_shared.selection->SyncFolderState(f.m_strNumber, 2);
                if (files == 0)
                    qCDebug(lcPersonalSync) << "1.12 文件夹同步信息不存在";
                else if (files == 2)
                    RemovePlainFiles(path, "删除失败: ");
                else
                    m_vec_FoldersToSave.append(f);
            } else if (state == 1 && m_pass.PendingLocalPaths().contains(path)) {
                // Deleted locally and not sent yet: the deletion stands.
                qCDebug(lcPersonalSync) << "full sync: a folder deleted locally is not made again:" << path;
            } else if (state == 1) {
                // mkdir makes a single level and fails if the folder is already there, so the
                // second test accepts a folder that exists by now.
                if (QDir().mkdir(path) || QFileInfo(path).isDir()) {
                    m_vec_FoldersToSave.append(f);
                } else if (QFileInfo(RecycleFolder::PathBeforeLastSlash(path)).isDir()) {
                    // The parent exists, so the failure has another cause and a further round
                    // would not help; the folder leaves the set unrecorded.
                    qCDebug(lcPersonalSync) << "创建文件夹出错" << path;
                } else {
                    qCDebug(lcPersonalSync) << "可能跨了多级目录: " << path;
                    if (depth > 500)
                        qCDebug(lcPersonalSync).noquote()
                            << QStringLiteral("3.4 有上层目录path 路径有错  parent_id , id , path:  %1 , %2 , %3")
                                   .arg(f.m_strParentNumber, f.m_strNumber, path);
                    // The parent is missing and may still be made, so this folder waits for the
                    // next round.
                    leaves = false;
                }
            }
            // erase returns the following entry, so the loop header has no increment; stepping
            // there as well would skip folders.
            it = leaves ? set.erase(it) : std::next(it);
        }
        if (set.size() == before) {
            // No folder of this depth could be made: their parents will
            // not appear by trying again.
            for (const FullSync_FolderRec& f : qAsConst(set))
                qCWarning(lcPersonalSync) << "full sync: folder not made, its parent is missing:"
                                          << f.m_strParentPath + QLatin1Char('/') + f.m_strName;
            return;
        }
        ++depth;
    }
}

// Repeats the moves as long as each pass removes something. With three folders left, a first pass
// that moves one and a second that moves none, it stops after two passes and reports the other
// two.
void FullSyncFolderWalk::RetryFolderDeletions()
{
    for (int pass = 1; pass <= kMaxDeletionPasses && !m_list_DirsToDelete.isEmpty(); ++pass) {
        qCDebug(lcPersonalSync) << "第 " << pass << " 次删除";
        const int before = m_list_DirsToDelete.size();
        for (auto it = m_list_DirsToDelete.begin(); it != m_list_DirsToDelete.end();) {
            // A folder that is already gone counts as moved away, so its records are removed as
            // well.
            if (!StoCRules::ExistsAt(*it) || m_engine.Parts().Recycle().DeleteLocalToTrash(*it, false, 3)) {
                m_shared.activity->AddDeletedDir(*it);
                UnrecordLocalFolder(*it);
                it = m_list_DirsToDelete.erase(it);
            } else {
                // The folder stays in the list, for the next pass or for the warning at the end.
                ++it;
            }
        }
        if (m_list_DirsToDelete.size() == before)
            break; // no progress: what is left stays where it is
    }
    for (const QString& left : qAsConst(m_list_DirsToDelete))
        qCWarning(lcPersonalSync) << "full sync: a folder not synced any more stays in place:" << left;
}

// Finds the folder and all below it by their recorded paths, then deletes for each its file
// records, its folder record and its path record in one transaction.
void FullSyncFolderWalk::UnrecordLocalFolder(const QString& absolutePath)
{
    const QString rel = LocalPaths::ToRelativePath(absolutePath, m_str_Walk_CloudDir);
    // An empty path would make the prefix below a bare slash and match every recorded folder, and
    // "/" is the root, whose record must stay.
    if (rel.isEmpty() || rel == QLatin1String("/"))
        return;
    QMap<QString, QString> idToPath;
    QMap<QString, QStringList> pathToIds;
    const QString user = m_str_Walk_UserNumber;
    const int group = m_n_Walk_GroupNum;
    if (!m_store.folderMap().Load_TSync_Folder_IdPath_Map_TwoWay(idToPath, pathToIds, user, group))
        return;
    SqlTransaction tx(m_store.Runner());
    if (!tx.isActive()) {
        qCWarning(lcPersonalSync) << "full sync: the records of a folder moved away are left for the next cycle:"
                                  << rel;
        return;
    }
    for (auto it = idToPath.cbegin(); it != idToPath.cend(); ++it) {
        // The slash after the prefix keeps siblings apart: for "/A" the folder "/A/B" matches and
        // "/AB" does not.
        if (it.value() != rel && !it.value().startsWith(rel + QLatin1Char('/')))
            continue;
        // Selects the files directly in this folder; those of subfolders are removed when the loop
        // reaches the subfolder's own id.
        for (const QString& fileId : m_store.files().Select_TSyncFiles_file_id_By_c_pid(it.key(), user, group))
            checkedByTransaction(m_store.files().Delete_TSyncFiles_By_file_id(fileId, user, group));
        checkedByTransaction(m_store.folders().Delete_TSyncFolders_By_folder_id(it.key(), user, group));
        checkedByTransaction(m_store.folderMap().Delete_TSync_Folder_IdPath_Map_By_folder_id(it.key(), user, group));
    }
    // All of it or nothing: a folder half unrecorded would leave files
    // without their folder.
    if (!tx.commitIfAllSucceeded())
        qCWarning(lcPersonalSync) << "full sync: the records of a folder moved away were not removed:" << rel;
}

// Writes two rows, the folder and its path by id, and stops at the first failure. It opens no
// transaction, so the caller needs one to keep a folder row from being stored without its path
// row.
bool FullSyncFolderWalk::SaveServerFolder(const FullSync_FolderRec& rec)
{
    return m_store.folders().Replace_TSyncFolders(ServerFolderRow(rec.m_strNumber, rec.m_strName, rec.m_strName,
                                                        rec.m_strParentNumber, Path_Level(rec.m_strParentPath)),
                                        rec.m_strUserNum, rec.m_nGroupNum)
           && m_store.folderMap().Replace_TSync_Folder_IdPath_Map(
               rec.m_strNumber, StoCRules::JoinPath(QLatin1Char(':') + rec.m_strParentPath, rec.m_strName),
               rec.m_strUserNum, rec.m_nGroupNum);
}

// Counts failures in a row for both kinds of batch; a committed batch sets the count back to 0.
// Failures 1 to 19 return true and the batch is tried again. The 20th returns false, and the
// caller then empties its list so that the sync can end.
bool FullSyncFolderWalk::FullSyncBatchFailed(const char* what)
{
    ++m_nFailedBatches;
    qCWarning(lcPersonalSync) << "full sync: a batch of" << what << "was not committed, attempt" << m_nFailedBatches;
    if (m_nFailedBatches < kMaxFailedBatches) {
        // The user is told at the first failure of a row, not at each attempt.
        if (m_nFailedBatches == 1)
            emit m_engine.sig_Log_From_mySync(QStringLiteral("同步记录保存失败, 稍后重试"));
        return true;
    }
    emit m_engine.sig_Log_From_mySync(QStringLiteral("Error 同步记录多次保存失败, 部分记录未更新"));
    // Reset so that the file removals get their full number of attempts after the folder records
    // were given up.
    m_nFailedBatches = 0;
    return false;
}

// Does at most one batch of each kind per call and schedules the next call itself. Folder records
// come first, then file record removals, then the end of the sync. Each list shrinks only after a
// commit, so a failed step can simply be repeated.
void FullSyncFolderWalk::FullSyncSaveDelete()
{
    const int epoch = m_nSaveDeleteEpoch;
    auto again = [this, epoch] {
        // The engine is the timer's context, so the step runs in the engine's thread and is
        // dropped if the engine is destroyed first.
        QTimer::singleShot(Setting(ZelKeys::SyncFullSyncStepMs), &m_engine, [this, epoch] {
            if (epoch == m_nSaveDeleteEpoch)
                FullSyncSaveDelete();
        });
    };
    // A batch leaves its list only once committed; a failed one is tried
    // again at the next step, until the attempts run out.
    if (!m_vec_FoldersToSave.isEmpty()) {
        qCDebug(lcPersonalSync) << " 12.27    存 开始   -----";
        const int n = std::min<int>(kBatch, m_vec_FoldersToSave.size());
        bool saved = false;
        {
            // The inner block ends the transaction before the list is changed or another step is
            // scheduled.
            SqlTransaction tx(m_store.Runner());
            saved = tx.isActive();
            // Stops at the first record that fails; the commit is then skipped and the whole batch
            // stays in the list.
            for (int i = 0; saved && i < n; ++i)
                saved = SaveServerFolder(m_vec_FoldersToSave.at(i));
            saved = saved && tx.commit();
        }
        if (saved) {
            m_nFailedBatches = 0;
            m_vec_FoldersToSave.remove(0, n);
        } else if (FullSyncBatchFailed("folder records")) {
            again();
            return;
        } else {
            // The attempts have run out: the remaining folder records are given up, and the file
            // removals still get their turn.
            m_vec_FoldersToSave.clear();
        }
        // Pending file removals wait for the next step even when the last folder was just saved.
        // With both lists empty the code runs on and finishes in this call.
        if (!m_vec_FoldersToSave.isEmpty() || !m_map_FilesToUnrecord.isEmpty()) {
            qCDebug(lcPersonalSync) << "12.28  跳出循环";
            again();
            return;
        }
    }
    qCDebug(lcPersonalSync) << "12.27     存结束  ------";
    if (!m_map_FilesToUnrecord.isEmpty()) {
        qCDebug(lcPersonalSync) << "12.27    删开始  -------";
        QStringList batch;
        // The keys are copied because the map must stay whole until the commit; its entries are
        // removed afterwards.
        for (auto it = m_map_FilesToUnrecord.cbegin(); it != m_map_FilesToUnrecord.cend() && batch.size() < kBatch;
             ++it)
            batch.append(it.key());
        bool removed = false;
        {
            SqlTransaction tx(m_store.Runner());
            removed = tx.isActive();
            for (const QString& path : qAsConst(batch))
                if (removed)
                    m_engine.Parts().Intake().DeleteFileRecordByPath(path, m_map_FilesToUnrecord.value(path), m_str_Walk_CloudDir,
                                           m_str_Walk_UserNumber, m_n_Walk_GroupNum);
            removed = removed && tx.commit();
        }
        if (removed) {
            m_nFailedBatches = 0;
            for (const QString& path : qAsConst(batch))
                m_map_FilesToUnrecord.remove(path);
        } else if (FullSyncBatchFailed("file record removals")) {
            again();
            return;
        } else {
            // Emptying the list lets the code below reach the end of the sync instead of
            // scheduling yet another step.
            m_map_FilesToUnrecord.clear();
        }
        if (!m_map_FilesToUnrecord.isEmpty()) {
            qCDebug(lcPersonalSync) << "5.19 跳出循环";
            again();
            return;
        }
    }
    qCDebug(lcPersonalSync) << "12.27    删结束  -------";
    // Reached when both lists are empty, whether worked off or given up. If the walk found nothing
    // to record or remove, this happens inside FullSyncFromFolder itself, without a timer step.
    m_pass.FinishFullSync();
}
