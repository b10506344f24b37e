// Small operations the full-sync and deleted-folder passes share.

#include "sync/personal/MySyncThread.h"

#include <QDir>
#include <QFileInfo>

// The size of the first non-empty file in a folder tree (its own files
// first, then each sub-folder in listing order), 0 when there is none or the
// folder does not exist. Links are not followed.
qint64 MySyncThread::FirstNonEmptyFileSize(const QString& folderPath)
{
    const QDir dir(folderPath);
    if (!dir.exists())
        return 0;
    const QFileInfoList files = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    for (const QFileInfo& f : files) {
        if (f.size() != 0)
            return f.size();
    }
    const QStringList folders = dir.entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QString& name : folders) {
        if (name.endsWith(QLatin1String(".lnk")))
            continue;
        const qint64 size = FirstNonEmptyFileSize(folderPath + QLatin1Char('/') + name);
        if (size != 0)
            return size;
    }
    return 0;
}
