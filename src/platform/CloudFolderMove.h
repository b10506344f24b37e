#pragma once
// Moves the local cloud folder to a new place as one whole.
//
// On the same file system it is one rename that never replaces an existing
// target. Across file systems the folder is copied into a hidden staging
// folder beside the target, the copy is compared with the source (names,
// kinds, link targets and every file's bytes), the staging folder is renamed
// to the target, and only then is the source put into the desktop's trash;
// when the trash does not take it, the source stays where it was. A copy that
// fails or differs is removed again and the source is left untouched.
// Symbolic links are never followed: a link is copied as a link.

#include <QString>

#include <functional>

class CloudFolderMove
{
public:
    enum Outcome {
        Moved = 0,          // the folder stands at the target, the source is gone
        MovedSourceKept,    // copied and checked; the source could not be trashed
        TargetExists,       // something stands at the target already: nothing done
        SourceMissing,      // no folder at the source
        Failed              // nothing moved; the source is as it was
    };

    // Moves the folder `from` to `to` (absolute paths, "/" separators). The
    // parent of `to` must exist. `error` gets a short reason on failure.
    static Outcome move(const QString& from, const QString& to, QString* error = nullptr);

    // Fault switches of the copy, for tests: `crossDevice` skips the rename
    // as if the target lay on another file system; `copyHook` is asked before
    // each regular file is copied and fails the copy when it answers false.
    struct Faults
    {
        bool crossDevice = false;
        std::function<bool(const QString& sourceFile)> copyHook;
    };
    static void setFaults(const Faults& faults);
};
