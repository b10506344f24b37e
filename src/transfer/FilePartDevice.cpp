/*
 * Presents a byte range of a file as a device of its own, with position 0 at the range's offset.
 * The position of m_file decides what readData returns, so open and seek move the file and the
 * QIODevice together.
 */
#include "transfer/FilePartDevice.h"

FilePartDevice::FilePartDevice(const QString& path, qint64 offset, qint64 length, QObject* parent)
    : QIODevice(parent), m_file(path), m_nOffset(offset), m_nLength(qMax<qint64>(0, length))
{
}

bool FilePartDevice::open(OpenMode mode)
{
    if ((mode & WriteOnly) || m_nOffset < 0)
        return false;
    // The device buffers nothing itself: the network stack reads what it sends.
    if (!m_file.open(QIODevice::ReadOnly | QIODevice::Unbuffered) || !m_file.seek(m_nOffset)) {
        setErrorString(m_file.errorString());
        m_file.close();
        return false;
    }
    return QIODevice::open(mode | Unbuffered);
}

void FilePartDevice::close()
{
    m_file.close();
    QIODevice::close();
}

bool FilePartDevice::seek(qint64 pos)
{
    // Position m_nLength itself is allowed; a read there returns 0.
    if (pos < 0 || pos > m_nLength || !m_file.seek(m_nOffset + pos))
        return false;
    return QIODevice::seek(pos);
}

qint64 FilePartDevice::readData(char* data, qint64 maxSize)
{
    // With offset 100, length 50 and the file at 130, 20 bytes are left.
    const qint64 left = m_nLength - (m_file.pos() - m_nOffset);
    if (left <= 0)
        return 0; // the part is read in full
    const qint64 n = m_file.read(data, qMin(maxSize, left));
    // Bytes of the part are still due here, so an end of file is turned into an error; returning 0
    // would look like the normal end.
    if (n == 0) {
        setErrorString(QStringLiteral("the file ended before the part"));
        return -1;
    }
    return n;
}

qint64 FilePartDevice::writeData(const char*, qint64)
{
    return -1;
}
