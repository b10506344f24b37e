/*
 * Performs the TLS handshake on an accepted socket, then serves its requests one after another,
 * each through a new DevLimitedStream on the same SSL session. The loop ends when the keep-alive
 * count or waiting time runs out, a request fails, the connection is to close or a head is too
 * large.
 */
#include "DevGuardedTlsServer.h"

#include "DevLimitedStream.h"

#include <sys/time.h>

DevGuardedTlsServer::DevGuardedTlsServer(const char* certPath, const char* keyPath,
                                         std::atomic<long long>* handshakes)
    : httplib::SSLServer(certPath, keyPath)
    , m_handshakes(handshakes)
{
}

bool DevGuardedTlsServer::process_and_close_socket(socket_t sock)
{
    DevLimitedStream::Timeouts timeouts;
    timeouts.readSec = read_timeout_sec_;
    timeouts.readUsec = read_timeout_usec_;
    timeouts.writeSec = write_timeout_sec_;
    timeouts.writeUsec = write_timeout_usec_;
    // The handshake and each record wait no longer than the read timeout.
    timeval tv{};
    tv.tv_sec = read_timeout_sec_;
    tv.tv_usec = suseconds_t(read_timeout_usec_);
    ::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    tv.tv_sec = write_timeout_sec_;
    tv.tv_usec = suseconds_t(write_timeout_usec_);
    ::setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));

    bool ret = false;
    SSL* ssl = SSL_new(ssl_context());
    // The checks run in order, so a failed step skips the request loop and leaves ret false.
    if (ssl && SSL_set_fd(ssl, sock) == 1 && SSL_accept(ssl) == 1) {
        if (m_handshakes)
            ++*m_handshakes;
        for (size_t left = keep_alive_max_count_;
             left > 0 && DevLimitedStream::waitForRequest(sock, ssl, keep_alive_timeout_sec_, svr_sock_); --left) {
            DevLimitedStream stream(sock, ssl, timeouts);
            bool closed = false;
            // On the last allowed request left is 1, which tells the library to close the
            // connection after it.
            ret = process_request(stream, left == 1, closed, nullptr);
            if (!ret || closed || stream.headTooLarge())
                break;
        }
        // The TLS closing message is sent only when the last request went well, since OpenSSL
        // forbids SSL_shutdown after a fatal error.
        if (ret)
            SSL_shutdown(ssl);
    }
    if (ssl)
        SSL_free(ssl);
    DevLimitedStream::lingeringClose(sock);
    return ret;
}
