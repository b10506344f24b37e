#pragma once
// The content of one file held by the dev service: real bytes for small
// files, or a size and a fill byte for large ones, so that a test can keep
// files of gigabytes without storing them. Also computes the digest the
// service reports for a file (the same value as the client's file digest).

#include <QByteArray>
#include <QMutex>
#include <QString>

#include <memory>

class DevContent
{
public:
    DevContent() = default;
    static DevContent fromBytes(const QByteArray& bytes);
    static DevContent filled(qint64 size, char fill);

    qint64 size() const { return m_isFill ? m_size : m_bytes.size(); }
    bool isFill() const { return m_isFill; }
    char fillByte() const { return m_fill; }

    // Up to maxLen bytes from offset (fewer at the end; empty past the end).
    QByteArray read(qint64 offset, qint64 maxLen) const;
    // The whole content; only sensible for small files.
    QByteArray bytes() const;

    // New content with data appended (a filled content becomes real bytes
    // only when it stays small; appending to a big filled file is refused
    // and returns an unchanged copy with ok=false).
    DevContent appended(const QByteArray& data, bool* ok = nullptr) const;

    // Digest as the service reports it (`hash`): plain MD5 up to 64 MiB,
    // MD5 of the part digests plus "-<parts>" above, sampled "_C" form
    // above 1 GiB.
    QString digest() const;
    // The part form alone, for any size (what the updater compares).
    QString partsDigest() const;

    bool operator==(const DevContent& o) const;
    bool operator!=(const DevContent& o) const { return !(*this == o); }

private:
    QByteArray md5Range(qint64 offset, qint64 len) const;  // raw 16 bytes
    QString computeDigest() const;

    // The digest is computed once per content and shared by its copies
    // (a content never changes after it is made).
    struct DigestCache
    {
        QMutex mutex;
        QString digest;
    };
    std::shared_ptr<DigestCache> m_cache = std::make_shared<DigestCache>();

    QByteArray m_bytes;
    qint64 m_size = 0;
    char m_fill = 0;
    bool m_isFill = false;
};
