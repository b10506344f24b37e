/*
 * Walks a folder tree once, storing each file's bytes in DevProgramFiles and collecting an entry
 * for it, then hands back folders and files as one list.
 */
#include "DevPackageFolder.h"

#include "WindowRoutes.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

// package must not be null and is replaced only on success; files already put into DevProgramFiles
// before a failed read are not taken out again.
bool DevPackageFolder::load(const QString& folder, const QString& baseUrl, QList<DevPackageFile>* package,
                            QString* error)
{
    const QDir root(folder);
    if (!root.exists()) {
        if (error)
            *error = QStringLiteral("package folder %1 does not exist").arg(folder);
        return false;
    }
    QList<DevPackageFile> folders, files;
    QDirIterator it(root.absolutePath(), QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString rel = root.relativeFilePath(path);
        const QFileInfo info = it.fileInfo();
        if (info.isDir()) {
            DevPackageFile f;
            f.path = QLatin1Char('/') + rel;
            folders.append(f);
            continue;
        }
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            if (error)
                *error = QStringLiteral("cannot read %1").arg(path);
            return false;
        }
        DevProgramFiles::put(rel, file.readAll());
        files.append(DevProgramFiles::entry(baseUrl, rel, QLatin1Char('/') + rel));
    }
    // The iterator promises no order, so sorting keeps the list repeatable; a parent also comes
    // before its subfolders, since "/bin" is a prefix of "/bin/x".
    auto byPath = [](const DevPackageFile& a, const DevPackageFile& b) { return a.path < b.path; };
    std::sort(folders.begin(), folders.end(), byPath);
    std::sort(files.begin(), files.end(), byPath);
    *package = folders + files;
    return true;
}
