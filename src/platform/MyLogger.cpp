/*
 * Appends time-stamped lines to the user's log, from calls of slot_Record and, while routing is
 * on, from Qt's message stream. RouteHandler passes each message to the earlier handler first,
 * then lets RoutedText select and word it, and writes the result through a temporary MyLogger.
 * g_routeMutex guards the routing state and the routed writes.
 */
#include "platform/MyLogger.h"

#include "platform/PlatformPaths.h"

#include <QDateTime>
#include <QFile>
#include <QMutex>
#include <QTextStream>

#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QtMessageHandler g_previousHandler = nullptr;
bool g_routing = false;
QMutex g_routeMutex;

void RouteHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    QtMessageHandler previous = nullptr;
    {
        // Only the pointer is copied under the lock. The mutex is not recursive, so an earlier
        // handler that logs something itself would deadlock if it were called with the lock held.
        QMutexLocker lock(&g_routeMutex);
        previous = g_previousHandler;
    }
    if (previous)
        previous(type, context, message);
    const QString text = MyLogger::RoutedText(type, context.category, message);
    if (text.isEmpty())
        return;
    // One line at a time from all threads; the file is opened for each.
    QMutexLocker lock(&g_routeMutex);
    if (g_routing)
        MyLogger().slot_Record(text);
}

} // namespace

MyLogger::MyLogger(QObject* parent) : QObject(parent) {}

void MyLogger::RouteClientLines(bool on)
{
    QMutexLocker lock(&g_routeMutex);
    // Without this check a second "on" would save RouteHandler as its own predecessor, and a
    // message would then call it without end.
    if (on == g_routing)
        return;
    if (on) {
        g_previousHandler = qInstallMessageHandler(RouteHandler);
    } else {
        qInstallMessageHandler(g_previousHandler);
        g_previousHandler = nullptr;
    }
    g_routing = on;
}

QString MyLogger::RoutedText(QtMsgType type, const char* category, const QString& message)
{
    // Levels are compared by name because their numbers are not in order of severity: QtInfoMsg is
    // 4, above QtFatalMsg with 3.
    if (type == QtDebugMsg || !category || std::strncmp(category, "zel.", 4) != 0)
        return QString();
    if (type == QtInfoMsg)
        return message;
    return QStringLiteral("Error ") + message;
}

QString MyLogger::LogFilePath()
{
    return PlatformPaths::dataFolder() + QStringLiteral("/qlog.txt");
}

void MyLogger::slot_Record(QString str)
{
    const QString time = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss ddd"));
    // Both texts go in with one arg() call, so a "%2" inside the message stays as it is.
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
