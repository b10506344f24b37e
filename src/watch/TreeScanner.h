#pragma once
// Takes a picture of a folder tree with low-level calls (openat, readdir,
// statx): every folder and regular file below the root, with identities and
// modification times. Hidden entries (names beginning with ".") are not
// seen; symbolic links are never followed and never reported. A path whose
// last four characters are ".lnk" is a shortcut: always a file, never
// descended into.

#include "watch/WatchSnapshot.h"

#include <QString>
#include <QStringList>

class DirChangeHint;
struct dirent;

class TreeScanner
{
public:
    // Scans below root into `out` (the root itself is not an entry). A
    // folder that cannot be listed for a reason other than having vanished
    // keeps what `previous` held below it, and an entry that cannot be
    // examined keeps its previous record, so an unreadable spot never reads
    // as a deletion. `hint`, when given, gets a watch on every folder before
    // it is listed. False (and `out` empty) when the root cannot be listed.
    // Folders that could not be listed (or examined) are added to
    // *unreadable when given: nothing below them is known.
    static bool scan(const QString& root, WatchSnapshot& out, const WatchSnapshot* previous = nullptr,
                     DirChangeHint* hint = nullptr, QStringList* unreadable = nullptr);

    // An entry of a folder listing that is never synced: ".", "..", hidden
    // names, links (never followed) and special files.
    static bool skipsEntry(const dirent* entry);
    static bool isShortcutPath(const QString& path)
    {
        return path.endsWith(QLatin1String(".lnk"), Qt::CaseSensitive);
    }
};
