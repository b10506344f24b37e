#include "platform/MyLogger.h"

#include "platform/PlatformPaths.h"

#include <QDateTime>
#include <QFile>
#include <QTextStream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

MyLogger::MyLogger(QObject* parent) : QObject(parent) {}

QString MyLogger::LogFilePath()
{
    return PlatformPaths::dataFolder() + QStringLiteral("/qlog.txt");
}

void MyLogger::slot_Record(QString str)
{
    const QString time = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss ddd"));
    const QString line = QStringLiteral("%1 %2 ").arg(str, QStringLiteral("(%1)").arg(time));
    const QString path = LogFilePath();
    // The log is the user's alone, like the rest of the data folder: a new
    // file is created 0600, and an older one with wider rights is narrowed.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    ::fchmod(fd, 0600);
    QFile file;
    if (!file.open(fd, QIODevice::WriteOnly | QIODevice::Append, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return;
    }
    QTextStream out(&file);
    out.setCodec("UTF-8");
    out << line << "\r\n";
    out.flush();
    file.close();
}
