#pragma once
// A group engine's answers to the shared folder steps: every path through
// GroupLocalPaths (inside the group folder or nothing), a folder counted on
// disk only when it is a real folder (no link), a move that never replaces
// anything, and a failed move told through the pass's callback (the folder
// watcher may then do it). Owns nothing.

#include "sync/common/FolderDiskPlaces.h"

#include <functional>

class GroupLocalPaths;
struct SyncSpace;

class GroupFolderDiskPlaces : public FolderDiskPlaces
{
public:
    using RenameFailed = std::function<void(const QString& from, const QString& to)>;

    GroupFolderDiskPlaces(GroupLocalPaths& paths, const SyncSpace& space);
    void SetRenameFailed(RenameFailed callback) { m_renameFailed = std::move(callback); }

    QString FolderPath(const QString& folderId, const QString& rel) const override;
    bool FolderOnDisk(const QString& path) const override;
    QString ItemPath(const QString& parentId, const QString& parentRel, const QString& name) const override;
    bool NameTakenOnDisk(const QString& parentId, const QString& parentRel, const QString& name) const override;
    bool FreeParkingSuffix(const QString& parentId, const QString& parentRel, const QString& name,
                           const QString& source, QString& suffix) const override;
    void EnsureFolder(const QString& parentId, const QString& parentRel) override;
    bool MoveFolder(const QString& source, const QString& target) override;
    bool FreeTempName(const QString& parentId, const QString& name, QString& tempName) const override;
    bool MakeFolder(const QString& parentId, const QString& parentRel, const QString& name,
                    const QString& target) override;
    void UnmakeFolder(const QString& parentId, const QString& parentRel, const QString& name,
                      const QString& target) override;
    void FolderMade(const QString& target) override;

private:
    GroupLocalPaths& m_paths;
    const SyncSpace& m_space;
    RenameFailed m_renameFailed;
};
