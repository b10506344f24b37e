#pragma once
// Turns the difference of two pictures of a watched folder into change
// events, in the order the sync engine expects them: edits, folder events,
// file events, surplus folder deletions.
//
// Adds, deletes, moves and renames are told apart from the names and parent
// folders of what disappeared and appeared, walked in depth order; a move or
// a rename is only reported when the item on disk is the same one (device,
// inode, and for files size and modification time). Anything else is an add
// and a delete. The watched folder itself is never part of a picture, so no
// event is ever about it.

#include "watch/WatchEvent.h"
#include "watch/WatchSnapshot.h"

#include <QStringList>
#include <QVector>

class ChangeClassifier
{
public:
    // Events that turn `before` into `after`. Fallback notes for the debug
    // stream go to *notes when given.
    static QVector<WatchEvent> classify(const WatchSnapshot& before, const WatchSnapshot& after,
                                        QStringList* notes = nullptr);

    // The part after the last "/" and the part before it; both empty when
    // the path has no "/" after its first character.
    static void splitDirAndName(const QString& path, QString& dir, QString& name);
    // Whether path lies under folder (path begins with folder + "/").
    static bool liesUnder(const QString& path, const QString& folder);
};
