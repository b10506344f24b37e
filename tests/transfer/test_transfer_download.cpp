// The two sync download workers against the dev service: slicing, replies
// that do not fit the request, stalls, the local copy, the row mark, the
// recording order of the queued worker and names that must not escape.

#include <QElapsedTimer>
#include <QtTest>


#include "TransferFixture.h"
#include "store/SqlRunner.h"
#include "transfer/MyThreadDownFile_Sync.h"
#include "transfer/MyThreadDownloadFile.h"
#include "transfer/ReceivedBytesDigest.h"
#include "core/PartsMd5Accumulator.h"
#include "core/ZelConfig.h"
#include "core/ZelFileUtil.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <atomic>
#include <functional>
#include <memory>


namespace {

constexpr int S = 1024; // slice size of these tests

// Runs one task on a sync worker and returns (result, computed, digest).
QList<QVariant> runSync(MyThreadDownFile_Sync& w, const DownloadFileInfo& t, int timeoutMs = 15000)
{
    QSignalSpy spy(&w, &MyThreadDownFile_Sync::EndLoadState);
    w.Add_DownFile_Task(t);
    if (spy.isEmpty() && !spy.wait(timeoutMs))
        return {};
    return spy.takeFirst().mid(1);
}

int runQueued(MyThreadDownloadFile& w, const DownloadFileInfo& t, int timeoutMs = 15000)
{
    QSignalSpy spy(&w, &MyThreadDownloadFile::EndLoadState);
    w.slot_Add_DownFile_Task(t);
    if (spy.isEmpty() && !spy.wait(timeoutMs))
        return -1;
    return spy.takeFirst().at(1).value<DownLoadType>();
}

// A worker whose final rename fails, after an optional step of the test.
template <class Worker>
class FailingMove : public Worker
{
public:
    using Worker::Worker;
    std::function<void(const QString& target)> before;

protected:
    bool renameIntoPlace(const QString&, const QString& to) override
    {
        if (before)
            before(to);
        return false;
    }
};

// Bytes that differ from position to position, so that a chunk hashed twice,
// dropped or out of order changes the digest.
QByteArray patterned(int size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        data[i] = char((i * 7 + i / 1000) & 0xff);
    return data;
}

QString md5Hex(const QByteArray& data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex());
}

bool makeLink(const QString& target, const QString& link)
{
    return QFile::link(target, link);
}

// A server that answers every request with a 200 without any length and a
// body that runs on for `total` bytes, written as the client takes it.
class EndlessBody : public QObject
{
public:
    explicit EndlessBody(qint64 total) : m_total(total)
    {
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, [this]() {
            while (QTcpSocket* s = m_server.nextPendingConnection()) {
                ++connections;
                auto sent = std::make_shared<qint64>(0);
                connect(s, &QTcpSocket::readyRead, s, [this, s, sent]() {
                    s->readAll();
                    if (*sent == 0) {
                        s->write("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                                 "Connection: close\r\n\r\n");
                        feed(s, sent);
                    }
                });
                connect(s, &QTcpSocket::bytesWritten, s, [this, s, sent]() {
                    if (s->bytesToWrite() < 65536)
                        feed(s, sent);
                });
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/files/data/x?token=t").arg(m_server.serverPort()); }
    int connections = 0;
    qint64 bodyBytes = 0;

private:
    void feed(QTcpSocket* s, const std::shared_ptr<qint64>& sent)
    {
        if (*sent >= m_total || s->state() != QAbstractSocket::ConnectedState)
            return;
        const QByteArray chunk(int(qMin<qint64>(65536, m_total - *sent)), 'x');
        *sent += chunk.size();
        bodyBytes += chunk.size();
        s->write(chunk);
    }
    QTcpServer m_server;
    qint64 m_total;
};

// Counts the log lines of the current test that contain a text.
class LogCounter
{
public:
    explicit LogCounter(const char* text)
    {
        s_text = text;
        s_count = 0;
        s_previous = qInstallMessageHandler(&LogCounter::handle);
    }
    ~LogCounter() { qInstallMessageHandler(s_previous); }
    int count() const { return s_count; }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& msg)
    {
        if (msg.contains(QLatin1String(s_text)))
            ++s_count;
        if (s_previous)
            s_previous(type, context, msg);
    }
    static inline const char* s_text = nullptr;
    static inline std::atomic<int> s_count{0};
    static inline QtMessageHandler s_previous = nullptr;
};

} // namespace

class TestTransferDownload : public QObject
{
    Q_OBJECT

private:
    TransferFixture fx;
    EngineContext db;

    int editDownMark(const QString& fileId)
    {
        int value = -1, rows = 0;
        if (!db.runner().QuerySqlInt(QStringLiteral("select c_edit_down from TSyncFiles where file_id = ?"), value, rows,
                                     {fileId}))
            return -2;
        return rows == 1 ? value : -1;
    }

    // The file's record, and no other, as the engine keeps it (c_sn 10).
    bool onlyRecordOf(const QString& fileId)
    {
        return db.runner().ExecSql(QStringLiteral("delete from TSyncFiles"))
               && db.runner().ExecSql(QStringLiteral("insert into TSyncFiles values (?, ?, ?, 10)"),
                                      {fx.user, fileId, fx.group});
    }

private slots:
    void initTestCase()
    {
        qRegisterMetaType<DownLoadType>("DownLoadType");
        qRegisterMetaType<DownloadFileInfo>("DownloadFileInfo");
        ZelConfig::setOverride(QStringLiteral("transfer_slice_size"), QString::number(S));
        ZelConfig::setOverride(QStringLiteral("download_watchdog_ms"), QStringLiteral("40"));
        ZelConfig::setOverride(QStringLiteral("download_stall_ms"), QStringLiteral("300"));
        ZelConfig::setOverride(QStringLiteral("download_move_delay_ms"), QStringLiteral("30"));
        QVERIFY(fx.tmp.isValid());
        QVERIFY2(fx.start(QStringLiteral("A/f0:0, A/f1:1, A/fS:1024, A/fS1:1025, A/fH:1536, A/f3S:3072, "
                                         "A/big:64M*z, A/name.txt=hello world, B/same:2000, B/other:2000")),
                 qPrintable(fx.svc.errorString()));
        db = fx.storeContext(QStringLiteral("records"));
        QVERIFY(db.runner().isOpen());
        QVERIFY(db.runner().ExecSql(QStringLiteral(
            "create table TSyncFiles (user_number text, file_id text, group_number integer, c_edit_down integer)")));
    }

    void cleanupTestCase()
    {
        fx.releaseAll();
        db.store->close();
    }

    void init() { fx.resetFolders(); }
    void cleanup() { fx.releaseAll(); }

    // The accumulated digest is the digest of the file.
    void partsDigestMatchesFileDigest_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::newRow("empty") << qint64(0);
        QTest::newRow("one byte") << qint64(1);
        QTest::newRow("one part exactly") << qint64(PartsMd5Accumulator::PartSize);
        QTest::newRow("one part and a byte") << qint64(PartsMd5Accumulator::PartSize + 1);
    }
    void partsDigestMatchesFileDigest()
    {
        QFETCH(qint64, size);
        const QString path = fx.base + QStringLiteral("/digest.bin");
        QByteArray data(int(size), Qt::Uninitialized);
        for (int i = 0; i < data.size(); ++i)
            data[i] = char((i * 7 + i / 1000) & 0xff);
        QVERIFY(TransferFixture::writeFile(path, data));
        PartsMd5Accumulator acc;
        // Odd chunk lengths cross the part boundary inside a chunk.
        for (int off = 0; off < data.size(); off += 777777)
            acc.addData(data.constData() + off, qMin(777777, data.size() - off));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(acc.result(), Get_Parts_Md5(f));
    }

    // The digest taken on the hashing thread covers every byte handed over,
    // in order, whatever the chunk lengths and however full the queue gets.
    void receivedBytesDigest_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("chunk");
        QTest::addColumn<int>("bound");
        QTest::newRow("one chunk") << 1000 << 4096 << 4096;
        QTest::newRow("odd chunks below the bound") << 100000 << 777 << 65536;
        QTest::newRow("queue full most of the time") << 300000 << 4096 << 5000;
        QTest::newRow("chunks larger than the bound") << 100000 << 9000 << 4000;
    }
    void receivedBytesDigest()
    {
        QFETCH(int, size);
        QFETCH(int, chunk);
        QFETCH(int, bound);
        const QByteArray data = patterned(size);
        ReceivedBytesDigest digest(bound);
        for (int off = 0; off < size; off += chunk) {
            // Only the part of a buffer that is written counts, as when a
            // reply runs past the end of its slice.
            const int take = qMin(chunk, size - off);
            digest.add(data.mid(off, take) + QByteArray("surplus"), take);
        }
        QCOMPARE(digest.bytes(), qint64(size));
        QCOMPARE(digest.finish(), md5Hex(data));
    }

