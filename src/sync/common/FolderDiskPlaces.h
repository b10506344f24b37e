#pragma once
// What the shared folder steps of the server-to-client pass need from a
// space's side to touch its disk: where an item of a recorded folder lies,
// whether a name is taken there, a free parking suffix, the parent made
// ready, a folder made or taken back, and the checked move of a folder (each engine's own rename, its
// own-write notes and its failure report). Each engine answers for its own
// folder (the personal engine from its cloud folder, a group engine through
// GroupLocalPaths); an unusable place resolves to an empty path. Owns
// nothing.

#include <QString>

class FolderDiskPlaces
{
public:
    virtual ~FolderDiskPlaces() = default;

    // The local path of the recorded folder (stored path rel); empty when unusable.
    virtual QString FolderPath(const QString& folderId, const QString& rel) const = 0;
    // The folder stands on disk at that path (as this space counts it).
    virtual bool FolderOnDisk(const QString& path) const = 0;
    // The local path of name in the folder parentId (stored path parentRel);
    // empty when unusable.
    virtual QString ItemPath(const QString& parentId, const QString& parentRel, const QString& name) const = 0;
    // Something holds the name in the folder on disk.
    virtual bool NameTakenOnDisk(const QString& parentId, const QString& parentRel, const QString& name) const = 0;
    // A suffix that makes name free in the folder (and beside source); false
    // when none can be had.
    virtual bool FreeParkingSuffix(const QString& parentId, const QString& parentRel, const QString& name,
                                   const QString& source, QString& suffix) const = 0;
    // The folder parentId is made on disk when it is missing (best effort:
    // the move then tells).
    virtual void EnsureFolder(const QString& parentId, const QString& parentRel) = 0;
    // Moves the folder on disk, never onto something; true when it now
    // stands at target. Notes and reports are the side's own.
    virtual bool MoveFolder(const QString& source, const QString& target) = 0;

    // A temporary name for name that is free in the folder; false when none
    // can be had.
    virtual bool FreeTempName(const QString& parentId, const QString& name, QString& tempName) const = 0;
    // Makes the folder name (at target) in parentId; true when a folder now
    // stands there. A failure is reported by the side.
    virtual bool MakeFolder(const QString& parentId, const QString& parentRel, const QString& name,
                            const QString& target) = 0;
    // Takes back a folder just made whose records could not be written;
    // only an empty folder is removed.
    virtual void UnmakeFolder(const QString& parentId, const QString& parentRel, const QString& name,
                              const QString& target) = 0;
    // A folder of the service now stands here, made and recorded.
    virtual void FolderMade(const QString& target) = 0;
};
