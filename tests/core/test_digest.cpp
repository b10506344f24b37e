// The file digest against md5sum run over the same byte ranges.
#include "core/FilePartsDigest.h"
#include "core/PartsMd5Accumulator.h"
#include "core/ZelFileUtil.h"

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

constexpr qint64 MiB = 1024LL * 1024;
constexpr qint64 GiB = 1024 * MiB;
constexpr qint64 Part = 64 * MiB;

struct Range {
    qint64 offset;
    qint64 length;
};

// md5sum of the given byte ranges of a file, concatenated, as raw bytes.
// Every range is read by dd in 1 MiB or single-byte blocks.
QByteArray md5sumOfRanges(const QString& path, const QVector<Range>& ranges)
{
    QStringList parts;
    for (const Range& r : ranges) {
        if (r.offset % MiB == 0 && r.length % MiB == 0)
            parts << QStringLiteral("dd if='%1' bs=1M skip=%2 count=%3 status=none")
                         .arg(path).arg(r.offset / MiB).arg(r.length / MiB);
        else
            parts << QStringLiteral("tail -c +%2 '%1' | head -c %3").arg(path).arg(r.offset + 1).arg(r.length);
    }
    QProcess p;
    p.start(QStringLiteral("sh"), {QStringLiteral("-c"),
                                   QStringLiteral("{ %1; } | md5sum").arg(parts.join(QStringLiteral("; ")))});
    if (!p.waitForFinished(120000) || p.exitCode() != 0)
        return QByteArray();
    return QByteArray::fromHex(p.readAllStandardOutput().left(32));
}

// The part form computed from md5sum's per-part digests.
QString expectedPartForm(const QString& path, qint64 size)
{
    const qint64 n = size / Part + (size % Part ? 1 : 0);
    if (n == 1)
        return QString::fromLatin1(md5sumOfRanges(path, {{0, size}}).toHex());
    QByteArray all;
    for (qint64 i = 0; i < n; ++i) {
        const qint64 len = qMin(Part, size - i * Part);
        all += md5sumOfRanges(path, {{i * Part, len}});
    }
    return QString::fromLatin1(QCryptographicHash::hash(all, QCryptographicHash::Md5).toHex())
           + QLatin1Char('-') + QString::number(n);
}

// A sparse file of the given size with a few distinct bytes placed in it, so
// that parts and samples differ from each other.
bool makeSparse(const QString& path, qint64 size, const QVector<qint64>& marks)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || !f.resize(size))
        return false;
    for (qint64 at : marks) {
        if (at < 0 || at >= size)
            continue;
        if (!f.seek(at) || f.write(QByteArray(1, char('A' + (at / MiB) % 26))) != 1)
            return false;
    }
    return true;
}

} // namespace

class TestDigest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void partForm_data();
    void partForm();
    void sampledForm_data();
    void sampledForm();
    void resultCodes();
    void unreadable();
    void emptyFile();
    void growingFile_data();
    void growingFile();
    void growingFileFaults();

private:
    QTemporaryDir m_dir;
};

void TestDigest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QProcess p;
    p.start(QStringLiteral("md5sum"), {QStringLiteral("--version")});
    QVERIFY2(p.waitForFinished(10000) && p.exitCode() == 0, "md5sum is needed");
}

void TestDigest::partForm_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("suffix");
    QTest::newRow("1 byte") << qint64(1) << QString();
    QTest::newRow("64 MiB: one part, plain") << Part << QString();
    QTest::newRow("64 MiB + 1: two parts") << Part + 1 << QStringLiteral("-2");
    QTest::newRow("3 parts, short last") << 2 * Part + 12345 << QStringLiteral("-3");
    QTest::newRow("1 GiB: 16 parts") << GiB << QStringLiteral("-16");
}

void TestDigest::partForm()
{
    QFETCH(qint64, size);
    QFETCH(QString, suffix);
    const QString path = m_dir.filePath(QStringLiteral("part-%1.bin").arg(size));
    QVector<qint64> marks{0, size - 1};
    for (qint64 at = Part - 1; at < size; at += Part)
        marks << at << at + 1;
    QVERIFY(makeSparse(path, size, marks));

    QString digest;
    QCOMPARE(Get_File_Md5(path, size, digest), int(FileMd5_Ok));
    const QString expected = expectedPartForm(path, size);
    QVERIFY(!expected.isEmpty());
    QCOMPARE(digest, expected);
    if (suffix.isEmpty())
        QCOMPARE(digest.size(), 32);
    else
        QVERIFY(digest.endsWith(suffix));

    // The open-file form used by the updater gives the same text.
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(Get_Parts_Md5(f), expected);
    QFile::remove(path);
}

