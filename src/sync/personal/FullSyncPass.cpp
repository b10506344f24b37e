// The comparison of a full update and the end of every full sync; see
// FullSyncPass.h.

#include "sync/personal/FullSyncPass.h"

#include "sync/personal/FullSyncFolderWalk.h"
#include "sync/personal/FullSyncListing.h"
#include "sync/personal/FullSyncMatch.h"
#include "sync/personal/MySyncThread.h"
#include "sync/personal/PersonalCycle.h"

#include "core/ZelFileUtil.h"
#include "platform/DesktopOpener.h"
#include "platform/FileMover.h"
#include "platform/RenameDir.h"
#include "store/SyncStoreRules.h"
#include "sync/common/StoCRules.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include <algorithm>

namespace {

QString fullFileName(const CloudFileInfo& f)
{
    return f.m_strFileExt.isEmpty() ? f.m_strName : f.m_strName + QLatin1Char('.') + f.m_strFileExt;
}

// True when `path` is `base` or lies below it (plain text on "/" boundaries).
bool atOrBelow(const QString& path, const QString& base)
{
    return path == base || path.startsWith(base + QLatin1Char('/'));
}

} // namespace

FullSyncPass::FullSyncPass(PersonalSyncStore& store, const EngineContext& context, const PersonalSyncShared& shared,
                           MySyncThread& engine)
    : m_store(store),
      m_context(context),
      m_shared(shared),
      m_engine(engine),
      m_pListing(std::make_unique<FullSyncListing>(context, shared, engine, *this)),
      m_pWalk(std::make_unique<FullSyncFolderWalk>(store, context, shared, engine, *this)),
      m_pMatch(std::make_unique<FullSyncMatch>(context, engine))
{
}

FullSyncPass::~FullSyncPass() = default;


QString FullSyncPass::FullSyncLocalFilePath(const CloudFileInfo& file, const QString& cloudDir) const
{
    return StoCRules::JoinPath(cloudDir, file.m_strParentPathNumber + QLatin1Char('/') + fullFileName(file));
}

void FullSyncPass::LoadPendingLocalRows(const QString& user, int group, const QString& cloudDir)
{
    m_set_PendingLocalPaths.clear();
    m_set_PendingFileIds.clear();
    // A group whose numbers could not be read is read again by the next
    // NextClientSnOf, which hands out no number while it still cannot.
    bestEffort(m_store.serials().Load_SyncGroupsSN(user, group));
    QList<PersonalSyncStore::PendingLocalRow> rows;
    if (!m_store.fullSync().Load_PendingLocalRows(rows, user, group, m_store.serials().Sn(user, group).c_snNow))
        qCWarning(lcPersonalSync) << "full sync: the rows with local changes could not be read";
    for (const PersonalSyncStore::PendingLocalRow& r : qAsConst(rows)) {
        m_set_PendingLocalPaths.insert(StoCRules::JoinPath(cloudDir, r.parentPath + QLatin1Char('/') + r.name));
        if (!r.folder)
            m_set_PendingFileIds.insert(r.id);
    }
}

bool FullSyncPass::PendingLocalPath(const QString& absolutePath) const
{
    for (const QString& p : m_set_PendingLocalPaths)
        if (atOrBelow(p, absolutePath))
            return true;
    return false;
}

void FullSyncPass::EndFullSyncUnchanged(const QString& userLine)
{
    qCWarning(lcPersonalSync).noquote() << "full sync ended before changing anything:" << userLine;
    emit m_engine.sig_Log_From_mySync(userLine);
    // Nothing was changed: watching and the cycles resume, as after a
    // download run.
    m_engine.Parts().Cycle().SetCanCycle(true);
    emit m_engine.sig_To_MyWindow_New(SyncRep_DownloadsDone, 0);
}

