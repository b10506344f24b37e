#include "PlatformPaths.h"

#include "core/ZelSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

QString PlatformPaths::documentsFolder()
{
    QString dir = ZelSettings::current(ZelKeys::DocumentsDir);
    if (dir.isEmpty())
        dir = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (dir.isEmpty() || dir == QDir::homePath())
        dir = QDir::homePath() + QStringLiteral("/Documents");
    return QDir::cleanPath(dir);
}

QString PlatformPaths::programFolder()
{
    QString dir = ZelSettings::current(ZelKeys::ProgramDir);
    if (dir.isEmpty())
        dir = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QDir::currentPath();
    return QDir::cleanPath(dir);
}

QString PlatformPaths::dataFolder()
{
    QString dir = ZelSettings::current(ZelKeys::DataDir);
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
    return QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}
