// The offline-change checker on a fixture tree against hand-made records.
#include "tst_MyThreadCheckFile.h"

#include "WatchTestUtil.h"
#include "core/ZelConfig.h"
#include "core/CheckFileBoard.h"
#include "watch/MyThreadCheckFile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace WatchTestUtil;

namespace {

// The board the window would hand to the engine and the checker.
const std::shared_ptr<CheckFileBoard>& boardPtr()
{
    static const std::shared_ptr<CheckFileBoard> s_board = std::make_shared<CheckFileBoard>();
    return s_board;
}

CheckFileBoard& board()
{
    return *boardPtr();
}

struct Records
{
    CheckFile_Info info;
    int next = 1;

    QString folder(const QString& rel) // rel like "/A/sub"; returns its id
    {
        const QString id = QStringLiteral("d%1").arg(next++);
        SyncFolder_IdRow row;
        row.folder_id = id;
        place(rel, row);
        info.m_map_Folders.insert(id, row);
        info.m_map_FolderPath.insert(id, rel);
        return id;
    }
    void file(const QString& rel, int time, int edit = 2)
    {
        const QString id = QStringLiteral("f%1").arg(next++);
        SyncFile_IdRow row;
        row.file_id = id;
        place(rel, row);
        row.c_edit = edit;
        row.c_last_modify_time = time;
        info.m_map_Files.insert(id, row);
    }
    // Name and parent id of the row at rel (the parent is recorded already).
    template <typename Row>
    void place(const QString& rel, Row& row) const
    {
        QString parentRel = rel.left(rel.lastIndexOf(QLatin1Char('/')));
        if (parentRel.isEmpty())
            parentRel = QStringLiteral("/");
        row.c_name = rel.mid(rel.lastIndexOf(QLatin1Char('/')) + 1);
        row.c_pid = idOf(parentRel);
    }
    QString idOf(const QString& rel) const
    {
        for (auto it = info.m_map_FolderPath.constBegin(); it != info.m_map_FolderPath.constEnd(); ++it)
            if (it.value() == rel)
                return it.key();
        return QStringLiteral("missing");
    }
};

QStringList relList(const CheckFile_Result::ChangeList& list, const QString& root)
{
    QStringList out;
    for (auto it = list.constBegin(); it != list.constEnd(); ++it) {
        out << it.key().path().mid(root.size() + 1);
        // the pair holds the parent and the name of the same path
        if (it.value().first + QLatin1Char('/') + it.value().second != it.key().path())
            out << QStringLiteral("<bad pair>");
    }
    return out;
}

CheckFile_Result resultOf(const QString& key)
{
    CheckFile_Result result;
    board().GetResult(key, result);
    return result;
}

} // namespace

