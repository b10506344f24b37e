#include "ZelFileUtil.h"
#include "core/ZelLog.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <memory>
#include <vector>

#include "core/FilePartsDigest.h"
#include "core/Md5Stream.h"
#include "core/PartsMd5Accumulator.h"

namespace {

constexpr qint64 kPartSize = PartsMd5Accumulator::PartSize; // one part of the part form
constexpr qint64 kSampleSize = 1024LL * 1024;      // one sample of the sampled form
constexpr qint64 kGiB = 1024LL * 1024 * 1024;
constexpr qint64 kReadBlock = 4LL * 1024 * 1024;   // read size; no per-byte work

// Feeds exactly len bytes from the file's current position into md5.
// False when the file ends early or a read fails.
bool hashRange(QFile& file, qint64 len, Md5Stream& md5, std::vector<char>& buf)
{
    while (len > 0) {
        const qint64 want = qMin<qint64>(len, qint64(buf.size()));
        qint64 got = 0;
        while (got < want) {
            const qint64 n = file.read(buf.data() + got, want - got);
            if (n <= 0)
                return false;
            got += n;
        }
        md5.addData(buf.data(), got);
        len -= got;
    }
    return true;
}

struct SampleRange {
    qint64 offset; // -1: continue from the current position
    qint64 length;
};

// The samples of the sampled form for a file of the given size (> 1 GiB).
std::vector<SampleRange> sampleRanges(qint64 size)
{
    std::vector<SampleRange> ranges;
    ranges.push_back({0, kSampleSize});
    ranges.push_back({kGiB - kSampleSize, kSampleSize});
    // v = size * (1 - 2^30) in wrapping 64-bit arithmetic.
    const quint64 uv = quint64(size) * (quint64(1) - (quint64(1) << 30));
    const qint64 v = qint64(uv);
    if (v > kSampleSize) {
        ranges.push_back({size - kSampleSize, kSampleSize});
    } else if (v > 0) {
        // (size div 2^30) * 2^30 formed in 32-bit signed arithmetic.
        const quint32 wrapped = quint32(quint64(size / kGiB) * quint64(kGiB));
        const qint64 offset = qint64(qint32(wrapped));
        ranges.push_back({offset < 0 ? -1 : offset, v});
    }
    return ranges;
}

// The sampled form; empty when a sample cannot be read.
QString sampledMd5(QFile& file, qint64 size)
{
    std::vector<char> buf(static_cast<size_t>(kSampleSize));
    Md5Stream md5;
    for (const SampleRange& r : sampleRanges(size)) {
        if (r.offset >= 0 && !file.seek(r.offset))
            return QString();
        // A short last sample (past the end) is read as far as it goes, as the service does.
        qint64 left = r.length;
        while (left > 0) {
            const qint64 n = file.read(buf.data(), qMin<qint64>(left, qint64(buf.size())));
            if (n < 0)
                return QString();
            if (n == 0)
                break;
            md5.addData(buf.data(), n);
            left -= n;
        }
    }
    return QString::fromLatin1(md5.result().toHex()) + QStringLiteral("_C");
}

} // namespace

QString Make_Dir_Path(const QString& path)
{
    if (QFileInfo(path).isDir())
        return path;
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return path;
    const QString parent = path.left(slash);
    const QString last = path.mid(slash + 1);
    const QString made = parent.isEmpty() ? QString() : Make_Dir_Path(parent);
    if (!last.isEmpty())
        QDir().mkpath(path);
    return made + QLatin1Char('/') + last;
}

bool Is_Real_Dir(const QString& path)
{
    if (path.endsWith(QLatin1String(".lnk"), Qt::CaseSensitive))
        return false;
    return QFileInfo(path).isDir();
}

QString Get_Parts_Md5(QFile& file)
{
    const qint64 size = file.size();
    if (!file.seek(0))
        return QString();
    const qint64 parts = size / kPartSize + ((size % kPartSize) ? 1 : 0);
    if (parts == 1) {
        // One part: the plain MD5 of the file, one stream.
        std::vector<char> buf(static_cast<size_t>(qMin(kReadBlock, qMax<qint64>(size, 1))));
        Md5Stream md5;
        if (!hashRange(file, size, md5, buf))
            return QString();
        return QString::fromLatin1(md5.result().toHex());
    }
    // Every part has its own MD5, so the parts are hashed at once, one per
    // thread, each read at its own offset.
    if (file.handle() < 0)
        return QString();
    FilePartsDigest digest;
    digest.startOnHandle(file.handle());
    return digest.finish(size);
}

int Get_File_Md5(const QString& path, qint64 expectedSize, QString& digest)
{
    if (expectedSize <= 0)
        return FileMd5_NoSize;
    QFileInfo info(path);
    if (!info.exists())
        return FileMd5_Missing;
    if (info.size() != expectedSize) {
        qCDebug(lcCore) << "大小不符  Enter  Client : " << info.size() << expectedSize;
        return FileMd5_SizeDiffers;
    }

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        qCDebug(lcCore) << "file open error.";
        digest.clear();
        return FileMd5_ReadError;
    }
    if (file.size() != expectedSize)
        digest.clear();
    else if (expectedSize <= kGiB)
        digest = Get_Parts_Md5(file);
    else
        digest = sampledMd5(file, expectedSize);
    file.close();

    info.refresh();
    if (!info.exists())
        return FileMd5_Missing;
    if (info.size() != expectedSize)
        return FileMd5_SizeChanged;
    // A file that could not be read in full never counts as hashed.
    if (digest.isEmpty())
        return FileMd5_ReadError;
    return FileMd5_Ok;
}
