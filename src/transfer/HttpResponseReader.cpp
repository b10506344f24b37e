/*
 * Parses one HTTP response step by step from bytes that may be split anywhere. feed appends to
 * m_buffer and runs the phases: status line, headers, then the body form that headersDone chooses,
 * until finish or fail sets the final state. A phase that lacks bytes returns and goes on at the
 * next feed. Only closed can complete a body that runs to the end of the connection.
 */
#include "transfer/HttpResponseReader.h"

namespace {

// Longest status line, header line or chunk-size line accepted, and the
// most header bytes of one response.
constexpr int MaxLine = 16 * 1024;
// Counted over the header lines of one answer; an interim answer sets the count back to zero.
constexpr qint64 MaxHeaderBytes = 256 * 1024;

} // namespace

QByteArray HttpResponseReader::header(const QByteArray& name) const
{
    for (const auto& h : m_headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    return QByteArray();
}

HttpResponseReader::State HttpResponseReader::fail(const char* why)
{
    m_problem = why;
    m_state = State::Malformed;
    m_buffer.clear();
    return m_state;
}

// Leaves the buffer untouched when no line end has arrived yet, so the same line is tried again
// with more bytes. A bare LF ends a line as well as CR LF.
bool HttpResponseReader::takeLine(QByteArray& line)
{
    const int end = m_buffer.indexOf('\n');
    if (end < 0)
        return false;
    line = m_buffer.left(end);
    if (line.endsWith('\r'))
        line.chop(1);
    m_buffer.remove(0, end + 1);
    return true;
}

// "HTTP/1.1 200" is the shortest form, 12 characters: the minor version at index 7, a space at 8
// and the code at 9 to 11. The reason text is not kept.
bool HttpResponseReader::parseStatusLine(const QByteArray& line)
{
    // HTTP/1.x SP 3DIGIT [SP reason]
    if (!line.startsWith("HTTP/1.") || line.size() < 12 || line.at(8) != ' ')
        return false;
    const QByteArray code = line.mid(9, 3);
    if (line.size() > 12 && line.at(12) != ' ')
        return false;
    bool ok = false;
    const int status = code.toInt(&ok);
    if (!ok || status < 100 || status > 999)
        return false;
    m_status = status;
    m_http11 = line.at(7) != '0';
    return true;
}

// Chooses how the body is delimited. The order matters: statuses without a body come first, then
// Transfer-Encoding, which overrides Content-Length, then the length, and last the end of the
// connection. False means an unusable length.
bool HttpResponseReader::headersDone()
{
    // An interim answer: the final one follows on the same connection.
    if (m_status >= 100 && m_status < 200 && m_status != 101) {
        m_status = 0;
        m_headers.clear();
        m_headerBytes = 0;
        m_phase = Phase::StatusLine;
        return true;
    }
    // These end with their headers, even when a Content-Length is given; waiting for a body would
    // hang.
    if (m_status == 204 || m_status == 304 || m_status == 101) {
        finish();
        return true;
    }
    const QByteArray coding = header("Transfer-Encoding");
    if (!coding.isEmpty()) {
        // Chunked must be the last coding; no other coding is asked for.
        const QList<QByteArray> codings = coding.split(',');
        if (codings.last().trimmed().compare("chunked", Qt::CaseInsensitive) != 0) {
            m_phase = Phase::UntilClose;
            m_untilClose = true;
            return true;
        }
        m_phase = Phase::ChunkSize;
        return true;
    }
    QByteArray length;
    for (const auto& h : m_headers) {
        if (h.first.compare("Content-Length", Qt::CaseInsensitive) != 0)
            continue;
        // The same length given twice is accepted.
        if (!length.isNull() && h.second != length)
            return false;  // two different lengths
        length = h.second;
    }
    if (length.isNull()) {
        m_phase = Phase::UntilClose;
        m_untilClose = true;
        return true;
    }
    bool ok = false;
    const qint64 n = length.toLongLong(&ok);
    // toLongLong takes a leading plus sign, which a Content-Length may not have, hence the extra
    // checks.
    if (!ok || n < 0 || length.contains('+') || length.contains(' '))
        return false;
    m_remaining = n;
    m_phase = Phase::FixedBody;
    if (n == 0)
        finish();
    return true;
}

// With 60000 bytes kept and 10000 more arriving, 5536 are appended to reach 65536, while
// m_bodyLength becomes 70000.
void HttpResponseReader::takeBody(const char* data, qint64 size)
{
    const qint64 room = KeptBodyBytes - m_body.size();
    if (room > 0)
        m_body.append(data, int(qMin(room, size)));
    m_bodyLength += size;
}

bool HttpResponseReader::keepsConnection() const
{
    if (m_state != State::Complete || !m_http11 || m_untilClose || m_trailing)
        return false;
    for (const QByteArray& token : header("Connection").split(','))
        if (token.trimmed().compare("close", Qt::CaseInsensitive) == 0)
            return false;
    return true;
}

void HttpResponseReader::finish()
{
    // Read before the buffer is cleared: what is left now came after the response, and
    // keepsConnection then refuses to reuse the connection.
    m_trailing = !m_buffer.isEmpty();
    m_phase = Phase::Done;
    m_state = State::Complete;
    m_buffer.clear();
}

HttpResponseReader::State HttpResponseReader::feed(const char* data, qint64 size)
{
    if (m_state != State::Incomplete || size <= 0)
        return m_state;
    // The bytes are consumed from the buffer phase by phase; a response to
    // a PUT is short, so the copy costs nothing.
    m_buffer.append(data, int(size));
    while (m_state == State::Incomplete) {
        switch (m_phase) {
        case Phase::StatusLine:
        case Phase::Headers:
        case Phase::ChunkSize:
        case Phase::ChunkEnd:
        case Phase::Trailers: {
            QByteArray line;
            if (!takeLine(line)) {
                // Limits a line whose end has not come, so a peer that sends no line end cannot
                // grow the buffer without bound.
                if (m_buffer.size() > MaxLine)
                    return fail("line too long");
                return m_state;
            }
            if (m_phase == Phase::StatusLine) {
                if (!parseStatusLine(line))
                    return fail("not an HTTP status line");
                m_phase = Phase::Headers;
            } else if (m_phase == Phase::Headers) {
                // The 2 stands for the line end that takeLine removed.
                m_headerBytes += line.size() + 2;
                if (m_headerBytes > MaxHeaderBytes)
                    return fail("headers too long");
                if (line.isEmpty()) {
                    if (!headersDone())
                        return fail("invalid Content-Length");
                } else if (line.at(0) == ' ' || line.at(0) == '\t') {
                    // An obsolete folded line continues the previous value.
                    if (m_headers.isEmpty())
                        return fail("folded line without a header");
                    // "a: b" followed by a line " c" gives the value "b c".
                    m_headers.last().second += ' ' + line.trimmed();
                } else {
                    const int colon = line.indexOf(':');
                    if (colon <= 0)
                        return fail("header line without a name");
                    m_headers.append(qMakePair(line.left(colon).trimmed(), line.mid(colon + 1).trimmed()));
                }
            } else if (m_phase == Phase::ChunkSize) {
                const int ext = line.indexOf(';');
                // Chunk extensions are ignored: "1a;x=y" means 26 bytes.
                const QByteArray hex = (ext < 0 ? line : line.left(ext)).trimmed();
                bool ok = false;
                const qint64 n = hex.toLongLong(&ok, 16);
                // Fifteen hex digits stay below 2 to the power of 60, so the value fits a qint64.
                if (!ok || n < 0 || hex.isEmpty() || hex.size() > 15)
                    return fail("invalid chunk size");
                // The zero chunk ends the body. Trailer lines are then read and dropped up to the
                // blank line that completes the response.
                if (n == 0) {
                    m_phase = Phase::Trailers;
                } else {
                    m_remaining = n;
                    m_phase = Phase::ChunkData;
                }
            } else if (m_phase == Phase::ChunkEnd) {
                if (!line.isEmpty())
                    return fail("chunk not followed by its line end");
                m_phase = Phase::ChunkSize;
            } else if (line.isEmpty()) {
                finish();
            }
            break;
        }
        case Phase::FixedBody:
        case Phase::ChunkData: {
            if (m_buffer.isEmpty())
                return m_state;
            const qint64 n = qMin<qint64>(m_remaining, m_buffer.size());
            takeBody(m_buffer.constData(), n);
            m_buffer.remove(0, int(n));
            m_remaining -= n;
            // A fixed body is the end of the response, while a chunk must still be followed by its
            // own line end before the next size.
            if (m_remaining == 0) {
                if (m_phase == Phase::FixedBody)
                    finish();
                else
                    m_phase = Phase::ChunkEnd;
            }
            break;
        }
        case Phase::UntilClose:
            takeBody(m_buffer.constData(), m_buffer.size());
            m_buffer.clear();
            // Returns instead of looping, because the state stays Incomplete until closed is
            // called.
            return m_state;
        case Phase::Done:
            return m_state;
        }
    }
    return m_state;
}

HttpResponseReader::State HttpResponseReader::closed()
{
    if (m_state == State::Incomplete && m_phase == Phase::UntilClose)
        finish();
    return m_state;
}
