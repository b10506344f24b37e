/*
 * Joins the parts of a group's store over one shared core and runs the steps that touch several of
 * them. Open has to succeed before the parts can do their work, as it opens the connection and
 * then creates the tables. The core is built first and the folder states and the queue receive
 * parts built before them, so the member order in the class matters.
 */
#include "sync/group/GroupSyncStore.h"

#include "store/SqlTransaction.h"
#include "store/SyncStoreRules.h"
#include "sync/common/SyncTempFolderRekey.h"

#include <QFile>
#include <QFileInfo>

Q_LOGGING_CATEGORY(lcGroupStore, "zel.sync.group.store", QtInfoMsg)

GroupSyncStore::GroupSyncStore(std::shared_ptr<SqlStore> store)
    : m_core(std::move(store), lcGroupStore)
    , m_schema(m_core)
    , m_serials(m_core)
    , m_folderMap(m_core)
    , m_states(m_core, m_folderMap, m_schema, m_serials)
    , m_files(m_core)
    , m_folders(m_core)
    , m_queue(m_core, m_files)
    , m_staging(m_core)
    , m_upload(m_core)
{
}

bool GroupSyncStore::Open(QString* error)
{
    const std::shared_ptr<SqlStore>& store = m_core.Store();
    if (!store) {
        if (error)
            *error = QStringLiteral("no group database");
        qCWarning(lcGroupStore) << "Database Error" << "no group database";
        return false;
    }
    QString reason;
    if (!store->open(&reason)) {
        if (error)
            *error = reason;
        qCWarning(lcGroupStore) << "Database Error" << reason;
        return false;
    }
    // A file left by an older run may be readable by others: the group's
    // names and folder layout are the owner's alone.
    if (QFileInfo::exists(store->file())
        && !QFile::setPermissions(store->file(), QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        qCWarning(lcGroupStore) << "群数据库文件权限无法设置:" << store->file();
    // Reached even when the permissions could not be set; that is logged and does not stop the
    // store from opening.
    return m_schema.Create_Group_Tables();
}

void GroupSyncStore::Close()
{
    if (m_core.Store())
        m_core.Store()->close();
}

bool GroupSyncStore::IsOpen() const
{
    return m_core.Store() && m_core.Store()->isOpen();
}

// The new id comes before the old one; both are strings, so swapped arguments would compile.
bool GroupSyncStore::Rekey_TempFolderId(const QString& newFolderId, const QString& oldFolderId, const QString& user,
                                        int group)
{
    return RekeyTempFolderId(m_core, m_folders, m_files, m_folderMap, m_states, newFolderId, oldFolderId, user, group);
}

bool GroupSyncStore::RecordCreatedDir(const CreateDir_SaveTSyncFolder& dir)
{
    const SyncFolderRow_Info row = ServerFolderRow(dir.m_strFolderId, dir.m_strName, dir.m_strName, dir.m_strParentId,
                                                   Path_Level(dir.m_strDirPath));

    // A parent path of "/" and the name "New" give "://New", which becomes ":/New". One replace
    // turns four slashes into two, so the second pass is needed for runs of three or four.
    QString path = QStringLiteral(":") + dir.m_strDirPath + QLatin1Char('/') + dir.m_strName;
    path.replace(QStringLiteral("//"), QStringLiteral("/"));
    path.replace(QStringLiteral("//"), QStringLiteral("/"));

    // Row and path belong together: each early return below leaves before the commit.
    SqlTransaction tx(m_core.Runner());
    if (!tx.isActive())
        return false;
    if (!m_folders.Replace_TSyncFolders(row, dir.m_strUserNum, dir.m_nGroupNum))
        return false;
    if (!m_folderMap.Replace_TSync_Folder_IdPath_Map(dir.m_strFolderId, path, dir.m_strUserNum, dir.m_nGroupNum))
        return false;
    return tx.commit();
}
