/*
 * Applies a new choice of synced folders to one group space, first in the records and then on
 * disk. BeginReSelect takes the choice and sets the running mark; the stored states are replaced,
 * downloads queued, root files purged, and deselected folders cleared before selected ones are
 * made. Downloads are started last, and EndReSelect drops the mark, either directly, through
 * armEnd, or after the requested downloads. Deletion goes through FileInStep, which compares a
 * file with its record, so files that differ stay with the folders holding them. Clearings that
 * failed wait in m_failDeleteDirs, which RetryFailedDeletions works through on later calls.
 */
#include "sync/group/GroupReSelect.h"

#include "core/ZelLog.h"
#include "store/SafeName.h"
#include "store/SyncStoreRules.h"
#include "sync/group/GroupLocalPaths.h"
#include "sync/group/GroupSyncStore.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <algorithm>

namespace {

// Two passes turn runs of up to four slashes into one: "///" becomes "//", then "/". Five still
// leave "//", which FolderPathOf refuses.
QString collapse(QString path)
{
    path.replace(QStringLiteral("//"), QStringLiteral("/"));
    path.replace(QStringLiteral("//"), QStringLiteral("/"));
    return path;
}

} // namespace

GroupReSelect::GroupReSelect(GroupSyncStore& store, const SyncSpace& space, GroupLocalPaths& paths,
                             Callbacks callbacks)
    : m_store(store)
    , m_space(space)
    , m_paths(paths)
    , m_callbacks(std::move(callbacks))
{
    // Filled in here because the removal calls below use it without a test; the other callbacks
    // are tested where they are called.
    if (!m_callbacks.removeFile)
        m_callbacks.removeFile = [](const QString& path) { return QFile::remove(path); };
}

// ---- decisions --------------------------------------------------------------------

GroupReSelect::ChoiceState GroupReSelect::StateIn(const QList<GroupFolderState>& states, const QString& folderId,
                                                  int scope)
{
    // The loop doesn't stop at a match, so with duplicate entries the last one decides.
    ChoiceState state = ChoiceState::Absent;
    for (const GroupFolderState& s : states) {
        if (s.folderId == folderId && s.scope == scope)
            state = (s.visible == 1 || s.visible == 2) ? ChoiceState::Selected : ChoiceState::NotSelected;
    }
    return state;
}

QList<GroupReSelect::TreeStep> GroupReSelect::PlanFolderTree(const QList<CloudFileInfo>& folders,
                                                             const QList<GroupFolderState>& states)
{
    // The map points into the caller's list, which must stay unchanged while the plan is built.
    QHash<QString, const CloudFileInfo*> byId;
    for (const CloudFileInfo& f : folders)
        byId.insert(f.m_strNumber, &f);
    // Depth below the group folder and whether every folder above is selected
    // (a parent outside the tree is the group folder itself).
    auto walkUp = [&](const CloudFileInfo& f, int& depth) {
        // A folder whose parent is not in the list has depth 1. With C in B in A, C gets depth 3,
        // and a deselected A breaks the chain for C even when B is selected.
        depth = 1;
        bool chainSelected = true;
        QSet<QString> seen{ f.m_strNumber };
        QString parent = f.m_strParentNumber;
        while (byId.contains(parent) && !seen.contains(parent)) {
            seen.insert(parent);
            if (StateIn(states, parent, 1) != ChoiceState::Selected)
                chainSelected = false;
            ++depth;
            parent = byId.value(parent)->m_strParentNumber;
        }
        // The walk stops at a parent outside the list or at one already seen; only the second is a
        // loop. For A in B and B in A, starting at A, the parent comes back to A.
        if (seen.contains(parent))
            chainSelected = false; // a loop in the tree: nothing of it is made
        return chainSelected;
    };
    QList<QPair<int, TreeStep>> clears;
    QList<QPair<int, TreeStep>> creates;
    for (const CloudFileInfo& f : folders) {
        int depth = 0;
        const bool chainSelected = walkUp(f, depth);
        TreeStep step;
        step.folder = f;
        switch (StateIn(states, f.m_strNumber, 1)) {
        // A clear doesn't ask for the folders above, unlike a create, which needs the whole chain
        // selected.
        case ChoiceState::NotSelected:
            step.action = TreeAction::Clear;
            clears.append({ depth, step });
            break;
        case ChoiceState::Selected:
            if (chainSelected) {
                step.action = TreeAction::Create;
                creates.append({ depth, step });
            }
            break;
        case ChoiceState::Absent:
            break;
        }
    }
    // Only depth is compared, and the stable sort keeps the listing's order among equals. For
    // creates this puts each parent ahead of its children, which the single-level mkdir depends
    // on.
    auto byDepth = [](const QPair<int, TreeStep>& a, const QPair<int, TreeStep>& b) { return a.first < b.first; };
    std::stable_sort(clears.begin(), clears.end(), byDepth);
    std::stable_sort(creates.begin(), creates.end(), byDepth);
    QList<TreeStep> plan;
    for (const auto& c : qAsConst(clears))
        plan.append(c.second);
    for (const auto& c : qAsConst(creates))
        plan.append(c.second);
    return plan;
}

