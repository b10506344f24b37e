// Shared records, code sets, GlobalData, path keys, folder creation, logger.
#include "core/AccountInfo.h"
#include "core/CloudFileInfo.h"
#include "core/DownloadFileInfo.h"
#include "core/FileChangeMes.h"
#include "core/FormatSize.h"
#include "core/GlobalData.h"
#include "core/HttpInfo.h"
#include "platform/MyLogger.h"
#include "core/PathDepthKey.h"
#include "core/ReplySizeLimit.h"
#include "core/SecretMask.h"
#include "core/ZelCodes.h"
#include "core/ZelConfig.h"
#include "core/ZelSettings.h"
#include "core/ZelFileUtil.h"
#include "core/ZelMetaTypes.h"
#include "core/listItemMes.h"
#include "platform/PlatformPaths.h"

#include <QFile>
#include <QMap>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

// Emits records from a worker thread into a receiver on the test's thread.
class RecordSender : public QObject
{
    Q_OBJECT
signals:
    // These signals cross a thread boundary in recordsCrossThreads(), so each argument is copied
    // into a queued event and needs a type known to Qt's meta-type system.
    void change(FileChangeMes mes, FileObjectType type, FileChangeType kind);
    void request(HttpInfo info, HttpType type, int num);
    void download(DownloadFileInfo info, DownLoadType result);
    void row(listItemMes mes);
};

