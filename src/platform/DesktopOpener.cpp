#include "DesktopOpener.h"
#include "core/ZelLog.h"

#include "core/SecretMask.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDesktopServices>
#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>
#include <QProcess>
#include <QStandardPaths>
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

// The program that opens a web address: the desktop's opener, else the
// browser the user named in $BROWSER.
QStringList webLauncher()
{
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (!opener.isEmpty())
        return {opener};
    const QStringList browser = QString::fromLocal8Bit(qgetenv("BROWSER"))
                                    .split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (!browser.isEmpty()) {
        const QString program = QStandardPaths::findExecutable(browser.first());
        if (!program.isEmpty())
            return QStringList{program} + browser.mid(1);
    }
    return {};
}

// A web address may carry a one-time key or a token in its query: it is
// handed only to the launcher, whose own output goes nowhere, and a failure
// is logged without the query. (The desktop services would print the whole
// address when they find no browser.)
bool openWebAddress(const QUrl& url)
{
    const QStringList launcher = webLauncher();
    if (launcher.isEmpty()) {
        qCWarning(lcPlatform).noquote() << QStringLiteral("没有可以打开网页的程序: %1").arg(SecretMask::urlForLog(url));
        return false;
    }
    QProcess process;
    process.setProgram(launcher.first());
    process.setArguments(launcher.mid(1) << url.toString(QUrl::FullyEncoded));
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    if (!process.startDetached()) {
        qCWarning(lcPlatform).noquote() << QStringLiteral("打开网页失败: %1").arg(SecretMask::urlForLog(url));
        return false;
    }
    return true;
}

bool defaultOpen(const QUrl& url)
{
    if (!url.isLocalFile())
        return openWebAddress(url);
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
