#pragma once
// Whether the service answers at all: a TCP connection to the host and port
// of its API, opened and closed again within a time limit. Unlike an echo
// request to the host, this notices a service that is down on a host that
// is up (the usual case for a service on the same machine).

#include <QString>

class ServiceProbe
{
public:
    struct Target
    {
        QString host;
        quint16 port = 0;
    };

    // Host and port of an API base URL; without an explicit port the
    // scheme's (443 for https, 80 for http). An empty host when the URL
    // names none.
    static Target targetOf(const QString& baseUrl);

    // True when host:port accepts a TCP connection within timeoutMs
    // (name lookup included). Blocks the calling thread for at most about
    // that long; the connection is closed at once.
    static bool isReachable(const Target& target, int timeoutMs);
};