// Answers each request with `total` body bytes, written as the client takes
// them, with or without a Content-Length; counts what it wrote.
class BodyServer : public QObject
{
public:
    BodyServer(qint64 total, bool announce) : m_total(total), m_announce(announce)
    {
        // No port is given, so the system picks a free one, and url() reads it back. Test runs
        // side by side do not collide.
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, [this]() {
            while (QTcpSocket* s = m_server.nextPendingConnection()) {
                // Body bytes sent on this connection; -1 means the head has not gone out yet. The
                // lambdas of one socket share it, and it lives as long as they do.
                auto sent = std::make_shared<qint64>(-1);
                connect(s, &QTcpSocket::readyRead, s, [this, s, sent]() {
                    s->readAll();
                    // A request may arrive in several pieces. Only the first piece triggers the
                    // answer; later ones are read and dropped.
                    if (*sent >= 0)
                        return;
                    // With "Connection: close" and no Content-Length, the client takes the end of
                    // the connection as the end of the body.
                    QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n";
                    if (m_announce)
                        head += "Content-Length: " + QByteArray::number(m_total) + "\r\n";
                    s->write(head + "\r\n");
                    *sent = 0;
                    feed(s, sent);
                });
                connect(s, &QTcpSocket::bytesWritten, s, [this, s, sent]() {
                    // The next chunk is queued only when less than 64 KiB is still waiting. The
                    // body is therefore never held whole in memory, and written stays close to
                    // what the connection has really taken.
                    if (s->bytesToWrite() < 65536)
                        feed(s, sent);
                });
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/api/v2/list?token=t").arg(m_server.serverPort())); }
    // Body bytes handed to the sockets, without the head. replySizeBound() uses it to see how
    // early the transfer was cut.
    qint64 written = 0;

private:
    void feed(QTcpSocket* s, const std::shared_ptr<qint64>& sent)
    {
        // Stops at the end of the body and also when the client has hung up, as it does after
        // aborting a reply that is too large.
        if (*sent >= m_total || s->state() != QAbstractSocket::ConnectedState)
            return;
        // Chunks are 64 KiB except for the rest at the end: a body of 1 MiB plus one byte goes out
        // as 16 full chunks and a last one of a single byte.
        const QByteArray chunk(int(qMin<qint64>(65536, m_total - *sent)), ' ');
        *sent += chunk.size();
        written += chunk.size();
        s->write(chunk);
        // disconnectFromHost() lets the queued bytes go out before it closes, so the last chunk is
        // not lost.
        if (*sent >= m_total)
            s->disconnectFromHost();
    }
    QTcpServer m_server;
    qint64 m_total;
    bool m_announce;
};

// The slots run in declaration order, and GlobalData is one object for the whole process. Moving a
// slot can therefore change what a later one finds, above all firstNumberIsOne(), which has to
// stay ahead of every other use of NextNumber().
class TestCore : public QObject
{
    Q_OBJECT
private slots:
    void firstNumberIsOne();
    void nextNumberUniqueAcrossThreads();
    void syncTypeOf();
    void freshGlobalData();
    void recordDefaults();
    void httpInfoCopiesAreIndependent();
    void recordsCrossThreads();
    void downLoadReason_data();
    void downLoadReason();
    void pathDepthKeyOrder();
    void makeDirPath_data();
    void makeDirPath();
    void formatSize_data();
    void formatSize();
    void loggerLines();
    void cloudRootDefaultsToHome();
    void secretsMaskedInLogText_data();
    void secretsMaskedInLogText();
    void replySizeBound_data();
    void replySizeBound();
    void settingsSnapshot_data();
    void settingsSnapshot();
};

void TestCore::firstNumberIsOne()
{
    // Runs first: nothing in this process has drawn a number yet.
    QCOMPARE(GlobalData::instance()->NextNumber(), 1);
    QCOMPARE(GlobalData::instance()->NextNumber(), 2);
    // The optional argument does not lead to a second object: both calls have to return the same
    // pointer.
    QCOMPARE(GlobalData::instance(), GlobalData::instance(nullptr));
}

void TestCore::nextNumberUniqueAcrossThreads()
{
    constexpr int threads = 6;
    constexpr int perThread = 20000;
    std::vector<std::vector<int>> got(threads);
    std::vector<QThread*> workers;
    std::atomic<int> ready{0};
    for (int t = 0; t < threads; ++t) {
        // t is captured by value because the loop changes it while the threads start; the rest is
        // captured by reference and outlives the workers when each wait() succeeds.
        workers.push_back(QThread::create([&, t] {
            ++ready;
            // Each worker spins until all six have started. Otherwise an early one could finish
            // its 20000 numbers before the next begins, and the calls would hardly overlap.
            while (ready.load() < threads) {
            }
            // Each thread writes only to its own inner vector, and the outer one is never resized,
            // so no lock is needed here.
            got[size_t(t)].reserve(perThread);
            for (int i = 0; i < perThread; ++i)
                got[size_t(t)].push_back(GlobalData::instance()->NextNumber());
        }));
        workers.back()->start();
    }
    for (QThread* w : workers) {
        // The vectors may be read, and the thread object deleted, only after the worker has ended.
        QVERIFY(w->wait(30000));
        delete w;
    }
    std::vector<int> all;
    for (auto& v : got) {
        QVERIFY(std::is_sorted(v.begin(), v.end())); // increasing within a thread
        all.insert(all.end(), v.begin(), v.end());
    }
    std::sort(all.begin(), all.end());
    // In a sorted list equal numbers are neighbours, so a number handed out twice would be found
    // here.
    QVERIFY(std::adjacent_find(all.begin(), all.end()) == all.end());
    QCOMPARE(int(all.size()), threads * perThread);
    // No gaps either: the numbers handed out are consecutive.
    QCOMPARE(all.back() - all.front() + 1, threads * perThread);
}

void TestCore::syncTypeOf()
{
    GlobalData* g = GlobalData::instance();
    // The size is compared before and after because a lookup with QMap's or QHash's operator[]
    // would add an entry for the missing key.
    const int before = g->m_map_SyncType.size();
    QCOMPARE(g->SyncTypeOf(QStringLiteral("never-set")), 0);
    QCOMPARE(g->m_map_SyncType.size(), before); // a lookup inserts nothing
    // The full update has code 7, checked as a plain number below so that a renumbered enumeration
    // is noticed.
    g->SetSyncType(QStringLiteral("10010"), SyncType_FullUpdate);
    QCOMPARE(g->SyncTypeOf(QStringLiteral("10010")), 7);
    g->SetSyncType(QStringLiteral("10010"), SyncType_Regular);
    QCOMPARE(g->SyncTypeOf(QStringLiteral("10010")), 0);
    // "100" is the beginning of the stored key "10010" and still must not match it.
    QCOMPARE(g->SyncTypeOf(QStringLiteral("100")), 0); // keys are compared whole
}

void TestCore::freshGlobalData()
{
    // This is the same object the slots before it have used, so it shows the initial values only
    // as long as those slots leave these three fields alone.
    GlobalData* g = GlobalData::instance();
    QVERIFY(g->m_b_AutoStartPending);
    QVERIFY(!g->m_b_FirstLogin);
    QVERIFY(g->m_str_TempNetCloudPath.isEmpty());
}

void TestCore::recordDefaults()
{
    const listItemMes row;
    // Both fields hold the text "-1" by default and not an empty string, so code testing for an
    // unset value must compare with that text.
    QCOMPARE(row.m_strGroupNum, QStringLiteral("-1"));
    QCOMPARE(row.m_strFileId, QStringLiteral("-1"));
    QCOMPARE(row.m_nDownState, 0);
    QCOMPARE(row.m_nIconState, 1);
    QVERIFY(row.m_pixIcon.isNull());

    const DownloadFileInfo task;
    QCOMPARE(task.m_nTaskNum, -1);
    QCOMPARE(task.m_nTryCount, 0);
    // A new task covers the whole file, and its slice fields stay at zero.
    QVERIFY(task.m_bWholeFile);
    QCOMPARE(task.m_nSliceBegin, qint64(0));
    QCOMPARE(task.m_nSliceIndex, 0);
    QCOMPARE(task.m_nSliceSize, qint64(0));
    QCOMPARE(task.m_nDownState, 0);

    const CloudFileInfo item;
    QCOMPARE(item.m_nVersion, -1);
    QCOMPARE(item.m_nBytes, qint64(0));
    QVERIFY(!item.m_bDownLoadBegin);

    const AccountInfo account;
    QCOMPARE(account.m_bSyncPersonal, 1);
    QCOMPARE(account.m_nUserGroupId, 0);
    QCOMPARE(account.m_nUserType, 0);

    const FileChangeMes change;
    QCOMPARE(change.m_FileType, FileObject_None);
    QCOMPARE(change.m_FileChangeType, FileChange_None);
    QCOMPARE(change.m_nTime, qint64(0));

    FileChangeMes moved;
    // The arguments come as new folder, new name, old folder, old name. Distinct values in each
    // place make a swapped pair show up in the checks below.
    moved.setValue(FileObject_File, FileChange_Move, QStringLiteral("/new"), QStringLiteral("n"),
                   QStringLiteral("/old"), QStringLiteral("o"));
    QCOMPARE(moved.m_strDirPath, QStringLiteral("/new"));
    QCOMPARE(moved.m_strOldName, QStringLiteral("o"));
    // setValue() takes no user number, so the caller has to fill it in separately.
    QVERIFY(moved.m_strUserNum.isEmpty());

    // The codes stored in the database.
    QCOMPARE(DbBool_True, 10);
    // These numbers are fixed by what existing databases hold; changing one would make old rows
    // read differently.
    QCOMPARE(DbDownBegin_True, 11);
}

void TestCore::httpInfoCopiesAreIndependent()
{
    HttpInfo a;
    a.m_mapHeaders.insert(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
    a.m_strURL = QStringLiteral("http://127.0.0.1/x");
    // The header map is a Qt container, whose data is shared until one side writes. The insert
    // into b has to detach it and leave a with its single header.
    HttpInfo b = a;
    b.m_mapHeaders.insert(QStringLiteral("X-auth-token"), QStringLiteral("t"));
    b.m_strURL += QStringLiteral("?y");
    QCOMPARE(a.m_mapHeaders.size(), 1);
    QCOMPARE(a.m_strURL, QStringLiteral("http://127.0.0.1/x"));
    QCOMPARE(b.m_mapHeaders.size(), 2);
}

void TestCore::recordsCrossThreads()
{
    // Registration comes before the connections: a queued signal with an argument type unknown to
    // Qt would not be delivered.
    registerZelMetaTypes();
    registerZelMetaTypes(); // a second call is harmless
    for (const char* name : {"FileChangeMes", "HttpInfo", "HttpType", "DownLoadType", "DownloadFileInfo",
                             "CreateDir_SaveTSyncFolder", "BackVerion_FileInfo", "FileDown_Info", "listItemMes",
                             "FileChangeType", "FileObjectType", "AccountInfo", "CloudFileInfo"})
        QVERIFY2(QMetaType::type(name) != QMetaType::UnknownType, name);

    QThread worker;
    RecordSender sender;
    // From here on the sender belongs to the worker thread, while the receiver, this, stays on the
    // test's thread. Automatic connections then turn into queued ones.
    sender.moveToThread(&worker);
    worker.start();

    // The lists are filled by lambdas whose context is this, so they run on the test's thread and
    // need no lock.
    QList<FileChangeMes> changes;
    QList<int> kinds;
    QList<HttpInfo> requests;
    QList<DownloadFileInfo> downloads;
    QList<int> results;
    QList<listItemMes> rows;
    connect(&sender, &RecordSender::change, this, [&](FileChangeMes m, FileObjectType t, FileChangeType k) {
        changes << m;
        // Packs both codes into one number, the type in the tens and the change in the units; the
        // folder rename sent below gives 24.
        kinds << int(t) * 10 + int(k);
    });
    connect(&sender, &RecordSender::request, this, [&](HttpInfo i, HttpType t, int n) {
        // 43 is the numeric code of HT_TempToken, so the check covers the enumeration value as
        // well as its transport.
        QCOMPARE(int(t), 43);
        QCOMPARE(n, i.m_nHttpNum);
        requests << i;
    });
    connect(&sender, &RecordSender::download, this, [&](DownloadFileInfo i, DownLoadType r) {
        downloads << i;
        results << int(r);
    });
    connect(&sender, &RecordSender::row, this, [&](listItemMes m) { rows << m; });

    // The functor runs in the thread of its context object, here the worker. Calling the signals
    // directly from this function would emit them on the test's thread and test no crossing at
    // all.
    QMetaObject::invokeMethod(&sender, [&sender] {
        FileChangeMes m;
        m.setValue(FileObject_Dir, FileChange_Rename, QStringLiteral("/云盘/新"), QStringLiteral("b"),
                   QStringLiteral("/云盘/旧"), QStringLiteral("a"));
        emit sender.change(m, FileObject_Dir, FileChange_Rename);
        HttpInfo h;
        h.m_nHttpType = HT_TempToken;
        h.m_nHttpNum = 77;
        h.m_mapHeaders.insert(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
        emit sender.request(h, HT_TempToken, 77);
        DownloadFileInfo d;
        d.m_strFileName = QStringLiteral("报告.docx");
        // Five GiB is 5368709120, more than 32 bits can hold, so a size cut down on the way would
        // be noticed.
        d.m_nFileSize = 5LL * 1024 * 1024 * 1024;
        emit sender.download(d, Equal_NoDown);
        listItemMes r;
        r.m_strFileName = QStringLiteral("x.txt");
        r.m_nChangeType = List_Download;
        emit sender.row(r);
    });
    // Waiting runs the event loop that delivers the queued signals. The row is emitted last and
    // events for one receiver keep their order, so once it is here the other three have arrived
    // too.
    QTRY_COMPARE(rows.size(), 1);
    worker.quit();
    // The thread must have ended before sender and worker go out of scope, as destroying a running
    // QThread is fatal.
    QVERIFY(worker.wait(5000));

    QCOMPARE(changes.size(), 1);
    QCOMPARE(changes[0].m_strOldDirPath, QStringLiteral("/云盘/旧"));
    QCOMPARE(kinds[0], 24);
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests[0].m_mapHeaders.value(QStringLiteral("Content-Type")), QStringLiteral("application/json"));
    QCOMPARE(downloads.size(), 1);
    QCOMPARE(downloads[0].m_nFileSize, 5LL * 1024 * 1024 * 1024);
    QCOMPARE(downloads[0].m_strFileName, QStringLiteral("报告.docx"));
    QCOMPARE(results[0], 10);
    QCOMPARE(rows[0].m_nChangeType, 6);
    // The sender never set this field: the default has to survive the copy as well as the values
    // that were set.
    QCOMPARE(rows[0].m_strGroupNum, QStringLiteral("-1"));
}

void TestCore::downLoadReason_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("reason");
    QTest::newRow("0") << 0 << QStringLiteral("未知原因");
    QTest::newRow("1") << 1 << QStringLiteral("无法获取URL");
    QTest::newRow("2") << 2 << QStringLiteral("无效的URL");
    QTest::newRow("3") << 3 << QStringLiteral("目标目录不存在");
    QTest::newRow("4") << 4 << QStringLiteral("已存在文件");
    QTest::newRow("5") << 5 << QStringLiteral("文件打开失败");
    QTest::newRow("6") << 6 << QStringLiteral("临时文件删除失败");
    QTest::newRow("7") << 7 << QStringLiteral("下载文件失败次数过多");
    QTest::newRow("8") << 8 << QStringLiteral("下载文件超时");
    // 9 and 10 are results without a failure, so they have no reason text, and neither has a code
    // outside the range. Code 0 differs: it has a text of its own for an unknown cause.
    QTest::newRow("9 success") << 9 << QString();
    QTest::newRow("10 already equal") << 10 << QString();
    QTest::newRow("out of range") << 11 << QString();
    QTest::newRow("negative") << -1 << QString();
}

void TestCore::downLoadReason()
{
    QFETCH(int, type);
    QFETCH(QString, reason);
    QCOMPARE(DownLoadTypeReason(type), reason);
}

void TestCore::pathDepthKeyOrder()
{
    QMap<PathDepthKey, int> map;
    // The paths have zero to three slashes and are inserted out of order. "zzz" has none and so
    // must come before "/b", although "/" sorts before "z" as text.
    const QStringList paths{QStringLiteral("/z/y/x"), QStringLiteral("a/z"), QStringLiteral("zzz"),
                            QStringLiteral("/b"), QStringLiteral("a/b"), QStringLiteral("/a/B"),
                            QStringLiteral("/a/b"), QStringLiteral("Z"), QStringLiteral("a")};
    for (const QString& p : paths)
        map.insert(PathDepthKey(p), 1);
    QStringList order;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        order << it.key().path();
    // Fewer "/" first, whatever the text; then case-sensitive text order.
    QCOMPARE(order, (QStringList{QStringLiteral("Z"), QStringLiteral("a"), QStringLiteral("zzz"),
                                 QStringLiteral("/b"), QStringLiteral("a/b"), QStringLiteral("a/z"),
                                 QStringLiteral("/a/B"), QStringLiteral("/a/b"), QStringLiteral("/z/y/x")}));
    // "a/b" is already a key, so the insert must replace its value. A size that grew would mean
    // that two equal paths compare as different.
    map.insert(PathDepthKey(QStringLiteral("a/b")), 2);
    QCOMPARE(map.size(), paths.size());
}

void TestCore::makeDirPath_data()
{
    QTest::addColumn<QString>("existing"); // relative to the scratch folder, "" for none
    QTest::addColumn<QString>("path");     // relative; "" stays empty
    // The folders the call has to make itself, parents first. The test checks that each is absent
    // before and present afterwards.
    QTest::addColumn<QStringList>("created");
    QTest::newRow("all present") << QStringLiteral("a/b/c") << QStringLiteral("a/b/c") << QStringList();
    QTest::newRow("last three missing")
        << QStringLiteral("a") << QStringLiteral("a/b/c/d")
        << QStringList{QStringLiteral("a/b"), QStringLiteral("a/b/c"), QStringLiteral("a/b/c/d")};
    QTest::newRow("Chinese names") << QString() << QStringLiteral("张三的Zel云盘/文档")
                                   << QStringList{QStringLiteral("张三的Zel云盘"), QStringLiteral("张三的Zel云盘/文档")};
    // The trailing slash must not lead to an extra folder level or to a failure.
    QTest::newRow("trailing slash") << QString() << QStringLiteral("x/y/")
                                    << QStringList{QStringLiteral("x"), QStringLiteral("x/y")};
}

void TestCore::makeDirPath()
{
    QFETCH(QString, existing);
    QFETCH(QString, path);
    QFETCH(QStringList, created);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    if (!existing.isEmpty())
        QVERIFY(QDir().mkpath(tmp.filePath(existing)));
    const QString full = tmp.path() + QLatin1Char('/') + path;
    // Without this check a folder that was there already would pass as one created by the call.
    for (const QString& c : created)
        QVERIFY(!QFileInfo(tmp.filePath(c)).exists());
    // The return value is the path exactly as given, so the trailing slash of the last row has to
    // come back too.
    QCOMPARE(Make_Dir_Path(full), full);
    for (const QString& c : created)
        QVERIFY2(QFileInfo(tmp.filePath(c)).isDir(), qPrintable(c));
    QVERIFY(QFileInfo(full).isDir());
}

void TestCore::loggerLines()
{
    QTemporaryDir cwd;
    QVERIFY(cwd.isValid());
    // With an empty scratch folder as the working folder, a log written to a relative path would
    // land there and be found by the check further down.
    QDir::setCurrent(cwd.path());
    const QString path = MyLogger::LogFilePath();
    QCOMPARE(path, PlatformPaths::dataFolder() + QStringLiteral("/qlog.txt"));
    QFile::remove(path);

    MyLogger logger;
    logger.slot_Record(QStringLiteral("abc"));
    logger.slot_Record(QStringLiteral("2.10 继续下载"));
    struct stat st;
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
    // The mask drops the file type bits and leaves the permissions; 0600 is read and write for the
    // owner alone.
    QCOMPARE(int(st.st_mode & 0777), 0600); // the user's alone
    // The two lines written so far vanish with the file. The next call has to create it again,
    // which is why exactly two texts are expected below.
    QFile::remove(path); // deleting the log while running is harmless
    logger.slot_Record(QStringLiteral("after delete"));
    logger.slot_Record(QStringLiteral("second"));

    QVERIFY(!QFile::exists(cwd.filePath(QStringLiteral("qlog.txt")))); // not the working folder
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(f.readAll());
    // Every line ends with CR LF, so splitting two lines gives three parts, the last one empty.
    const QStringList lines = text.split(QStringLiteral("\r\n"));
    QCOMPARE(lines.size(), 3); // two lines and the empty rest after the last CR LF
    QCOMPARE(lines[2], QString());
    // A line is the text, a space, the time with a day name in brackets, and one more space at the
    // end, as in "abc (2020-01-02 03:04:05 Thu) ".
    const QRegularExpression re(QStringLiteral(
        R"(^(.*) \((\d{4}-\d\d-\d\d \d\d:\d\d:\d\d) (\S+)\) $)"));
    const QStringList texts{QStringLiteral("after delete"), QStringLiteral("second")};
    for (int i = 0; i < 2; ++i) {
        const QRegularExpressionMatch m = re.match(lines[i]);
        QVERIFY2(m.hasMatch(), qPrintable(lines[i]));
        QCOMPARE(m.captured(1), texts[i]);
        const QDateTime when = QDateTime::fromString(m.captured(2), QStringLiteral("yyyy-MM-dd hh:mm:ss"));
        QVERIFY(when.isValid());
        QVERIFY(qAbs(when.secsTo(QDateTime::currentDateTime())) < 60);
        // The day name is worked out from the date in the line itself, so a test running over
        // midnight still compares the right day.
        QCOMPARE(m.captured(3), QLocale::system().dayName(when.date().dayOfWeek(), QLocale::ShortFormat));
    }

    // Lines from two feeders arrive through queued calls and keep their order.
    QFile::remove(path);
    QThread thread;
    // The logger is created without a parent because Qt refuses to move an object that has one to
    // another thread.
    MyLogger* threaded = new MyLogger;
    threaded->moveToThread(&thread);
    thread.start();
    for (int i = 0; i < 50; ++i)
        QMetaObject::invokeMethod(threaded, "slot_Record", Qt::QueuedConnection,
                                  Q_ARG(QString, QStringLiteral("line %1").arg(i)));
    // Queued behind the 50 lines, the deletion comes after them and happens on the logger's own
    // thread.
    QMetaObject::invokeMethod(threaded, "deleteLater", Qt::QueuedConnection);
    QTRY_VERIFY(QFile(path).size() > 0);
    thread.quit();
    QVERIFY(thread.wait(5000));
    // f may still be open on the log that was removed above, and would go on reading that old
    // file. It has to be closed and opened again to see the new one.
    QVERIFY(f.isOpen() ? (f.close(), true) : true);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QStringList ordered = QString::fromUtf8(f.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    QCOMPARE(ordered.size(), 50);
    for (int i = 0; i < 50; ++i)
        QVERIFY(ordered[i].startsWith(QStringLiteral("line %1 (").arg(i)));
}

void TestCore::formatSize_data()
{
    QTest::addColumn<quint64>("bytes");
    // The decimals and the smallest unit are arguments of the call; the unit travels as an int and
    // is cast back in formatSize().
    QTest::addColumn<int>("decimals");
    QTest::addColumn<int>("smallest");
    QTest::addColumn<QString>("text");
    const quint64 K = 1024;
    const int B = int(SizeUnit::Byte);
    const int KB = int(SizeUnit::KB);
    // Whole bytes below 1 KB when bytes may be shown.
    QTest::newRow("0 bytes") << quint64(0) << 2 << B << QStringLiteral("0字节");
    // Whole bytes are shown without decimals even though the row asks for two.
    QTest::newRow("1023 bytes") << K - 1 << 2 << B << QStringLiteral("1023字节");
    QTest::newRow("1.5 KB") << quint64(1536) << 2 << B << QStringLiteral("1.50KB");
    QTest::newRow("1 GiB in GB") << K * K * K << 2 << B << QStringLiteral("1.00GB");
    // TB is the largest unit, so the number in front grows past 1023 where it would otherwise
    // change the unit.
    QTest::newRow("1024 TB stays TB") << K * K * K * K * K << 2 << B << QStringLiteral("1024.00TB");
    // KB as the smallest unit, one decimal (the folder chooser).
    QTest::newRow("0 in KB") << quint64(0) << 1 << KB << QStringLiteral("0.0KB");
    // 51 / 1024 is 0.0498 and rounds to 0.0, while 52 / 1024 is 0.0508 and rounds to 0.1. The two
    // rows sit on either side of the rounding step.
    QTest::newRow("51 bytes round down") << quint64(51) << 1 << KB << QStringLiteral("0.0KB");
    QTest::newRow("52 bytes round up") << quint64(52) << 1 << KB << QStringLiteral("0.1KB");
    // The unit is chosen from the exact byte count before rounding. 1048575 bytes are just below 1
    // MB, so they stay in KB, and 1023.999 is then rounded to 1024.0.
    QTest::newRow("1048575 still KB") << K * K - 1 << 1 << KB << QStringLiteral("1024.0KB");
    QTest::newRow("1048576 is MB") << K * K << 1 << KB << QStringLiteral("1.0MB");
    QTest::newRow("1073741823 still MB") << K * K * K - 1 << 1 << KB << QStringLiteral("1024.0MB");
    QTest::newRow("1073741824 is GB") << K * K * K << 1 << KB << QStringLiteral("1.0GB");
    // Multiplying by 3 before halving keeps the integer arithmetic exact; 3 / 2 on its own would
    // give 1.
    QTest::newRow("1.5 TiB") << K * K * K * K * 3 / 2 << 1 << KB << QStringLiteral("1.5TB");
    QTest::newRow("MB at least") << quint64(10) << 1 << int(SizeUnit::MB) << QStringLiteral("0.0MB");
}

void TestCore::formatSize()
{
    QFETCH(quint64, bytes);
    QFETCH(int, decimals);
    QFETCH(int, smallest);
    QFETCH(QString, text);
    QCOMPARE(FormatSize(bytes, decimals, SizeUnit(smallest)), text);
}

void TestCore::cloudRootDefaultsToHome()
{
    // A folder in the user's home, wherever the program runs from, so that
    // cleaning a build or program folder never takes the user's files along.
    PlatformPaths::setProgramFolder(QDir::homePath() + QStringLiteral("/build/src"));
    // The program folder was set to a place inside the home folder, and the result must not move
    // along with it.
    QCOMPARE(Cloud_Root(), QDir::homePath() + QStringLiteral("/ZelCloud"));
    QVERIFY(!Cloud_Root().startsWith(PlatformPaths::programFolder()));
    QVERIFY(!Cloud_Root().startsWith(QCoreApplication::applicationDirPath()));
    // The setting wins; a blank one means the default.
    ZelConfig::setOverride(QStringLiteral("cloud_root"), QStringLiteral("/srv/runs/a//cloud/"));
    // The configured path comes back tidied: the doubled slash is reduced to one and the trailing
    // slash is gone.
    QCOMPARE(Cloud_Root(), QStringLiteral("/srv/runs/a/cloud"));
    ZelConfig::setOverride(QStringLiteral("cloud_root"), QStringLiteral("  "));
    QCOMPARE(Cloud_Root(), QDir::homePath() + QStringLiteral("/ZelCloud"));
    // Overrides last beyond this slot, so they are removed for the tests that follow.
    ZelConfig::clearOverrides();
    PlatformPaths::setProgramFolder(QString());
}

void TestCore::secretsMaskedInLogText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("secrets"); // must not survive
    QTest::addColumn<QStringList>("kept");    // must survive

    QTest::newRow("temporary token reply")
        << QStringLiteral("{\"status_code\":4001,\"message\":\"bad\",\"entity\":{\"temp_token\":\"TT-9f8e\",\"web_url\":\"https://w.invalid/x\"}}")
        << QStringList{QStringLiteral("TT-9f8e")}
        << QStringList{QStringLiteral("4001"), QStringLiteral("https://w.invalid/x"), QStringLiteral("bad")};
    QTest::newRow("token pair in an array")
        << QStringLiteral("[{\"x_auth_token\":\"AAA111\",\"refresh_token\":\"RRR222\",\"name\":\"张三\"}]")
        << QStringList{QStringLiteral("AAA111"), QStringLiteral("RRR222")} << QStringList{QStringLiteral("张三")};
    // "client_id" has to stay readable while "key", "sign" and "encrypt_msg" are hidden, so
    // masking goes by particular names and not by hiding all values.
    QTest::newRow("sign-in key and signature")
        << QStringLiteral("{\"key\":\"k3y:\",\"sign\":\"0a1b2c\",\"encrypt_msg\":\"ZW5j\",\"client_id\":\"cid\"}")
        << QStringList{QStringLiteral("k3y:"), QStringLiteral("0a1b2c"), QStringLiteral("ZW5j")}
        << QStringList{QStringLiteral("cid")};
    // The text ends inside a string and is not valid JSON, so masking must not depend on parsing
    // the whole body successfully.
    QTest::newRow("cut-off JSON")
        << QStringLiteral("{\"entity\":{\"temp_token\":\"TT-cut\",\"web_url\":\"https://w.invalid/x")
        << QStringList{QStringLiteral("TT-cut")} << QStringList{QStringLiteral("web_url")};
    // The same names occur here as query parameters and as a header, with "=" or ": " before the
    // value instead of JSON quotes.
    QTest::newRow("query and header text")
        << QStringLiteral("GET /identity/other_login?client_id=c1&key=K3Y&temp_token=T0K X-auth-token: AB12")
        << QStringList{QStringLiteral("K3Y"), QStringLiteral("T0K"), QStringLiteral("AB12")}
        << QStringList{QStringLiteral("c1"), QStringLiteral("/identity/other_login")};
    // With an empty list of secrets the test does not look for the placeholder; it only checks
    // that ordinary values come through.
    QTest::newRow("nothing secret")
        << QStringLiteral("{\"status_code\":200,\"entity\":{\"name\":\"a\",\"size\":3}}") << QStringList()
        << QStringList{QStringLiteral("\"name\":\"a\""), QStringLiteral("3")};
}

void TestCore::secretsMaskedInLogText()
{
    QFETCH(QString, text);
    QFETCH(QStringList, secrets);
    QFETCH(QStringList, kept);
    const QString masked = SecretMask::maskBody(text);
    // The masked text is printed on failure, which shows how far the replacement went.
    for (const QString& s : secrets)
        QVERIFY2(!masked.contains(s), qPrintable(masked));
    for (const QString& k : kept)
        QVERIFY2(masked.contains(k), qPrintable(masked));
    // Looking for the placeholder makes sure that a secret was replaced and not that the text
    // around it was simply dropped.
    if (!secrets.isEmpty())
        QVERIFY(masked.contains(SecretMask::Hidden));

    // Addresses lose what may carry a secret: user information, query, fragment.
    QCOMPARE(SecretMask::urlForLog(QUrl(QStringLiteral("http://u:pw@127.0.0.1:18630/identity/other_login?key=K&t=T#f"))),
             QStringLiteral("http://127.0.0.1:18630/identity/other_login"));
}

void TestCore::replySizeBound_data()
{
    constexpr qint64 MiB = 1024 * 1024;
    QTest::addColumn<qint64>("bound");
    QTest::addColumn<qint64>("body");
    QTest::addColumn<bool>("announce");
    QTest::addColumn<bool>("refused");
    // The body is 256 times the bound. With a Content-Length the excess is known from the head,
    // before any body has been read.
    QTest::newRow("announced above the bound") << MiB << 256 * MiB << true << true;
    QTest::newRow("unannounced, runs past the bound") << MiB << 256 * MiB << false << true;
    // The bound itself is still allowed; the row with one byte more is the first size to be
    // refused.
    QTest::newRow("exactly the bound") << MiB << MiB << true << false;
    QTest::newRow("exactly the bound, unannounced") << MiB << MiB << false << false;
    QTest::newRow("one byte over, unannounced") << MiB << MiB + 1 << false << true;
    // A bound of 0 switches the limit off, so 3 MiB come through whole.
    QTest::newRow("no bound") << qint64(0) << 3 * MiB << false << false;
}

// A reply read whole is aborted as soon as it shows to be larger than the
// bound: the reader sees a failed request without a body, and far less than
// the reply was ever taken in.
void TestCore::replySizeBound()
{
    QFETCH(qint64, bound);
    QFETCH(qint64, body);
    QFETCH(bool, announce);
    QFETCH(bool, refused);
    // Server and client share this thread, and both make progress only while finished.wait() runs
    // the event loop. A blocking call in between would stall the two of them.
    BodyServer server(body, announce);
    QNetworkAccessManager nam;
    QNetworkReply* reply = nam.get(QNetworkRequest(server.url()));
    // The limit is attached before the event loop runs again, so it is in place before the first
    // reply data can be handled.
    ReplySizeLimit::apply(reply, bound);
    QSignalSpy finished(reply, &QNetworkReply::finished);
    QVERIFY(finished.wait(20000));
    QCOMPARE(ReplySizeLimit::exceeded(reply), refused);
    // The allowance for written is the larger of a quarter of the body and the bound plus one
    // byte: 64 MiB for the 256 MiB rows. For the row one byte over it is 1048577, the whole body,
    // since the excess shows only with its last byte.
    if (refused) {
        // Aborted, or closed when its last bytes brought it over: no body either way.
        QVERIFY(reply->error() == QNetworkReply::OperationCanceledError || !reply->isOpen());
        QVERIFY(reply->readAll().isEmpty());
        // Far less than the reply went out: what the connection's buffers held when it ended.
        QVERIFY2(server.written <= qMax(body / 4, bound + 1), qPrintable(QString::number(server.written)));
    } else {
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QCOMPARE(reply->readAll().size(), int(body));
    }
    // The reply is deleted through the event loop, as Qt asks for network replies, and not
    // directly from here.
    reply->deleteLater();
}

namespace {
// The values of one key kind as a line, so that a live object and a snapshot
// compare in one go.
QString settingsLine(const ZelSettings& s)
{
    // The separator keeps neighbouring values apart, and the order of the fields matches the list
    // of keys in setSource().
    return QStringList{ QString::number(s.value(ZelKeys::SyncCycleMs)), QString::number(s.value(ZelKeys::DownloadStallMs)),
                        s.value(ZelKeys::WatchChangeHint) ? QStringLiteral("true") : QStringLiteral("false"),
                        s.value(ZelKeys::ServiceEmail), s.value(ZelKeys::ApiBaseUrl) }
        .join(QLatin1Char('|'));
}

// Sets the five keys of settingsLine() through one source: "override", "env"
// or "ini" (a file named by ZELSYNC_CONFIG). A null text clears the source.
void setSource(const QString& source, const QStringList& values, const QString& iniPath)
{
    // values is matched to these keys by position, so the lists in settingsSnapshot_data() have to
    // keep the same order.
    const QStringList keys{ QStringLiteral("sync_cycle_ms"), QStringLiteral("download_stall_ms"),
                            QStringLiteral("watch_change_hint"), QStringLiteral("service_email"),
                            QStringLiteral("api_baseurl") };
    if (source == QLatin1String("ini")) {
        QFile file(iniPath);
        // Truncating means that a key left out this time is gone from the file, so no value of an
        // earlier call stays behind.
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("[ZelSync]\n");
        for (int i = 0; i < keys.size(); ++i)
            if (!values.value(i).isNull())
                file.write((keys[i] + QLatin1Char('=') + values[i] + QLatin1Char('\n')).toUtf8());
        file.close();
        // The file is new on disk, and reload() makes the configuration read it; the other two
        // sources are set without a reload.
        ZelConfig::reload();
        return;
    }
    for (int i = 0; i < keys.size(); ++i) {
        if (source == QLatin1String("override")) {
            // value(i) gives a null text for a position past the end, so an empty list clears all
            // five keys.
            ZelConfig::setOverride(keys[i], values.value(i));
        } else {
            // The variable name is the prefix plus the key in capitals: "sync_cycle_ms" becomes
            // "ZELSYNC_SYNC_CYCLE_MS".
            const QByteArray name = "ZELSYNC_" + keys[i].toUpper().toLatin1();
            // A null text removes the variable, while an empty one sets it to nothing. The rows
            // with blank values depend on this difference.
            if (values.value(i).isNull())
                qunsetenv(name.constData());
            else
                qputenv(name.constData(), values[i].toUtf8());
        }
    }
}
} // namespace

void TestCore::settingsSnapshot_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QStringList>("first");  // in force when the snapshot is taken
    QTest::addColumn<QStringList>("later");  // set afterwards: must not reach it

    // 99000000000 does not fit into 32 bits, and "off" is a flag written as a word, so the
    // snapshot must read both in the way the live lookup does.
    const QStringList a{ QStringLiteral("1500"), QStringLiteral("99000000000"), QStringLiteral("off"),
                         QStringLiteral("help@a.invalid"), QStringLiteral("http://127.0.0.1:1") };
    const QStringList b{ QStringLiteral("20"), QStringLiteral("7"), QStringLiteral("yes"),
                         QStringLiteral("help@b.invalid"), QStringLiteral("http://127.0.0.1:2") };
    // Unreadable numbers and flags fall to the defaults, blank texts stay blank.
    const QStringList odd{ QStringLiteral("abc"), QStringLiteral(""), QStringLiteral("maybe"),
                           QStringLiteral(""), QStringLiteral("http://127.0.0.1:3") };
    QTest::newRow("override") << QStringLiteral("override") << a << b;
    QTest::newRow("environment") << QStringLiteral("env") << a << b;
    QTest::newRow("ini") << QStringLiteral("ini") << a << b;
    QTest::newRow("override odd values") << QStringLiteral("override") << odd << a;
    QTest::newRow("environment odd values") << QStringLiteral("env") << odd << a;
    // With no values at first the snapshot is taken from the defaults, and an override that
    // appears later must not show through.
    QTest::newRow("set later, none at first") << QStringLiteral("override") << QStringList() << a;
}

// A snapshot resolves every key as the live lookup does at the moment it is
// taken, and keeps those values when the configuration changes afterwards.
void TestCore::settingsSnapshot()
{
    QFETCH(QString, source);
    QFETCH(QStringList, first);
    QFETCH(QStringList, later);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString ini = dir.filePath(QStringLiteral("zelsync.ini"));
    // A null result means that the variable was not set at all, which is restored differently from
    // one set to an empty text.
    const QByteArray oldConfig = qgetenv("ZELSYNC_CONFIG");
    qputenv("ZELSYNC_CONFIG", ini.toLocal8Bit());
    const QStringList none{ QString(), QString(), QString(), QString(), QString() };
    // A failing QVERIFY or QCOMPARE returns from the slot at once; the guard still runs then and
    // keeps the settings of this row out of the next. It is declared after dir and so runs before
    // the scratch folder is removed.
    auto restore = qScopeGuard([&] {
        setSource(QStringLiteral("env"), none, ini);
        ZelConfig::clearOverrides();
        if (oldConfig.isNull())
            qunsetenv("ZELSYNC_CONFIG");
        else
            qputenv("ZELSYNC_CONFIG", oldConfig);
        // Reloading comes last, when ZELSYNC_CONFIG has its old value again; earlier it would read
        // the scratch file once more.
        ZelConfig::reload();
    });
    ZelConfig::reload();

    setSource(source, first, ini);
    // A default-constructed ZelSettings looks the values up live, so this line records what the
    // snapshot has to match.
    const QString liveFirst = settingsLine(ZelSettings());
    const ZelSettings snap = ZelSettings::snapshot();
    QVERIFY(snap.isSnapshot());
    QCOMPARE(settingsLine(snap), liveFirst);

    setSource(source, later, ini);
    // Proves that the change really took effect. If the live values had stayed the same, the next
    // check would pass without showing anything.
    QVERIFY(settingsLine(ZelSettings()) != liveFirst);
    QCOMPARE(settingsLine(snap), liveFirst);
    // A copy shares the values; a value set on it still wins.
    ZelSettings copy = snap;
    QCOMPARE(settingsLine(copy), liveFirst);
    // The value is set on the copy alone: the check after it makes sure that the snapshot it was
    // copied from still gives its old values.
    copy.set(ZelKeys::SyncCycleMs, 5);
    QCOMPARE(copy.value(ZelKeys::SyncCycleMs), 5);
    QCOMPARE(settingsLine(snap), liveFirst);
}

// Runs the tests under a QCoreApplication, which provides the event loop for the sockets and
// queued signals without needing a display.
QTEST_GUILESS_MAIN(TestCore)
#include "test_core.moc"
