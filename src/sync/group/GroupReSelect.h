#pragma once
// The re-selection of a group space's synced folders. After the user chose
// again ("Sync_Group_ReSelectSync") the engine holds its cycles and, at its
// next tick, this part applies the new choice: the folder states are
// rewritten and the server version forgotten (one transaction, so that the
// next cycle lists the whole group again), the files the choice needs are
// queued for download, newly selected folders are made on disk (parents
// before their children) and recorded, deselected ones are cleared from
// disk, and the downloads are started. The cycles are released when the
// downloads have ended (or a moment later when there are none).
//
// Nothing the user may still need is deleted: from a deselected folder (and
// from the group folder itself when its own files are deselected) only
// files in step with their records go; a file not uploaded yet (no record,
// a local id, a local edit or rename waiting, or a size or time other than
// recorded) stays with the folders that hold it. A removal that failed is
// tried again once per later tick, never in a loop that blocks the engine.
// Owns the running mark and the folders still to clear.

#include "core/CloudFileInfo.h"
#include "sync/common/SyncSpace.h"
#include "sync/group/GroupDownloadRequests.h"
#include "sync/group/GroupFolderStates.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class GroupLocalPaths;
class GroupSyncStore;

// A new choice of a group's folders, as the folder chooser left it.
struct GroupReSelection
{
    QList<GroupFolderState> states;  // the new choice (folder id, scope, visible)
    QList<CloudFileInfo> folders;    // the group's folders: number, name, parent number, parent path
    QList<CloudFileInfo> downloads;  // the files the new choice brings
};

class GroupReSelect
{
public:
    // What becomes of one folder of the group's tree.
    enum class TreeAction { Leave, Create, Clear };
    struct TreeStep
    {
        CloudFileInfo folder;
        TreeAction action = TreeAction::Leave;
    };
    // How a folder's state reads in a choice (scope 1; the root's own files: scope 3).
    enum class ChoiceState { Absent, Selected, NotSelected };
    enum class ClearResult { Gone, KeptUnsynced, Failed };

    struct Callbacks
    {
        // Fills the new choice; false when none is waiting (nothing is
        // applied and the cycles stay held until the selection is settled).
        std::function<bool(GroupReSelection&)> takeChoice;
        // Runs EndReSelect a moment later (the engine's single shot).
        std::function<void()> armEnd;
        // The re-selection ended: the cycles may run again.
        std::function<void()> ended;
        // Removes one file in step with its record (none: QFile::remove).
        std::function<bool(const QString& path)> removeFile;
    };

    GroupReSelect(GroupSyncStore& store, const SyncSpace& space, GroupLocalPaths& paths, Callbacks callbacks);

    void SetRequests(const GroupDownloadRequests& requests) { m_requests = requests; }

    // Starts a re-selection unless one runs; false when one runs (the
    // choice that asked for it is not applied).
    bool BeginReSelect();
    void ReSelectGroupFolders(const GroupReSelection& choice);
    void ApplyGroupFolderTree(const GroupReSelection& choice);
    // The group folder's own plain files when they are not selected.
    void PurgeGroupRootFiles(const GroupReSelection& choice);
    void ResumeGroupDownloads(const QList<CloudFileInfo>& files);
    void EndReSelect();
    // One more try at the folders whose clearing failed; once per tick.
    void RetryFailedDeletions();

    bool Running() const { return m_bRunning; }
    QStringList FailedDeletions() const { return m_failDeleteDirs; }

    // ---- decisions (pure) ----
    static ChoiceState StateIn(const QList<GroupFolderState>& states, const QString& folderId, int scope);
    // Deselected folders to clear first (shallow before deep), then the
    // selected ones to make, each after its parent; a selected folder below
    // a deselected or unknown one is left alone.
    static QList<TreeStep> PlanFolderTree(const QList<CloudFileInfo>& folders, const QList<GroupFolderState>& states);

    // Removes the files in step with their records from a folder tree, and
    // the folders left empty; whatever else is there stays.
    ClearResult ClearSyncedTree(const QString& folder);

private:
    // Whether a plain file lies in its folder as recorded and uploaded.
    bool FileInStep(const QString& filePath);
    QString FolderPathOf(const CloudFileInfo& folder) const;

    GroupSyncStore& m_store;
    const SyncSpace& m_space;
    GroupLocalPaths& m_paths;
    Callbacks m_callbacks;
    GroupDownloadRequests m_requests;
    bool m_bRunning = false;
    QStringList m_failDeleteDirs;
};