void TestDigest::sampledForm_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<int>("samples");
    QTest::addColumn<qint64>("thirdOffset");
    QTest::addColumn<qint64>("thirdLength");
    QTest::newRow("1 GiB + 1: two samples") << GiB + 1 << 2 << qint64(0) << qint64(0);
    QTest::newRow("2 GiB: two samples") << 2 * GiB << 2 << qint64(0) << qint64(0);
    QTest::newRow("8 GiB + 8: last two-sample size") << 8 * GiB + 8 << 2 << qint64(0) << qint64(0);
    QTest::newRow("8 GiB + 9: third sample is the last MiB") << 8 * GiB + 9 << 3 << 8 * GiB + 9 - MiB << MiB;
    // size * (1 - 2^30) wraps to 16 here: 16 bytes from (16 * 2^30 in 32 bits) = 0.
    QTest::newRow("16 GiB + 16: short third sample") << 16 * GiB + 16 << 3 << qint64(0) << qint64(16);
}

void TestDigest::sampledForm()
{
    QFETCH(qint64, size);
    QFETCH(int, samples);
    QFETCH(qint64, thirdOffset);
    QFETCH(qint64, thirdLength);
    const QString path = m_dir.filePath(QStringLiteral("sampled.bin"));
    QVector<qint64> marks{0, 5, MiB - 1, MiB, GiB - MiB, GiB - 1, GiB, size - MiB - 1, size - MiB, size - 1};
    if (!makeSparse(path, size, marks))
        QSKIP("no room for a sparse file of this size here");

    QVector<Range> ranges{{0, MiB}, {GiB - MiB, MiB}};
    if (samples == 3)
        ranges << Range{thirdOffset, thirdLength};
    const QByteArray raw = md5sumOfRanges(path, ranges);
    QVERIFY(!raw.isEmpty());
    const QString expected = QString::fromLatin1(raw.toHex()) + QStringLiteral("_C");

    QString digest;
    QCOMPARE(Get_File_Md5(path, size, digest), int(FileMd5_Ok));
    QCOMPARE(digest, expected);
    QFile::remove(path);
}

void TestDigest::resultCodes()
{
    const QString path = m_dir.filePath(QStringLiteral("codes.bin"));
    QVERIFY(makeSparse(path, 1000, {0, 999}));

    QString digest = QStringLiteral("keep");
    QCOMPARE(Get_File_Md5(path, 0, digest), int(FileMd5_NoSize));
    QCOMPARE(digest, QStringLiteral("keep"));
    QCOMPARE(Get_File_Md5(path, -5, digest), int(FileMd5_NoSize));
    QCOMPARE(Get_File_Md5(path, 999, digest), int(FileMd5_SizeDiffers));
    QCOMPARE(digest, QStringLiteral("keep"));
    QCOMPARE(Get_File_Md5(m_dir.filePath(QStringLiteral("nothere")), 10, digest), int(FileMd5_Missing));
    QCOMPARE(digest, QStringLiteral("keep"));
    QCOMPARE(Get_File_Md5(path, 1000, digest), int(FileMd5_Ok));
    QCOMPARE(digest, expectedPartForm(path, 1000));
}

void TestDigest::unreadable()
{
    // Something that exists with the expected size but cannot be read as a file.
    const QString dirPath = m_dir.filePath(QStringLiteral("adir"));
    QVERIFY(QDir().mkpath(dirPath));
    const qint64 dirSize = QFileInfo(dirPath).size();
    QVERIFY(dirSize > 0);
    QString digest = QStringLiteral("stale");
    QCOMPARE(Get_File_Md5(dirPath, dirSize, digest), int(FileMd5_ReadError));
    QVERIFY(digest.isEmpty());

    // A file without read permission (meaningless for root, who reads anyway).
    const QString path = m_dir.filePath(QStringLiteral("locked.bin"));
    QVERIFY(makeSparse(path, 4096, {0}));
    QVERIFY(QFile::setPermissions(path, QFileDevice::WriteOwner));
    QFile probe(path);
    if (!probe.open(QIODevice::ReadOnly)) {
        digest = QStringLiteral("stale");
        QCOMPARE(Get_File_Md5(path, 4096, digest), int(FileMd5_ReadError));
        QVERIFY(digest.isEmpty());
    }
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    // The open-file form never hands out a digest for a device it cannot read.
    QFile closed(path);
    QVERIFY(Get_Parts_Md5(closed).isEmpty());
}