void FullSyncPass::FullSync()
{
    // The checks come before anything is changed; each early end reports,
    // or the window would wait for the update's end without watching.
    if (m_shared.activity->IsListingGuardSet()) {
        qCDebug(lcPersonalSync) << "2.17 严重错误  全量更新获取目录进行中";
        m_bFullSyncRunning = false;
        EndFullSyncUnchanged(QStringLiteral("全量更新未进行: 另一次全量更新进行中, 稍后再试"));
        return;
    }
    if (m_engine.IsUpdateBusy()) {
        m_bFullSyncRunning = false;
        EndFullSyncUnchanged(QStringLiteral("全量更新未进行: 同步文件夹正在更新, 稍后再试"));
        return;
    }
    const QString user = m_update.user;
    const int group = m_update.group;
    if (user.isEmpty()) {
        m_bFullSyncRunning = false;
        EndFullSyncUnchanged(QStringLiteral("全量更新未进行: 没有登录的用户"));
        return;
    }
    m_shared.activity->SetListingGuard(true);
    // Local additions taken in at the end are recorded for this account.
    m_store.SetOwnIdentity(user, group);
    m_store.SetSyncRoot(m_update.root);

    m_shared.selection->LoadSyncFolderStates(user, group);
    // Everything the pass reads of the records is read before anything is
    // changed: a failed read ends it with the records as they were.
    QMap<QString, QString> idToPath;
    QMap<QString, QStringList> pathToIds;
    m_map_FullUpdateDigests.clear();
    if (!m_store.folderMap().Load_TSync_Folder_IdPath_Map_TwoWay(idToPath, pathToIds, user, group)
        || !m_store.fullSync().Load_RecordedLocalPaths(m_set_RecordedLocalPaths, user, group)
        || !m_store.files().Load_TSyncFiles_EditedMd5(m_map_FullUpdateDigests, user, group)) {
        qCWarning(lcPersonalSync) << "full sync: the records could not be read, nothing was changed";
        m_shared.activity->SetListingGuard(false);
        m_pListing->FullUpdateListingFailed("records not readable", false);
        return;
    }

    SyncFolderSelection selection;
    if (!m_shared.selection->GetSyncFolderSelection(selection)) {
        qCDebug(lcPersonalSync) << "2.17 出现严重错误, 找不到同步信息";
        m_shared.activity->SetListingGuard(false);
        m_pListing->FullUpdateListingFailed("no folder selection", false);
        return;
    }

    // The kept folders and the folders whose plain files are kept.
    QStringList fileFolders;
    QStringList keptFolders;
    int topLevel = 0;
    for (auto it = selection.cbegin(); it != selection.cend(); ++it) {
        if (it.value() != 1 && it.value() != 2)
            continue;
        const QString id = it.key().first;
        if (!idToPath.contains(id))
            continue;
        const QString path = idToPath.value(id).isEmpty() ? QStringLiteral("/") : idToPath.value(id);
        const int scope = it.key().second;
        if (scope == 2 || scope == 3) {
            fileFolders.append(path);
        } else if (scope == 1) {
            keptFolders.append(path);
            if (path != QLatin1String("/") && path.count(QLatin1Char('/')) == 1) {
                ++topLevel;
                qCDebug(lcPersonalSync) << "2.17 全量同步存在的文件夹 :" << path << "  num:" << topLevel;
            }
        }
    }
    m_shared.selection->SetSyncedFolderCount(topLevel);
    m_set_FileFolders.clear();
    for (const QString& path : qAsConst(fileFolders))
        m_set_FileFolders.insert(path == QLatin1String("/")
                                     ? m_update.root
                                     : StoCRules::JoinPath(m_update.root, path));

    qCDebug(lcPersonalSync) << "这里清空了";
    const QString key = QString::number(group);
    const bool hasTree = m_shared.listing->HasFolderTree(key);
    const QMap<QString, QList<CloudFileInfo>> tree = m_shared.listing->CloudTree(key);
    PendingDownMap downMap;
    QStringList goneIds;
    for (const QString& path : qAsConst(fileFolders)) {
        qCDebug(lcPersonalSync) << "文件夹：" << path;
        if (!hasTree) {
            qCDebug(lcPersonalSync) << "2.17 全量同步中 目录信息不存在";
        } else if (tree.contains(path)) {
            qCDebug(lcPersonalSync) << "这里有插入1";
            downMap.insert(path, tree.value(path).toVector());
        } else {
            qCDebug(lcPersonalSync) << "2.17 全量同步中 文件夹不存在了1";
            goneIds += pathToIds.value(path);
        }
    }
    for (const QString& path : qAsConst(keptFolders)) {
        if (hasTree && tree.contains(path)) {
            if (!downMap.contains(path))
                downMap.insert(path, QVector<CloudFileInfo>());
        } else {
            qCDebug(lcPersonalSync) << "2.17  全量同步中 文件夹不存在了2";
            goneIds += pathToIds.value(path);
        }
    }
    // A state row left behind is removed by the next full sync.
    for (const QString& id : qAsConst(goneIds))
        bestEffort(m_store.states().Delete_TPersonalSyncFolderState_By_folder_Id(id, user, group));

    // Files with local changes not sent yet stay as they are: no download
    // replaces them and their rows survive.
    LoadPendingLocalRows(user, group, m_update.root);
    for (auto it = downMap.begin(); it != downMap.end(); ++it) {
        QVector<CloudFileInfo>& files = it.value();
        files.erase(std::remove_if(files.begin(), files.end(),
                                   [this](const CloudFileInfo& f) {
                                       return m_set_PendingFileIds.contains(f.m_strNumber)
                                              || m_set_PendingLocalPaths.contains(
                                                  FullSyncLocalFilePath(f, m_update.root));
                                   }),
                    files.end());
    }
    m_shared.downQueue->SetDownFileMap(downMap);
    // The listings succeeded: only now the old queue goes.
    m_engine.Parts().Downloads().ClearDownFiles(user, group);

    MoveToAllUpdateTrash();

    if (!m_store.fullSync().Delete_SyncRows_InStep(user, group, m_store.serials().Sn(user, group).c_snNow))
        qCWarning(lcPersonalSync) << "full sync: the records in step could not be removed; they are rewritten";

    m_bFullSyncIsUpdate = true;
    m_pWalk->FullSyncFromFolder(key);
}

