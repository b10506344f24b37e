#pragma once
// The listing of one folder as the group watcher keeps it: the names of its
// files and folders, without "." and "..", without hidden entries (names
// beginning with ".") and without symbolic links or special files; folders
// first, then by name. A name ending ".lnk" is a shortcut and counts as a
// file even when it is a folder.

#include "sync/group/GroupDirDiff.h"

#include <QString>
#include <QVector>

class GroupFolderLister
{
public:
    struct Identity
    {
        quint64 dev = 0;
        quint64 ino = 0;
        bool operator==(const Identity& o) const { return dev == o.dev && ino == o.ino; }
    };

    // False (and `out` empty) when the folder cannot be opened or listed.
    // Only a folder given with followLink may be reached through a link.
    static bool list(const QString& dir, QVector<GroupListEntry>& out, bool followLink = false,
                     Identity* identity = nullptr);
    static QStringList names(const QVector<GroupListEntry>& entries);

    // A folder that is not a link and whose name does not end ".lnk".
    static bool isRealDir(const QString& path);
    // A regular file (not a link).
    static bool isRegularFile(const QString& path);
};

inline uint qHash(const GroupFolderLister::Identity& id, uint seed = 0)
{
    return uint((id.dev * 1000003u) ^ id.ino ^ seed);
}
