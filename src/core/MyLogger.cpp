/*
 * Appends one line per slot_Record call to a log file in the data folder, opening and closing it
 * each time; when it can't be opened, the line is dropped.
 */
#include "MyLogger.h"

#include "platform/PlatformPaths.h"

#include <QDateTime>
#include <QFile>
#include <QTextStream>

MyLogger::MyLogger(QObject* parent) : QObject(parent) {}

QString MyLogger::LogFilePath()
{
    return PlatformPaths::dataFolder() + QStringLiteral("/qlog.txt");
}

void MyLogger::slot_Record(QString str)
{
    const QString time = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss ddd"));
    // Both values go in with one arg() call, so a "%2" inside str stays literal.
    const QString line = QStringLiteral("%1 %2 ").arg(str, QStringLiteral("(%1)").arg(time));
    QFile file(LogFilePath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    QTextStream out(&file);
    out.setCodec("UTF-8");
    out << line << "\r\n";
    out.flush();
    file.close();
}
