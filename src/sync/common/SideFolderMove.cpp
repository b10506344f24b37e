/*
 * Moves a local item out of its space's folder into a recycle tree, keeping its path below that
 * folder. ToRecycle builds the day and label folder and hands over to MoveInto, which has
 * PathBelow confirm that the item lies inside the base, then chooses a target, makes its parent
 * folders and moves the item. The checks compare resolved paths, but the move gets the path as the
 * caller gave it.
 */
#include "sync/common/SideFolderMove.h"

#include "platform/FileMover.h"
#include "store/SafeName.h"
#include "sync/common/LocalPaths.h"
#include "sync/common/StoCRules.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QStringList>

Q_LOGGING_CATEGORY(lcSideFolders, "zel.sync.sidefolders", QtInfoMsg)

namespace {

// The path with its existing parent folder resolved through links; the
// last name is kept as it is (a link is not followed).
QString resolvedParent(const QString& path)
{
    const QString clean = QDir::cleanPath(QDir(path).absolutePath());
    const int slash = clean.lastIndexOf(QLatin1Char('/'));
    if (slash <= 0)
        return clean;
    const QString parent = clean.left(slash);
    // canonicalFilePath() is empty for a parent that does not exist; the cleaned path is used
    // then.
    const QString canonical = QFileInfo(parent).canonicalFilePath();
    return (canonical.isEmpty() ? parent : canonical) + clean.mid(slash);
}

QString resolvedFolder(const QString& folder)
{
    const QString clean = QDir::cleanPath(QDir(folder).absolutePath());
    const QString canonical = QFileInfo(clean).canonicalFilePath();
    return canonical.isEmpty() ? clean : canonical;
}

} // namespace

QString SideFolderMove::RecycleDayFolderName(const QDateTime& now)
{
    return now.toString(QStringLiteral("删除yyyy.MM.dd ddd"));
}

QString SideFolderMove::RecycleStamp(const QDateTime& now)
{
    return now.toString(QStringLiteral("__yyyy.MM.dd hh.mm"));
}

QString SideFolderMove::PathBelow(const QString& path, const QString& base)
{
    if (path.isEmpty() || base.isEmpty())
        return QString();
    const QString b = resolvedFolder(base);
    const QString p = resolvedParent(path);
    // The added slash keeps "/s/ab" from counting as below "/s/a", and it also rules out the base
    // itself.
    if (!p.startsWith(b + QLatin1Char('/')))
        return QString();
    const QString below = p.mid(b.size());
    for (const QString& name : below.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (!SafeName::isSafeComponent(name))
            return QString();
    }
    return below;
}

bool SideFolderMove::ToRecycle(const QString& path, const QString& base, const QString& recycleDir,
                               const QString& label, const QDateTime& now, QString* placed)
{
    if (recycleDir.isEmpty() || !SafeName::isSafeComponent(label))
        return false;
    return MoveInto(path, base, recycleDir + QLatin1Char('/') + RecycleDayFolderName(now) + QLatin1Char('/') + label,
                    now, placed);
}

bool SideFolderMove::MoveInto(const QString& path, const QString& base, const QString& folder, const QDateTime& now,
                              QString* placed)
{
    const QString below = PathBelow(path, base);
    if (below.isEmpty() || !StoCRules::ExistsAt(path)) {
        qCWarning(lcSideFolders) << "item not moved aside, not inside its space's folder or gone:" << path;
        return false;
    }
    // Never an item that holds the side folder itself.
    const QString item = resolvedParent(path);
    const QString side = resolvedFolder(folder);
    // A folder cannot be moved into its own subtree: the item "/s/r" is refused when the side
    // folder is "/s/r/day/label".
    if (side == item || side.startsWith(item + QLatin1Char('/'))) {
        qCWarning(lcSideFolders) << "item not moved aside, it holds the side folder:" << path;
        return false;
    }
    // The path below the base begins with "/", so it is appended without a separator.
    QString target = QDir::cleanPath(folder + below);
    if (StoCRules::ExistsAt(target)) {
        const QString stamped = target + RecycleStamp(now);
        // The stamp is only as fine as a minute, so a second clash within that minute needs a
        // number as well. UniqueLocalName puts it before the last dot, which here is the one in
        // the time: a stamp ending in "10.30" becomes "10(1).30".
        target = StoCRules::ExistsAt(stamped) ? LocalPaths::UniqueLocalName(stamped) : stamped;
    }
    const QString parent = QFileInfo(target).absolutePath();
    if (!QFileInfo(parent).isDir() && !QDir().mkpath(parent)) {
        qCWarning(lcSideFolders) << "side folder not made:" << parent;
        return false;
    }
    QString error;
    if (!FileMover::movePath(path, target, &error)) {
        qCWarning(lcSideFolders) << "item not moved aside:" << path << error;
        return false;
    }
    // Written only after a successful move; on false the caller's text is unchanged.
    if (placed)
        *placed = target;
    return true;
}