void FullSyncPass::ScanLocalTree(const QString& root, QSet<QString>& folders, QSet<QString>& files)
{
    folders.clear();
    files.clear();
    if (!QFileInfo(root).isDir())
        return;
    QStringList pending{root};
    while (!pending.isEmpty()) {
        const QString folder = pending.takeFirst();
        const QFileInfoList entries = QDir(folder).entryInfoList(
            QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::DirsFirst | QDir::Name);
        for (const QFileInfo& fi : entries) {
            const QString path = QStringLiteral("%1/%2").arg(folder, fi.fileName());
            // A link is one item of its own (never followed out of the
            // cloud folder); a ".lnk" entry counts as a file.
            if (!fi.isSymLink() && Is_Real_Dir(path)) {
                folders.insert(path);
                pending.append(path);
            } else {
                files.insert(path);
            }
        }
    }
}

void FullSyncPass::MoveToAllUpdateTrash()
{
    const QString root = m_update.root;
    const QString recycle = m_update.recycleDir;
    m_str_AllUpdateTrash.clear();
    if (root.isEmpty() || recycle.isEmpty())
        return;
    QSet<QString> localFolders;
    QSet<QString> localFiles;
    ScanLocalTree(root, localFolders, localFiles);

    QSet<QString> expectedFolders;
    QSet<QString> expectedFiles;
    const PendingDownMap downMap = m_shared.downQueue->GetDownFileMap();
    for (auto it = downMap.cbegin(); it != downMap.cend(); ++it) {
        const QString folder = StoCRules::JoinPath(root, it.key());
        expectedFolders.insert(folder);
        // The folders above a kept folder are kept as well.
        for (QString up = RecycleFolder::PathBeforeLastSlash(folder); up.size() > root.size();
             up = RecycleFolder::PathBeforeLastSlash(up))
            expectedFolders.insert(up);
        for (const CloudFileInfo& f : it.value())
            expectedFiles.insert(FullSyncLocalFilePath(f, root));
    }

    // A local item that neither the service nor any record knows was made
    // while the client was not running: inside a synced folder it is taken
    // in as a new local item, not moved away.
    m_vec_TakeIn.clear();
    QSet<QString> takenFolders;
    auto known = [this, &root](const QString& path) {
        return m_set_RecordedLocalPaths.contains(path.mid(root.size()));
    };
    QMap<PathDepthKey, QString> surplusFolders;
    for (const QString& f : qAsConst(localFolders))
        if (!expectedFolders.contains(f) && !PendingLocalPath(f))
            surplusFolders.insert(PathDepthKey(f), f);
    for (auto it = surplusFolders.begin(); it != surplusFolders.end();) {
        const QString parent = RecycleFolder::PathBeforeLastSlash(it.value());
        const bool parentKept = parent == root || expectedFolders.contains(parent) || takenFolders.contains(parent);
        if (parentKept && !known(it.value())) {
            takenFolders.insert(it.value());
            m_vec_TakeIn.append(qMakePair(true, it.value()));
            it = surplusFolders.erase(it);
        } else {
            ++it;
        }
    }
    QStringList surplusFiles;
    QStringList takenFiles;
    for (const QString& f : qAsConst(localFiles)) {
        if (expectedFiles.contains(f) || m_set_PendingLocalPaths.contains(f))
            continue;
        const QString parent = RecycleFolder::PathBeforeLastSlash(f);
        if (takenFolders.contains(parent) || (m_set_FileFolders.contains(parent) && !known(f)))
            takenFiles.append(f);
        else
            surplusFiles.append(f);
    }
    std::sort(surplusFiles.begin(), surplusFiles.end());
    std::sort(takenFiles.begin(), takenFiles.end());
    for (const QString& f : qAsConst(takenFiles))
        m_vec_TakeIn.append(qMakePair(false, f));
    if (surplusFolders.isEmpty() && surplusFiles.isEmpty())
        return;

    QString target = recycle + QStringLiteral("/全部更新删除 ")
                     + m_engine.Parts().Recycle().TrashNow().toString(QStringLiteral("yyyy.MM.dd hh.mm.ss ddd"));
    while (RecycleFolder::SuffixIfDirExists(target)) {
    }
    qCDebug(lcPersonalSync) << "3.8 NoExist Dir:" << target;
    bool moved = false;

    QStringList keptFolders;
    for (auto it = surplusFolders.cbegin(); it != surplusFolders.cend(); ++it) {
        const QString& path = it.value();
        if (!StoCRules::ExistsAt(path))
            continue; // moved with its parent
        const QString to = target + path.mid(root.size());
        const QString parent = RecycleFolder::PathBeforeLastSlash(to);
        if (!QFileInfo(parent).isDir())
            Make_Dir_Path(parent);
        if (StoCRules::ExistsAt(to)) {
            keptFolders.append(path);
            continue;
        }
        if (RenameDir_TwoAttempts(path, to)) {
            qCDebug(lcPersonalSync) << "3.8 剪切成功 :" << path << " , " << to;
            moved = true;
        } else {
            qCDebug(lcPersonalSync) << "3.8 剪切失败 :" << path << " , " << to;
            keptFolders.append(path);
        }
    }
    QStringList leftFiles;
    for (const QString& path : qAsConst(surplusFiles)) {
        if (!StoCRules::ExistsAt(path))
            continue;
        const QString to = target + path.mid(root.size());
        const QString parent = RecycleFolder::PathBeforeLastSlash(to);
        if (!QFileInfo(parent).isDir())
            Make_Dir_Path(parent);
        QString error;
        if (!StoCRules::ExistsAt(to) && FileMover::movePath(path, to, &error))
            moved = true;
        else
            leftFiles.append(path);
    }
    if (moved) {
        m_str_AllUpdateTrash = target;
        DesktopOpener::openUrl(QUrl::fromLocalFile(target));
    }
    // What could not go into the full-update folder goes into the day
    // folder of the recycle folder; what cannot go there either stays.
    for (const QString& path : qAsConst(leftFiles)) {
        if (!StoCRules::ExistsAt(path))
            continue;
        const bool ok = m_engine.Parts().Recycle().DeleteLocalToTrash(path, true, 1);
        qCDebug(lcPersonalSync) << (ok ? "2.18 ceshi 全量同步 ，删除文件成功 :" : "2.18 ceshi 全量同步 ，删除文件失败 :")
                                << path;
    }
    for (auto it = keptFolders.crbegin(); it != keptFolders.crend(); ++it) {
        if (!StoCRules::ExistsAt(*it))
            continue;
        const bool ok = m_engine.Parts().Recycle().DeleteLocalToTrash(*it, false, 1);
        qCDebug(lcPersonalSync) << (ok ? "2.18 ceshi 全量同步 ，删除文件夹成功 :"
                                       : "2.18 ceshi 全量同步 ，删除文件夹失败 :")
                                << *it;
    }
}

