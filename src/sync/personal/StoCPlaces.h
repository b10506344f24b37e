#pragma once
// Where the server-to-client passes find things: the running cycle's user,
// group and folders, the local path of a recorded folder (never one that
// would leave the cloud folder), its selection state, who holds a folder
// name, and making or taking back a folder the passes create. Owns nothing
// but its view of the store and of the cycle's space; every pass uses it.

#include <QList>
#include <QString>
#include <QVariantList>

class MySyncThread;
class PersonalSyncStore;
struct SyncSpace;

class StoCPlaces
{
public:
    // engine: the sync status text only.
    StoCPlaces(PersonalSyncStore& store, const SyncSpace& space, MySyncThread& engine);

    QString StoCUser() const;
    int StoCGroup() const;
    QString StoCCloudDir() const;
    QString StoCRecycleDir() const;
    QString StoCConflictDir() const;

    // Sets the status text and points the store at the cycle's identity and root.
    void StoCBeginPass(const char* status);
    // The relative path of a recorded folder; false when unknown or unsafe.
    bool StoCRelPath(const QString& folderId, QString& rel);
    // All rows of a query, read under one hold of the lock before any is handled.
    bool StoCReadRows(const QString& sql, QList<QVariantList>& rows, const QVariantList& binds);
    // The absolute path of a relative one.
    QString StoCFull(const QString& rel) const;
    bool StoCIsSynced(bool& synced, const QString& folderId, int scope, bool newChild);
    // The present folder of that name in the parent ("": none).
    QString StoCFolderHolder(const QString& parentId, const QString& name);
    // A present folder on record or anything on disk holds the name.
    bool StoCFolderNameTaken(const QString& parentId, const QString& parentRel, const QString& name, QString* holder);
    bool StoCWriteStates(const QString& folderId, int visible);
    // Makes the folder (and its parent chain); true when it stands on disk.
    bool StoCMakeFolder(const QString& parentRel, const QString& name);
    // Takes back a folder a pass has just made when its records could not
    // be written; only an empty folder is removed.
    void StoCUnmakeFolder(const QString& parentRel, const QString& name);

private:
    PersonalSyncStore& m_store;
    const SyncSpace& m_space;
    MySyncThread& m_engine;
};
