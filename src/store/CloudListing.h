#pragma once
// The folder listings the service prepares (cloud disk and backup disk) and
// what is made of them: the search numbers that name a prepared listing, the
// budget of re-requests while one is not ready, the "read" flags of both
// listings, the listing's header (operation version, user and group), the
// items collected so far, the folder trees built per space key ("0" the
// personal space), and the group spaces with their search numbers.
//
// One mutex guards every member, for one call at a time; callers get copies.
// MyDatabase's reply readers fill it; the windows read it and mark progress.

#include "core/CloudFileInfo.h"
#include "store/GroupList_Info.h"

#include <QList>
#include <QMap>
#include <QMutex>
#include <QString>

// The header of the last listing read for the personal tree.
struct CloudListingHeader
{
    int m_nOperationVersion = 0;
    QString m_strUserNum;
    QString m_strGroupId;
};

class CloudListing
{
public:
    // Listings: 0 the cloud disk, 1 the backup disk.
    enum Disk { Cloud = 0, Backup = 1 };
    // Re-requests of a listing that is not ready yet, restored when a
    // prepared listing is released.
    static constexpr int FullReadBudget = 50;

    // ---- search numbers of the prepared listings ----------------------------
    QString SearchNumber(int disk) const;
    void SetSearchNumber(int disk, const QString& number);

    // ---- re-request budget ----------------------------------------------------
    int ReadBudget() const;
    void SetReadBudget(int budget);
    // Uses one re-request; answers the budget before it was used.
    int TakeReadBudget();
    void RestoreReadBudget() { SetReadBudget(FullReadBudget); }
    // Restores the budget when it has run out; true when it had.
    bool RestoreReadBudgetIfSpent();

    // ---- read flags -----------------------------------------------------------
    void SetRead(int disk, bool read);
    // Marks the listing read; answers whether it was read already.
    bool MarkRead(int disk);

    // ---- header and items -----------------------------------------------------
    CloudListingHeader Header() const;
    void SetHeader(const CloudListingHeader& header);
    void ClearHeader() { SetHeader(CloudListingHeader()); }
    // Takes a listing just read: its user and group, its operation version
    // when it is the lowest positive one since the header was cleared (a
    // negative one clears the version), and its items.
    void AddListing(const QString& userNum, int groupId, int operationVersion, const QList<CloudFileInfo>& items);
    // Empties the collected items and clears both read flags.
    void Reset();
    QList<CloudFileInfo> Items() const;

    // ---- folder trees -----------------------------------------------------------
    // Builds the trees of spaceKey from the collected items under `root` (the
    // space's root folder record), then empties the items; answers the number
    // of items of unknown type. With onlyWhenBothRead nothing happens unless
    // both listings were read (built is then false).
    int BuildTree(const QString& spaceKey, const CloudFileInfo& root, bool onlyWhenBothRead, bool& built);
    QMap<QString, CloudFileInfo> Folders(const QString& spaceKey) const;
    QMap<QString, CloudFileInfo> Files(const QString& spaceKey) const;
    QMap<QString, QList<CloudFileInfo>> Tree(const QString& spaceKey) const;
    bool HasTree(const QString& spaceKey) const;
    // Replaces the folder records of a space (a tree made elsewhere).
    void SetFolders(const QString& spaceKey, const QMap<QString, CloudFileInfo>& folders);
    // Forgets every tree of a space.
    void ForgetSpace(const QString& spaceKey);
    // Bytes of the files directly in the root of the last tree built.
    qint64 RootFilesSize() const;

    // ---- group spaces, by key (user number followed by group number) ---------
    QMap<QString, GroupList_Info> Groups() const;
    [[nodiscard]] bool FindGroup(const QString& key, GroupList_Info& group) const;
    void SetGroups(const QMap<QString, GroupList_Info>& groups);
    void AddGroup(const QString& key, const GroupList_Info& group);
    void RemoveGroup(const QString& key);
    QString GroupSearchNumber(const QString& key) const;
    void SetGroupSearchNumber(const QString& key, const QString& number);

private:
    mutable QMutex m_mutex;
    QString m_str_CloudSearchNum;
    QString m_str_BackupSearchNum;
    int m_n_ListReadBudget = FullReadBudget;
    bool m_b_CloudListRead = false;
    bool m_b_BackupListRead = false;
    CloudListingHeader m_header;
    QList<CloudFileInfo> m_vec_CloudList;
    QMap<QString, QMap<QString, CloudFileInfo>> m_map_CloudFolders;
    QMap<QString, QMap<QString, CloudFileInfo>> m_map_CloudFiles;
    QMap<QString, QMap<QString, QList<CloudFileInfo>>> m_map_CloudTree;
    qint64 m_n_RootFilesSize = 0;
    QMap<QString, GroupList_Info> m_map_Groups;
    QMap<QString, QString> m_map_GroupSearchNum;
};