void TestMyThreadCheckFile::changeLists()
{
    QTemporaryDir tmp;
    QTemporaryDir outside;
    const QString root = tmp.path() + QStringLiteral("/盘");
    auto p = [&root](const QString& rel) { return root + QLatin1Char('/') + rel; };
    const int T = 1600000000;

    Records r;
    r.info.m_strUserNum = QStringLiteral("u7");
    r.info.m_strGroupNum = QStringLiteral("3");
    r.info.m_strRootPath = root;
    r.info.m_map_FolderPath.insert(QStringLiteral("0"), QStringLiteral("/"));

    // Unchanged, touched, touched within the same second, pending, unknown time.
    QVERIFY(makeDir(p("A/sub")));
    r.folder("/A");
    r.folder("/A/sub");
    for (const char* n : {"A/kept.txt", "A/touched.txt", "A/pending.txt", "A/zero.txt", "A/sub/subsecond.txt"}) {
        QVERIFY(writeFile(p(n)));
        QVERIFY(setMtime(p(n), T));
    }
    struct timespec ts[2] = {{T, 600000000}, {T, 600000000}};
    QVERIFY(::utimensat(AT_FDCWD, QFile::encodeName(p("A/sub/subsecond.txt")).constData(), ts, 0) == 0);
    QVERIFY(setMtime(p("A/touched.txt"), T + 5));
    QVERIFY(setMtime(p("A/pending.txt"), T + 5));
    QVERIFY(setMtime(p("A/zero.txt"), T + 5));
    r.file("/A/kept.txt", T);
    r.file("/A/touched.txt", T);
    r.file("/A/pending.txt", T, 1);
    r.file("/A/zero.txt", 0);
    r.file("/A/sub/subsecond.txt", T);

    // New items, listed whole.
    QVERIFY(makeDir(p("N/inner")));
    QVERIFY(writeFile(p("N/n.txt")));
    QVERIFY(writeFile(p("new.txt")));

    // A deleted tree with files and a subfolder: one entry.
    r.folder("/B");
    r.folder("/B/s");
    r.file("/B/f1", T);
    r.file("/B/f2", T);
    r.file("/B/f3", T);
    r.file("/B/s/g", T);
    // "a" deleted does not swallow "ab/f".
    r.folder("/a");
    QVERIFY(makeDir(p("ab")));
    r.folder("/ab");
    r.file("/ab/f", T);
    r.file("/gone.txt", T);

    // Shortcuts and links.
    QVERIFY(writeFile(p("doc.lnk")));
    r.file("/old.lnk", T); // a recorded shortcut that is still there
    QVERIFY(writeFile(p("old.lnk")));
    QVERIFY(makeDir(p("folder.lnk/hidden_inside")));
    QVERIFY(writeFile(p("folder.lnk/hidden_inside/x")));
    QVERIFY(writeFile(p("zafter.txt"))); // entries after a shortcut are still checked
    QVERIFY(writeFile(outside.path() + "/secret.txt"));
    QVERIFY(::symlink(QFile::encodeName(outside.path()).constData(), QFile::encodeName(p("outlink")).constData()) == 0);
    QVERIFY(::symlink(QFile::encodeName(outside.path() + "/secret.txt").constData(),
                      QFile::encodeName(p("linked.txt")).constData()) == 0);
    r.file("/linked.txt", T); // a recorded file replaced by a link: no longer there
    // A record whose folder has no path takes no part.
    SyncFile_IdRow orphan;
    orphan.file_id = QStringLiteral("orphan");
    orphan.c_name = QStringLiteral("orphan.txt");
    orphan.c_pid = QStringLiteral("nowhere");
    r.info.m_map_Files.insert(orphan.file_id, orphan);

    const QString key = QStringLiteral("u73");
    board().SetInfo(key, r.info);
    MyThreadCheckFile checker(boardPtr(), ZelSettings());
    QSignalSpy done(&checker, &MyThreadCheckFile::sig_CheckFile_Complete);
    checker.slot_CheckFile(key);
    QCOMPARE(done.count(), 1);
    QCOMPARE(done.first().first().toString(), key);

    const CheckFile_Result res = resultOf(key);
    QCOMPARE(res.m_strUserNum, QStringLiteral("u7"));
    QCOMPARE(res.m_strGroupNum, QStringLiteral("3"));
    QCOMPARE(res.m_strRootPath, root);
    QCOMPARE(relList(res.m_map_AddDirs, root), (QStringList{"N", "N/inner"}));
    QCOMPARE(relList(res.m_map_AddFiles, root), (QStringList{"new.txt", "zafter.txt", "N/n.txt"}));
    QCOMPARE(relList(res.m_map_EditFiles, root), (QStringList{"A/touched.txt"}));
    QCOMPARE(relList(res.m_map_DeleteDirs, root), (QStringList{"B", "a"}));
    QCOMPARE(relList(res.m_map_DeleteFiles, root), (QStringList{"gone.txt", "linked.txt", "ab/f"}));
}

