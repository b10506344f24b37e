#pragma once
// Moving a local item of a sync space into the dated recycle folder
// ("删除yyyy.MM.dd ddd") instead of deleting it, under a folder named after
// the space (label) and the item's path below the space's folder, so that
// items of different spaces and folders never meet. A taken place is never
// replaced: a time stamp is put behind it. Only an item strictly inside the
// space's folder is ever moved, and never one that holds the target folder.
// Links are moved as links, never followed. (Copies kept because they
// differ from the service's go to the conflict folder: ConflictFolder.)

#include <QDateTime>
#include <QString>

class SideFolderMove
{
public:
    // "删除yyyy.MM.dd ddd".
    static QString RecycleDayFolderName(const QDateTime& now);
    // The time stamp put behind a taken place in the recycle folder:
    // "__yyyy.MM.dd hh.mm".
    static QString RecycleStamp(const QDateTime& now);

    // path (inside base) into recycleDir/<day>/<label>/<path below base>.
    // True when it now lies there (*placed: where).
    static bool ToRecycle(const QString& path, const QString& base, const QString& recycleDir, const QString& label,
                          const QDateTime& now, QString* placed = nullptr);

    // The path below base ("/A/b"), when path lies strictly inside base after
    // the existing parents of both are resolved; empty otherwise.
    static QString PathBelow(const QString& path, const QString& base);

private:
    static bool MoveInto(const QString& path, const QString& base, const QString& folder, const QDateTime& now,
                         QString* placed);
};
