// ZelUpdate: started by the client with a mode word (the launch word for the
// production service, "test" for the test service), "backup.tar.gz" and
// "/home". Without a mode word it ends at once.

#include <QApplication>
#include <QStringList>

#include "MainWindow.h"
#include "UpdaterLaunch.h"
#include "core/ZelConfig.h"
#include "core/ZelSettings.h"
#include "platform/PlatformPaths.h"

int main(int argc, char* argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    const int mode = UpdaterLaunch::mode(arguments, Updater_LaunchWord());
    if (mode == UpdaterLaunch::NoLaunchWord)
        return 0;

    // The folders the platform layer uses, as configured.
    PlatformPaths::setDocumentsFolder(ZelSettings::current(ZelKeys::DocumentsDir));
    PlatformPaths::setProgramFolder(ZelSettings::current(ZelKeys::ProgramDir));
    PlatformPaths::setDataFolder(ZelSettings::current(ZelKeys::DataDir));
    QApplication app(argc, argv);
    // Closing the window does not end the program; answering the notice does.
    QApplication::setQuitOnLastWindowClosed(false);
    MainWindow window(mode != UpdaterLaunch::ProductionService);
    QObject::connect(&window, &MainWindow::sig_Finished, &app, &QCoreApplication::quit);
    window.show();
    return app.exec();
}