// ---- the steps ----------------------------------------------------------------------

bool GroupReSelect::BeginReSelect()
{
    if (m_bRunning) {
        qCDebug(lcSyncGroup).noquote()
            << QStringLiteral("12.8 重新选择群组同步出错, 重新选择进行中，不应该可以再次选择同步");
        return false;
    }
    GroupReSelection choice;
    if (!m_callbacks.takeChoice || !m_callbacks.takeChoice(choice)) {
        // Nothing to apply: the folders stay as they are, and the hold stays
        // until the window settles the selection.
        qCWarning(lcSyncGroup) << "group re-selection without a new choice; nothing changed";
        // True although nothing was applied, since false is reserved for a run in progress. The
        // running mark stays clear, so a later call can start.
        return true;
    }
    // Set before the work, because the run may reach EndReSelect within the next call; set
    // afterwards, the mark would stay on.
    m_bRunning = true;
    ReSelectGroupFolders(choice);
    return true;
}

void GroupReSelect::ReSelectGroupFolders(const GroupReSelection& choice)
{
    const QString key = m_space.user + QString::number(m_space.group);
    // The new choice and the forgotten server version, all or nothing: a
    // choice that was not stored changes nothing on disk either.
    if (!m_store.states().ReplaceSelection(m_space.user, key, m_space.group, choice.states)) {
        qCWarning(lcSyncGroup) << "group folder choice not stored; folders left as they are";
        EndReSelect();
        return;
    }
    // The choice is const, so a copy is stamped with this space's user and group, and the same
    // stamped list is queued and later requested.
    QList<CloudFileInfo> files = choice.downloads;
    for (CloudFileInfo& f : files) {
        f.m_strUserNum = m_space.user;
        f.m_nGroupNum = m_space.group;
    }
    if (!files.isEmpty() && !m_store.queue().SaveDownFiles(files))
        qCWarning(lcSyncGroup) << "group downloads not queued; the next listing brings them as new files";
    ApplyGroupFolderTree(choice);
    ResumeGroupDownloads(files);
}

QString GroupReSelect::FolderPathOf(const CloudFileInfo& folder) const
{
    if (m_space.root.isEmpty() || !SafeName::isSafeComponent(folder.m_strName)
        || !IsSafeRelativePath(folder.m_strParentPathNumber))
        return QString();
    // The extra separators cover parent paths with or without slashes: root "/g", parent path "/"
    // and name "b" join to "/g///b", which collapses to "/g/b".
    const QString path = collapse(m_space.root + QLatin1Char('/') + folder.m_strParentPathNumber + QLatin1Char('/')
                                  + folder.m_strName);
    if (path.contains(QLatin1String("//"))) {
        qCDebug(lcSyncGroup).noquote() << QStringLiteral("dirpath 路径有错 :") << path;
        return QString();
    }
    return m_paths.IsInsideRoot(path) ? path : QString();
}

