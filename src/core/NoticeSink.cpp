#include "core/NoticeSink.h"
#include "core/ZelLog.h"

#include <QCoreApplication>
#include <QDebug>
#include <QMetaObject>
#include <QMutex>
#include <QThread>

NoticeSink::NoticeSink()
{
    qRegisterMetaType<NoticeSink::Kind>("NoticeSink::Kind");
    if (QCoreApplication* app = QCoreApplication::instance())
        moveToThread(app->thread());
}

NoticeSink* NoticeSink::instance()
{
    static QMutex mutex;
    static NoticeSink* sink = nullptr; // lives until process exit
    QMutexLocker locker(&mutex);
    if (!sink)
        sink = new NoticeSink();
    else if (QCoreApplication* app = QCoreApplication::instance()) {
        // Built before the application object: hand it over to the GUI thread
        // as soon as we are called there.
        if (sink->thread() != app->thread() && QThread::currentThread() == sink->thread())
            sink->moveToThread(app->thread());
    }
    return sink;
}

void NoticeSink::post(const QString& title, const QString& text, Kind kind)
{
    qCDebug(lcCore) << "notice:" << title << text << kind;
    QMetaObject::invokeMethod(
        this, [this, title, text, kind]() { emit notice(title, text, kind); }, Qt::QueuedConnection);
}
