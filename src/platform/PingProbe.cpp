/*
 * Runs the system's ping as a child process and turns its exit status into a yes or no, blocking
 * the calling thread meanwhile.
 */
#include "PingProbe.h"

#include <QProcess>
#include <QStringList>

bool PingProbe::isReachable(const QString& host, int timeoutSec)
{
    const QString h = host.trimmed();
    // ping would read a leading "-" as the start of an option.
    if (h.isEmpty() || h.startsWith(QLatin1Char('-')))
        return false;
    // The smallest limit is 1, which gives the process 1 * 1000 + 5000 = 6000 ms to finish.
    if (timeoutSec < 1)
        timeoutSec = 1;

    QProcess ping;
    ping.setProcessChannelMode(QProcess::MergedChannels);
    ping.setStandardInputFile(QProcess::nullDevice());
    const QStringList args = {QStringLiteral("-n"), QStringLiteral("-c"), QStringLiteral("1"),
                              QStringLiteral("-W"), QString::number(timeoutSec), h};
    ping.start(QStringLiteral("ping"), args, QIODevice::ReadOnly);
    if (!ping.waitForStarted(3000))
        return false;
    // The echo time limit plus time for name resolution and start-up.
    if (!ping.waitForFinished(timeoutSec * 1000 + 5000)) {
        ping.kill();
        ping.waitForFinished(1000);
        return false;
    }
    return ping.exitStatus() == QProcess::NormalExit && ping.exitCode() == 0;
}