void GroupReSelect::ApplyGroupFolderTree(const GroupReSelection& choice)
{
    // Entries from an earlier choice are dropped, as this plan decides anew what is to be cleared.
    m_failDeleteDirs.clear();
    PurgeGroupRootFiles(choice);
    const QList<TreeStep> plan = PlanFolderTree(choice.folders, choice.states);
    for (const TreeStep& step : plan) {
        const CloudFileInfo& f = step.folder;
        const QString path = FolderPathOf(f);
        if (path.isEmpty()) {
            qCWarning(lcSyncGroup) << "group folder with an unusable path left alone:" << f.m_strNumber;
            continue;
        }
        if (step.action == TreeAction::Clear) {
            // A subfolder may already be gone with its parent, cleared a step earlier. The link
            // test is separate because isDir also answers true for a link to a folder.
            if (!QFileInfo(path).isDir() || QFileInfo(path).isSymLink())
                continue;
            const ClearResult result = ClearSyncedTree(path);
            qCDebug(lcSyncGroup).noquote() << QStringLiteral("delete dirpath real: ") + path
                                                  + QStringLiteral(" isSuccess: ")
                                                  + (result == ClearResult::Gone ? QStringLiteral("true")
                                                                                 : QStringLiteral("false"));
            // Only a failure is kept for another try, stored as folder id, line break, path. A
            // folder held back by files not uploaded is not retried.
            if (result == ClearResult::KeptUnsynced)
                qCInfo(lcSyncGroup) << "deselected folder kept: it holds files not uploaded:" << path;
            else if (result == ClearResult::Failed)
                m_failDeleteDirs.append(f.m_strNumber + QLatin1Char('\n') + path);
            continue;
        }
        // A folder already on disk is accepted as it is, and no record is written for it here.
        if (QFileInfo(path).isDir())
            continue;
        // One folder, not its parents: a parent that is not there is not ours to make.
        if (!QDir().mkdir(path)) {
            qCDebug(lcSyncGroup).noquote() << QStringLiteral("可能跨了多级目录") << path;
            continue;
        }
        if (!QFileInfo(path).isDir()) {
            qCDebug(lcSyncGroup).noquote() << QStringLiteral("创建文件夹出错");
            continue;
        }
        CreateDir_SaveTSyncFolder dir;
        dir.m_strFolderId = f.m_strNumber;
        dir.m_strName = f.m_strName;
        dir.m_strParentId = f.m_strParentNumber;
        // This is the parent's path, without the folder's own name: for "/a/b" it holds "/a".
        dir.m_strDirPath = f.m_strParentPathNumber;
        dir.m_strUserNum = m_space.user;
        dir.m_nGroupNum = m_space.group;
        if (!m_store.RecordCreatedDir(dir))
            qCWarning(lcSyncGroup) << "created folder not recorded, taken again next cycle:" << f.m_strNumber;
    }
}

void GroupReSelect::PurgeGroupRootFiles(const GroupReSelection& choice)
{
    // Id "0" with scope 3 stands for the root's own files. A choice that doesn't mention them
    // deletes nothing; only an explicit deselection goes on.
    switch (StateIn(choice.states, QStringLiteral("0"), 3)) {
    case ChoiceState::Absent:
        qCDebug(lcSyncGroup).noquote() << QStringLiteral("主文件夹不存在");
        return;
    case ChoiceState::Selected:
        return;
    case ChoiceState::NotSelected:
        break;
    }
    if (m_space.root.isEmpty() || !QFileInfo(m_space.root).isDir()) {
        qCDebug(lcSyncGroup).noquote() << QStringLiteral("12.9 出现重大错误 群盘文件夹 不存在 :") << m_space.root;
        return;
    }
    // Subfolders are left to the tree plan. Hidden files are not listed without QDir::Hidden, so
    // they stay.
    const QFileInfoList entries = QDir(m_space.root).entryInfoList(QDir::Files | QDir::NoDotAndDotDot);
    for (const QFileInfo& fi : entries) {
        if (fi.isSymLink() || !FileInStep(fi.absoluteFilePath())) {
            qCDebug(lcSyncGroup) << "group folder's own file kept: not uploaded:" << fi.fileName();
            continue;
        }
        const bool removed = m_callbacks.removeFile(fi.absoluteFilePath());
        qCDebug(lcSyncGroup).noquote() << (removed ? QStringLiteral("删除成功: ") : QStringLiteral("删除失败: "))
                                       << fi.fileName();
    }
}

// Answers true only when exactly one record fits the file's folder, name, size and time; any doubt
// gives false, and the callers then keep the file.
bool GroupReSelect::FileInStep(const QString& filePath)
{
    const QString rel = GroupLocalPaths::ToRelativePath(filePath, m_space.root);
    if (rel.isEmpty() || rel == QLatin1String("/"))
        return false;
    // "/a/b.txt" splits into "/a" and "b.txt". "/b.txt" leaves an empty parent, which skips the
    // folder lookup and keeps id "0", the root.
    const int slash = rel.lastIndexOf(QLatin1Char('/'));
    const QString parentRel = rel.left(slash);
    const QString name = rel.mid(slash + 1);
    QString folderId = QStringLiteral("0");
    if (!parentRel.isEmpty()
        && !m_store.folderMap().Select_TSync_Folder_IdPath_Map_folder_id_By_path(folderId, StoredFolderPath(parentRel),
                                                                                 m_space.user, m_space.group))
        return false;
    QList<QVariantList> rows;
    if (!m_store.Runner().QueryRows(
            QStringLiteral("SELECT file_id, c_edit, c_name, s_name, c_pid, s_pid, s_file_size, c_last_modify_time "
                           "FROM TSyncFiles WHERE user_number = ? AND group_number = ? AND c_pid = ? AND c_name = ? "
                           "AND c_status = 1"),
            rows, { m_space.user, m_space.group, folderId, name })
        || rows.size() != 1)
        return false;
    const QVariantList& v = rows.first();
    // Refused are a local id, a pending edit, and a name or parent that differs between the local
    // (c_) and server (s_) columns.
    if (v.value(0).toString().startsWith(QLatin1String("client_temp_")) || v.value(1).toInt() == 1
        || v.value(2) != v.value(3) || v.value(4) != v.value(5))
        return false;
    const QFileInfo info(filePath);
    // A missing size becomes -1 and a missing time 0, and each turns its own check off. A recorded
    // size of 0 is still compared; times are compared in whole seconds.
    const qint64 size = v.value(6).isNull() ? -1 : v.value(6).toLongLong();
    const qint64 time = v.value(7).isNull() ? 0 : v.value(7).toLongLong();
    if (size >= 0 && info.size() != size)
        return false;
    return time <= 0 || info.lastModified().toSecsSinceEpoch() == time;
}

