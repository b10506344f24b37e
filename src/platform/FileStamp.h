#pragma once
// What a transfer compares of a file between two looks at it: whether it is
// a regular file (a link is followed, as QFileInfo does), its size and its
// modification time, from one status call.
//
// The time is read as it is stored, in UTC milliseconds: a QFileInfo hands
// it over as local time, and the conversion (time zone looked up again each
// time) costs more than the status call itself, once or twice per file in
// a first sync of thousands of small files.

#include <QString>

struct FileStamp
{
    bool exists = false;
    bool isFile = false;
    qint64 size = -1;          // -1 when the path names nothing
    qint64 modifiedMs = 0;     // since the epoch; as QFileInfo::lastModified()

    static FileStamp of(const QString& path);

    // Whole seconds, as QDateTime::toSecsSinceEpoch() gives them.
    qint64 modifiedSecs() const;
};
