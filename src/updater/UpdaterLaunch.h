#pragma once
// Whether the updater may run, and against which service, from its command line.

#include <QString>
#include <QStringList>

class UpdaterLaunch
{
public:
    enum Mode { NoLaunchWord = 0, TestService = 1, ProductionService = 2 };

    // Every argument (the program path included) is compared case-sensitively
    // with the launch word (production) and with "test"; the last match wins.
    static int mode(const QStringList& arguments, const QString& launchWord);
};
