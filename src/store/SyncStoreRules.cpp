/*
 * Turns folder paths into their stored form and back, moves path prefixes, and builds or lowers
 * the values the sync stores write. The functions keep no state and touch no database; the caller
 * writes the results.
 */
#include "store/SyncStoreRules.h"

#include "store/SafeName.h"

#include <QStringList>

namespace {

const QChar kMarker = QLatin1Char(':');

QString withoutLeadingMarkers(const QString& path)
{
    int i = 0;
    while (i < path.size() && path.at(i) == kMarker)
        ++i;
    return path.mid(i);
}

} // namespace

int Path_Level(QString path)
{
    // One pass leaves a longer run partly folded: "/A///B" becomes "/A//B" and counts as level 2.
    path.replace(QStringLiteral("//"), QStringLiteral("/"));
    int level = 0;
    for (int i = 0; i < path.size(); ++i) {
        if (path.at(i) == QLatin1Char('/') && i + 1 < path.size())
            ++level;
    }
    return level;
}

QString RootMarkedPath(const QString& path)
{
    return QString(kMarker) + withoutLeadingMarkers(path);
}

QString StoredFolderPath(const QString& path)
{
    QString p = RootMarkedPath(path);
    p.replace(QStringLiteral("//"), QStringLiteral("/"));
    return p;
}

QString RelativeFromStored(const QString& stored)
{
    // Just one marker goes, so a name that itself begins with ":" keeps it.
    return stored.startsWith(kMarker) ? stored.mid(1) : stored;
}

bool IsSafeRelativePath(const QString& relative)
{
    // An empty path or "/" yields no names and passes.
    const QStringList names = relative.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString& name : names) {
        if (!SafeName::isSafeComponent(name))
            return false;
    }
    return true;
}

bool RewritePathPrefix(const QString& path, const QString& oldPrefix, const QString& newPrefix, QString* out)
{
    if (oldPrefix.isEmpty() || oldPrefix == QString(kMarker))
        return false;
    if (path == oldPrefix) {
        *out = newPrefix;
        return true;
    }
    // The length test comes first so that at() stays in range. With ":/A" moved to ":/X", ":/A/B"
    // has "/" at index 3 and becomes ":/X/B", while ":/AB" has "B" there and is left alone.
    if (path.size() > oldPrefix.size() && path.startsWith(oldPrefix, Qt::CaseSensitive)
        && path.at(oldPrefix.size()) == QLatin1Char('/')) {
        *out = newPrefix + path.mid(oldPrefix.size());
        return true;
    }
    return false;
}

ServerSnLowering LowerServerSn(int stored, int version)
{
    ServerSnLowering r;
    const int v = version < 0 ? 0 : version;
    // Stored 5 with version 7 stays 5; version 3 writes 3, and version -2 writes 0. Stored 0
    // counts as unset, so version 7 writes 7.
    if (stored != 0 && v >= stored) {
        r.write = false;
        r.value = stored;
    } else {
        r.write = true;
        r.value = v;
    }
    return r;
}

SyncFolder_Info ServerFolderRow(const QString& folderId, const QString& localName, const QString& serverName,
                                const QString& parentId, int level, int localStatus)
{
    SyncFolder_Info row;
    row.folder_id = folderId;
    // Both sides get the same parent; name and status are what may differ between them.
    row.c_name = localName;
    row.c_pid = parentId;
    row.c_status = localStatus;
    row.s_name = serverName;
    row.s_pid = parentId;
    row.s_status = 1;
    row.c_sn = -1;
    row.s_level = level;
    return row;
}
