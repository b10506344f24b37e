#include "DesktopOpener.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>

namespace {

QMutex& handlerMutex()
{
    static QMutex m;
    return m;
}

DesktopOpener::Handler& handler()
{
    static DesktopOpener::Handler h;
    return h;
}

bool defaultOpen(const QUrl& url)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return false;
    if (QThread::currentThread() == app->thread())
        return QDesktopServices::openUrl(url);
    // The desktop services belong to the GUI thread.
    return QMetaObject::invokeMethod(app, [url]() { QDesktopServices::openUrl(url); },
                                     Qt::QueuedConnection);
}

} // namespace

bool DesktopOpener::openUrl(const QUrl& url)
{
    Handler h;
    {
        QMutexLocker lock(&handlerMutex());
        h = handler();
    }
    if (h)
        return h(url);
    return defaultOpen(url);
}

void DesktopOpener::setHandler(Handler h)
{
    QMutexLocker lock(&handlerMutex());
    handler() = std::move(h);
}
