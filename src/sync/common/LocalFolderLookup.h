#pragma once
// What the local path rules need to know from a space's records: where the
// space's folder is, the stored path of a folder id, the folder id of a
// stored path, and whether a name is already held by a row of a folder.
// Each engine answers from its own store (the personal engine from the
// personal tables, a group engine from its group's).

#include <QString>

class LocalFolderLookup
{
public:
    virtual ~LocalFolderLookup() = default;

    // The local folder that mirrors the space ("/" separated; empty: none).
    virtual QString Root() const = 0;
    // The stored relative path of the folder (below the root, beginning
    // with "/"); false when the folder has none.
    virtual bool FolderPath(const QString& folderId, QString& relative) const = 0;
    // The folder whose stored path key (":" + relative path) is `key`, in
    // the rows of the user and group.
    virtual bool FolderAtPath(QString& folderId, const QString& key, const QString& user, int group) const = 0;
    // Whether a folder row or a file row of the space with this name in the
    // parent folder exists, present (status 1) or deleted locally (status 0).
    virtual bool FolderNameRecorded(const QString& parentId, const QString& name) const = 0;
    virtual bool FileNameRecorded(const QString& parentId, const QString& name) const = 0;
};
