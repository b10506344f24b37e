#pragma once
// The key of the client's single-instance shared-memory segment.
//
// Qt names the System V segment of a native key (a file path) by
// ftok(path, 'Q'): some bits of the file's inode and device and a project id.
// Another file can give the same key, so a segment found under it may have
// been left by some other program, or be one in use by it. The client
// therefore never takes a segment as its own by the key alone: the key file
// holds a random tag, and the client's segment begins with a fixed magic and
// that tag. When the segment under the key is not ours, the owner renews the
// key: a new file (a new inode, so a new key) with a new tag.

#include <QByteArray>
#include <QList>
#include <QString>

class InstanceSegmentKey
{
public:
    // Bytes at the start of the segment: the magic, then the key file's tag.
    static constexpr int kHeaderSize = 32;

    enum Found {
        NoSegment,  // no segment has the key (or the key file is missing)
        Ours,       // a segment of this user, of the size, with our header
        Foreign     // a segment we must neither write nor remove
    };

    // path: the key file (in the user's private folder).
    explicit InstanceSegmentKey(const QString& path);
    ~InstanceSegmentKey();
    InstanceSegmentKey(const InstanceSegmentKey&) = delete;
    InstanceSegmentKey& operator=(const InstanceSegmentKey&) = delete;

    QString path() const { return m_strPath; }
    // The header our segment starts with; empty when the key file holds no
    // valid tag (missing, or being renewed).
    QByteArray header() const;
    // Replaces the key file by a new one with a fresh tag; false when it
    // could not be written. The files it replaced stay open for the
    // object's lifetime: a file system hands a freed inode out again soon,
    // and with it the key that was not ours.
    bool renew();
    // What has the key now, looked at read-only: a segment is Ours only when
    // this user made it, it has `size` bytes and starts with header().
    Found find(int size) const;

private:
    QString m_strPath;
    QList<int> m_replaced;  // descriptors of the replaced key files
};
