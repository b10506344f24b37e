/*
 * Writes, looks up and removes a desktop entry that starts a program with the user's session.
 * Writing, removal and lookup derive the path through the same name rules, so an entry written
 * under one name is found again under it. The file itself is the only state: enabled means that it
 * exists, whatever it contains. On writing, the command passes through two layers of escaping,
 * first the quoting of execLine, then the string escaping that any entry value gets.
 */
#include "AutoStart.h"

#include "PlatformPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {

// Falls back from the given name to the application name and then to a fixed one, so the result is
// never empty. A name such as "a/b" becomes "a_b", which keeps the entry directly inside the
// autostart folder.
QString entryName(const QString& name)
{
    QString n = name;
    if (n.isEmpty())
        n = QCoreApplication::applicationName();
    if (n.isEmpty())
        n = QStringLiteral("ZelSync");
    // The name becomes a file name: keep it to one plain component.
    n.replace(QLatin1Char('/'), QLatin1Char('_'));
    if (n == QLatin1String(".") || n == QLatin1String(".."))
        n = QStringLiteral("ZelSync");
    return n;
}

QString autostartFolder()
{
    QString base = QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME"));
    // An unset variable reads as empty, and a relative value is ignored, as the XDG base directory
    // rules ask.
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.config");
    return QDir::cleanPath(base) + QStringLiteral("/autostart");
}

// Escapes a value of a desktop entry string key (\s, \n, \t, \r, \\).
QString escapeValue(const QString& v)
{
    QString out;
    // One pass over the input, so a backslash added by one escape is not escaped again by another.
    for (QChar c : v) {
        switch (c.unicode()) {
        case '\\': out += QStringLiteral("\\\\"); break;
        case '\n': out += QStringLiteral("\\n"); break;
        case '\t': out += QStringLiteral("\\t"); break;
        case '\r': out += QStringLiteral("\\r"); break;
        default: out += c;
        }
    }
    return out;
}

} // namespace

QString AutoStart::entryPath(const QString& name)
{
    return autostartFolder() + QLatin1Char('/') + entryName(name) + QStringLiteral(".desktop");
}

QString AutoStart::execLine(const QString& program)
{
    // Inside double quotes the characters " ` $ and \ take a backslash, and a
    // literal % is written %% (field codes). The string-level escaping of the
    // file format is applied on top of that when the entry is written.
    QString quoted;
    // The program a$b%c gives "a\$b%%c" here, quotes included; escapeValue then doubles the
    // backslash in the file, and the reader undoes both layers in reverse.
    for (QChar c : program) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$')
            || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        if (c == QLatin1Char('%'))
            quoted += QLatin1Char('%');
        quoted += c;
    }
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

bool AutoStart::enable(const QString& name, const QString& program)
{
    QString exe = program.isEmpty() ? QCoreApplication::applicationFilePath() : program;
    // The session may start the entry from another working directory, so a relative program path
    // is resolved now.
    exe = QFileInfo(exe).absoluteFilePath();
    const QString n = entryName(name);

    if (!QDir().mkpath(autostartFolder()))
        return false;
    QSaveFile file(entryPath(name));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QString text;
    text += QStringLiteral("[Desktop Entry]\n");
    text += QStringLiteral("Type=Application\n");
    text += QStringLiteral("Name=") + escapeValue(n) + QLatin1Char('\n');
    text += QStringLiteral("Exec=") + escapeValue(execLine(exe)) + QLatin1Char('\n');
    text += QStringLiteral("Terminal=false\n");
    text += QStringLiteral("X-GNOME-Autostart-enabled=true\n");
    file.write(text.toUtf8());
    // QSaveFile remembers a failed write and makes commit return false, so the result of write
    // needs no check of its own. Until commit succeeds, an earlier entry stays as it was.
    return file.commit();
}

bool AutoStart::disable(const QString& name)
{
    const QString path = entryPath(name);
    if (!QFileInfo::exists(path))
        return true;
    return QFile::remove(path);
}

bool AutoStart::setEnabled(bool on, const QString& name, const QString& program)
{
    return on ? enable(name, program) : disable(name);
}

bool AutoStart::isEnabled(const QString& name)
{
    return QFileInfo::exists(entryPath(name));
}
