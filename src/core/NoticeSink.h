#pragma once
// One place where notices for the user are raised. Any thread may post; the
// notice signal is always emitted on the GUI (main) thread, queued, where the
// main window shows it in a modeless box of the notice's kind and tests
// record it with a QSignalSpy. Nothing that is posted may contain a token or
// a key.

#include <QObject>
#include <QString>

class NoticeSink : public QObject
{
    Q_OBJECT
public:
    // The one sink of the process; it lives in the application's main thread
    // (the thread of the first call when no application object exists yet).
    static NoticeSink* instance();

    // What a notice is: a failure (shown with the critical icon) or plain
    // information.
    enum Kind { Information = 0, Critical = 1 };
    Q_ENUM(Kind)

    // Thread-safe; the notice is delivered later through the event loop of
    // the GUI thread, never synchronously.
    void post(const QString& title, const QString& text, Kind kind = Information);

signals:
    void notice(const QString& title, const QString& text, NoticeSink::Kind kind);

private:
    NoticeSink();
};
