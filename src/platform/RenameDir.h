#pragma once
// Moving a folder on disk for the sync engines: a rename first and, when that
// fails, a move that also crosses file systems. Neither attempt ever replaces
// or merges into an existing target.

#include <QString>

// Source and target are absolute paths with "/" separators. True when the
// folder now stands at the target. On false the source is where it was.
bool RenameDir_TwoAttempts(const QString& source, const QString& target);
