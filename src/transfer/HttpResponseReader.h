#pragma once
// Reads one HTTP/1.x response from the bytes of a connection as they arrive:
// the status line, the headers and the body, delimited by Content-Length, by
// chunked transfer coding or by the end of the connection. Interim answers
// (1xx other than 101) are skipped. Only the start of a long body is kept;
// the rest is read and dropped.

#include <QByteArray>
#include <QList>
#include <QPair>

class HttpResponseReader
{
public:
    enum class State {
        Incomplete,  // more bytes are needed
        Complete,    // a final response has been read whole
        Malformed    // the bytes are not an HTTP response
    };

    // The body bytes kept for the caller (the rest is counted, not kept).
    static constexpr int KeptBodyBytes = 64 * 1024;

    // Takes bytes of the connection in order; the state after them. Bytes
    // after a complete response are ignored.
    State feed(const char* data, qint64 size);
    // The peer has closed the connection: a body that runs until the close
    // is complete now, anything else still incomplete stays so.
    State closed();

    State state() const { return m_state; }
    // Whether the status line has been read.
    bool hasStatus() const { return m_status > 0; }
    int status() const { return m_status; }
    // The value of the first header of that name (case-insensitive), or empty.
    QByteArray header(const QByteArray& name) const;
    // The start of the body (up to KeptBodyBytes) and its full length.
    const QByteArray& body() const { return m_body; }
    qint64 bodyLength() const { return m_bodyLength; }
    // Whether the connection may carry another request after this complete
    // response: HTTP/1.1, no "Connection: close", a body delimited by its
    // length or chunks, and nothing after it.
    bool keepsConnection() const;
    // What was wrong with a malformed response.
    const QByteArray& problem() const { return m_problem; }

private:
    enum class Phase { StatusLine, Headers, FixedBody, ChunkSize, ChunkData, ChunkEnd, Trailers, UntilClose, Done };

    State fail(const char* why);
    bool takeLine(QByteArray& line);
    bool parseStatusLine(const QByteArray& line);
    bool headersDone();
    void takeBody(const char* data, qint64 size);
    void finish();

    State m_state = State::Incomplete;
    Phase m_phase = Phase::StatusLine;
    QByteArray m_buffer;  // bytes not yet consumed by a line-based phase
    int m_status = 0;
    bool m_http11 = false;
    bool m_untilClose = false;  // the body runs until the close
    bool m_trailing = false;    // bytes came after the response
    QList<QPair<QByteArray, QByteArray>> m_headers;
    qint64 m_headerBytes = 0;
    qint64 m_remaining = 0;  // of the fixed body or of the current chunk
    QByteArray m_body;
    qint64 m_bodyLength = 0;
    QByteArray m_problem;
};
