/*
 * Collects records from the service's listings and turns them, per space key, into folder and file
 * maps plus a tree from name path to files. Listings pile up through AddListing, the read flags
 * tell when both disks have arrived, and BuildTree consumes the items in one step under the lock,
 * so no reader sees a half-built space. Folders, Files and Tree lock separately, so a build may
 * fall between two such calls. The mutex is not recursive: a method that calls another locking
 * method while holding it would deadlock.
 */
#include "store/CloudListing.h"

#include "core/ZelLog.h"

#include <QDebug>
#include <QHash>
#include <QMutexLocker>
#include <QSet>

// ---------------------------------------------------------------------------
// Search numbers, budget and read flags

QString CloudListing::SearchNumber(int disk) const
{
    QMutexLocker lock(&m_mutex);
    // Every value other than Backup selects the cloud disk, here and in the other methods that
    // take a disk.
    return disk == Backup ? m_str_BackupSearchNum : m_str_CloudSearchNum;
}

void CloudListing::SetSearchNumber(int disk, const QString& number)
{
    QMutexLocker lock(&m_mutex);
    (disk == Backup ? m_str_BackupSearchNum : m_str_CloudSearchNum) = number;
}

int CloudListing::ReadBudget() const
{
    QMutexLocker lock(&m_mutex);
    return m_n_ListReadBudget;
}

void CloudListing::SetReadBudget(int budget)
{
    QMutexLocker lock(&m_mutex);
    m_n_ListReadBudget = budget;
}

// Reading and lowering happen under one lock, so two threads never get the same answer from one
// budget. The value may fall below zero: from 50, the 51st call answers 0 and leaves -1.
int CloudListing::TakeReadBudget()
{
    QMutexLocker lock(&m_mutex);
    return m_n_ListReadBudget--;
}

bool CloudListing::RestoreReadBudgetIfSpent()
{
    QMutexLocker lock(&m_mutex);
    // Zero does not count as spent yet; only the call that was answered 0 brings the budget to -1
    // and lets it be restored here.
    if (m_n_ListReadBudget >= 0)
        return false;
    m_n_ListReadBudget = FullReadBudget;
    return true;
}

void CloudListing::SetRead(int disk, bool read)
{
    QMutexLocker lock(&m_mutex);
    (disk == Backup ? m_b_BackupListRead : m_b_CloudListRead) = read;
}

// Test and set share one lock, so when two threads mark the same listing at once, exactly one is
// told false.
bool CloudListing::MarkRead(int disk)
{
    QMutexLocker lock(&m_mutex);
    bool& flag = disk == Backup ? m_b_BackupListRead : m_b_CloudListRead;
    const bool before = flag;
    flag = true;
    return before;
}

// ---------------------------------------------------------------------------
// Header and items

CloudListingHeader CloudListing::Header() const
{
    QMutexLocker lock(&m_mutex);
    return m_header;
}

void CloudListing::SetHeader(const CloudListingHeader& header)
{
    QMutexLocker lock(&m_mutex);
    m_header = header;
}

void CloudListing::AddListing(const QString& userNum, int groupId, int operationVersion,
                              const QList<CloudFileInfo>& items)
{
    QMutexLocker lock(&m_mutex);
    m_header.m_strUserNum = userNum;
    m_header.m_strGroupId = QString::number(groupId);
    if (operationVersion < 0)
        m_header.m_nOperationVersion = 0;
    // The lowest positive version wins and 0 changes nothing: listings with 7, 5 and 9 leave 5.
    // After a negative version has reset the field to 0, the next positive one is taken whatever
    // its size.
    if (operationVersion > 0
        && (m_header.m_nOperationVersion == 0 || operationVersion < m_header.m_nOperationVersion))
        m_header.m_nOperationVersion = operationVersion;
    m_vec_CloudList.append(items);
}

// Trees already built, the header, the search numbers and the budget stay as they are.
void CloudListing::Reset()
{
    QMutexLocker lock(&m_mutex);
    m_vec_CloudList.clear();
    m_b_CloudListRead = false;
    m_b_BackupListRead = false;
}

QList<CloudFileInfo> CloudListing::Items() const
{
    QMutexLocker lock(&m_mutex);
    return m_vec_CloudList;
}

// ---------------------------------------------------------------------------
// Folder trees

