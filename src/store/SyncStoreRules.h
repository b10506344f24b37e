#pragma once
// Pure rules shared by the personal and the group sync store: the stored form
// of a folder path, the rewrite of a folder's subtree after a move or rename,
// the depth of a path and the lowering of the server serial number.
//
// Stored form of a folder path: ":" followed by the path relative to the sync
// root ("/A/B"); the root itself is ":". Only the leading ":" is the marker;
// a ":" inside a name is part of the name.

#include "core/SyncFolder_Info.h"

#include <QString>

// A folder record as the service has it (c_sn -1: recorded from the service,
// not a local change): service name and parent, service status 1; the local
// name and status may differ (a name taken locally, a folder deleted here).
SyncFolder_Info ServerFolderRow(const QString& folderId, const QString& localName, const QString& serverName,
                                const QString& parentId, int level, int localStatus = 1);

// Depth of a relative path: "//" made "/" (one pass); the number of "/" that
// are followed by at least one character. "" and "/" give 0, "/A" and "/A/"
// give 1, "/A/B" gives 2.
int Path_Level(QString path);

// A path in stored form for a write: ":" put in front when missing, a run of
// leading ":" made one, "//" made "/" (one pass). "/A/B", ":/A/B" and
// "::/A/B" all give ":/A/B".
QString StoredFolderPath(const QString& path);

// A path with its root marker as the subtree rewrite compares it: ":" put in
// front when missing, a run of leading ":" made one.
QString RootMarkedPath(const QString& path);

// A stored path as callers see it: the leading root marker removed
// (":" gives "", ":/A" gives "/A").
QString RelativeFromStored(const QString& stored);

// True when every name of a relative path ("/A/B", empty names skipped) is a
// plain name: no "." or "..", no "\\", no control character. A path built
// from names the service sent must pass before it is joined to the sync root.
bool IsSafeRelativePath(const QString& relative);

// The subtree rewrite of one stored path. When `path` equals `oldPrefix` or
// begins with `oldPrefix` followed by "/", *out becomes `newPrefix` followed
// by the rest of `path` and the answer is true. The comparison is exact
// (case-sensitive, no wildcards), so ":/AB" is not below ":/A". An old prefix
// that is the root (":" or empty) matches nothing: the root never moves.
bool RewritePathPrefix(const QString& path, const QString& oldPrefix, const QString& newPrefix, QString* out);

// Lowering of the stored server serial after a change of the synced folders:
// v is the version, 0 when negative. A stored value of 0, or one above v, is
// replaced by v (write true); otherwise it stays (write false).
struct ServerSnLowering
{
    bool write = false;
    int value = 0;
};
ServerSnLowering LowerServerSn(int stored, int version);
