#pragma once
// Shortcut files of this system: small desktop-entry text files
// ("[Desktop Entry]" group with Type, Name, URL or Exec, Icon keys). Only
// their icon is ever changed here; nothing creates them.

#include <QString>

class ShortcutFile
{
public:
    // Whether path is an existing regular file (not a link) in desktop-entry form.
    static bool isShortcut(const QString& path);
    // Sets the Icon key of the entry's main group, keeping every other line.
    // False, and the file unchanged, when it is not a shortcut or cannot be written.
    static bool setIcon(const QString& path, const QString& iconPath);
    // The Icon key of the main group; empty when none.
    static QString icon(const QString& path);
};
