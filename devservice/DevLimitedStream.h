#pragma once
// One request's view of a connection of the dev service, plain or TLS, for
// cpp-httplib's request processing: what it reads of the request head (the
// request line and the header lines) is bounded, so that a client cannot
// make the service hold an endless head in memory. Past MaxHeadBytes bytes
// or MaxHeaderLines lines the read fails; cpp-httplib then answers 400 and
// the connection ends. The body is not counted here (the routes bound it).
// Only bytes handed out while the head lasts are counted, so nothing of the
// body is taken for head.

#include <httplib.h>

#include <atomic>
#include <ctime>
#include <vector>

class DevLimitedStream : public httplib::Stream
{
public:
    static constexpr size_t MaxHeadBytes = 64 * 1024;
    static constexpr int MaxHeaderLines = 100;

    struct Timeouts
    {
        time_t readSec = 5;
        time_t readUsec = 0;
        time_t writeSec = 5;
        time_t writeUsec = 0;
    };

    // ssl: the connection's TLS session, nullptr for plain TCP.
    DevLimitedStream(socket_t sock, SSL* ssl, const Timeouts& timeouts);

    bool is_readable() const override;
    bool is_writable() const override;
    ssize_t read(char* ptr, size_t size) override;
    ssize_t write(const char* ptr, size_t size) override;
    void get_remote_ip_and_port(std::string& ip, int& port) const override;
    void get_local_ip_and_port(std::string& ip, int& port) const override;
    socket_t socket() const override { return m_sock; }

    // Whether the head ran over its bounds.
    bool headTooLarge() const { return m_tooLarge; }

    // Waits up to `seconds` for the next request on a kept connection;
    // false when none comes, the peer closed it or the server stops
    // (`listening` becomes invalid).
    static bool waitForRequest(socket_t sock, SSL* ssl, time_t seconds, const std::atomic<socket_t>& listening);
    // Ends the connection so that the peer reads the last answer even when
    // it is still sending a body that was refused unread: the sending side
    // is shut, what still comes is read and dropped for a moment (until the
    // peer closes, at most MaxLingerBytes or MaxLingerMs), then it is closed.
    static void lingeringClose(socket_t sock);
    static constexpr size_t MaxLingerBytes = 8 * 1024 * 1024;
    static constexpr int MaxLingerMs = 500;

private:
    bool readable(time_t sec, time_t usec) const;
    // Counts what was read of the head; false when it is over its bounds.
    bool countHead(const char* data, ssize_t n);

    socket_t m_sock;
    SSL* m_ssl;
    Timeouts m_timeouts;
    bool m_inHead = true;
    bool m_tooLarge = false;
    size_t m_headBytes = 0;
    int m_lines = 0;
    size_t m_lineLength = 0;  // of the current line, without its CR
    std::vector<char> m_buffer;  // received, not yet read
    size_t m_bufferPos = 0;
};
