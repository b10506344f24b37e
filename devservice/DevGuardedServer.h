#pragma once
// cpp-httplib's plain HTTP server with the request head of every request on
// a connection bounded (DevLimitedStream). Each connection taken is counted
// in `connections` (if given).

#include <httplib.h>

#include <atomic>

class DevGuardedServer : public httplib::Server
{
public:
    explicit DevGuardedServer(std::atomic<long long>* connections = nullptr) : m_connections(connections) {}

private:
    std::atomic<long long>* m_connections;

    bool process_and_close_socket(socket_t sock) override;
};
