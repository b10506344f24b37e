/*
 * Runs rclone as a WebDAV server over a local folder, then as a client copying from it. start()
 * must succeed before copy(), because the copy uses the port and configuration path that start()
 * left in the members. The server lives until stop(), which the destructor also calls.
 */
#include "RcloneReference.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QHostAddress>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

namespace syncbench {

namespace {

// Listening on port 0 lets the system pick an unused port; the probe closes on return, which frees
// the number for rclone. 0 means that none was found.
quint16 freePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

} // namespace

RcloneReference::~RcloneReference()
{
    stop();
}

bool RcloneReference::available()
{
    return !QStandardPaths::findExecutable(QStringLiteral("rclone")).isEmpty();
}

bool RcloneReference::start(const QString& sourceDir, const QString& scratch)
{
    m_strScratch = scratch;
    m_strConfig = scratch + QStringLiteral("/rclone.conf");
    // Empty is enough: the remote is given on the command line, and --config keeps the user's own
    // rclone settings out.
    QFile(m_strConfig).open(QIODevice::WriteOnly | QIODevice::Truncate);
    m_nPort = freePort();
    if (m_nPort == 0)
        return false;
    m_server.setProcessChannelMode(QProcess::MergedChannels);
    m_server.setStandardOutputFile(scratch + QStringLiteral("/rclone-serve.log"));
    m_server.start(QStringLiteral("rclone"),
                   {QStringLiteral("serve"), QStringLiteral("webdav"), sourceDir, QStringLiteral("--addr"),
                    QStringLiteral("127.0.0.1:%1").arg(m_nPort), QStringLiteral("--config"), m_strConfig});
    if (!m_server.waitForStarted(10000))
        return false;
    // Ready once it accepts a connection.
    const QDeadlineTimer deadline(30000);
    // A server that exits early ends the loop before the 30 s are up.
    while (!deadline.hasExpired() && m_server.state() == QProcess::Running) {
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, m_nPort);
        if (s.waitForConnected(500))
            return true;
        QThread::msleep(50);
    }
    return false;
}

void RcloneReference::stop()
{
    if (m_server.state() == QProcess::NotRunning)
        return;
    m_server.terminate();
    // Asks first, kills after 10 s.
    if (!m_server.waitForFinished(10000))
        m_server.kill();
    m_server.waitForFinished(5000);
}

bench::SpawnedRun RcloneReference::copy(const QString& destDir) const
{
    return bench::spawnAndMeasure({QStringLiteral("rclone"), QStringLiteral("copy"), QStringLiteral(":webdav:"),
                                   destDir, QStringLiteral("--webdav-url"),
                                   QStringLiteral("http://127.0.0.1:%1/").arg(m_nPort), QStringLiteral("--config"),
                                   m_strConfig},
                                  m_strScratch + QStringLiteral("/rclone.out"));
}

} // namespace syncbench