int CloudListing::BuildTree(const QString& spaceKey, const CloudFileInfo& root, bool onlyWhenBothRead, bool& built)
{
    QMutexLocker lock(&m_mutex);
    // Answered before any map is touched, so a refused build keeps the space's previous trees and
    // the collected items.
    built = !onlyWhenBothRead || (m_b_CloudListRead && m_b_BackupListRead);
    if (!built)
        return 0;

    int badTypes = 0;
    // These lookups create the space's entries, so HasTree is true after a build even if the
    // listing was empty. The references stay valid because nothing is added to the outer maps
    // below.
    QMap<QString, CloudFileInfo>& folders = m_map_CloudFolders[spaceKey];
    QMap<QString, CloudFileInfo>& files = m_map_CloudFiles[spaceKey];
    QMap<QString, QList<CloudFileInfo>>& tree = m_map_CloudTree[spaceKey];
    folders.clear();
    files.clear();
    tree.clear();
    folders.insert(root.m_strKey, root);

    QHash<QString, QString> names;
    // Paths start with a slash, so splitting gives an empty first part; this entry lets it resolve
    // to an empty name instead of counting as an unknown folder.
    names.insert(QString(), QString());
    // Taken by value, so zeroing a folder's size changes only the copy stored in the map.
    for (CloudFileInfo record : qAsConst(m_vec_CloudList)) {
        // An item without a parent number enters neither map, and its name is not recorded, so
        // items whose path runs through it are dropped later.
        const bool placed = !record.m_strParentNumber.isEmpty();
        if (record.m_strType == QLatin1String("folder")) {
            record.m_nBytes = 0;
            if (placed)
                folders.insert(record.m_strKey, record);
        } else if (record.m_strType == QLatin1String("file")) {
            if (placed)
                files.insert(record.m_strKey, record);
        } else {
            ++badTypes;
        }
        if (placed)
            names.insert(record.m_strNumber, record.m_strName);
    }

    // Totals. A file adds its size to the folder it is directly in and to
    // every folder named in its ancestor numbers (each folder once).
    QHash<QString, QList<QString>> folderKeysByNumber;
    // Totals must be computed before namePaths runs, because that step overwrites the ancestor
    // numbers they are matched by.
    for (auto it = folders.begin(); it != folders.end(); ++it) {
        it->m_nDirBytes = 0;
        it->m_nTotalBytes = 0;
        folderKeysByNumber[it->m_strNumber].append(it.key());
    }
    for (const CloudFileInfo& file : qAsConst(files)) {
        for (const QString& key : folderKeysByNumber.value(file.m_strParentNumber))
            folders[key].m_nDirBytes += file.m_nBytes;
        // A set, so a number repeated in the path counts once: "/5/8" gives the parts "", "5" and
        // "8", and a part that no folder carries adds nothing.
        QSet<QString> ancestors;
        for (const QString& part : file.m_strParentPathNumber.split(QLatin1Char('/'), Qt::KeepEmptyParts))
            ancestors.insert(part);
        for (const QString& part : qAsConst(ancestors)) {
            for (const QString& key : folderKeysByNumber.value(part))
                folders[key].m_nTotalBytes += file.m_nBytes;
        }
    }

    // Ancestor numbers become name paths; an item whose path does not fit is dropped.
    auto namePaths = [&names](QMap<QString, CloudFileInfo>& map, bool isFolder) {
        // The iterator moves on only when the item is kept; erase already returns the next one.
        // The root record goes through the same checks as the other folders.
        for (auto it = map.begin(); it != map.end();) {
            CloudFileInfo& x = it.value();
            // A path of just "/" is accepted only for items whose parent number is "0"; with
            // another parent, path and parent contradict each other.
            if (x.m_strParentPathNumber == QLatin1String("/") && x.m_strParentNumber != QLatin1String("0")) {
                qCDebug(lcStore).noquote() << (isFolder ? "3.4 文件夹路径出错  number, parent_number , parent_path_number :"
                                                : "3.4 文件路径出错  number, parent_number , parent_path_number :")
                                   << x.m_strNumber + QStringLiteral(" , ") + x.m_strParentNumber + QStringLiteral(" , ")
                                          + x.m_strParentPathNumber;
                it = map.erase(it);
                continue;
            }
            const QStringList parts = x.m_strParentPathNumber.split(QLatin1Char('/'), Qt::KeepEmptyParts);
            QString path;
            bool ok = true;
            for (int i = 0; i < parts.size(); ++i) {
                // Example: with 5 named "Docs" and 8 named "Old", "/5/8" becomes "/Docs/Old". One
                // number without a recorded name drops the item.
                const auto found = names.constFind(parts.at(i));
                if (found == names.constEnd()) {
                    qCDebug(lcStore) << (isFolder ? "3.4 文件夹目录出错:" : "3.4 文件目录出错:") << parts.at(i);
                    ok = false;
                    break;
                }
                path += found.value();
                if (i + 1 < parts.size())
                    path += QLatin1Char('/');
            }
            if (!ok) {
                it = map.erase(it);
                continue;
            }
            x.m_strParentPathNumber = path;
            ++it;
        }
    };
    namePaths(folders, true);
    namePaths(files, false);

    m_n_RootFilesSize = 0;
    for (const CloudFileInfo& file : qAsConst(files)) {
        if (file.m_strParentPathNumber == QLatin1String("/"))
            m_n_RootFilesSize += file.m_nBytes;
    }

    // Gives each folder a key, so empty folders appear in the tree too. A folder "Docs" directly
    // in the root first yields "//Docs", which is reduced to "/Docs", the form the files' paths
    // have.
    for (const CloudFileInfo& folder : qAsConst(folders)) {
        QString path = folder.m_strParentPathNumber + QLatin1Char('/') + folder.m_strName;
        path.replace(QStringLiteral("//"), QStringLiteral("/"));
        if (!tree.contains(path))
            tree.insert(path, QList<CloudFileInfo>());
    }
    for (const CloudFileInfo& file : qAsConst(files))
        tree[file.m_strParentPathNumber].append(file);

    // The items are used up, but the read flags stay set until Reset or SetRead changes them.
    m_vec_CloudList.clear();
    return badTypes;
}