void TestMyThreadCheckFile::queueAndFailures()
{
    QTemporaryDir tmp;
    const QString root = tmp.path();
    QVERIFY(writeFile(root + "/only.txt"));
    CheckFile_Info info;
    info.m_strUserNum = QStringLiteral("u1");
    info.m_strGroupNum = QStringLiteral("0");
    info.m_strRootPath = root;
    info.m_map_FolderPath.insert(QStringLiteral("0"), QStringLiteral("/"));
    CheckFile_Info missing = info;
    missing.m_strUserNum = QStringLiteral("u2");
    missing.m_strRootPath = root + QStringLiteral("/not-there");
    board().SetInfo(QStringLiteral("u10"), info);
    board().SetInfo(QStringLiteral("u20"), missing);

    MyThreadCheckFile checker(boardPtr(), ZelSettings());
    QSignalSpy done(&checker, &MyThreadCheckFile::sig_CheckFile_Complete);
    // An unknown key and a missing root give no result; the other keys still run.
    checker.slot_CheckFile(QStringLiteral("nokey"));
    checker.slot_CheckFile(QStringLiteral("u20"));
    checker.slot_CheckFile(QStringLiteral("u10"));
    checker.slot_CheckFile(QStringLiteral("u10"));
    QCOMPARE(done.count(), 2);
    QCOMPARE(done.at(0).first().toString(), QStringLiteral("u10"));
    QCOMPARE(done.at(1).first().toString(), QStringLiteral("u10"));
    CheckFile_Result v;
    QVERIFY(!board().GetResult(QStringLiteral("u20"), v));
    QCOMPARE(relList(resultOf(QStringLiteral("u10")).m_map_AddFiles, root), QStringList{"only.txt"});
}

void TestMyThreadCheckFile::unlistableFolderIsNotDeleted()
{
    QTemporaryDir tmp;
    const QString root = tmp.path();
    QVERIFY(makeDir(root + "/A/B"));
    QVERIFY(writeFile(root + "/A/f"));
    QVERIFY(writeFile(root + "/A/B/g"));
    QVERIFY(setMtime(root + "/A/f", 1600000000));
    Records r;
    r.info.m_strUserNum = QStringLiteral("u5");
    r.info.m_strGroupNum = QStringLiteral("0");
    r.info.m_strRootPath = root;
    r.info.m_map_FolderPath.insert(QStringLiteral("0"), QStringLiteral("/"));
    r.folder("/A");
    r.folder("/A/B");
    r.file("/A/f", 1600000000);
    r.file("/A/B/g", 1600000000);
    board().SetInfo(QStringLiteral("u50"), r.info);
    MyThreadCheckFile checker(boardPtr(), ZelSettings());
    QSignalSpy done(&checker, &MyThreadCheckFile::sig_CheckFile_Complete);
    {
        OneMoreFdOnly limit; // the root opens, "A" cannot be listed
        QVERIFY(limit.ok());
        checker.slot_CheckFile(QStringLiteral("u50"));
    }
    QCOMPARE(done.count(), 1);
    const CheckFile_Result res = resultOf(QStringLiteral("u50"));
    QVERIFY(res.m_map_DeleteDirs.isEmpty());
    QVERIFY(res.m_map_DeleteFiles.isEmpty());
    QVERIFY(res.m_map_AddDirs.isEmpty());
}

void TestMyThreadCheckFile::absentFolderReportsNothingDeleted_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("group"); // a key of its own per row
    QTest::newRow("folder missing") << QStringLiteral("missing") << QStringLiteral("1");
    QTest::newRow("folder empty") << QStringLiteral("empty") << QStringLiteral("2");
    QTest::newRow("only hidden entries") << QStringLiteral("hidden") << QStringLiteral("3");
}

