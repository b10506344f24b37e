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

#include <QHash>
#include <QStringList>
#include <QVector>

class ChangeClassifier
{
public:
    // holdMs: how long an item may be missing from the pictures before it
    // counts as deleted, and how long an item seen at a second place while it
    // still stands at its first may wait before it counts as new (0: no
    // waiting). A walk of the tree is not instantaneous: an item moved while
    // the walk runs can be missed at both places, or seen at both, and only
    // shows as one move in a later picture.
    explicit ChangeClassifier(qint64 holdMs = 0) : m_nHoldMs(holdMs) {}

    // The first picture; nothing is held.
    void start(WatchSnapshot first);
    void clear();
    // Events from the kept picture to `now`, taken at nowMs (milliseconds
    // of any steady clock); `now` is kept for the next comparison.
    QVector<WatchEvent> next(WatchSnapshot now, qint64 nowMs, QStringList* notes = nullptr);
    // Ends every hold at once (watching stops): what is held as present is
    // reported gone, what waits is reported new, as the last walk saw it.
    QVector<WatchEvent> flush(QStringList* notes = nullptr);
    // The kept picture: the tree as the events so far describe it (held
    // items included, items waiting to count as new left out).
    const WatchSnapshot& picture() const { return m_picture; }
    // Whether items are held: a next picture should be taken soon.
    bool holding() const { return !m_heldGone.isEmpty() || !m_heldNew.isEmpty(); }

    // Events that turn `before` into `after`. Fallback notes for the debug
    // stream go to *notes when given.
    static QVector<WatchEvent> classify(const WatchSnapshot& before, const WatchSnapshot& after,
                                        QStringList* notes = nullptr);

    // The part after the last "/" and the part before it; both empty when
    // the path has no "/" after its first character.
    static void splitDirAndName(const QString& path, QString& dir, QString& name);
    // Whether path lies under folder (path begins with folder + "/").
    static bool liesUnder(const QString& path, const QString& folder);

private:
    void applyHolds(WatchSnapshot& now, qint64 nowMs);

    qint64 m_nHoldMs = 0;
    WatchSnapshot m_picture;
    QHash<QString, qint64> m_heldGone; // missing item -> since when
    QHash<QString, qint64> m_heldNew;  // item seen twice -> since when
    WatchSnapshot m_waiting;           // those items and what they hold, as last seen
};
