/*
 * Derives the launch mode from the command line.
 */
#include "UpdaterLaunch.h"

#include "UpdaterLog.h"

int UpdaterLaunch::mode(const QStringList& arguments, const QString& launchWord)
{
    int mode = NoLaunchWord;
    for (const QString& argument : arguments) {
        qCDebug(lcUpdater) << "argument:" << argument;
        // Without the first test, an empty argument would match an unset launch word.
        if (!launchWord.isEmpty() && argument == launchWord)
            mode = ProductionService;
        else if (argument == QLatin1String("test"))
            mode = TestService;
    }
    return mode;
}
