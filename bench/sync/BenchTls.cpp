/*
 * Has a script make a local certificate authority and server certificate, then hands the files to
 * the programs of the benchmark: through an environment variable, as curl options, or in a Qt
 * request. setUp comes first, since the paths are built from the folder it stores.
 */
#include "BenchTls.h"

#include "core/ZelTls.h"

#include <QFileInfo>
#include <QProcess>
#include <QUrl>

QString BenchTls::s_dir;

bool BenchTls::setUp(const QString& dir, QString* error)
{
    QProcess make;
    make.setProcessChannelMode(QProcess::MergedChannels);
    make.start(QStringLiteral(ZEL_DEV_TLS_SCRIPT), {dir});
    // Also fails when the script cannot be started or takes over a minute; its merged output
    // becomes the error text.
    if (!make.waitForFinished(60000) || make.exitStatus() != QProcess::NormalExit || make.exitCode() != 0) {
        *error = QStringLiteral("the local certificate authority was not made: %1")
                     .arg(QString::fromUtf8(make.readAll()).simplified());
        return false;
    }
    // Set before the check, because the path methods read it, and cleared again if a file is
    // unreadable.
    s_dir = dir;
    if (!QFileInfo(caFile()).isReadable() || !QFileInfo(certFile()).isReadable() || !QFileInfo(keyFile()).isReadable()) {
        *error = QStringLiteral("the local certificate authority is incomplete in %1").arg(dir);
        s_dir.clear();
        return false;
    }
    // Processes started after this inherit the variable.
    qputenv("ZELSYNC_TLS_CA_FILE", QFile::encodeName(caFile()));
    return true;
}

QString BenchTls::caFile()
{
    return enabled() ? s_dir + QStringLiteral("/ca.pem") : QString();
}

QString BenchTls::certFile()
{
    return enabled() ? s_dir + QStringLiteral("/server.pem") : QString();
}

QString BenchTls::keyFile()
{
    return enabled() ? s_dir + QStringLiteral("/server.key") : QString();
}

QStringList BenchTls::curlOptions()
{
    return enabled() ? QStringList{QStringLiteral("--cacert"), caFile()} : QStringList();
}

QNetworkRequest BenchTls::request(const QUrl& url)
{
    return ZelTls::request(url, caFile());
}

QString BenchTls::describe()
{
    return enabled() ? QStringLiteral("HTTPS (TLS, a local authority trusted by tls_ca_file and curl --cacert)")
                     : QStringLiteral("plain HTTP (--plain)");
}
