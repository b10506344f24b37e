#pragma once
// The statements of the personal full sync: the rows with local changes not
// sent yet, which survive the rebuild of the records, the recorded local
// paths the walk compares with the disk, and the rebuild's delete.

#include "sync/common/SyncStoreCore.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

class PersonalFullSyncRows
{
public:
    // A local item with changes not sent yet: its id, its local name and the
    // stored path of its local parent folder ("" for the root).
    struct PendingLocalRow
    {
        QString id;
        QString name;
        QString parentPath;
        bool folder = false;
    };

    explicit PersonalFullSyncRows(SyncStoreCore& core)
        : m_core(core)
    {
    }

    // Rows with local changes not sent yet: a temporary id, a pending edit
    // or local delete, a change number above c_snNow, or a row waiting in
    // the client-to-server tables. False when the query failed.
    [[nodiscard]] bool Load_PendingLocalRows(QList<PendingLocalRow>& out, const QString& user, int group, int c_snNow);
    // Whether any such row exists; true also when the query failed (nothing
    // is then known to be sent). A new file whose name the service refused
    // waits for the user and counts as sent, and so does a new folder whose
    // name it refuses, with every new folder and file inside it.
    [[nodiscard]] bool Has_PendingLocalRows(const QString& user, int group, int c_snNow) const;
    // The relative local paths ("/A/b.txt") of every file and folder row of
    // the user and group. False when the query failed.
    [[nodiscard]] bool Load_RecordedLocalPaths(QSet<QString>& out, const QString& user, int group);
    // Deletes every file and folder row of the user and group except the
    // pending ones above, in one transaction (all or none).
    [[nodiscard]] bool Delete_SyncRows_InStep(const QString& user, int group, int c_snNow);

private:
    // The ids of the new folders (not yet on the service) whose name the
    // service refuses, and of the new folders inside them. False when the
    // query failed.
    [[nodiscard]] bool heldBackNewFolders(QStringList& out, const QString& user, int group) const;

    SyncStoreCore& m_core;
};
