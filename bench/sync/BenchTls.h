#pragma once
// The transport a bench run measures. By default the dev service answers
// over HTTPS, as the client's real service does, with a throw-away local
// certificate authority made for the run in the work folder
// (scripts/dev-tls.sh); every engine and client process trusts it through
// the tls_ca_file setting (ZELSYNC_TLS_CA_FILE, inherited from here),
// curl through --cacert, and the bench's own requests through ZelTls. Plain
// HTTP stays as an option (--plain). Certificate errors are never ignored
// anywhere: a run whose certificates do not hold fails.

#include <QNetworkRequest>
#include <QString>
#include <QStringList>

class QUrl;

class BenchTls
{
public:
    // Makes the authority and the service's certificate in dir and tells
    // the child processes to trust it; false with the reason on failure.
    static bool setUp(const QString& dir, QString* error);
    static bool enabled() { return !s_dir.isEmpty(); }
    static QString caFile();
    static QString certFile();
    static QString keyFile();
    // curl's options for the service: --cacert over TLS, none over HTTP.
    static QStringList curlOptions();
    // A request of the bench's own to the service, secured as the client's.
    static QNetworkRequest request(const QUrl& url);
    // The transport as printed beside the figures.
    static QString describe();

private:
    static QString s_dir;
};
