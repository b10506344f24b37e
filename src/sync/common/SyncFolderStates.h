#pragma once
// The folder choice of a space (TPersonalSyncFolderState): which folders
// are synced, by folder id and scope (1 the folder, 2 its files, 3 the
// files lying in the root). The root folder "0" answers for itself: scope 1
// is selected, scope 2 is read as scope 3.

#include "sync/common/SyncFolderMap.h"
#include "sync/common/SyncStoreCore.h"

#include <QString>
#include <QStringList>

class SyncFolderStates
{
public:
    SyncFolderStates(SyncStoreCore& core, SyncFolderMap& folderMap)
        : m_core(core), m_folderMap(folderMap)
    {
    }

    [[nodiscard]] bool Replace_TPersonalSyncFolderState(const QString& folderId, int scope, int visible, const QString& user,
                                          int group);
    [[nodiscard]] bool Delete_TPersonalSyncFolderState_By_folder_Id(const QString& folderId, const QString& user, int group);
    [[nodiscard]] bool Update_TPersonalSyncFolderState_folder_id(const QString& newFolderId, const QString& oldFolderId,
                                                   const QString& user, int group);
    // 0 no row, else visible + 1; the root answers for itself (3 = selected).
    [[nodiscard]] unsigned Select_TPersonalSyncFolderState_visible(const QString& folderId, int scope, const QString& user,
                                                     int group, bool rootFlag = false);
    [[nodiscard]] unsigned Select_TPersonalSyncFolderState_visible_By_Path(const QString& path, int scope, const QString& user,
                                                             int group);
    // True when the answer is known; synced then says whether it is selected.
    [[nodiscard]] bool Select_TPersonalSyncFolderState_IsSynced(bool& synced, const QString& folderId, int scope,
                                                                const QString& user, int group);

    // Whether an answer of Select_TPersonalSyncFolderState_visible means
    // selected (2, or 3 for the root).
    static bool IsSelectedState(unsigned state) { return state == 2 || state == 3; }
    // The lines that explain a move refused because its source or target
    // folder is not selected. lines: first line, source not selected, source
    // without state, target not selected, target without state, last line.
    static QStringList RefusedMoveLines(unsigned source, unsigned target, const QStringList& lines);

private:
    unsigned lookupVisible(const QString& folderId, int scope, const QString& user, int group, const char* manyLine,
                           const char* failLine) const;

    SyncStoreCore& m_core;
    SyncFolderMap& m_folderMap;
};
