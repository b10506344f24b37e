/*
 * Finds the closest existing folder at or above a path and asks the installed handler, or else
 * QStorageInfo, for the bytes available there.
 */
#include "FreeSpace.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QStorageInfo>

namespace {

QMutex& handlerMutex()
{
    static QMutex m;
    return m;
}

FreeSpace::Handler& handler()
{
    static FreeSpace::Handler h;
    return h;
}

qint64 defaultMeasure(const QString& folder)
{
    QStorageInfo storage(folder);
    if (!storage.isValid() || !storage.isReady())
        return -1;
    return storage.bytesAvailable();
}

} // namespace

QString FreeSpace::nearestExistingFolder(const QString& path)
{
    if (path.isEmpty() || QDir::isRelativePath(path))
        return QString();
    QString current = QDir::cleanPath(path);
    // Climbs one parent at a time: with only /a present, /a/b/c leads to /a/b and then /a. The
    // root is its own parent, which ends the loop.
    for (;;) {
        const QFileInfo info(current);
        if (info.isDir())
            return current;
        const QString parent = info.path();
        if (parent.isEmpty() || parent == current)
            return QString();
        current = parent;
    }
}

qint64 FreeSpace::bytesFree(const QString& path)
{
    const QString folder = nearestExistingFolder(path);
    if (folder.isEmpty())
        return -1;
    Handler h;
    {
        // Copied under the lock but called outside it, so a handler may itself call setHandler
        // without a deadlock.
        QMutexLocker lock(&handlerMutex());
        h = handler();
    }
    return h ? h(folder) : defaultMeasure(folder);
}

void FreeSpace::setHandler(Handler h)
{
    QMutexLocker lock(&handlerMutex());
    handler() = std::move(h);
}
