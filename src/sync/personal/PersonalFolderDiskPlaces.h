#pragma once
// The personal engine's answers to the shared folder steps: paths below the
// cloud folder of the running cycle (StoCPlaces), the move of a folder in
// two attempts, noted as the engine's own write so that the watcher's report
// of it is not taken for a user's change, and a failed move told to the
// engine's log. Owns nothing.

#include "sync/common/FolderDiskPlaces.h"

class LocalPaths;
class MySyncThread;
class OwnWrites;
class PersonalSyncStore;
class StoCPlaces;

class PersonalFolderDiskPlaces : public FolderDiskPlaces
{
public:
    PersonalFolderDiskPlaces(PersonalSyncStore& store, StoCPlaces& places, LocalPaths& paths, OwnWrites& writes,
                             MySyncThread& engine);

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
    PersonalSyncStore& m_store;
    StoCPlaces& m_places;
    LocalPaths& m_paths;
    OwnWrites& m_writes;
    MySyncThread& m_engine;
};
