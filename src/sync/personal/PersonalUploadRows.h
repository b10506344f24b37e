#pragma once
// The personal client-to-server pass over the staging tables: the reads of
// the staged new, changed and deleted folders and files as typed rows, the
// name checks of the rename, move and delete replies, and the record of
// failed uploads. The staging itself is the step both spaces share
// (SyncStaging::CopyChangesToCtoS).

#include "sync/common/SyncStoreCore.h"
#include "sync/personal/CtoS_FileRows.h"
#include "sync/personal/CtoS_FolderRows.h"

#include <QList>
#include <QString>
#include <QVector>

class PersonalUploadRows
{
public:
    explicit PersonalUploadRows(SyncStoreCore& core)
        : m_core(core)
    {
    }

    // Staged new folders (temporary ids) by level, parents first; a folder
    // staged more than once appears once, as last staged.
    [[nodiscard]] bool Load_CtoS_NewFolders(QList<CtoS_NewFolderRow>& out, const QString& user, int group);
    // Staged folders with server numbers, in the order the database returns them.
    [[nodiscard]] bool Load_CtoS_ChangedFolders(QList<CtoS_FolderRow>& out, const QString& user, int group);
    // Folders set aside for deletion, deepest first.
    [[nodiscard]] bool Load_CtoS_DeletedFolders(QList<CtoS_DeletedFolder>& out, const QString& user, int group);
    // Staged rows of files the service knows, in staging order.
    [[nodiscard]] bool Load_CtoS_EditFiles(QVector<CtoS_EditFileRow>& out, const QString& user, int group);
    // Staged new files (temporary ids), smallest first; a file staged more
    // than once appears once, as last staged.
    [[nodiscard]] bool Load_CtoS_NewFiles(QVector<CtoS_NewFileRow>& out, const QString& user, int group);
    // Whether a present row (c_status 1) other than the item itself has the
    // name under the parent; a failed query answers true.
    [[nodiscard]] bool PresentNameTakenByOther(bool folder, const QString& c_pid, const QString& c_name, const QString& itemId,
                                 const QString& user, int group) const;
    // An item deleted here whose deletion has not reached the service yet
    // holds this name there.
    [[nodiscard]] bool ServiceNameHeldByLocalDeletion(const QString& s_pid, const QString& s_name, const QString& user,
                                        int group) const;
    bool Insert_TSyncUpFileFailRecord(const QString& user, int group, int fileType, const QString& filePath,
                                      const QString& upTime);

private:
    // The whole staged rows of the file (folder) staging table that the
    // condition `where` (with its ORDER BY) picks; false when the read failed.
    [[nodiscard]] bool readStagedFiles(QVector<CtoS_FileRow>& out, const QString& where, const QVariantList& binds) const;
    [[nodiscard]] bool readStagedFolders(QList<CtoS_FolderRow>& out, const QString& where, const QVariantList& binds) const;
    // The condition that keeps, of the rows of the user and group (bound in
    // that order) that pass `filter`, only the last staging of each item.
    static QString lastStagingOnly(const char* table, const char* idColumn, const QString& filter);

    SyncStoreCore& m_core;
};