    // A reset drops what is still waiting: a restarted fetch hashes only the
    // bytes of its own attempt.
    void receivedBytesDigestReset()
    {
        ReceivedBytesDigest digest(256 * 1024);
        for (int i = 0; i < 32; ++i)
            digest.add(QByteArray(65536, char(i)), 65536);
        digest.reset();
        QCOMPARE(digest.bytes(), qint64(0));
        const QByteArray again = patterned(70000);
        digest.add(again.left(1000), 1000);
        digest.add(again.mid(1000), again.size() - 1000);
        QCOMPARE(digest.finish(), md5Hex(again));
    }

    // A file of many read chunks over several slices, the first slice cut
    // short once: the file is fetched again and the digest checked before
    // the move covers every chunk of every slice of that second attempt.
    void chunkedSlicesAfterACut()
    {
        ZelConfig::setOverride(QStringLiteral("transfer_slice_size"), QStringLiteral("65536"));
        ZelConfig::setOverride(QStringLiteral("download_read_buffer_bytes"), QStringLiteral("4096"));
        const QByteArray bytes = patterned(200000);
        fx.svc.model().writeFile(fx.group, QStringLiteral("A/chunked"), DevContent::fromBytes(bytes));
        fx.svc.faults().cutBody(QStringLiteral("files/data"), 30000, 1);
        MyThreadDownFile_Sync w(db);
        const DownloadFileInfo t = fx.task(QStringLiteral("A/chunked"));
        QCOMPARE(t.m_strMd5, md5Hex(bytes));
        const QList<QVariant> r = runSync(w, t);
        ZelConfig::setOverride(QStringLiteral("transfer_slice_size"), QString::number(S));
        ZelConfig::setOverride(QStringLiteral("download_read_buffer_bytes"), QString());
        QVERIFY(!r.isEmpty());
        QCOMPARE(r.at(0).value<DownLoadType>(), Down_Success);
        const QStringList ranges = fx.ranges();
        // Qt may resend the request whose connection the cut broke.
        QVERIFY2(ranges.size() >= 5, qPrintable(ranges.join(QLatin1Char(' '))));
        QCOMPARE(ranges.mid(ranges.size() - 4), (QStringList{"bytes=0-65535", "bytes=65536-131071",
                                                             "bytes=131072-196607", "bytes=196608-199999"}));
        QCOMPARE(TransferFixture::readAll(fx.targetDir + QStringLiteral("/chunked")), bytes);
        QCOMPARE(fx.tempLeftovers(), QStringList());
    }

