#pragma once
// The personal engine's answers to the local path rules: the folder paths
// and names of the personal tables, for the user, group and sync root the
// store was last given.

#include "sync/common/LocalFolderLookup.h"

class PersonalSyncStore;

class PersonalFolderLookup : public LocalFolderLookup
{
public:
    explicit PersonalFolderLookup(PersonalSyncStore& store) : m_store(store) {}

    QString Root() const override;
    bool FolderPath(const QString& folderId, QString& relative) const override;
    bool FolderAtPath(QString& folderId, const QString& key, const QString& user, int group) const override;
    bool FolderNameRecorded(const QString& parentId, const QString& name) const override;
    bool FileNameRecorded(const QString& parentId, const QString& name) const override;

private:
    PersonalSyncStore& m_store;
};
