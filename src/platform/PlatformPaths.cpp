/*
 * Answers where documents, programs and data live, from a folder given at start or else from a
 * default worked out during the call. The given folders sit in one shared record behind a
 * read-write lock, which read() and write() reach through a member pointer. dataFolder() does more
 * than look up: each call also creates the folder and narrows its rights.
 */
#include "PlatformPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QReadLocker>
#include <QReadWriteLock>
#include <QStandardPaths>
#include <QWriteLocker>

namespace {

// The folders given at start; empty ones fall back to the defaults.
struct GivenFolders
{
    QReadWriteLock lock;
    QString documents;
    QString program;
    QString data;
};

GivenFolders& given()
{
    // Built on first use, so it is ready even for a caller that runs during static initialisation.
    static GivenFolders folders;
    return folders;
}

QString read(const QString GivenFolders::*which)
{
    GivenFolders& g = given();
    QReadLocker locker(&g.lock);
    // Returned by value: the copy is made while the lock is still held.
    return g.*which;
}

void write(QString GivenFolders::*which, const QString& dir)
{
    GivenFolders& g = given();
    QWriteLocker locker(&g.lock);
    g.*which = dir;
}

} // namespace

void PlatformPaths::setDocumentsFolder(const QString& dir)
{
    write(&GivenFolders::documents, dir);
}

void PlatformPaths::setProgramFolder(const QString& dir)
{
    write(&GivenFolders::program, dir);
}

void PlatformPaths::setDataFolder(const QString& dir)
{
    write(&GivenFolders::data, dir);
}

QString PlatformPaths::documentsFolder()
{
    QString dir = read(&GivenFolders::documents);
    if (dir.isEmpty())
        dir = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // The home folder itself does not count as a documents folder: /home/u becomes
    // /home/u/Documents.
    if (dir.isEmpty() || dir == QDir::homePath())
        dir = QDir::homePath() + QStringLiteral("/Documents");
    return QDir::cleanPath(dir);
}

QString PlatformPaths::programFolder()
{
    QString dir = read(&GivenFolders::program);
    // applicationDirPath() needs an application object; before one exists the current folder
    // stands in.
    if (dir.isEmpty())
        dir = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QDir::currentPath();
    return QDir::cleanPath(dir);
}

QString PlatformPaths::dataFolder()
{
    QString dir = read(&GivenFolders::data);
    if (dir.isEmpty()) {
        QString base = QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME"));
        if (base.isEmpty())
            base = QDir::homePath() + QStringLiteral("/.local/share");
        dir = base + QStringLiteral("/ZelSync");
    }
    dir = QDir::cleanPath(dir);
    makePrivateDir(dir);
    return dir;
}

bool PlatformPaths::makePrivateDir(const QString& path)
{
    if (!QDir().mkpath(path))
        return false;
    // mkpath() also succeeds for an existing folder, so one with wider rights is narrowed here.
    // Parents keep the rights they have.
    return QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}
