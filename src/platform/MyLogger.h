#pragma once
// The user-facing log "qlog.txt" in the data folder. Lives in a thread of its
// own and is fed through queued signals.

#include <QObject>
#include <QString>

class MyLogger : public QObject
{
    Q_OBJECT
public:
    explicit MyLogger(QObject* parent = nullptr);

    // Full path of the log file (PlatformPaths::dataFolder() + "/qlog.txt").
    static QString LogFilePath();

public slots:
    // Appends "<str> (yyyy-MM-dd hh:mm:ss ddd) " and CR LF.
    void slot_Record(QString str);
};
