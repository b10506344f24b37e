#pragma once
// Turns the difference of two pictures of a watched folder into change
// events, in an order the sync engine can apply one after the other: edits,
// folder moves, renames and adds, file moves, renames and adds, folder
// deletions (one per deleted tree), file deletions.
//
// An item that disappeared and an item that appeared are one move or rename
// when they are the same item on disk (WatchEntry::sameFileAs and
// sameFolderAs), whatever else changed in the same interval: new files, other
// renames, deletions or downloads landing. An item both moved and renamed is
// reported as a move and a rename through a free name. Anything unpaired is
// an add or a delete. The watched folder itself is never part of a picture,
// so no event is ever about it.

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
