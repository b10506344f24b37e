#include "DevGuardedServer.h"

#include "DevLimitedStream.h"


bool DevGuardedServer::process_and_close_socket(socket_t sock)
{
    DevLimitedStream::Timeouts timeouts;
    timeouts.readSec = read_timeout_sec_;
    timeouts.readUsec = read_timeout_usec_;
    timeouts.writeSec = write_timeout_sec_;
    timeouts.writeUsec = write_timeout_usec_;
    bool ret = false;
    if (m_connections)
        ++*m_connections;
    // As cpp-httplib keeps a connection: up to its count of requests, each
    // one waited for up to its keep-alive time.
    for (size_t left = keep_alive_max_count_;
         left > 0 && DevLimitedStream::waitForRequest(sock, nullptr, keep_alive_timeout_sec_, svr_sock_); --left) {
        DevLimitedStream stream(sock, nullptr, timeouts);
        bool closed = false;
        ret = process_request(stream, left == 1, closed, nullptr);
        if (!ret || closed || stream.headTooLarge())
            break;
    }
    DevLimitedStream::lingeringClose(sock);
    return ret;
}
