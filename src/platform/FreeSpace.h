#pragma once
// Free space of the file system that would hold a folder.
//
// A folder that does not exist yet is measured at its nearest existing
// ancestor, where it would be created. A test (or another front end) can
// replace the measurement to see the folder asked about and answer with a
// figure of its own.

#include <QString>
#include <QtGlobal>

#include <functional>

class FreeSpace
{
public:
    // Given the nearest existing folder; returns the free bytes or -1.
    using Handler = std::function<qint64(const QString& existingFolder)>;

    // Bytes available to this user on the file system of `path`; -1 when no
    // existing folder on the way to it can be measured.
    static qint64 bytesFree(const QString& path);

    // `path` itself when it is an existing folder, else the closest existing
    // folder above it; empty when there is none (a relative or empty path).
    static QString nearestExistingFolder(const QString& path);

    // Replaces the measurement; an empty handler restores the default.
    static void setHandler(Handler handler);
};
