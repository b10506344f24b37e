#pragma once
// cpp-httplib's plain HTTP server with the request head of every request on
// a connection bounded (DevLimitedStream).

#include <httplib.h>

class DevGuardedServer : public httplib::Server
{
private:
    bool process_and_close_socket(socket_t sock) override;
};