// An unmounted disk leaves the cloud folder missing or empty: with records
// holding items, nothing is reported deleted, the user is told once, and the
// check runs by itself when the folder is back.
void TestMyThreadCheckFile::absentFolderReportsNothingDeleted()
{
    QFETCH(QString, state);
    QFETCH(QString, group);
    ZelConfig::setOverride(QStringLiteral("check_root_wait_ms"), QStringLiteral("40"));
    QTemporaryDir tmp;
    const QString root = tmp.path() + QStringLiteral("/mnt/盘");
    Records r;
    r.info.m_strUserNum = QStringLiteral("u8");
    r.info.m_strGroupNum = QStringLiteral("0");
    r.info.m_strRootPath = root;
    r.info.m_map_FolderPath.insert(QStringLiteral("0"), QStringLiteral("/"));
    r.folder("/A");
    r.file("/A/f", 1600000000);
    r.file("/top.txt", 1600000000);
    if (state != QLatin1String("missing"))
        QVERIFY(makeDir(root));
    if (state == QLatin1String("hidden"))
        QVERIFY(writeFile(root + "/.Trash-0"));
    r.info.m_strGroupNum = group;
    const QString key = r.info.m_strUserNum + r.info.m_strGroupNum; // one key per row
    board().SetInfo(key, r.info);

    MyThreadCheckFile checker(boardPtr(), ZelSettings());
    QSignalSpy done(&checker, &MyThreadCheckFile::sig_CheckFile_Complete);
    QSignalSpy told(&checker, &MyThreadCheckFile::sig_CloudFolderUnavailable);
    checker.slot_CheckFile(key);
    QTest::qWait(200); // several tries while the folder is away
    QCOMPARE(done.count(), 0);
    CheckFile_Result v;
    QVERIFY(!board().GetResult(key, v));
    QCOMPARE(told.count(), 1);
    QCOMPARE(told.first().at(0).toString(), key);
    QCOMPARE(told.first().at(1).toString(), root);
    // The engine asking again meanwhile changes nothing.
    checker.slot_CheckFile(key);
    QCOMPARE(done.count(), 0);
    QCOMPARE(told.count(), 1);

    // The disk is back; one file was really deleted meanwhile.
    QVERIFY(makeDir(root + "/A"));
    QVERIFY(writeFile(root + "/A/f"));
    QVERIFY(setMtime(root + "/A/f", 1600000000));
    QTRY_COMPARE(done.count(), 1);
    const CheckFile_Result res = resultOf(key);
    QVERIFY(res.m_map_DeleteDirs.isEmpty());
    QCOMPARE(relList(res.m_map_DeleteFiles, root), QStringList{"top.txt"});
    QVERIFY(res.m_map_EditFiles.isEmpty());
    QCOMPARE(told.count(), 1);
    QTest::qWait(100);
    QCOMPARE(done.count(), 1); // no check left waiting
    ZelConfig::setOverride(QStringLiteral("check_root_wait_ms"), QString());

    // Without records an empty folder is simply empty.
    CheckFile_Info fresh;
    fresh.m_strUserNum = QStringLiteral("u9");
    fresh.m_strGroupNum = QStringLiteral("0");
    fresh.m_strRootPath = tmp.path() + QStringLiteral("/fresh");
    fresh.m_map_FolderPath.insert(QStringLiteral("0"), QStringLiteral("/"));
    QVERIFY(makeDir(fresh.m_strRootPath));
    board().SetInfo(QStringLiteral("u90"), fresh);
    checker.slot_CheckFile(QStringLiteral("u90"));
    QCOMPARE(done.count(), 2);
    QCOMPARE(told.count(), 1);
}

// The engine leaves requests and takes results while the checker, in its
// own thread, reads requests and leaves results: each record changes hands
// whole, and neither side ever meets the other half-way.
void TestMyThreadCheckFile::boardHandsOverWholeRecordsAcrossThreads()
{
    CheckFileBoard b;
    const QString key = QStringLiteral("u10");
    std::atomic<bool> torn{ false };
    std::unique_ptr<QThread> checkerSide(QThread::create([&] {
        for (int i = 1; i <= 3000; ++i) {
            CheckFile_Info info;
            if (b.GetInfo(key, info) && info.m_map_Files.size() != info.m_strRootPath.toInt())
                torn = true;
            CheckFile_Result result;
            result.m_strRootPath = QString::number(i % 40);
            for (int k = 0; k < i % 40; ++k)
                result.m_map_AddFiles.insert(PathDepthKey(QStringLiteral("/r/%1").arg(k)),
                                             qMakePair(QString(), QString()));
            b.SetResult(key, result);
        }
    }));
    checkerSide->start();
    int i = 0;
    while (!checkerSide->isFinished()) {
        ++i;
        CheckFile_Info info;
        info.m_strRootPath = QString::number(i % 40);
        for (int k = 0; k < i % 40; ++k)
            info.m_map_Files.insert(QString::number(k), SyncFile_IdRow());
        b.SetInfo(key, info);
        CheckFile_Result result;
        if (b.TakeResult(key, result) && result.m_map_AddFiles.size() != result.m_strRootPath.toInt())
            torn = true;
    }
    QVERIFY(checkerSide->wait(10000));
    QVERIFY(!torn);
}
