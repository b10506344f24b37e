#pragma once
// Reachability check of a host with the system's ping command.

#include <QString>

class PingProbe
{
public:
    // Sends one echo request to `host` with the system ping (started with an
    // argument list, never through a shell) and waits at most `timeoutSec`
    // seconds for the answer, plus a small margin for the process itself.
    // True when ping exits with status 0. A host that is empty or starts with
    // "-" is refused without starting anything.
    static bool isReachable(const QString& host, int timeoutSec);
};