    // ---- slicing ------------------------------------------------------------
    void sliceRanges_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("ranges");
        QTest::newRow("0 bytes: no request") << "A/f0" << QStringList();
        QTest::newRow("1 byte") << "A/f1" << QStringList{"bytes=0-0"};
        QTest::newRow("S") << "A/fS" << QStringList{"bytes=0-1023"};
        QTest::newRow("S+1") << "A/fS1" << QStringList{"bytes=0-1023", "bytes=1024-1024"};
        QTest::newRow("1.5S") << "A/fH" << QStringList{"bytes=0-1023", "bytes=1024-1535"};
        QTest::newRow("3S") << "A/f3S" << QStringList{"bytes=0-1023", "bytes=1024-2047", "bytes=2048-3071"};
    }
    void sliceRanges()
    {
        QFETCH(QString, path);
        QFETCH(QStringList, ranges);
        MyThreadDownFile_Sync w(db);
        const DownloadFileInfo t = fx.task(path);
        const QList<QVariant> r = runSync(w, t);
        QVERIFY(!r.isEmpty());
        QCOMPARE(r.at(0).value<DownLoadType>(), Down_Success);
        QCOMPARE(r.at(1).toBool(), false);
        QCOMPARE(r.at(2).toString(), QString());
        QCOMPARE(fx.ranges(), ranges);
        const QString target = fx.targetDir + QLatin1Char('/') + t.m_strFileName;
        QVERIFY(QFileInfo(target).isFile());
        QCOMPARE(TransferFixture::readAll(target), fx.node(path).content.bytes());
        QCOMPARE(fx.tempLeftovers(), QStringList());
    }

    // One file at the real 64 MiB slice size plus one byte.
    void realSliceSizePlusOne()
    {
        ZelConfig::setOverride(QStringLiteral("transfer_slice_size"), QString());
        // A busy machine may pause a 64 MiB transfer longer than the short stall limit.
        ZelConfig::setOverride(QStringLiteral("download_stall_ms"), QStringLiteral("20000"));
        fx.svc.model().writeFile(fx.group, QStringLiteral("A/big1"), DevContent::filled(67108865, 'q'));
        MyThreadDownFile_Sync w(db);
        const DownloadFileInfo t = fx.task(QStringLiteral("A/big1"));
        const QList<QVariant> r = runSync(w, t, 60000);
        ZelConfig::setOverride(QStringLiteral("transfer_slice_size"), QString::number(S));
        ZelConfig::setOverride(QStringLiteral("download_stall_ms"), QStringLiteral("300"));
        QVERIFY(!r.isEmpty());
        QCOMPARE(r.at(0).value<DownLoadType>(), Down_Success);
        QCOMPARE(fx.ranges(), (QStringList{"bytes=0-67108863", "bytes=67108864-67108864"}));
        QString digest;
        QCOMPARE(Get_File_Md5(fx.targetDir + QStringLiteral("/big1"), 67108865, digest), int(FileMd5_Ok));
        QCOMPARE(digest, t.m_strMd5);
    }

    // The end check after the last reply waits for what is outstanding (the
    // last writes, the digest of bytes still queued for the hashing thread,
    // the file's close), with no fixed pause; an extra wait is only what is
    // set. A file of one part in small read buffers, with a hashing queue
    // that is full most of the time.
    void endCheckWaitsForTheLastBytes_data()
    {
        QTest::addColumn<int>("extraMs");
        QTest::newRow("no extra wait (default)") << 0;
        QTest::newRow("extra wait set") << 250;
    }
    void endCheckWaitsForTheLastBytes()
    {
        QFETCH(int, extraMs);
        ZelConfig::setOverride(QStringLiteral("transfer_slice_size"), QString());
        ZelConfig::setOverride(QStringLiteral("download_read_buffer_bytes"), QStringLiteral("16384"));
        if (extraMs > 0)
            ZelConfig::setOverride(QStringLiteral("download_end_delay_ms"), QString::number(extraMs));
        const QByteArray bytes = patterned(6 * 1024 * 1024 + 17);
        fx.svc.model().writeFile(fx.group, QStringLiteral("A/last"), DevContent::fromBytes(bytes));
        MyThreadDownFile_Sync w(db);
        const DownloadFileInfo t = fx.task(QStringLiteral("A/last"));
        QElapsedTimer clock;
        clock.start();
        const QList<QVariant> r = runSync(w, t, 60000);
        const qint64 ms = clock.elapsed();
        ZelConfig::setOverride(QStringLiteral("transfer_slice_size"), QString::number(S));
        ZelConfig::setOverride(QStringLiteral("download_read_buffer_bytes"), QString());
        ZelConfig::setOverride(QStringLiteral("download_end_delay_ms"), QString());
        QVERIFY(!r.isEmpty());
        QCOMPARE(r.at(0).value<DownLoadType>(), Down_Success);
        QCOMPARE(fx.ranges(), QStringList{QStringLiteral("bytes=0-%1").arg(bytes.size() - 1)});
        QCOMPARE(TransferFixture::readAll(fx.targetDir + QStringLiteral("/last")), bytes);
        QCOMPARE(fx.tempLeftovers(), QStringList());
        QVERIFY2(ms >= extraMs, qPrintable(QString::number(ms)));
    }

    // ---- replies that do not fit the request -----------------------------------
    void rangeIgnored_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("times");
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("requests");
        // A whole-file request may be answered by a plain 200.
        QTest::newRow("whole file, always ignored") << "A/fS" << -1 << int(Down_Success) << 1;
        // A slice answered with the whole file is refused; three attempts.
        QTest::newRow("sliced, always ignored") << "A/f3S" << -1 << int(Down_TooManyTries) << 3;
        QTest::newRow("sliced, ignored once") << "A/f3S" << 1 << int(Down_Success) << 4;
    }
    void rangeIgnored()
    {
        QFETCH(QString, path);
        QFETCH(int, times);
        QFETCH(int, result);
        QFETCH(int, requests);
        fx.svc.faults().ignoreRange(QStringLiteral("files/data"), times);
        MyThreadDownFile_Sync w(db);
        const DownloadFileInfo t = fx.task(path);
        const QList<QVariant> r = runSync(w, t);
        QVERIFY(!r.isEmpty());
        QCOMPARE(int(r.at(0).value<DownLoadType>()), result);
        QCOMPARE(fx.svc.faults().count(QStringLiteral("files/data")), requests);
        const QString target = fx.targetDir + QLatin1Char('/') + t.m_strFileName;
        if (result == Down_Success)
            QCOMPARE(TransferFixture::readAll(target), fx.node(path).content.bytes());
        else
            QVERIFY(!QFileInfo::exists(target));
        QCOMPARE(fx.tempLeftovers(), QStringList());
    }

    // A reply longer than what was asked is dropped as soon as that shows,
    // not received whole; each counts as a failed attempt, and the task
    // logs it once.
    void oversizedReply_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");  // of the dev service's reply; 0: a body without length
        QTest::newRow("200 announcing far more than the whole file") << "A/f1" << 200;
        QTest::newRow("206 of the slice announcing far more") << "A/f3S" << 206;
        QTest::newRow("200 without length running on") << "A/fS" << 0;
    }
    void oversizedReply()
    {
        QFETCH(QString, path);
        QFETCH(int, status);
        constexpr qint64 huge = 256LL * 1024 * 1024;
        LogCounter logged("download reply longer than asked");
        auto served = std::make_shared<std::atomic<qint64>>(0);
        EndlessBody endless(huge);
        DownloadFileInfo t = fx.task(path);
        if (status == 0) {
            t.m_strURL = endless.url();
        } else {
            const qint64 slice = qMin<qint64>(S, t.m_nFileSize);
            fx.svc.faults().setHook([status, served, slice, size = t.m_nFileSize](const DevRequest& req, DevReply& rep) {
                if (req.kind != QLatin1String("files/data"))
                    return false;
                rep.httpStatus = status;
                if (status == 206)
                    rep.addHeader("Content-Range", QStringLiteral("bytes 0-%1/%2").arg(slice - 1).arg(size).toLatin1());
                rep.setStream(huge, [served](qint64 offset, qint64 len) {
                    *served = qMax<qint64>(*served, offset + len);
                    return QByteArray(int(len), 'x');
                });
                return true;
            });
        }
        MyThreadDownFile_Sync w(db);
        const QList<QVariant> r = runSync(w, t);
        fx.svc.faults().setHook(nullptr);
        QVERIFY(!r.isEmpty());
        QCOMPARE(int(r.at(0).value<DownLoadType>()), int(Down_TooManyTries));
        if (status == 0) {
            QCOMPARE(endless.connections, 3);
            // Far less than one reply was taken, over all three attempts.
            QVERIFY2(endless.bodyBytes < 48 * 1024 * 1024, qPrintable(QString::number(endless.bodyBytes)));
        } else {
            QCOMPARE(fx.svc.faults().count(QStringLiteral("files/data")), 3);
            QVERIFY2(*served < 48 * 1024 * 1024, qPrintable(QString::number(*served)));
        }
        QCOMPARE(logged.count(), 1);
        QVERIFY(!QFileInfo::exists(fx.targetDir + QLatin1Char('/') + t.m_strFileName));
        QCOMPARE(fx.tempLeftovers(), QStringList());
    }

    void shortBodies_data()
    {
        QTest::addColumn<int>("failures");
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("requests");
        QTest::newRow("two short, then whole") << 2 << int(Down_Success) << 3 + 2;
        // Every reply cut: the worker gives up after its three attempts. Qt may
        // itself resend a request whose connection broke, so the service can
        // see more requests than the worker made attempts.
        QTest::newRow("always short: gives up") << -1 << int(Down_TooManyTries) << 3;
    }
    void shortBodies()
    {
        QFETCH(int, failures);
        QFETCH(int, result);
        QFETCH(int, requests);
        // Each cut hits the first slice of an attempt.
        fx.svc.faults().cutBody(QStringLiteral("files/data"), 100, failures);
        MyThreadDownFile_Sync w(db);
        const DownloadFileInfo t = fx.task(QStringLiteral("A/f3S"));
        const QList<QVariant> r = runSync(w, t);
        QVERIFY(!r.isEmpty());
        QCOMPARE(int(r.at(0).value<DownLoadType>()), result);
        // Qt may resend a request whose connection the cut broke: at most one
        // extra request per cut reply, never fewer than the worker's attempts.
        const int seen = fx.svc.faults().count(QStringLiteral("files/data"));
        QVERIFY2(seen >= requests, qPrintable(QString::number(seen)));
        if (failures > 0)
            QVERIFY2(seen <= requests + failures, qPrintable(QString::number(seen)));
        QCOMPARE(QFileInfo::exists(fx.targetDir + QStringLiteral("/f3S")), result == Down_Success);
        QCOMPARE(fx.tempLeftovers(), QStringList());
    }

    // Content that does not have the service's digest is not put in place.
    void digestMismatchIsNotMovedIntoPlace()
    {
        MyThreadDownloadFile w(db);
        DownloadFileInfo t = fx.task(QStringLiteral("A/fH"));
        t.m_strMd5 = QStringLiteral("0123456789abcdef0123456789abcdef");
        QSignalSpy saved(&w, &MyThreadDownloadFile::sig_DownFile_SaveSql);
        QCOMPARE(runQueued(w, t), int(Down_TooManyTries));
        // Three attempts of two slices each. The dev service closes a kept
        // connection after five requests; a GET that met that close is sent
        // again by Qt, once.
        const int seen = fx.svc.faults().count(QStringLiteral("files/data"));
        QVERIFY2(seen >= 3 * 2 && seen <= 3 * 2 + 1, qPrintable(QString::number(seen)));
        QVERIFY(!QFileInfo::exists(fx.targetDir + QStringLiteral("/fH")));
        QCOMPARE(saved.count(), 0);
        QCOMPARE(fx.tempLeftovers(), QStringList());
    }

    // ---- the watchdog -----------------------------------------------------------
    void stallInEachWatchState_data()
    {
        QTest::addColumn<bool>("queued");
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("skip");
        // Before the first byte of the first request (state 2 after set-up).
        QTest::newRow("sync, first request, no headers") << false << "headers" << 0;
        // Data arrived, then nothing (state 0, then 1).
        QTest::newRow("sync, mid body") << false << "body" << 0;
        // The next slice after a finished one (state 2 again).
        QTest::newRow("sync, next slice") << false << "body0" << 1;
        // The queued worker starts every task in state 0.
        QTest::newRow("queued, first request, no headers") << true << "headers" << 0;
        QTest::newRow("queued, next slice") << true << "body0" << 1;
    }
    void stallInEachWatchState()
    {
        QFETCH(bool, queued);
        QFETCH(QString, how);
        QFETCH(int, skip);
        if (how == QLatin1String("headers"))
            fx.svc.faults().stall(QStringLiteral("files/data"), -1, 1);
        else
            fx.transfers().stallDataAfter(how == QLatin1String("body") ? 100 : 0, 1, skip);
        const DownloadFileInfo t = fx.task(QStringLiteral("A/f3S"));
        QElapsedTimer clock;
        clock.start();
        int result = -1;
        if (queued) {
            MyThreadDownloadFile w(db);
            result = runQueued(w, t);
        } else {
            MyThreadDownFile_Sync w(db);
            const QList<QVariant> r = runSync(w, t);
            QVERIFY(!r.isEmpty());
            result = r.at(0).value<DownLoadType>();
        }
        QCOMPARE(result, int(Down_Success));
        // The stalled request was given up and the task fetched again.
        QCOMPARE(fx.svc.faults().count(QStringLiteral("files/data")), skip + 1 + 3);
        QVERIFY(clock.elapsed() >= 300);
        QCOMPARE(TransferFixture::readAll(fx.targetDir + QStringLiteral("/f3S")),
                 fx.node(QStringLiteral("A/f3S")).content.bytes());
    }

    // The wait of the speed limit is not taken for a stall.
    void speedLimitDelaysNextSlice()
    {
        ZelConfig::setOverride(QStringLiteral("transfer_slice_size"), QStringLiteral("2048"));
        fx.svc.model().writeFile(fx.group, QStringLiteral("A/limited"), DevContent::filled(4096, 'l'));
        QList<qint64> arrivals;
        QElapsedTimer clock;
        clock.start();
        fx.svc.faults().setHook([&arrivals, &clock](const DevRequest& req, DevReply&) {
            if (req.kind == QLatin1String("files/data"))
                arrivals.append(clock.elapsed());
            return false;
        });
        fx.session.setDownSpeedLimit(1); // 1 KiB/s: 2 s per 2 KiB slice
        MyThreadDownFile_Sync w(db);
        const QList<QVariant> r = runSync(w, fx.task(QStringLiteral("A/limited")));
        fx.svc.faults().setHook(nullptr);
        fx.session.setDownSpeedLimit(-1);
        ZelConfig::setOverride(QStringLiteral("transfer_slice_size"), QString::number(S));
        QVERIFY(!r.isEmpty());
        QCOMPARE(r.at(0).value<DownLoadType>(), Down_Success);
        QCOMPARE(arrivals.size(), 2);
        QVERIFY2(arrivals.at(1) - arrivals.at(0) >= 1000, qPrintable(QString::number(arrivals.at(1) - arrivals.at(0))));
    }

    // ---- the local copy --------------------------------------------------------
    void localCopy_data()
    {
        QTest::addColumn<bool>("queued");
        QTest::addColumn<QString>("local");    // "same", "differs", "changes"
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("requests");
        QTest::addColumn<bool>("conflictCopy");
        for (bool queued : {false, true}) {
            const char* w = queued ? "queued" : "sync";
            QTest::newRow(qPrintable(QStringLiteral("%1, matches").arg(w))) << queued << "same" << int(Equal_NoDown) << 0 << false;
            QTest::newRow(qPrintable(QStringLiteral("%1, differs").arg(w))) << queued << "differs" << int(Down_Success) << 2 << false;
            QTest::newRow(qPrintable(QStringLiteral("%1, changes meanwhile").arg(w))) << queued << "changes" << int(Down_Success) << 2 << true;
        }
    }
    void localCopy()
    {
        QFETCH(bool, queued);
        QFETCH(QString, local);
        QFETCH(int, result);
        QFETCH(int, requests);
        QFETCH(bool, conflictCopy);
        const QString target = fx.targetDir + QStringLiteral("/same");
        const QByteArray service = fx.node(QStringLiteral("B/same")).content.bytes();
        const QByteArray old = local == QLatin1String("same") ? service : fx.node(QStringLiteral("B/other")).content.bytes();
        QVERIFY(TransferFixture::writeFile(target, old));
        const QDateTime oldTime = QDateTime::currentDateTime().addSecs(-100);
        {
            QFile f(target);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.setFileTime(oldTime, QFileDevice::FileModificationTime));
        }
        const QByteArray edited = "edited by the user while the download ran";
        if (local == QLatin1String("changes")) {
            fx.svc.faults().setHook([target, edited](const DevRequest& req, DevReply&) {
                if (req.kind == QLatin1String("files/data"))
                    TransferFixture::writeFile(target, edited);
                return false;
            });
        }
        DownloadFileInfo t = fx.task(QStringLiteral("B/same"), 1);
        // The engine found the local copy in step with its record.
        t.m_nInStepSize = old.size();
        t.m_nInStepTime = oldTime.toSecsSinceEpoch();
        const QString id = t.m_strFileId;
        QVERIFY(onlyRecordOf(id));
        int got = -1;
        QSignalSpy* savedSpy = nullptr;
        MyThreadDownloadFile qw(db);
        MyThreadDownFile_Sync sw(db);
        sw.setConflictFolder(fx.conflictDir);
        qw.setConflictFolder(fx.conflictDir);
        QSignalSpy saved(&qw, &MyThreadDownloadFile::sig_DownFile_SaveSql);
        savedSpy = &saved;
        if (queued) {
            got = runQueued(qw, t);
        } else {
            const QList<QVariant> r = runSync(sw, t);
            QVERIFY(!r.isEmpty());
            got = r.at(0).value<DownLoadType>();
        }
        fx.svc.faults().setHook(nullptr);
        QCOMPARE(got, result);
        QCOMPARE(fx.svc.faults().count(QStringLiteral("files/data")), requests);
        QCOMPARE(TransferFixture::readAll(target), service);
        if (local == QLatin1String("same"))
            QCOMPARE(QFileInfo(target).lastModified().toSecsSinceEpoch(), oldTime.toSecsSinceEpoch());
        const QStringList kept = QDir(fx.conflictDir).entryList(QDir::Files);
        QCOMPARE(kept.size(), conflictCopy ? 1 : 0);
        if (conflictCopy)
            QCOMPARE(TransferFixture::readAll(fx.conflictDir + QLatin1Char('/') + kept.first()), edited);
        // Only the sync worker marks the row, and only when it replaced the file.
        QCOMPARE(editDownMark(id), !queued && result == Down_Success ? 11 : 10);
        if (queued) {
            QCOMPARE(savedSpy->count(), 1);
            const DownloadFileInfo rec = savedSpy->first().at(0).value<DownloadFileInfo>();
            QCOMPARE(rec.m_strClientMd5, t.m_strMd5);
            QCOMPARE(rec.m_nModifyTime, int(QFileInfo(target).lastModified().toSecsSinceEpoch()));
            QVERIFY(savedSpy->first().at(1).toInt() > 0);
        }
        QCOMPARE(fx.tempLeftovers(), QStringList());
    }

    // What a download finds at its target when it starts may be dropped only
    // when it exists elsewhere: the same bytes as the download, or the
    // in-step copy the engine compared. A file the engine did not have when
    // it compared (a first sync's new file) or one changed since is the
    // user's: it goes into the conflict folder, and when that folder refuses
    // it, the file stays, the download fails this time and the user is told
    // once, however often the download is tried again.
    void localFileFoundAtStart_data()
    {
        QTest::addColumn<bool>("queued");
        QTest::addColumn<QString>("local"); // "absent", "download", "in step", "in step, edited", "user's", "refused"
        for (bool queued : {false, true}) {
            const char* w = queued ? "queued" : "sync";
            for (const char* l : {"absent", "download", "in step", "in step, edited", "user's", "refused"})
                QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(w, QLatin1String(l)))) << queued << QString::fromLatin1(l);
        }
    }
    void localFileFoundAtStart()
    {
        QFETCH(bool, queued);
        QFETCH(QString, local);
        const QString target = fx.targetDir + QStringLiteral("/same");
        const QByteArray service = fx.node(QStringLiteral("B/same")).content.bytes();
        const QByteArray recorded = fx.node(QStringLiteral("B/other")).content.bytes();
        const QByteArray users = "written by the user after the engine compared";
        DownloadFileInfo t = fx.task(QStringLiteral("B/same"), 1);
        // A first sync's download: the engine compares nothing more at the start.
        t.m_bCompareExisting = false;
        const QDateTime recordedTime = QDateTime::currentDateTime().addSecs(-100);
        QByteArray found;
        if (local == QLatin1String("download"))
            found = service;
        else if (local.startsWith(QLatin1String("in step")))
            found = recorded;
        else if (local != QLatin1String("absent"))
            found = users;
        if (!found.isNull()) {
            QVERIFY(TransferFixture::writeFile(target, found));
            QFile f(target);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.setFileTime(recordedTime, QFileDevice::FileModificationTime));
        }
        if (local.startsWith(QLatin1String("in step"))) {
            t.m_nInStepSize = recorded.size();
            // Edited after the comparison: same size, another time.
            t.m_nInStepTime = recordedTime.toSecsSinceEpoch() - (local.endsWith(QLatin1String("edited")) ? 5 : 0);
        }
        const bool refused = local == QLatin1String("refused");
        QString conflict = fx.conflictDir;
        if (refused) {
            // A file stands where the conflict folder belongs.
            QVERIFY(TransferFixture::writeFile(fx.conflictDir, "in the way"));
            conflict = fx.conflictDir + QStringLiteral("/inside");
        }
        QVERIFY(onlyRecordOf(t.m_strFileId));

        MyThreadDownloadFile qw(db);
        MyThreadDownFile_Sync sw(db);
        SlicedDownloadCore& core = queued ? static_cast<SlicedDownloadCore&>(qw) : sw;
        core.setConflictFolder(conflict);
        QSignalSpy told(&core, &SlicedDownloadCore::LocalCopyKept);
        QSignalSpy saved(&qw, &MyThreadDownloadFile::sig_DownFile_SaveSql);
        // Tried twice, as the engine's retries do.
        QList<int> results;
        for (int attempt = 0; attempt < (refused ? 2 : 1); ++attempt) {
            DownloadFileInfo again = t;
            again.m_nTaskNum = attempt + 1000;
            if (queued) {
                results << runQueued(qw, again);
            } else {
                const QList<QVariant> r = runSync(sw, again);
                QVERIFY(!r.isEmpty());
                results << r.at(0).value<DownLoadType>();
            }
        }
        QVERIFY(fx.svc.faults().count(QStringLiteral("files/data")) > 0);
        QCOMPARE(fx.tempLeftovers(), QStringList());
        if (refused) {
            for (int r : results)
                QVERIFY2(r != Down_Success && r != Equal_NoDown, qPrintable(QString::number(r)));
            QCOMPARE(TransferFixture::readAll(target), users);
            QCOMPARE(TransferFixture::readAll(fx.conflictDir), QByteArray("in the way"));
            QCOMPARE(told.count(), 1);
            QCOMPARE(told.first().at(0).toString(), target);
            QVERIFY(!told.first().at(1).toString().isEmpty());
            QCOMPARE(editDownMark(t.m_strFileId), 10);
            QCOMPARE(saved.count(), 0);
            return;
        }
        QCOMPARE(results, QList<int>{int(Down_Success)});
        QCOMPARE(TransferFixture::readAll(target), service);
        QCOMPARE(told.count(), 0);
        const QStringList kept = QDir(fx.conflictDir).entryList(QDir::Files);
        const bool keeps = local == QLatin1String("user's") || local == QLatin1String("in step, edited");
        QCOMPARE(kept.size(), keeps ? 1 : 0);
        if (keeps)
            QCOMPARE(TransferFixture::readAll(fx.conflictDir + QLatin1Char('/') + kept.first()), found);
    }

    // A replacement that cannot happen leaves the local file and no mark.
    void failedReplacementLeavesNoMark()
    {
        const QString target = fx.targetDir + QStringLiteral("/same");
        const QByteArray old = "the user's own version";
        QVERIFY(TransferFixture::writeFile(target, old));
        fx.svc.faults().setHook([target](const DevRequest& req, DevReply&) {
            if (req.kind == QLatin1String("files/data"))
                TransferFixture::writeFile(target, "changed again");
            return false;
        });
        // The conflict folder cannot be made: a file is in its way.
        QVERIFY(TransferFixture::writeFile(fx.base + QStringLiteral("/blocker"), "x"));
        MyThreadDownFile_Sync w(db);
        w.setConflictFolder(fx.base + QStringLiteral("/blocker/conflict"));
        DownloadFileInfo t = fx.task(QStringLiteral("B/same"), 1);
        QVERIFY(onlyRecordOf(t.m_strFileId));
        const QList<QVariant> r = runSync(w, t);
        fx.svc.faults().setHook(nullptr);
        QVERIFY(!r.isEmpty());
        QVERIFY(r.at(0).value<DownLoadType>() != Down_Success);
        QCOMPARE(TransferFixture::readAll(target), QByteArray("changed again"));
        QCOMPARE(editDownMark(t.m_strFileId), 10);
        QCOMPARE(fx.tempLeftovers(), QStringList());
    }

    // The local copy that a download replaces is never lost: when the new
    // file cannot be put in place, the old one is back (or, its place taken
    // meanwhile, in the conflict folder), and nothing is left in the temp folder.
    void failedFinalMoveKeepsTheOldCopy_data()
    {
        QTest::addColumn<bool>("queued");
        QTest::addColumn<QString>("fault"); // "rename", "taken", "temp gone"
        for (bool queued : {false, true}) {
            const char* w = queued ? "queued" : "sync";
            QTest::newRow(qPrintable(QStringLiteral("%1, rename fails").arg(w))) << queued << "rename";
            QTest::newRow(qPrintable(QStringLiteral("%1, rename fails, place taken").arg(w))) << queued << "taken";
        }
        QTest::newRow("sync, temporary file gone before the move") << false << "temp gone";
    }
    void failedFinalMoveKeepsTheOldCopy()
    {
        QFETCH(bool, queued);
        QFETCH(QString, fault);
        ZelConfig::setOverride(QStringLiteral("download_move_delay_ms"), QStringLiteral("300"));
        const QString target = fx.targetDir + QStringLiteral("/same");
        const QByteArray old = fx.node(QStringLiteral("B/other")).content.bytes();
        QVERIFY(TransferFixture::writeFile(target, old));
        const QByteArray intruder = "written by someone else meanwhile";
        DownloadFileInfo t = fx.task(QStringLiteral("B/same"), 1);
        t.m_nInStepSize = old.size();
        t.m_nInStepTime = QFileInfo(target).lastModified().toSecsSinceEpoch();
        QVERIFY(onlyRecordOf(t.m_strFileId));
        auto before = [fault, intruder](const QString& to) {
            if (fault == QLatin1String("taken"))
                TransferFixture::writeFile(to, intruder);
        };
        int got = -1;
        if (fault == QLatin1String("temp gone")) {
            MyThreadDownFile_Sync w(db);
            w.setConflictFolder(fx.conflictDir);
            QSignalSpy spy(&w, &MyThreadDownFile_Sync::EndLoadState);
            w.Add_DownFile_Task(t);
            // The old copy is taken away first; the new file vanishes before its move.
            QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(target) || !spy.isEmpty(), 10000);
            for (const QString& f : QDir(fx.tempDir).entryList({QStringLiteral(".zeldown-*")}, QDir::Files | QDir::Hidden))
                QFile::remove(fx.tempDir + QLatin1Char('/') + f);
            QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 10000);
            got = spy.first().at(1).value<DownLoadType>();
        } else if (queued) {
            FailingMove<MyThreadDownloadFile> w(db);
            w.setConflictFolder(fx.conflictDir);
            w.before = before;
            got = runQueued(w, t);
        } else {
            FailingMove<MyThreadDownFile_Sync> w(db);
            w.setConflictFolder(fx.conflictDir);
            w.before = before;
            const QList<QVariant> r = runSync(w, t);
            QVERIFY(!r.isEmpty());
            got = r.at(0).value<DownLoadType>();
        }
        ZelConfig::setOverride(QStringLiteral("download_move_delay_ms"), QString());
        QVERIFY(got != Down_Success);
        QVERIFY(fx.svc.faults().count(QStringLiteral("files/data")) > 0);
        const QStringList kept = QDir(fx.conflictDir).entryList(QDir::Files);
        if (fault == QLatin1String("taken")) {
            QCOMPARE(TransferFixture::readAll(target), intruder);
            QCOMPARE(kept.size(), 1);
            QCOMPARE(TransferFixture::readAll(fx.conflictDir + QLatin1Char('/') + kept.first()), old);
        } else {
            QCOMPARE(TransferFixture::readAll(target), old);
            QCOMPARE(kept, QStringList());
        }
        QCOMPARE(fx.tempLeftovers(), QStringList());
        QCOMPARE(editDownMark(t.m_strFileId), 10);
    }

    // The in-step copy taken aside cannot go back (its place was taken while
    // the new file failed to move in) nor into the conflict folder (refused
    // meanwhile): it stays in the temporary folder, and the user is told where.
    void oldCopyThatCannotGoBackIsKeptAndTold()
    {
        const QString target = fx.targetDir + QStringLiteral("/same");
        const QByteArray old = fx.node(QStringLiteral("B/other")).content.bytes();
        QVERIFY(TransferFixture::writeFile(target, old));
        DownloadFileInfo t = fx.task(QStringLiteral("B/same"), 1);
        t.m_nInStepSize = old.size();
        t.m_nInStepTime = QFileInfo(target).lastModified().toSecsSinceEpoch();
        const QByteArray intruder = "written by someone else meanwhile";
        const QString conflict = fx.conflictDir;
        FailingMove<MyThreadDownloadFile> w(db);
        w.setConflictFolder(conflict);
        w.before = [intruder, conflict](const QString& to) {
            TransferFixture::writeFile(to, intruder);
            TransferFixture::writeFile(conflict, "in the way");
        };
        QSignalSpy told(&w, &SlicedDownloadCore::LocalCopyKept);
        QVERIFY(runQueued(w, t) != Down_Success);
        QCOMPARE(TransferFixture::readAll(target), intruder);
        QCOMPARE(told.count(), 1);
        const QString kept = told.first().at(0).toString();
        QVERIFY2(kept.startsWith(fx.tempDir + QStringLiteral("/.zelold-")), qPrintable(kept));
        QCOMPARE(TransferFixture::readAll(kept), old);
        QCOMPARE(fx.tempLeftovers(), QStringList{QFileInfo(kept).fileName()});
    }

    // Leftovers of an earlier run go before a temporary folder's first
    // download; an old copy kept aside, this run's files and the user's stay.
    void staleTempFilesRemovedAtStart()
    {
        QVERIFY(QDir().mkpath(fx.tempDir));
        const QString own = QString::number(QCoreApplication::applicationPid());
        const QStringList stale{QStringLiteral(".zeldown-999999999-3.part"), QStringLiteral(".zeldown-1-1.part")};
        const QStringList stay{QStringLiteral(".zeldown-%1-77777.part").arg(own), QStringLiteral(".zelold-999999999-1.keep"),
                               QStringLiteral("notes.txt"), QStringLiteral(".zeldown-9-1.part.txt")};
        for (const QString& n : stale + stay)
            QVERIFY(TransferFixture::writeFile(fx.tempDir + QLatin1Char('/') + n, "x"));
        MyThreadDownloadFile w(db);
        QCOMPARE(runQueued(w, fx.task(QStringLiteral("A/name.txt"))), int(Down_Success));
        QStringList left = fx.tempLeftovers();
        left.sort();
        QStringList expected = stay;
        expected.sort();
        QCOMPARE(left, expected);
        // Once per folder: a later stale file waits for the next run.
        QVERIFY(TransferFixture::writeFile(fx.tempDir + QLatin1Char('/') + stale.first(), "x"));
        QVERIFY(TransferFixture::writeFile(fx.targetDir + QStringLiteral("/gone"), "x"));
        QFile::remove(fx.targetDir + QStringLiteral("/name.txt"));
        QCOMPARE(runQueued(w, fx.task(QStringLiteral("A/name.txt"))), int(Down_Success));
        QVERIFY(QFileInfo::exists(fx.tempDir + QLatin1Char('/') + stale.first()));
        QCOMPARE(SlicedDownloadCore::removeStaleTempFiles(fx.tempDir), 1);
    }

    // A target reached through a symbolic link is refused: nothing is written
    // where the link points, and the target is not touched.
    void targetThroughLinkRefused_data()
    {
        QTest::addColumn<QString>("link"); // "file", "folder", "folder, no root", "folder swapped"
        QTest::addColumn<bool>("queued");
        for (bool queued : {false, true}) {
            const char* w = queued ? "queued" : "sync";
            for (const char* l : {"file", "folder", "folder, no root", "folder swapped"})
                QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(w, QLatin1String(l)))) << QString::fromLatin1(l) << queued;
        }
    }
    void targetThroughLinkRefused()
    {
        QFETCH(QString, link);
        QFETCH(bool, queued);
        const QString outside = fx.base + QStringLiteral("/outside");
        QVERIFY(QDir().mkpath(outside));
        QVERIFY(TransferFixture::writeFile(outside + QStringLiteral("/same"), "precious"));
        DownloadFileInfo t = fx.task(QStringLiteral("B/same"), 1);
        const QString sub = fx.targetDir + QStringLiteral("/sub");
        if (link == QLatin1String("file")) {
            QVERIFY(makeLink(outside + QStringLiteral("/same"), fx.targetDir + QStringLiteral("/same")));
        } else if (link == QLatin1String("folder swapped")) {
            QVERIFY(QDir().mkpath(sub));
            t.m_strDirPath = sub;
            t.m_nDownKind = 0;
            QFile::remove(outside + QStringLiteral("/same"));
            fx.svc.faults().setHook([sub, outside](const DevRequest& req, DevReply&) {
                if (req.kind == QLatin1String("files/data") && QFileInfo(sub).isDir() && !QFileInfo(sub).isSymLink()) {
                    QDir(sub).removeRecursively();
                    QFile::link(outside, sub);
                }
                return false;
            });
        } else {
            QVERIFY(makeLink(outside, sub));
            t.m_strDirPath = sub;
        }
        const bool withRoot = link != QLatin1String("folder, no root");
        int got = -1;
        if (queued) {
            MyThreadDownloadFile w(db);
            w.setConflictFolder(fx.conflictDir);
            if (withRoot)
                w.setSyncRoot(fx.base);
            got = runQueued(w, t);
        } else {
            MyThreadDownFile_Sync w(db);
            w.setConflictFolder(fx.conflictDir);
            if (withRoot)
                w.setSyncRoot(fx.base);
            const QList<QVariant> r = runSync(w, t);
            QVERIFY(!r.isEmpty());
            got = r.at(0).value<DownLoadType>();
        }
        fx.svc.faults().setHook(nullptr);
        QVERIFY(got != Down_Success && got != Equal_NoDown);
        if (link == QLatin1String("folder swapped")) {
            QVERIFY(fx.svc.faults().count(QStringLiteral("files/data")) > 0);
            QCOMPARE(QDir(outside).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
        } else {
            QCOMPARE(fx.svc.faults().count(QStringLiteral("files/data")), 0);
            QCOMPARE(TransferFixture::readAll(outside + QStringLiteral("/same")), QByteArray("precious"));
            QCOMPARE(QDir(outside).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                     QStringList{QStringLiteral("same")});
        }
        QCOMPARE(QDir(fx.conflictDir).entryList(QDir::Files), QStringList());
        QCOMPARE(fx.tempLeftovers(), QStringList());
    }

    // ---- start checks and recording order ---------------------------------------
    void newFileWhoseTargetExists()
    {
        const QString target = fx.targetDir + QStringLiteral("/name.txt");
        QVERIFY(TransferFixture::writeFile(target, "mine"));
        QStringList events;
        MyThreadDownloadFile w(db);
        connect(&w, &MyThreadDownloadFile::sig_DownFile_SaveSql, this,
                [&events](DownloadFileInfo, int n) { events << QStringLiteral("save %1").arg(n); });
        connect(&w, &MyThreadDownloadFile::EndLoadState, this,
                [&events](int, DownLoadType r) { events << QStringLiteral("end %1").arg(int(r)); });
        w.slot_Add_DownFile_Task(fx.task(QStringLiteral("A/name.txt"), 0));
        QTRY_COMPARE(events, (QStringList{"save -100", "end 4"}));
        QCOMPARE(fx.svc.faults().count(QStringLiteral("files/data")), 0);
        QCOMPARE(TransferFixture::readAll(target), QByteArray("mine"));
    }

    void queuedRecordsAfterTheMove()
    {
        MyThreadDownloadFile w(db);
        const QString target = fx.targetDir + QStringLiteral("/name.txt");
        QStringList events;
        connect(&w, &MyThreadDownloadFile::sig_DownFile_SaveSql, this, [&events, target](DownloadFileInfo, int) {
            events << (QFileInfo::exists(target) ? QStringLiteral("save, in place") : QStringLiteral("save, missing"));
        });
        connect(&w, &MyThreadDownloadFile::EndLoadState, this,
                [&events](int, DownLoadType r) { events << QStringLiteral("end %1").arg(int(r)); });
        w.slot_Add_DownFile_Task(fx.task(QStringLiteral("A/name.txt")));
        QTRY_COMPARE(events, (QStringList{"save, in place", "end 9"}));
    }

    // Tasks taken in order, each reported once; a bad one does not stop the queue.
    void queueGoesOnAfterFailures()
    {
        MyThreadDownFile_Sync w(fx.context(nullptr));
        QSignalSpy spy(&w, &MyThreadDownFile_Sync::EndLoadState);
        DownloadFileInfo noUrl = fx.task(QStringLiteral("A/fS"));
        noUrl.m_strURL.clear();
        DownloadFileInfo noDir = fx.task(QStringLiteral("A/fS1"));
        noDir.m_strDirPath = fx.base + QStringLiteral("/missing");
        const DownloadFileInfo good = fx.task(QStringLiteral("A/fH"));
        w.Add_DownFile_Task(noUrl);
        w.Add_DownFile_Task(noDir);
        w.Add_DownFile_Task(good);
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 3, 10000);
        QCOMPARE(spy.at(0).at(0).toInt(), noUrl.m_nTaskNum);
        QCOMPARE(spy.at(0).at(1).value<DownLoadType>(), Down_InvalidUrl);
        QCOMPARE(spy.at(1).at(1).value<DownLoadType>(), Down_NoTargetDir);
        QCOMPARE(spy.at(2).at(0).toInt(), good.m_nTaskNum);
        QCOMPARE(spy.at(2).at(1).value<DownLoadType>(), Down_Success);
        QVERIFY(!w.isBusy());
    }

    // Two workers fetching files of the same name into one temporary folder.
    void ownTemporaryFilePerTask()
    {
        MyThreadDownFile_Sync a(db);
        MyThreadDownloadFile b(db);
        DownloadFileInfo ta = fx.task(QStringLiteral("B/same"));
        DownloadFileInfo tb = fx.task(QStringLiteral("B/other"));
        tb.m_strFileName = ta.m_strFileName; // same name, other content
        tb.m_strDirPath = fx.base + QStringLiteral("/cloud2");
        QDir().mkpath(tb.m_strDirPath);
        QSignalSpy sa(&a, &MyThreadDownFile_Sync::EndLoadState);
        QSignalSpy sb(&b, &MyThreadDownloadFile::EndLoadState);
        a.Add_DownFile_Task(ta);
        b.slot_Add_DownFile_Task(tb);
        QTRY_VERIFY_WITH_TIMEOUT(sa.count() == 1 && sb.count() == 1, 10000);
        QCOMPARE(sa.first().at(1).value<DownLoadType>(), Down_Success);
        QCOMPARE(sb.first().at(1).value<DownLoadType>(), Down_Success);
        QCOMPARE(TransferFixture::readAll(fx.targetDir + QStringLiteral("/same")),
                 fx.node(QStringLiteral("B/same")).content.bytes());
        QCOMPARE(TransferFixture::readAll(tb.m_strDirPath + QStringLiteral("/same")),
                 fx.node(QStringLiteral("B/other")).content.bytes());
    }

    // Names from the service stay single components below the folder.
    void hostileNames_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("subDir");
        QTest::newRow("dot dot") << ".." << "";
        QTest::newRow("slash") << "a/b" << "";
        QTest::newRow("climbing name") << "../escaped" << "";
        QTest::newRow("NUL") << QStringLiteral("a") + QChar(0) + QStringLiteral("b") << "";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("climbing folder") << "escaped" << "/../..";
    }
    void hostileNames()
    {
        QFETCH(QString, fileName);
        QFETCH(QString, subDir);
        MyThreadDownFile_Sync w(db);
        DownloadFileInfo t = fx.task(QStringLiteral("A/fS"));
        t.m_strFileName = fileName;
        t.m_strDirPath += subDir;
        const QList<QVariant> r = runSync(w, t);
        QVERIFY(!r.isEmpty());
        QVERIFY(r.at(0).value<DownLoadType>() != Down_Success);
        QCOMPARE(fx.svc.faults().count(QStringLiteral("files/data")), 0);
        QVERIFY(!QFileInfo::exists(fx.base + QStringLiteral("/escaped")));
        QVERIFY(!QFileInfo::exists(fx.tmp.path() + QStringLiteral("/escaped")));
        QCOMPARE(QDir(fx.targetDir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    }

    // Sign-out while a download of the old session is under way and another
    // waits: both are dropped without a result, the transfer stops, nothing
    // of it is left, and the worker serves the next session's task alone.
    void signOutDropsTheSessionsDownloads_data()
    {
        QTest::addColumn<bool>("queued");
        QTest::newRow("sync worker") << false;
        QTest::newRow("queued worker") << true;
    }
    void signOutDropsTheSessionsDownloads()
    {
        QFETCH(bool, queued);
        ZelConfig::setOverride(QStringLiteral("download_stall_ms"), QStringLiteral("20000"));
        fx.transfers().stallDataAfter(100, 1, 0);
        const DownloadFileInfo stalled = fx.task(QStringLiteral("A/f3S"));
        const DownloadFileInfo waiting = fx.task(QStringLiteral("A/fS"));
        const DownloadFileInfo next = fx.task(QStringLiteral("A/fH"));
        std::unique_ptr<SlicedDownloadCore> worker;
        std::unique_ptr<QSignalSpy> results;
        std::function<void(const DownloadFileInfo&)> add;
        if (queued) {
            auto* w = new MyThreadDownloadFile(db);
            worker.reset(w);
            results = std::make_unique<QSignalSpy>(w, &MyThreadDownloadFile::EndLoadState);
            add = [w](const DownloadFileInfo& t) { w->slot_Add_DownFile_Task(t); };
        } else {
            auto* w = new MyThreadDownFile_Sync(db);
            worker.reset(w);
            results = std::make_unique<QSignalSpy>(w, &MyThreadDownFile_Sync::EndLoadState);
            add = [w](const DownloadFileInfo& t) { w->Add_DownFile_Task(t); };
        }
        add(stalled);
        add(waiting);
        // Bytes of the first task are in its temporary file; then nothing comes.
        QTRY_VERIFY_WITH_TIMEOUT(!fx.tempLeftovers().isEmpty(), 10000);
        QVERIFY(worker->isBusy());

        worker->endSession();
        QVERIFY(!worker->isBusy());
        QCOMPARE(worker->queuedTasks(), 0);
        QCOMPARE(fx.tempLeftovers(), QStringList());
        const int requestsAtSignOut = fx.svc.faults().count(QStringLiteral("files/data"));
        fx.releaseAll();

        add(next);
        QTRY_COMPARE_WITH_TIMEOUT(results->count(), 1, 10000);
        ZelConfig::setOverride(QStringLiteral("download_stall_ms"), QStringLiteral("300"));
        QCOMPARE(results->first().at(0).toInt(), next.m_nTaskNum);
        QCOMPARE(results->first().at(1).value<DownLoadType>(), Down_Success);
        // Only the next task's two slices were asked for after the sign-out.
        QCOMPARE(fx.svc.faults().count(QStringLiteral("files/data")), requestsAtSignOut + 2);
        QVERIFY(!QFileInfo::exists(fx.targetDir + QStringLiteral("/f3S")));
        QVERIFY(!QFileInfo::exists(fx.targetDir + QStringLiteral("/fS")));
        QCOMPARE(TransferFixture::readAll(fx.targetDir + QStringLiteral("/fH")),
                 fx.node(QStringLiteral("A/fH")).content.bytes());
        QCOMPARE(fx.tempLeftovers(), QStringList());
    }
};

QTEST_GUILESS_MAIN(TestTransferDownload)
#include "test_transfer_download.moc"
