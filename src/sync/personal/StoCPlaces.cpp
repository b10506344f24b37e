/*
 * Answers the questions the server-to-client passes share, such as where a recorded folder lies,
 * who holds a name and what the staging rows contain, and makes or takes back folders on disk. A
 * pass starts with StoCBeginPass, which gives the store the identity and root of the cycle;
 * relative paths from StoCRelPath then go through StoCFull to reach the disk. User, group and
 * folders are read from the referenced SyncSpace at each call, so nothing is cached here.
 */
#include "sync/personal/StoCPlaces.h"

#include "store/SqlRunner.h"
#include "store/SyncStoreRules.h"
#include "sync/common/SyncSpace.h"
#include "sync/personal/MySyncThread.h"
#include "sync/common/StoCRules.h"
#include "sync/personal/PersonalSyncStore.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>

using StoCRules::JoinPath;

// Store, space and engine are held by reference and must outlive this object.
StoCPlaces::StoCPlaces(PersonalSyncStore& store, const SyncSpace& space, MySyncThread& engine)
    : m_store(store), m_space(space), m_engine(engine)
{
}

// The passes work for the account copy and the folders taken at the first
// tick after a start.
QString StoCPlaces::StoCUser() const
{
    return m_space.user;
}

int StoCPlaces::StoCGroup() const
{
    return m_space.group;
}

QString StoCPlaces::StoCCloudDir() const
{
    return m_space.root;
}

QString StoCPlaces::StoCRecycleDir() const
{
    return m_space.recycleDir;
}

QString StoCPlaces::StoCConflictDir() const
{
    return m_space.conflictDir;
}

// Comes before StoCReadRows in a pass, because a failed read logs the status text set here.
void StoCPlaces::StoCBeginPass(const char* status)
{
    m_engine.SetSyncStatus(QString::fromUtf8(status));
    qCDebug(lcPersonalSync) << m_engine.SyncStatus();
    m_store.SetOwnIdentity(StoCUser(), StoCGroup());
    m_store.SetSyncRoot(StoCCloudDir());
}
// On false, rel keeps the value the caller gave it; it is written once the path has passed the
// check.
bool StoCPlaces::StoCRelPath(const QString& folderId, QString& rel)
{
    QString path;
    if (!m_store.folderMap().Select_TSync_Folder_IdPath_Map_path_By_folder_id(path, folderId, StoCUser(), StoCGroup()))
        return false;
    // A stored path that would leave the cloud folder counts as missing.
    if (!IsSafeRelativePath(path)) {
        qCDebug(lcPersonalSync) << "文件夹路径不在同步目录内, 不使用:" << folderId;
        return false;
    }
    rel = path;
    return true;
}

bool StoCPlaces::StoCReadRows(const QString& sql, QList<QVariantList>& rows, const QVariantList& binds)
{
    // All rows are read under one hold of the lock, before any is handled.
    SqlRunner::Lock lock;
    if (m_store.Runner().QueryRows(sql, rows, binds))
        return true;
    qCDebug(lcPersonalSync) << m_engine.SyncStatus() << "读取暂存表出错";
    return false;
}

QString StoCPlaces::StoCFull(const QString& rel) const
{
    return JoinPath(StoCCloudDir(), rel);
}

bool StoCPlaces::StoCIsSynced(bool& synced, const QString& folderId, int scope, bool newChild)
{
    synced = false;
    return m_store.states().Select_TPersonalSyncFolderState_IsSynced(synced, folderId, scope, StoCUser(), StoCGroup(),
                                                           newChild);
}

QString StoCPlaces::StoCFolderHolder(const QString& parentId, const QString& name)
{
    return m_store.folders().Select_TSyncFolders_folder_id_By_c_name_c_pid_c_status(parentId, name, 1);
}

// The holder is filled in on both outcomes. True with an empty holder means that something on disk
// has the name but no present folder on record does, so the caller can tell the two cases apart.
bool StoCPlaces::StoCFolderNameTaken(const QString& parentId, const QString& parentRel, const QString& name,
                                       QString* holder)
{
    const QString h = StoCFolderHolder(parentId, name);
    if (holder)
        *holder = h;
    return !h.isEmpty() || StoCRules::ExistsAt(StoCFull(JoinPath(parentRel, name)));
}

// Scopes 1 and 2 get the same value. If the first write fails the second is not tried, and if the
// second fails the first has already been made, so a caller that needs both or neither must wrap
// this in a transaction.
bool StoCPlaces::StoCWriteStates(const QString& folderId, int visible)
{
    return m_store.states().Replace_TPersonalSyncFolderState(folderId, 1, visible, StoCUser(), StoCGroup())
           && m_store.states().Replace_TPersonalSyncFolderState(folderId, 2, visible, StoCUser(), StoCGroup());
}

// True also when the folder was there before, so the result does not tell whether this call made
// it. A file of that name makes mkdir fail and gives false.
bool StoCPlaces::StoCMakeFolder(const QString& parentRel, const QString& name)
{
    // The parent chain is created first; only a folder that now stands on
    // disk counts.
    const QString parent = StoCFull(parentRel);
    if (!QFileInfo(parent).isDir())
        m_store.folders().EnsureSyncDir(parent);
    const QString full = JoinPath(parent, name);
    if (!QFileInfo(parent).isDir())
        return false;
    if (!QFileInfo(full).isDir() && !QDir(parent).mkdir(name))
        return false;
    return QFileInfo(full).isDir();
}

void StoCPlaces::StoCUnmakeFolder(const QString& parentRel, const QString& name)
{
    // rmdir refuses a folder that holds anything: nothing put there since
    // is ever removed.
    const QString full = StoCFull(JoinPath(parentRel, name));
    // rmdir is given the bare name and works in the parent, so the parent chain that
    // StoCMakeFolder may have created stays.
    if (QDir(StoCFull(parentRel)).rmdir(name))
        qCDebug(lcPersonalSync) << "文件夹记录未写入, 刚创建的空文件夹已撤回, 下次再试:" << full;
    else
        qCWarning(lcPersonalSync) << "folder made but not recorded, and it could not be taken back:" << full;
}

