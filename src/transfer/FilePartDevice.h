#pragma once
// One part of a file as a read-only device: the bytes from an offset for a
// given length, read from the file as the network asks for them, so that
// sending a part never holds it in memory. Random access (a request that is
// sent again starts over from the beginning). A file that ends before the
// part does is a read error, never a short part.

#include <QFile>
#include <QIODevice>

class FilePartDevice : public QIODevice
{
    Q_OBJECT
public:
    FilePartDevice(const QString& path, qint64 offset, qint64 length, QObject* parent = nullptr);

    // Opens the file and places the device at the part's start.
    bool open(OpenMode mode) override;
    void close() override;
    bool isSequential() const override { return false; }
    qint64 size() const override { return m_nLength; }
    bool seek(qint64 pos) override;

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 maxSize) override;

private:
    QFile m_file;
    const qint64 m_nOffset;
    const qint64 m_nLength;
};
