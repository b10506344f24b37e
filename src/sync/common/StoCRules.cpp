/*
 * Builds and compares local paths and names for the passes. The joining and naming functions work
 * on strings alone, while ExistsAt, ResolvedPath and IsPathUnder ask the disk, so their answers
 * hold only for the moment of the call. IsPathUnder rests on ResolvedPath to see through links.
 */
#include "sync/common/StoCRules.h"

#include "store/SafeName.h"
#include "sync/common/SideFolderMove.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <climits>

namespace StoCRules {

QString JoinPath(const QString& a, const QString& b)
{
    // Two passes shrink a run of up to four slashes to one: "////" becomes "//", then "/".
    QString out = a + QLatin1Char('/') + b;
    out.replace(QLatin1String("//"), QLatin1String("/"));
    out.replace(QLatin1String("//"), QLatin1String("/"));
    return out;
}

QString JoinRelPath(const QString& parentRel, const QString& name)
{
    QString rel = parentRel + QLatin1Char('/') + name;
    while (rel.contains(QLatin1String("//")))
        rel.replace(QLatin1String("//"), QLatin1String("/"));
    return rel;
}

bool ExistsAt(const QString& path)
{
    const QFileInfo info(path);
    // exists() follows a link to its target and is false for a dangling one, hence the second
    // test.
    return info.exists() || info.isSymLink();
}

// The limit counts encoded bytes, not characters: with UTF-8 names and a NAME_MAX of 255, 86
// Chinese characters of three bytes each are too long.
bool IsSafeName(const QString& name)
{
    // Also a name the local file system can hold: a longer one could never
    // be placed, and would be fetched again every cycle.
    return SafeName::isSafeComponent(name) && QFile::encodeName(name).size() <= NAME_MAX;
}

QString ResolvedPath(const QString& path)
{
    const QString clean = QDir::cleanPath(QDir::isAbsolutePath(path) ? path : QDir::current().absoluteFilePath(path));
    // Walk up to the deepest existing folder above the item and resolve it;
    // the item itself and the missing rest are appended unresolved.
    QStringList rest;
    QString head = clean;
    const int slash = head.lastIndexOf(QLatin1Char('/'));
    if (slash >= 0 && head != QLatin1String("/")) {
        // The last component is set aside before the walk, so an item that is itself a link is
        // never followed.
        rest.prepend(head.mid(slash + 1));
        head = slash == 0 ? QStringLiteral("/") : head.left(slash);
    }
    while (head != QLatin1String("/") && !QFileInfo(head).isDir()) {
        const int s = head.lastIndexOf(QLatin1Char('/'));
        rest.prepend(head.mid(s + 1));
        head = s <= 0 ? QStringLiteral("/") : head.left(s);
    }
    QString resolved = QFileInfo(head).canonicalFilePath();
    if (resolved.isEmpty())
        resolved = head;
    // Under the root no slash is added, or the result would begin with "//".
    for (const QString& part : qAsConst(rest))
        resolved = resolved == QLatin1String("/") ? QLatin1Char('/') + part : resolved + QLatin1Char('/') + part;
    return QDir::cleanPath(resolved);
}

bool IsPathUnder(const QString& path, const QString& base)
{
    // An empty path would otherwise resolve to the current folder.
    if (path.isEmpty() || base.isEmpty())
        return false;
    const QString p = ResolvedPath(path);
    // The base is resolved whole (it may itself be reached through a link).
    QString b = QFileInfo(base).canonicalFilePath();
    if (b.isEmpty())
        b = ResolvedPath(base);
    if (p == b)
        return true;
    // A base of "/" already ends in a slash; adding another would match nothing.
    const QString prefix = b.endsWith(QLatin1Char('/')) ? b : b + QLatin1Char('/');
    return p.startsWith(prefix);
}

// Only the last dot counts: "a.tar.gz" with 5 gives "a.tartemp_5.gz". Whether the name is free is
// left to the caller.
QString FileMoveTempName(const QString& name, int number)
{
    const QString t = QStringLiteral("temp_%1").arg(number);
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return name + t;
    return name.left(dot) + t + name.mid(dot);
}

QString NumberedName(const QString& name, int number)
{
    const QString n = QStringLiteral("(%1)").arg(number);
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return name + n;
    return name.left(dot) + n + name.mid(dot);
}

QString RecycleDayFolderName(const QDateTime& now)
{
    return SideFolderMove::RecycleDayFolderName(now);
}

QString RecycleStamp(const QDateTime& now)
{
    return SideFolderMove::RecycleStamp(now);
}

} // namespace StoCRules
