/*
 * Reads and changes the icon of a desktop entry by working on its text lines. readLines decides
 * for all three public functions what counts as a shortcut, and setIcon edits the lines it
 * returns, so comments, other keys and other groups keep their place.
 */
#include "platform/ShortcutFile.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>

namespace {
const QString kGroup = QStringLiteral("[Desktop Entry]");

bool readLines(const QString& path, QStringList& lines)
{
    QFileInfo fi(path);
    // isFile() follows links, so a link to a regular file has to be refused separately.
    if (fi.isSymLink() || !fi.isFile())
        return false;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    if (f.size() > 1 << 20)
        return false;
    const QString text = QString::fromUtf8(f.readAll());
    lines = text.split(QLatin1Char('\n'));
    for (const QString& l : qAsConst(lines)) {
        const QString t = l.trimmed();
        if (t.isEmpty() || t.startsWith(QLatin1Char('#')))
            continue;
        // The first line that is neither blank nor a comment decides.
        return t == kGroup;
    }
    return false;
}
} // namespace

bool ShortcutFile::isShortcut(const QString& path)
{
    QStringList lines;
    return readLines(path, lines);
}

QString ShortcutFile::icon(const QString& path)
{
    QStringList lines;
    if (!readLines(path, lines))
        return QString();
    bool inMain = false;
    for (const QString& l : qAsConst(lines)) {
        const QString t = l.trimmed();
        if (t.startsWith(QLatin1Char('[')))
            inMain = (t == kGroup);
        else if (inMain && t.startsWith(QLatin1String("Icon=")))
            return t.mid(5);
    }
    return QString();
}

bool ShortcutFile::setIcon(const QString& path, const QString& iconPath)
{
    if (path.isEmpty() || iconPath.isEmpty() || iconPath.contains(QLatin1Char('\n')))
        return false;
    QStringList lines;
    if (!readLines(path, lines))
        return false;
    const QString entry = QStringLiteral("Icon=") + iconPath;
    int groupLine = -1, groupEnd = lines.size();
    bool replaced = false;
    for (int i = 0; i < lines.size(); ++i) {
        const QString t = lines[i].trimmed();
        if (t.startsWith(QLatin1Char('['))) {
            // The next group header ends the search, so an "Icon=" in a later group is left alone.
            if (groupLine >= 0) {
                groupEnd = i;
                break;
            }
            if (t == kGroup)
                groupLine = i;
        } else if (groupLine >= 0 && t.startsWith(QLatin1String("Icon="))) {
            lines[i] = entry;
            replaced = true;
        }
    }
    if (!replaced) {
        int at = groupEnd;
        // Steps back over blank lines so the entry joins its group. With the group at 0, a key at
        // 1, a blank at 2 and the next group at 3, it goes in at 2. A final line break also
        // survives, as it shows up as an empty last line.
        while (at > groupLine + 1 && lines[at - 1].trimmed().isEmpty())
            --at;
        lines.insert(at, entry);
    }
    // QSaveFile replaces the target only in commit(), which also fails after a write error, so a
    // failed save leaves the old shortcut intact.
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    out.write(lines.join(QLatin1Char('\n')).toUtf8());
    if (!out.commit())
        return false;
    return true;
}
