/*
 * Moves bytes between cpp-httplib and one connection's socket, plain or through OpenSSL, polling
 * before each transfer. Incoming bytes land in m_buffer and are handed out from there; while the
 * request head lasts, countHead sees every byte handed out, and once it has refused, each later
 * read fails at once. Two static functions work on the bare socket outside a request: one waits
 * for the next request, the other ends the connection.
 */
#include "DevLimitedStream.h"

#include <QDebug>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Waits until the socket is ready or the time is over; the two parts add up to milliseconds, so 5
// s and 0 us give 5000. A signal restarts the wait with the full time.
bool pollFor(socket_t sock, short events, time_t sec, time_t usec)
{
    pollfd p{};
    p.fd = sock;
    p.events = events;
    const int ms = int(sec * 1000 + usec / 1000);
    int rc;
    do {
        rc = ::poll(&p, 1, ms);
    } while (rc < 0 && errno == EINTR);
    // A hang-up or error counts as ready too, so that the caller goes on to the read or write and
    // gets the real result from there.
    return rc > 0 && (p.revents & (events | POLLHUP | POLLERR)) != 0;
}

// Numeric forms only, so no name lookup can delay the caller. On failure ip and port keep what the
// caller put in.
void addressOf(const sockaddr_storage& addr, std::string& ip, int& port)
{
    char host[NI_MAXHOST] = {};
    char service[NI_MAXSERV] = {};
    if (::getnameinfo(reinterpret_cast<const sockaddr*>(&addr), sizeof(addr), host, sizeof(host), service,
                      sizeof(service), NI_NUMERICHOST | NI_NUMERICSERV)
        == 0) {
        ip = host;
        port = std::atoi(service);
    }
}

} // namespace

DevLimitedStream::DevLimitedStream(socket_t sock, SSL* ssl, const Timeouts& timeouts)
    : m_sock(sock)
    , m_ssl(ssl)
    , m_timeouts(timeouts)
{
}

bool DevLimitedStream::readable(time_t sec, time_t usec) const
{
    // Bytes already received come first: they have left the socket, so a poll could wait out its
    // time although there is data to hand out.
    if (m_bufferPos < m_buffer.size())
        return true;
    // The same holds for bytes OpenSSL has decrypted but not yet delivered; the socket shows
    // nothing of them.
    if (m_ssl && SSL_pending(m_ssl) > 0)
        return true;
    return pollFor(m_sock, POLLIN, sec, usec);
}

bool DevLimitedStream::is_readable() const
{
    return readable(m_timeouts.readSec, m_timeouts.readUsec);
}

bool DevLimitedStream::is_writable() const
{
    return pollFor(m_sock, POLLOUT, m_timeouts.writeSec, m_timeouts.writeUsec);
}

ssize_t DevLimitedStream::read(char* ptr, size_t size)
{
    if (m_tooLarge)
        return -1;
    if (m_bufferPos >= m_buffer.size()) {
        // Small reads (the head's, a byte at a time) are served from a
        // buffer, as cpp-httplib's own stream does.
        if (!is_readable())
            return -1;
        // At least 4096 bytes are asked for, whatever the caller wants; the rest stays in m_buffer
        // for the next reads.
        m_buffer.resize(std::max<size_t>(size, 4096));
        m_bufferPos = 0;
        ssize_t n;
        if (m_ssl) {
            n = SSL_read(m_ssl, m_buffer.data(), int(std::min<size_t>(m_buffer.size(), size_t(INT_MAX))));
        } else {
            do {
                n = ::recv(m_sock, m_buffer.data(), m_buffer.size(), 0);
            } while (n < 0 && errno == EINTR);
        }
        // 0 is the peer's close and a negative value an error; both are passed on with the buffer
        // left empty.
        if (n <= 0) {
            m_buffer.clear();
            return n;
        }
        m_buffer.resize(size_t(n));
    }
    const size_t n = std::min(size, m_buffer.size() - m_bufferPos);
    std::memcpy(ptr, m_buffer.data() + m_bufferPos, n);
    m_bufferPos += n;
    // The chunk may hold the end of the head and the start of the body; countHead stops at the
    // empty line between them.
    if (m_inHead && !countHead(ptr, ssize_t(n)))
        return -1;
    return ssize_t(n);
}

bool DevLimitedStream::countHead(const char* data, ssize_t n)
{
    for (ssize_t i = 0; i < n && m_inHead; ++i) {
        ++m_headBytes;
        const char c = data[i];
        if (c == '\n') {
            // An empty line before the request line does not end the head, as m_lines is still 0
            // then.
            if (m_lineLength == 0 && m_lines > 0)
                m_inHead = false;  // the empty line that ends the head
            ++m_lines;
            m_lineLength = 0;
        } else if (c != '\r') {
            ++m_lineLength;
        }
        // The request line, the header lines and the empty line.
        if (m_inHead && (m_headBytes > MaxHeadBytes || m_lines > MaxHeaderLines + 1)) {
            m_tooLarge = true;
            qWarning().noquote() << "devservice: request head over" << MaxHeadBytes << "bytes or" << MaxHeaderLines
                                 << "header lines, refused";
            return false;
        }
    }
    return true;
}

// May send less than size; the return value tells how much went out.
ssize_t DevLimitedStream::write(const char* ptr, size_t size)
{
    if (!is_writable())
        return -1;
    if (m_ssl)
        return SSL_write(m_ssl, ptr, int(std::min<size_t>(size, size_t(INT_MAX))));
    ssize_t n;
    do {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a
        // SIGPIPE that would end the process.
        n = ::send(m_sock, ptr, size, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n;
}

void DevLimitedStream::get_remote_ip_and_port(std::string& ip, int& port) const
{
    sockaddr_storage addr{};
    socklen_t len = sizeof(addr);
    if (::getpeername(m_sock, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        addressOf(addr, ip, port);
}

void DevLimitedStream::get_local_ip_and_port(std::string& ip, int& port) const
{
    sockaddr_storage addr{};
    socklen_t len = sizeof(addr);
    if (::getsockname(m_sock, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        addressOf(addr, ip, port);
}

bool DevLimitedStream::waitForRequest(socket_t sock, SSL* ssl, time_t seconds,
                                      const std::atomic<socket_t>& listening)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (listening != INVALID_SOCKET) {
        if (ssl && SSL_pending(ssl) > 0)
            return true;
        pollfd p{};
        p.fd = sock;
        p.events = POLLIN;
        // Waits in slices of 50 ms, so that a stop of the server is noticed soon and not only
        // after the whole keep-alive time.
        const int rc = ::poll(&p, 1, 50);
        if (rc < 0 && errno != EINTR)
            return false;
        if (rc > 0) {
            // Readable with nothing to read: the peer closed the connection.
            char byte;
            // MSG_PEEK leaves the byte in the socket for the request's own read or for the TLS
            // layer.
            return ::recv(sock, &byte, 1, MSG_PEEK) > 0;
        }
        if (std::chrono::steady_clock::now() >= end)
            return false;
    }
    return false;
}

void DevLimitedStream::lingeringClose(socket_t sock)
{
    ::shutdown(sock, SHUT_WR);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(MaxLingerMs);
    char scratch[16384];
    size_t drained = 0;
    while (drained < MaxLingerBytes) {
        // The time left is worked out anew in each round, so a peer that keeps sending small
        // pieces cannot stretch the limit.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !pollFor(sock, POLLIN, 0, time_t(left.count()) * 1000))
            break;
        const ssize_t n = ::recv(sock, scratch, sizeof(scratch), 0);
        if (n <= 0)
            break;
        drained += size_t(n);
    }
    ::close(sock);
}
