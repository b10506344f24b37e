#pragma once
// The part digest of a byte stream, computed as the bytes go by: the same
// value that Get_Parts_Md5 gives for a file with those contents (plain MD5 of
// a stream of one 64 MiB part, MD5 of the part digests + "-" + parts above).
// Lets a transfer check a file's digest without reading it a second time.

#include <QByteArray>
#include <QString>

#include "core/Md5Stream.h"

class PartsMd5Accumulator
{
public:
    PartsMd5Accumulator();

    void reset();
    void addData(const char* data, qint64 length);
    void addData(const QByteArray& data) { addData(data.constData(), data.size()); }

    qint64 bytes() const { return m_nBytes; }
    // The digest of everything added so far (the stream is not changed).
    QString result() const;

    // Length of one digest part (fixed by the service: 64 MiB).
    static constexpr qint64 PartSize = 67108864;

private:
    Md5Stream m_part;
    QByteArray m_partDigests; // binary MD5 of every finished part
    qint64 m_nBytes = 0;
    qint64 m_nInPart = 0;
};
