/*
 * Represents file content as a value, either real bytes or just a size and one repeated byte, so
 * that very large files need hardly any memory. Reads, digests and comparisons work on both forms.
 * Appending returns a new object and leaves the old one alone, which keeps a cached digest valid.
 * The digest covers every byte up to 1 GiB and only samples beyond that.
 */
#include "DevContent.h"

#include <QCryptographicHash>
#include <QMutexLocker>

namespace {
constexpr qint64 kPart = 64LL * 1024 * 1024;
constexpr qint64 kGiB = 1024LL * 1024 * 1024;
constexpr qint64 kMiB = 1024LL * 1024;
constexpr qint64 kSmallLimit = 16 * kMiB;  // filled content kept as bytes up to this
}

DevContent DevContent::fromBytes(const QByteArray& bytes)
{
    DevContent c;
    c.m_bytes = bytes;
    return c;
}

DevContent DevContent::filled(qint64 size, char fill)
{
    DevContent c;
    c.m_isFill = true;
    c.m_size = size < 0 ? 0 : size;
    c.m_fill = fill;
    return c;
}

QByteArray DevContent::read(qint64 offset, qint64 maxLen) const
{
    const qint64 total = size();
    // A range outside the content gives an empty array, and one that runs past the end is cut
    // short below.
    if (offset < 0 || maxLen <= 0 || offset >= total)
        return QByteArray();
    const qint64 n = qMin(maxLen, total - offset);
    // The int cast means that a single read must stay below 2 GiB.
    if (m_isFill)
        return QByteArray(int(n), m_fill);
    return m_bytes.mid(int(offset), int(n));
}

QByteArray DevContent::bytes() const
{
    return read(0, size());
}

// The result is a new content; when ok is false it equals the old one and data was not added.
DevContent DevContent::appended(const QByteArray& data, bool* ok) const
{
    if (ok)
        *ok = true;
    if (!m_isFill)
        return fromBytes(m_bytes + data);
    bool allFill = true;
    for (char ch : data)
        if (ch != m_fill) { allFill = false; break; }
    // Data made only of the fill byte, or empty data, just raises the size, so the compact form
    // survives at any length.
    if (allFill)
        return filled(m_size + data.size(), m_fill);
    if (m_size + data.size() <= kSmallLimit)
        return fromBytes(bytes() + data);
    if (ok)
        *ok = false;
    return *this;
}

// The offset must lie within the content; only the length is cut to what is left.
QByteArray DevContent::md5Range(qint64 offset, qint64 len) const
{
    QCryptographicHash h(QCryptographicHash::Md5);
    if (!m_isFill) {
        h.addData(m_bytes.constData() + offset, int(qMin<qint64>(len, m_bytes.size() - offset)));
        return h.result();
    }
    // One block of at most 1 MiB is hashed repeatedly, so a 64 MiB part is never built in memory.
    const QByteArray chunk(int(qMin(len, kMiB)), m_fill);
    qint64 left = qMin(len, m_size - offset);
    while (left > 0) {
        const qint64 n = qMin<qint64>(left, chunk.size());
        h.addData(chunk.constData(), int(n));
        left -= n;
    }
    return h.result();
}

QString DevContent::partsDigest() const
{
    const qint64 total = size();
    // Rounds up: 100 MiB makes two parts, of 64 and 36 MiB, and a digest ending in -2. Content of
    // exactly 64 MiB is one part and gets a plain MD5 without a suffix.
    const qint64 parts = total / kPart + (total % kPart ? 1 : 0);
    if (parts == 1)
        return QString::fromLatin1(md5Range(0, total).toHex());
    QByteArray joined;
    QByteArray fullFillPart;  // a whole part of fill bytes has the same MD5 every time
    for (qint64 i = 0; i < parts; ++i) {
        const qint64 off = i * kPart;
        const qint64 len = qMin(kPart, total - off);
        if (m_isFill && len == kPart) {
            if (fullFillPart.isEmpty())
                fullFillPart = md5Range(off, len);
            joined += fullFillPart;
        } else {
            joined += md5Range(off, len);
        }
    }
    return QString::fromLatin1(QCryptographicHash::hash(joined, QCryptographicHash::Md5).toHex())
           + QLatin1Char('-') + QString::number(parts);
}

QString DevContent::digest() const
{
    // Held during the computation, so a second caller waits for the result and does not hash
    // again.
    QMutexLocker l(&m_cache->mutex);
    if (m_cache->digest.isEmpty())
        m_cache->digest = computeDigest();
    return m_cache->digest;
}

QString DevContent::computeDigest() const
{
    const qint64 total = size();
    if (total <= kGiB)
        return partsDigest();
    // Sampled form: the first MiB, the MiB before 1 GiB and a third sample
    // chosen exactly as the client does (including its wrapping arithmetic).
    QCryptographicHash h(QCryptographicHash::Md5);
    h.addData(read(0, kMiB));
    h.addData(read(kGiB - kMiB, kMiB));
    qint64 pos = kGiB;  // read position after the second sample
    // The product wraps at 64 bits and is then read as signed. For 2 GiB it is negative and no
    // third sample is taken; for 9 GiB it wraps to a large positive number, which selects the last
    // MiB.
    const qint64 v = qint64(quint64(total) * quint64(qint64(1) - (qint64(1) << 30)));
    if (v > kMiB) {
        h.addData(read(total - kMiB, kMiB));
    } else if (v > 0) {
        // Keeps the low 32 bits of the whole GiB count in bytes. At 16 GiB plus 16 bytes v is 16
        // and this offset is 0, so the first 16 bytes are hashed again; a negative offset leaves
        // pos at 1 GiB.
        const qint32 off32 = qint32(quint32(quint64(total / kGiB) * quint64(kGiB)));
        const qint64 off = off32;  // sign-extended
        if (off >= 0)
            pos = off;
        h.addData(read(pos, v));
    }
    return QString::fromLatin1(h.result().toHex()) + QStringLiteral("_C");
}

bool DevContent::operator==(const DevContent& o) const
{
    if (size() != o.size())
        return false;
    // Two empty contents are equal whatever their fill bytes are.
    if (m_isFill && o.m_isFill)
        return m_size == 0 || m_fill == o.m_fill;
    // Above 64 MiB digests are compared, so that filled content need not be expanded into bytes.
    if (size() > kSmallLimit * 4)
        return digest() == o.digest();
    return bytes() == o.bytes();
}
