#pragma once
// The user's log "qlog.txt" in the data folder: the record of what the client
// did for the user (each change sent or received, each conflict copy, each
// failure with its reason, sign-in and sign-out, the service lost and back).
//
// Two ways lead into it. The lines the windows and the personal engine send
// through their log signals, which a MyLogger in a thread of its own receives
// (slot_Record). And, once the program routes them (RouteClientLines), every
// line logged at info level or above under one of the client's categories
// ("zel.*"): the level says what a line is. Debug lines are diagnostics for
// the developer and stay in the debug output; info lines are the user's
// events; warnings and critical lines are failures and are marked "Error".

#include <QObject>
#include <QString>

class MyLogger : public QObject
{
    Q_OBJECT
public:
    explicit MyLogger(QObject* parent = nullptr);

    // Full path of the log file (PlatformPaths::dataFolder() + "/qlog.txt").
    static QString LogFilePath();

    // Lines of the client's categories at info level or above also go to
    // the log file (after the message handler that was in place, which still
    // gets every line); false puts that handler back. Safe from any thread.
    static void RouteClientLines(bool on);
    // The text a routed message leaves in the log (before the time), empty
    // when the message is not routed.
    static QString RoutedText(QtMsgType type, const char* category, const QString& message);

public slots:
    // Appends "<str> (yyyy-MM-dd hh:mm:ss ddd) " and CR LF.
    void slot_Record(QString str);
};
