#pragma once
// cpp-httplib's HTTPS server with the request head of every request on a
// connection bounded (DevLimitedStream). Each completed handshake is counted
// in `handshakes` (if given).

#include <httplib.h>

#include <atomic>

class DevGuardedTlsServer : public httplib::SSLServer
{
public:
    DevGuardedTlsServer(const char* certPath, const char* keyPath, std::atomic<long long>* handshakes = nullptr);

private:
    std::atomic<long long>* m_handshakes;

    bool process_and_close_socket(socket_t sock) override;
};
