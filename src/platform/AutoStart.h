#pragma once
// Start with the desktop session: an XDG autostart entry
// ($XDG_CONFIG_HOME/autostart/<name>.desktop) that runs the program.

#include <QString>

class AutoStart
{
public:
    // Path of the entry for `name` (the application name by default).
    static QString entryPath(const QString& name = QString());

    // Writes the entry so that the session starts `program` (the running
    // executable by default). Returns false when it could not be written.
    static bool enable(const QString& name = QString(), const QString& program = QString());

    // Removes the entry; true when no entry is left.
    static bool disable(const QString& name = QString());

    static bool setEnabled(bool on, const QString& name = QString(),
                           const QString& program = QString());
    static bool isEnabled(const QString& name = QString());

    // The Exec value for `program`: quoted, with the characters the desktop
    // entry format reserves escaped.
    static QString execLine(const QString& program);
};