void TestDigest::emptyFile()
{
    // The part form of no bytes: MD5 of the empty part list and "-0".
    const QString path = m_dir.filePath(QStringLiteral("empty.bin"));
    QVERIFY(makeSparse(path, 0, {}));
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(Get_Parts_Md5(f), QStringLiteral("d41d8cd98f00b204e9800998ecf8427e-0"));
    QString digest = QStringLiteral("keep");
    QCOMPARE(Get_File_Md5(path, 0, digest), int(FileMd5_NoSize));
    QCOMPARE(digest, QStringLiteral("keep"));
}

void TestDigest::growingFile_data()
{
    // Points at which the writer announces what it has written so far, then
    // the file's size; and how many hashing threads at most.
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QVector<qint64>>("announced");
    QTest::addColumn<int>("threads");
    QTest::newRow("empty") << qint64(0) << QVector<qint64>{} << 0;
    QTest::newRow("1 byte") << qint64(1) << QVector<qint64>{1} << 0;
    QTest::newRow("one whole part, announced whole") << Part << QVector<qint64>{Part - 1, Part} << 0;
    QTest::newRow("part + 1, nothing announced") << Part + 1 << QVector<qint64>{} << 0;
    QTest::newRow("3 parts short last, piecewise") << 2 * Part + 12345
                                                   << QVector<qint64>{1, Part + 7, 2 * Part, 2 * Part + 12345} << 0;
    QTest::newRow("3 parts, one thread") << 3 * Part << QVector<qint64>{2 * Part} << 1;
    QTest::newRow("4 parts, two threads") << 3 * Part + 1 << QVector<qint64>{} << 2;
}

// The digest of a file handed over as it grows is the part form of the
// whole file, whatever the points at which its growth is announced and the
// number of threads.
void TestDigest::growingFile()
{
    QFETCH(qint64, size);
    QFETCH(QVector<qint64>, announced);
    QFETCH(int, threads);
    const QString path = m_dir.filePath(QStringLiteral("growing.bin"));
    QVector<qint64> marks{0, size - 1};
    for (qint64 at = Part - 1; at < size; at += Part)
        marks << at << at + 1 << at - MiB;
    QVERIFY(makeSparse(path, size, marks));
    // The streaming form, read in one pass (checked against md5sum in partForm
    // through the file digest, and in the transfer tests).
    PartsMd5Accumulator streamed;
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QByteArray block;
        while (!(block = f.read(8 * MiB)).isEmpty())
            streamed.addData(block);
    }
    QCOMPARE(streamed.bytes(), size);
    const QString expected = streamed.result();

    FilePartsDigest digest(threads);
    // A file dropped half-way leaves nothing behind in the next one.
    const QString other = m_dir.filePath(QStringLiteral("other.bin"));
    QVERIFY(makeSparse(other, 2 * Part, {5, Part + 5}));
    QVERIFY(digest.start(other));
    digest.setAvailable(2 * Part);
    digest.reset();

    QVERIFY(digest.start(path));
    for (qint64 bytes : announced)
        digest.setAvailable(bytes);
    QCOMPARE(digest.finish(size), expected);

    // Known complete from the start, as an uploader hashes ahead.
    QVERIFY(digest.start(path));
    digest.setComplete(size);
    QCOMPARE(digest.finish(size), expected);
    QFile::remove(path);
    QFile::remove(other);
}

// A digest never comes out of a file that could not be read in full.
void TestDigest::growingFileFaults()
{
    const QString path = m_dir.filePath(QStringLiteral("short.bin"));
    QVERIFY(makeSparse(path, Part + 100, {0, Part}));
    FilePartsDigest digest;
    // Announced whole parts that the final size cuts short: the file shrank.
    QVERIFY(digest.start(path));
    digest.setAvailable(Part + 100);
    QVERIFY(digest.finish(Part - 1).isEmpty());
    // A size beyond the end of the file.
    QVERIFY(digest.start(path));
    QVERIFY(digest.finish(3 * Part).isEmpty());
    // A file that cannot be opened.
    QVERIFY(!digest.start(m_dir.filePath(QStringLiteral("nothere"))));
    QVERIFY(digest.finish(10).isEmpty());
    // finish() ends the use of the file: it must be started again.
    QVERIFY(digest.finish(Part + 100).isEmpty());
    QVERIFY(digest.start(path));
    QCOMPARE(digest.finish(Part + 100), expectedPartForm(path, Part + 100));
    QFile::remove(path);
}

QTEST_GUILESS_MAIN(TestDigest)
#include "test_digest.moc"
