#pragma once
// The local paths of a group space and the checked operations on them. The
// conversions and the parent lookup are the shared rules (LocalPaths over
// this space's records); what is added here is what a group folder needs
// before anything on disk is touched:
// absolute, relative and stored folder paths, the local path of an item
// from its parent's folder id and its name, existence tests, in-place
// renames that never replace anything, and free temporary names.
//
// Names and stored paths come from the service or from the records: a name
// is used only when it is a single plain component (not empty, not "." or
// "..", no "/" or "\\", no control character), a stored path only when each
// of its names is, and every path that is built is checked to lie inside
// the group folder (its existing parent resolved, links included) before
// anything on disk is created, renamed or removed there. An unusable name
// or path resolves to nothing: it counts as taken, is never renamed and
// never drawn.

#include "sync/common/LocalPaths.h"
#include "sync/common/SyncSpace.h"
#include "sync/group/GroupFolderLookup.h"

#include <QString>
#include <QStringList>

class GroupSyncStore;

class GroupLocalPaths
{
public:
    // space: the running cycle's space (its user, group and group folder).
    GroupLocalPaths(GroupSyncStore& store, const SyncSpace& space);

    // ---- conversions (no engine state) ----
    // "/a/b/c" gives "/a/b"; "/a", "/", "a" and "" give "/" (logged).
    static QString GetParentPath(QString relative);
    // The part of an absolute path below the root, beginning with "/"; the
    // root itself gives "/"; a path outside the root, or one with "." or
    // ".." names, gives "" (logged).
    static QString ToRelativePath(const QString& path, const QString& root);
    // The folder id of the path's parent (":" + the parent's relative path;
    // ":/" for an item directly in the root). False when not found.
    bool Select_ParentFolderId_By_LocalPath(QString& folderId, const QString& path, const QString& user, int group,
                                            const QString& root);

    // ---- resolving ----
    // Group folder + the parent's stored path + name ("//" collapsed). A
    // parent without a stored path stands for the group folder itself.
    // Empty when the group folder is not known, the name or the stored path
    // is not plain, or the result would lie outside the group folder.
    QString LocalItemPath(const QString& parentId, const QString& name) const;
    // The folder itself; empty when it has no stored path or it is unusable.
    QString FolderLocalPath(const QString& folderId) const;
    // The path lies strictly inside the group folder, also after its
    // existing parent folders are resolved (a link out of the folder is
    // outside).
    bool IsInsideRoot(const QString& path) const;

    // ---- tests and renames ----
    // Something (file or folder) of that name in the folder; an unusable
    // name counts as taken.
    bool LocalDirExists(const QString& parentId, const QString& name) const;
    // A file of that name in the folder; an unusable name counts as taken.
    bool LocalFileExists(const QString& parentId, const QString& name) const;
    // Renames a folder within its parent; never replaces anything at the
    // new name. True when the folder now has the new name on disk.
    bool Rename_Local_Folder(const QString& parentId, const QString& oldName, const QString& newName) const;
    // The same for a file.
    bool Rename_Local_File(const QString& parentId, const QString& oldName, const QString& newName) const;

    // ---- temporary names ----
    // prefix + "temp_" + nine digits, free among the folder's recorded
    // subfolders (status 1 and 0) and on disk. False (nothing drawn) when
    // no free name can be had: the folder is unusable or every draw was taken.
    bool FreeTempDirName(const QString& parentId, const QString& prefix, QString& tempName) const;
    // "_temp" + nine digits before the name's last "." (after a name without
    // one), free among the folder's recorded files (status 1 and 0) and on disk.
    bool FreeTempFileName(const QString& parentId, const QString& name, QString& tempName) const;
    // The suffix "temp_" + six digits after name that is free in the
    // folder: on disk and among its recorded folders and files of status 1.
    bool FreeParkingSuffix(const QString& parentId, const QString& name, QString& suffix) const;
    // A nine-digit number (first, last group 100..998, middle 000..998).
    static int DrawTempNumber();
    // A six-digit number (100000..998999).
    static int DrawShortTempNumber();

    // ---- folder contents ----
    // Size of the first non-empty plain file found (files first, then the
    // subfolders in turn; hidden entries, links and folders named *.lnk are
    // skipped); 0 when none or the folder does not exist.
    static qint64 FirstNonEmptyFileSize(const QString& folder);
    // Full paths of the plain files directly in the folder.
    static QStringList ListFilesInFolder(const QString& folder);

    // How many names a free-name search draws before it gives up.
    static constexpr int MaxDraws = 10000;

private:
    bool RenameInPlace(const QString& parentId, const QString& oldName, const QString& newName, bool folder) const;

    GroupSyncStore& m_store;
    const SyncSpace& m_space;
    GroupFolderLookup m_lookup;
    LocalPaths m_shared;
};
