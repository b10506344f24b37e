#pragma once
// Helpers shared by the folder-watching tests: compact event texts, file
// tree building and hand-made pictures.

#include "watch/WatchEvent.h"
#include "watch/WatchSnapshot.h"

#include <QSignalSpy>
#include <QString>
#include <QStringList>

namespace WatchTestUtil {

// "+d A", "-d A", "md A>B", "rd A>B", "+f x", "-f x", "mf a>b", "rf a>b",
// "ef x", with paths relative to root.
QString eventText(int type, int change, const QString& oldPath, const QString& path, const QString& root);
QString eventText(const WatchEvent& e, const QString& root);
QStringList eventTexts(const QSignalSpy& spy, const QString& root);

// A picture from "d:A#1 f:A/x#2@100 f:b#3@5~7^9": kind, path below root, "#"
// inode, "@" modification seconds, "~" size, "^" birth time. Entries are on
// device 1; an entry without "#" has no identity.
WatchSnapshot picture(const QString& root, const QString& description);

// Files and folders on disk.
bool writeFile(const QString& path, const QByteArray& content = QByteArray("x"));
bool makeDir(const QString& path);
// Sets a file's modification time (seconds since the epoch).
bool setMtime(const QString& path, qint64 secs);

// While alive, no further file can be opened (the open-file limit sits just
// above the lowest free descriptor): a tree walk can open its root, but no
// folder below it.
class OneMoreFdOnly
{
public:
    OneMoreFdOnly();
    ~OneMoreFdOnly();
    bool ok() const { return m_ok; }

private:
    bool m_ok = false;
    unsigned long m_oldSoft = 0;
};

} // namespace WatchTestUtil