// An unknown space gives an empty map and is not created by asking; Files and Tree behave the same
// way.
QMap<QString, CloudFileInfo> CloudListing::Folders(const QString& spaceKey) const
{
    QMutexLocker lock(&m_mutex);
    return m_map_CloudFolders.value(spaceKey);
}

QMap<QString, CloudFileInfo> CloudListing::Files(const QString& spaceKey) const
{
    QMutexLocker lock(&m_mutex);
    return m_map_CloudFiles.value(spaceKey);
}

QMap<QString, QList<CloudFileInfo>> CloudListing::Tree(const QString& spaceKey) const
{
    QMutexLocker lock(&m_mutex);
    return m_map_CloudTree.value(spaceKey);
}

bool CloudListing::HasTree(const QString& spaceKey) const
{
    QMutexLocker lock(&m_mutex);
    return m_map_CloudTree.contains(spaceKey);
}

// Leaves the file map and the tree alone, so HasTree does not become true through this call.
void CloudListing::SetFolders(const QString& spaceKey, const QMap<QString, CloudFileInfo>& folders)
{
    QMutexLocker lock(&m_mutex);
    m_map_CloudFolders.insert(spaceKey, folders);
}

void CloudListing::ForgetSpace(const QString& spaceKey)
{
    QMutexLocker lock(&m_mutex);
    m_map_CloudFolders.remove(spaceKey);
    m_map_CloudFiles.remove(spaceKey);
    m_map_CloudTree.remove(spaceKey);
}

qint64 CloudListing::RootFilesSize() const
{
    QMutexLocker lock(&m_mutex);
    return m_n_RootFilesSize;
}

// ---------------------------------------------------------------------------
// Group spaces

QMap<QString, GroupList_Info> CloudListing::Groups() const
{
    QMutexLocker lock(&m_mutex);
    return m_map_Groups;
}

// On a miss the caller's group is left unchanged.
bool CloudListing::FindGroup(const QString& key, GroupList_Info& group) const
{
    QMutexLocker lock(&m_mutex);
    const auto it = m_map_Groups.constFind(key);
    if (it == m_map_Groups.constEnd())
        return false;
    group = it.value();
    return true;
}

void CloudListing::SetGroups(const QMap<QString, GroupList_Info>& groups)
{
    QMutexLocker lock(&m_mutex);
    m_map_Groups = groups;
}

void CloudListing::AddGroup(const QString& key, const GroupList_Info& group)
{
    QMutexLocker lock(&m_mutex);
    m_map_Groups.insert(key, group);
}

// The group's search number is kept in its own map and is not removed here.
void CloudListing::RemoveGroup(const QString& key)
{
    QMutexLocker lock(&m_mutex);
    m_map_Groups.remove(key);
}

QString CloudListing::GroupSearchNumber(const QString& key) const
{
    QMutexLocker lock(&m_mutex);
    return m_map_GroupSearchNum.value(key);
}

void CloudListing::SetGroupSearchNumber(const QString& key, const QString& number)
{
    QMutexLocker lock(&m_mutex);
    m_map_GroupSearchNum.insert(key, number);
}
