/*
 * Supplies the sample names and the local folder to list.
 */
#include "ui/share/ShareSamples.h"

#include "core/ZelSettings.h"
#include "platform/PlatformPaths.h"

#include <QDir>

QString ShareSamples::Folder()
{
    const QString dir = ZelSettings::current(ZelKeys::SampleFolder);
    // cleanPath drops a trailing slash, so "/a/b/" becomes "/a/b".
    return dir.isEmpty() ? PlatformPaths::documentsFolder() : QDir::cleanPath(dir);
}

QString ShareSamples::OwnerName()
{
    return QStringLiteral("张老师");
}

QString ShareSamples::FolderName()
{
    return QStringLiteral("课程资料");
}
