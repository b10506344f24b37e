// Entry point of the ZelSync client.

#include "app/QuitOnSignal.h"
#include "app/SingleApplication.h"
#include "core/ZelSettings.h"
#include "core/ZelMetaTypes.h"
#include "ui/main/EngineComposition.h"
#include "ui/main/myWindow.h"
#include "platform/LowDelaySockets.h"
#include "platform/MyLogger.h"

int main(int argc, char* argv[])
{
    // The folders and database settings the layers below the windows use,
    // before anything logs or opens a file.
    EngineComposition::configureProcess(ZelSettings());
    // Requests with a body go out without waiting for the peer's acknowledgement.
    LowDelaySockets::enable();

    // The single-instance key; a setting only so that test runs can use their own.
    const QString key = ZelSettings::current(ZelKeys::InstanceKey);
    SingleApplication app(argc, argv, key);

    if (app.guardUnavailable())
        return 1;  // said in the log; a client may be running already
    if (app.isRunning()) {
        // A second start: hand the first argument to the running client and end.
        const QString message = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
        app.sendMessage(message);
        return 0;
    }

    registerZelMetaTypes();
    // The client's events and failures (info level and above) go to the user's log too.
    MyLogger::RouteClientLines(true);

    // The main window decides what is visible; a second start's message goes to it.
    myWindow w;
    QObject::connect(&app, &SingleApplication::messageAvailable, &w, &myWindow::receiveMessage);
    // Ended by the session or by run.sh: the same way out as the tray menu's "关闭网盘".
    QuitOnSignal quit;
    QObject::connect(&quit, &QuitOnSignal::requested, &w, &myWindow::action_CloseProgram);

    return app.exec();
}