GroupReSelect::ClearResult GroupReSelect::ClearSyncedTree(const QString& folder)
{
    // Checked again at every level of the recursion. The root itself is not strictly inside, so it
    // is refused too.
    if (!m_paths.IsInsideRoot(folder))
        return ClearResult::KeptUnsynced;
    bool kept = false;
    bool failed = false;
    // Hidden and system entries must be listed: unseen, they would make the final rmdir fail, and
    // the folder would be retried as a failure instead of reported as kept.
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QFileInfo& fi : entries) {
        if (fi.isSymLink()) {
            kept = true; // not the group's to judge
        } else if (fi.isDir()) {
            const ClearResult r = ClearSyncedTree(fi.absoluteFilePath());
            kept = kept || r == ClearResult::KeptUnsynced;
            failed = failed || r == ClearResult::Failed;
        } else if (FileInStep(fi.absoluteFilePath())) {
            // The removal stands left of the "||" so that it still runs after an earlier failure;
            // the other way round, the remaining files would be skipped.
            failed = !m_callbacks.removeFile(fi.absoluteFilePath()) || failed;
        } else {
            kept = true;
        }
    }
    // Failure outranks kept, so a folder with both is tried again. Once the removals succeed, the
    // next pass returns KeptUnsynced and the entry is dropped.
    if (failed)
        return ClearResult::Failed;
    if (kept)
        return ClearResult::KeptUnsynced;
    // rmdir takes only an empty folder, so a file that arrived after the listing survives and the
    // result is Failed.
    return QDir().rmdir(folder) ? ClearResult::Gone : ClearResult::Failed;
}

void GroupReSelect::RetryFailedDeletions()
{
    if (m_failDeleteDirs.isEmpty())
        return;
    QStringList still;
    for (const QString& entry : qAsConst(m_failDeleteDirs)) {
        const QString id = entry.section(QLatin1Char('\n'), 0, 0);
        // Takes everything after the first line break, so a path containing one stays whole.
        const QString path = entry.section(QLatin1Char('\n'), 1);
        // An entry is also dropped when its state can't be read: without a known deselection
        // nothing is cleared.
        bool synced = false;
        // Selected again meanwhile, or gone: nothing more to clear.
        if (!QFileInfo(path).isDir()
            || !m_store.states().Select_TPersonalSyncFolderState_IsSynced(synced, id, 1, m_space.user, m_space.group)
            || synced)
            continue;
        // Every file is compared with its record again, so one edited since the last try is now
        // kept.
        if (ClearSyncedTree(path) == ClearResult::Failed)
            still.append(entry);
    }
    m_failDeleteDirs = still;
}

void GroupReSelect::ResumeGroupDownloads(const QList<CloudFileInfo>& files)
{
    if (files.isEmpty()) {
        qCDebug(lcSyncGroup).noquote() << QStringLiteral("11.30 reduced folders");
    } else if (m_requests.downList && m_requests.downList(files)) {
        return; // the downloads end the re-selection after their last file
    } else {
        // Queued; the next cycle lists the group from version 0 and fetches
        // them as new files.
        qCDebug(lcSyncGroup) << "group downloads wait for the next cycle:" << files.size();
    }
    // With armEnd the running mark stays set until EndReSelect is called later; without it the run
    // ends at once.
    if (m_callbacks.armEnd)
        m_callbacks.armEnd();
    else
        EndReSelect();
}

void GroupReSelect::EndReSelect()
{
    // Cleared before the callback, so that code run by ended() sees no run in progress and can
    // begin another.
    m_bRunning = false;
    if (m_callbacks.ended)
        m_callbacks.ended();
}
