#pragma once
// Moves a file or a folder tree to a new path: a rename that never replaces
// an existing target, and across file systems a copy that is checked against
// the source (names, kinds, sizes, link targets) before the source is removed.
// Symbolic links are never followed: a link is moved (or copied) as a link.

#include <QString>

class FileMover
{
public:
    // True when the item is at `to` and gone from `from`. On failure nothing
    // is left at `to` that was not there before, and `from` is unchanged
    // (except that a copy across file systems whose source removal failed
    // half-way leaves both; that is reported as failure in *error).
    static bool movePath(const QString& from, const QString& to, QString* error = nullptr);

    // Copies one regular file to a path that must not exist yet (created
    // exclusively; a link at either end is refused). Keeps mode and times.
    static bool copyFileNoReplace(const QString& from, const QString& to);

    // Rename only, never replacing an existing target; errno-style result
    // (0 on success).
    static int renameNoReplace(const QString& from, const QString& to);
};
