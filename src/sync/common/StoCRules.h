#pragma once
// Path and name rules of the server-to-client passes and of the dated
// recycle folder: path joining, the containment check of a local path,
// temporary and conflict names. No store. (The passes' decisions are in
// sync/common/StoCPlanner.h.)

#include <QDateTime>
#include <QString>

namespace StoCRules {

// A joined with B: A, "/" and B, every "//" then made "/" (twice over).
QString JoinPath(const QString& a, const QString& b);

// A relative folder path joined with one name: "/" between them, then every
// run of "/" made one.
QString JoinRelPath(const QString& parentRel, const QString& name);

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

} // namespace StoCRules
