/*
 * Cuts a user name out of a path and checks that a file lies inside a folder.
 */
#include "ui/main/SecondStartPath.h"

#include <QFileInfo>

QString SecondStartPath::UserNameOf(const QString& path)
{
    // For "/data/user1Personal/x" the text before the match is "/data/user1", and the part after
    // its last slash is "user1".
    const int at = path.indexOf(QStringLiteral("Personal/"));
    const QString before = at < 0 ? path : path.left(at);
    const int slash = before.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? before : before.mid(slash + 1);
}

QString SecondStartPath::ResolveInside(const QString& path, const QString& folder)
{
    if (path.isEmpty() || folder.isEmpty() || path.contains(QChar(0)))
        return QString();
    const QString root = QFileInfo(folder).canonicalFilePath();
    if (root.isEmpty())
        return QString();
    const QFileInfo info(path);
    if (!info.isFile())
        return QString();
    const QString resolved = info.canonicalFilePath();
    // The added slash keeps "/data/user10/f" from matching the root "/data/user1".
    if (resolved.isEmpty() || !resolved.startsWith(root + QLatin1Char('/')))
        return QString();
    return resolved;
}
