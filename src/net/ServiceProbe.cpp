/*
 * Reads host and port from an API base URL and tests them with a blocking TCP connect that ends in
 * an abort, whether it succeeded or not.
 */
#include "ServiceProbe.h"

#include <QTcpSocket>
#include <QUrl>

ServiceProbe::Target ServiceProbe::targetOf(const QString& baseUrl)
{
    const QUrl url(baseUrl.trimmed());
    Target target;
    if (!url.isValid())
        return target;
    target.host = url.host();
    const int fallback = url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80;
    const int port = url.port(fallback);
    // Port 0 marks an unusable target, which isReachable turns down unopened.
    target.port = port > 0 && port <= 65535 ? static_cast<quint16>(port) : 0;
    return target;
}

bool ServiceProbe::isReachable(const Target& target, int timeoutMs)
{
    if (target.host.isEmpty() || target.port == 0)
        return false;
    QTcpSocket socket;
    socket.connectToHost(target.host, target.port);
    const bool connected = socket.waitForConnected(qMax(1, timeoutMs));
    socket.abort();
    return connected;
}
