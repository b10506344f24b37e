#include "FolderAccess.h"

#include "FreeSpace.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>

namespace {

// Writes and removes a probe file in an existing folder.
bool canWriteInto(const QString& folder)
{
    QTemporaryFile probe(folder + QStringLiteral("/.zel_write_probe_XXXXXX"));
    if (!probe.open())
        return false;
    const bool written = probe.write("0", 1) == 1 && probe.flush();
    probe.close();
    return written; // the probe removes itself
}

} // namespace

bool FolderAccess::canHoldFolders(const QString& path)
{
    if (path.trimmed().isEmpty() || QDir::isRelativePath(path))
        return false;
    const QString clean = QDir::cleanPath(path);
    const QFileInfo info(clean);
    if (info.exists() && !info.isDir())
        return false;
    const QString existing = FreeSpace::nearestExistingFolder(clean);
    if (existing.isEmpty())
        return false;
    // Something on the way that is not a folder (a file named like a parent)
    // makes the path uncreatable.
    const QString rest = clean.mid(existing.size());
    if (!rest.isEmpty()) {
        const QString next = QDir(existing).filePath(rest.split(QLatin1Char('/'), Qt::SkipEmptyParts).value(0));
        if (QFileInfo::exists(next) && !QFileInfo(next).isDir())
            return false;
    }
    return canWriteInto(existing);
}
