#pragma once
// The conflict folder beside the local sync folders: where a local copy goes
// that would otherwise be overwritten or removed by the service's change
// (an edit not uploaded yet, a copy that differs from the service's). One
// place for every engine and pass that keeps a copy aside: the folder is
// made when missing (never through a link), the copy takes its own name
// there or the first free "name(N).ext", and it is moved, never copied, so
// nothing is left half-written. Owns no state.

#include <QString>

class ConflictFolder
{
public:
    // Moves the file at localPath into conflictDir under name (or the first
    // free numbered form of it). True when it is there; false, with the
    // reason in *error, when it stays where it was.
    static bool MoveAside(const QString& conflictDir, const QString& localPath, const QString& name,
                          QString* target = nullptr, QString* error = nullptr);
    // The name as one plain component of the conflict folder: separators
    // and control characters become "_" (never a way out of the folder).
    static QString PlainName(const QString& name);
};
