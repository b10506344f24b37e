/*
 * Compares a folder's earlier listing with its present one and reduces the difference to nothing,
 * one rename, or lists of deleted and added items. Names are matched through sets, then a single
 * delete and a single add of the same kind are read as a rename. Temporary names stay in the
 * result but are marked as filtered.
 */
#include "sync/group/GroupDirDiff.h"

#include <QSet>

#include <algorithm>

// Exact and case-sensitive on the last extension: "a.tmp" and ".tmp" match, "a.TMP" and
// "a.tmp.txt" do not.
bool GroupDirDiff::isFiltered(const QString& name)
{
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    return dot >= 0 && name.midRef(dot + 1) == QLatin1String("tmp");
}

GroupDirDiff GroupDirDiff::compare(const QStringList& oldNames, const QStringList& oldDirs,
                                   const QVector<GroupListEntry>& now, const QStringList& oldFiles)
{
    GroupDirDiff d;
    const QSet<QString> before(oldNames.cbegin(), oldNames.cend());
    const QSet<QString> wasDir(oldDirs.cbegin(), oldDirs.cend());
    const QSet<QString> wasFile(oldFiles.cbegin(), oldFiles.cend());
    QSet<QString> after;
    after.reserve(now.size());
    for (const GroupListEntry& e : now) {
        // Only a kind known for certain counts as changed: an entry never
        // listed as a folder may still be one.
        const bool kindChanged = before.contains(e.m_strName)
                                 && (e.m_bDir ? wasFile.contains(e.m_strName) : wasDir.contains(e.m_strName));
        // A file "x" replaced by a folder "x" gives two items, the file deleted and the folder
        // added. The deleted one takes the opposite kind of the present entry.
        if (kindChanged)
            d.m_deleted.append(Item{e.m_strName, !e.m_bDir, e.m_bDir && isFiltered(e.m_strName)});
        else
            after.insert(e.m_strName);
        if (!before.contains(e.m_strName) || kindChanged)
            d.m_added.append(Item{e.m_strName, e.m_bDir, !e.m_bDir && isFiltered(e.m_strName)});
    }
    // Names whose kind changed are missing from after too, so the search in m_deleted keeps them
    // from being listed twice.
    for (const QString& name : before)
        if (!after.contains(name) && !std::any_of(d.m_deleted.cbegin(), d.m_deleted.cend(),
                                                  [&name](const Item& i) { return i.m_strName == name; })) {
            const bool dir = wasDir.contains(name);
            d.m_deleted.append(Item{name, dir, !dir && isFiltered(name)});
        }
    // QSet has no fixed order; sorting makes the result repeatable.
    const auto byName = [](const Item& a, const Item& b) { return a.m_strName < b.m_strName; };
    std::sort(d.m_deleted.begin(), d.m_deleted.end(), byName);
    std::sort(d.m_added.begin(), d.m_added.end(), byName);

    if (d.m_added.isEmpty() && d.m_deleted.isEmpty())
        return d;
    // A rename keeps the kind: a folder gone and a file come are a delete
    // and an add.
    if (d.m_added.size() == 1 && d.m_deleted.size() == 1 && d.m_added[0].m_bDir == d.m_deleted[0].m_bDir) {
        d.m_shape = Renamed;
        d.m_from = d.m_deleted[0];
        d.m_to = d.m_added[0];
        d.m_deleted.clear();
        d.m_added.clear();
        // Going to "a.tmp", or from "a.lnk" to "a", reports nothing, while "a.tmp" to "a.txt"
        // counts as a new file. The target is tested first, so "a.tmp" to "b.tmp" is silent.
        if (!d.m_to.m_bDir) {
            if (d.m_to.m_bFiltered || d.m_from.m_strName == d.m_to.m_strName + QLatin1String(".lnk"))
                d.m_renameReport = ReportNothing;
            else if (d.m_from.m_bFiltered)
                d.m_renameReport = ReportAsAdd;
        }
        return d;
    }
    d.m_shape = Changed;
    return d;
}
