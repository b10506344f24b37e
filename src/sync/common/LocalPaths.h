#pragma once
// Local paths of a space and the checked renames inside its folder. Owns no
// state of its own: it converts between absolute local paths, relative paths
// and stored path keys, finds free temporary and numbered names, and renames
// an item of a recorded folder on disk (one attempt, never onto an existing
// item, never outside the space's folder). The engine of each space holds
// one, over the lookup of its own records.
//
// Absolute local paths use "/". A relative path is the part below the sync
// root and begins with "/" (the root itself is "/"); a stored path key is ":"
// followed by a relative path.

#include <QString>

#include <functional>

class LocalFolderLookup;

class LocalPaths
{
public:
    // Told of every rename this part made on disk (old and new absolute
    // path), so that the watcher's later report of it is known as the
    // engine's own.
    using RenameNote = std::function<void(const QString& from, const QString& to)>;

    LocalPaths(const LocalFolderLookup& lookup, RenameNote noteRename);
    LocalPaths(const LocalPaths&) = delete;
    LocalPaths& operator=(const LocalPaths&) = delete;

    // The path below the root; an empty text for a path that is not the
    // root or inside it.
    static QString ToRelativePath(const QString& path, const QString& root);
    // The relative path of the parent folder ("/" for an item in the root).
    static QString GetParentPath(QString path);
    // Splits at the last "/"; false (both outputs empty) when that "/" is
    // missing or first.
    static bool SplitLocalPath(const QString& path, QString& name, QString& folder);
    // The path itself when nothing exists there, otherwise the first free
    // "name(N).ext" (or "name(N)") with N from 1.
    static QString UniqueLocalName(QString path);

    // The id of the folder that holds the item at the absolute path.
    bool Select_ParentFolderId_By_LocalPath(QString& folderId, const QString& path, const QString& user, int group,
                                            const QString& root) const;
    // The absolute path of an item: sync root / stored path of the folder /
    // name. Empty when that would not lie inside the root (no root, a
    // stored path with "." or "..", a name that is not a single component).
    QString LocalItemPath(const QString& folderId, const QString& name) const;
    // Whether anything (file or folder) exists at the item's local path; a
    // name that cannot be a local item counts as taken.
    bool LocalDirExists(const QString& folderId, const QString& name) const;
    bool LocalFileExists(const QString& folderId, const QString& name) const;
    // A temporary name free in the folder's rows (present and deleted) and
    // on disk: "<name>temp_<nine digits>" for a folder, "_temp<nine digits>"
    // before the last "." of a file name.
    void FreeTempDirName(const QString& parentId, const QString& name, QString& tempName) const;
    void FreeTempFileName(const QString& parentId, const QString& name, QString& tempName) const;

    // Renames an item inside the folder of the id (one attempt). False, with
    // a log line, when the old item is missing, the new name is taken, the
    // folder has no stored path or a name is not a single component.
    bool Rename_Local_Folder(const QString& folderId, const QString& oldName, const QString& newName);
    bool Rename_Local_File(const QString& folderId, const QString& oldName, const QString& newName);

private:
    bool LocalRename(bool folder, const QString& folderId, const QString& oldName, const QString& newName);
    static int DrawTempNumber();

    const LocalFolderLookup& m_lookup;
    RenameNote m_noteRename;
};
