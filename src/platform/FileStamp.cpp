/*
 * Takes a file's kind, size and modification time from one stat call on Linux and from QFileInfo
 * elsewhere; a path that cannot be read gives the default stamp, with exists false.
 */
#include "platform/FileStamp.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_LINUX
#include <sys/stat.h>
#endif

FileStamp FileStamp::of(const QString& path)
{
    FileStamp s;
    if (path.isEmpty())
        return s;
#ifdef Q_OS_LINUX
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return s;
    s.exists = true;
    s.isFile = S_ISREG(st.st_mode);
    s.size = qint64(st.st_size);
    // Nanoseconds are cut to milliseconds: 12 s and 345678901 ns give 12345.
    s.modifiedMs = qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
#else
    const QFileInfo fi(path);
    if (!fi.exists())
        return s;
    s.exists = true;
    s.isFile = fi.isFile();
    s.size = fi.size();
    s.modifiedMs = fi.lastModified().toMSecsSinceEpoch();
#endif
    return s;
}

qint64 FileStamp::modifiedSecs() const
{
    // Cut towards zero, as QDateTime::toSecsSinceEpoch() cuts.
    return modifiedMs / 1000;
}
