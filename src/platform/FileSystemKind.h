#pragma once
// What kind of file system holds a folder, as far as watching it goes.
// Network and FUSE file systems may deliver no change notifications at all
// (changes made on another machine, or by the file system's own process),
// so a watcher there cannot skip a walk of the tree on a quiet hint.

#include <QString>

class FileSystemKind
{
public:
    // Whether inotify's events can be trusted to tell of every change below
    // path: false for network and FUSE file systems, for the types listed in
    // extraTypes (the watcher's setting "watch_unhinted_fs_types":
    // hexadecimal f_type values, separated by commas or spaces), and when
    // the type cannot be read.
    static bool changeHintsReliable(const QString& path, const QString& extraTypes);

    // The same decision for a statfs f_type value.
    static bool changeHintsReliableForType(quint64 fsType, const QString& extraTypes);

    // The statfs f_type of the file system holding path; false when it
    // cannot be read.
    static bool typeOf(const QString& path, quint64* fsType);
};
