/*
 * Hashes a stream in pieces of PartSize bytes: m_part holds the open piece, m_partDigests the
 * closed ones, and result() joins them.
 */
#include "core/PartsMd5Accumulator.h"

PartsMd5Accumulator::PartsMd5Accumulator() = default;

void PartsMd5Accumulator::reset()
{
    m_part.reset();
    m_partDigests.clear();
    m_nBytes = 0;
    m_nInPart = 0;
}

void PartsMd5Accumulator::addData(const char* data, qint64 length)
{
    while (length > 0) {
        if (m_nInPart == PartSize) {
            m_partDigests += m_part.result();
            m_part.reset();
            m_nInPart = 0;
        }
        const qint64 take = qMin(length, PartSize - m_nInPart);
        m_part.addData(data, take);
        m_nInPart += take;
        m_nBytes += take;
        data += take;
        length -= take;
    }
}

QString PartsMd5Accumulator::result() const
{
    // A finished part is only folded in when more data follows, so the open
    // part is always the last one.
    const qint64 parts = m_nBytes == 0 ? 0 : m_partDigests.size() / 16 + 1;
    // Exactly 67108864 bytes leave m_partDigests empty, so parts is 1 and the plain MD5 is
    // returned; one byte more stores 16 digest bytes, so parts is 2 and the text ends in "-2".
    if (parts == 1)
        return QString::fromLatin1(m_part.result().toHex());
    QByteArray all = m_partDigests;
    if (parts > 1)
        all += m_part.result();
    return QString::fromLatin1(Md5Stream::hash(all).toHex())
        + QLatin1Char('-') + QString::number(parts);
}
