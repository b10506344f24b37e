#pragma once
// cpp-httplib's HTTPS server with the request head of every request on a
// connection bounded (DevLimitedStream).

#include <httplib.h>

class DevGuardedTlsServer : public httplib::SSLServer
{
public:
    DevGuardedTlsServer(const char* certPath, const char* keyPath);

private:
    bool process_and_close_socket(socket_t sock) override;
};
