#pragma once
// Pure rules of the server-to-client passes and of the dated recycle folder:
// path joining, the containment check of a local path, temporary and
// conflict names, and the decisions of the file passes. No disk, no store.

#include <QDateTime>
#include <QString>

namespace StoCRules {

// A joined with B: A, "/" and B, every "//" then made "/" (twice over).
QString JoinPath(const QString& a, const QString& b);

// True when anything (file, folder, or a link, even a dangling one) is at path.
bool ExistsAt(const QString& path);

// A name the service sent that may become one component of a local path:
// not empty, not "." or "..", no "/", "\\", NUL or other control character,
// and no longer than the local file system allows (NAME_MAX bytes).
bool IsSafeName(const QString& name);

// True when `path` is `base` itself or lies below it, compared on "/"
// boundaries after both are made absolute and cleaned ("." and ".." folded);
// the existing part of each is resolved through links, so a link inside the
// base that points elsewhere does not count as inside. "/a/bc" is not
// below "/a/b".
bool IsPathUnder(const QString& path, const QString& base);

// The existing part of `path` resolved through links, the rest appended as
// it is (both cleaned). The item itself is not resolved when it is a link.
QString ResolvedPath(const QString& path);

// A file name with "temp_" and the number put before its last "." (appended
// when it has no "."): "a.txt", 123456 gives "atemp_123456.txt".
QString FileMoveTempName(const QString& name, int number);

// A name that keeps its extension with a number in parentheses:
// "a.txt", 1 gives "a(1).txt"; "a", 2 gives "a(2)"; ".profile" gives "(1).profile".
QString NumberedName(const QString& name, int number);

// Name of the day folder in the recycle folder: "删除yyyy.MM.dd ddd".
QString RecycleDayFolderName(const QDateTime& now);
// The time stamp put behind a taken target: "__yyyy.MM.dd hh.mm".
QString RecycleStamp(const QDateTime& now);

// What the changed-file pass does with a content change or a deletion.
enum class FileAction {
    DropRow,          // nothing (left) to do: drop the staging row
    Download,         // ask for the server version
    ConflictDownload, // local copy into the conflict folder, then download
    UndeleteDownload, // cancel the pending local delete, then download
    Recycle,          // server deletion: local file into the recycle folder
    ConflictRemove,   // server deletion of a locally edited file: local copy into the conflict folder
    NotSelected       // the folder is not selected (or unreadable): drop the row
};

struct FileFacts
{
    bool versionDiffers = false; // staging version differs from s_version
    int status = 1;              // staging status (2: deleted on the service)
    int s_status = 1;
    int c_status = 1;
    bool folderSelected = true;
    bool editKnown = true;       // c_edit could be read
    bool localEdited = false;    // c_edit 1, or the local file differs from what was recorded
};

FileAction DecideFile(const FileFacts& f);

} // namespace StoCRules