void FullSyncPass::FinishFullSync()
{
    if (!m_bFullSyncIsUpdate) {
        m_engine.StartDownloadsAfterFullSync();
        return;
    }
    m_bFullSyncIsUpdate = false;
    const QString user = m_update.user;
    const int group = m_update.group;
    m_shared.downQueue->SaveDownFileMap_AllUpdate(m_map_FullUpdateDigests);
    m_store.Save_RecentUpdate(QDateTime::currentSecsSinceEpoch() / 60, user, group);
    // Without the init row the next start runs this sync again.
    bestEffort(m_store.Replace_TZelInit(7, user, group));
    m_bFullSyncRunning = false;
    // With nothing to download the window does not start the downloads,
    // which would clear the running flag: a later full sync must not be
    // refused for it.
    bool nothingQueued = true;
    const PendingDownMap queued = m_shared.downQueue->GetDownFileMap();
    for (const QVector<CloudFileInfo>& files : queued)
        nothingQueued = nothingQueued && files.isEmpty();
    if (nothingQueued)
        m_shared.activity->SetFullSyncRunningFlag(false);
    // New offline items enter as local additions, parents first.
    const QVector<QPair<bool, QString>> takeIn = m_vec_TakeIn;
    m_vec_TakeIn.clear();
    for (const QPair<bool, QString>& item : takeIn)
        m_engine.slot_From_myWindow_FileChange__S2_New(item.first ? FileObject_Dir : FileObject_File, FileChange_Add,
                                                       QString(), item.second);
    emit m_engine.sig_To_MyWindow_New(SyncRep_FullUpdateDone, 0);
}
