// The polling watcher on real folders: start and stop, live changes, links,
// the watched folder going away, and renames asked for by the engine.
#include "tst_FileSystemWatcher.h"

#include "WatchTestUtil.h"
#include "core/ZelConfig.h"
#include "platform/FileSystemKind.h"
#include "watch/ChangeClassifier.h"
#include "watch/FileSystemWatcher.h"
#include "watch/TreeScanner.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace WatchTestUtil;

namespace {

struct Fixture
{
    QTemporaryDir tmp;
    QString root;
    FileSystemWatcher w{ZelSettings()};
    QSignalSpy changes{&w, &FileSystemWatcher::FileChange_MesNew};
    QSignalSpy back{&w, &FileSystemWatcher::sig_BackMyWindow};
    QSignalSpy lost{&w, &FileSystemWatcher::sig_WatchRootLost};

    Fixture() { root = tmp.path() + QStringLiteral("/云盘"); makeDir(root); }
    QString p(const QString& rel) const { return root + QLatin1Char('/') + rel; }
    bool start()
    {
        w.slot_AddListen(root, QStringLiteral("AddListen"));
        return back.count() == 1 && back.first().first().toString() == QLatin1String("AddListen");
    }
    // Waits until `n` polls have run since now.
    void polls(int n)
    {
        const int target = FileSystemWatcher::pollCount() + n;
        QTRY_VERIFY_WITH_TIMEOUT(FileSystemWatcher::pollCount() >= target, 5000);
    }
    QStringList events() const { return eventTexts(changes, root); }
};

} // namespace

void TestFileSystemWatcher::initTestCase()
{
    ZelConfig::setOverride(QStringLiteral("watch_poll_min_ms"), QStringLiteral("10"));
    ZelConfig::setOverride(QStringLiteral("watch_poll_max_ms"), QStringLiteral("50"));
    ZelConfig::setOverride(QStringLiteral("watch_first_poll_ms"), QStringLiteral("5"));
    ZelConfig::setOverride(QStringLiteral("watch_full_scan_ms"), QStringLiteral("200"));
    ZelConfig::setOverride(QStringLiteral("watch_pair_hold_ms"), QStringLiteral("100"));
}

void TestFileSystemWatcher::startAndStopAnswers()
{
    Fixture f;
    QVERIFY(f.start());
    QVERIFY(f.w.isListening());
    // A start while watching is refused without an answer.
    f.w.slot_AddListen(f.root, QStringLiteral("Again"));
    QCOMPARE(f.back.count(), 1);
    f.w.slot_StopListen(QString());
    f.w.slot_StopListen(QStringLiteral("CloseProgram"));
    QCOMPARE(f.back.count(), 1);
    f.w.slot_StopListen(QStringLiteral("715退出"));
    QCOMPARE(f.back.count(), 2);
    QCOMPARE(f.back.last().first().toString(), QStringLiteral("715退出"));
    QVERIFY(!f.w.isListening());
}

void TestFileSystemWatcher::runsInItsOwnThread()
{
    // As the main window runs it: moved into a thread, driven by queued calls.
    QTemporaryDir tmp;
    auto* w = new FileSystemWatcher(ZelSettings());
    QThread thread;
    w->moveToThread(&thread);
    thread.start();
    QSignalSpy changes(w, &FileSystemWatcher::FileChange_MesNew);
    QSignalSpy back(w, &FileSystemWatcher::sig_BackMyWindow);
    QMetaObject::invokeMethod(w, "slot_AddListen", Qt::QueuedConnection, Q_ARG(QString, tmp.path()),
                              Q_ARG(QString, QStringLiteral("AddListen")));
    QTRY_COMPARE(back.count(), 1);
    QVERIFY(writeFile(tmp.path() + "/new.txt"));
    QTRY_COMPARE(eventTexts(changes, tmp.path()), QStringList{"+f new.txt"});
    QMetaObject::invokeMethod(w, "slot_StopListen", Qt::QueuedConnection, Q_ARG(QString, QStringLiteral("715退出")));
    QTRY_COMPARE(back.count(), 2);
    thread.quit();
    QVERIFY(thread.wait(5000));
    delete w;
}

void TestFileSystemWatcher::stopThenStartPollsOnlyTheNewRun()
{
    Fixture f;
    // A stop that arrives before any start must not swallow the next start's polls.
    f.w.slot_StopListen(QString());
    QVERIFY(f.start());
    QVERIFY(writeFile(f.p("one")));
    QTRY_COMPARE(f.events(), QStringList{"+f one"});

    f.w.slot_StopListen(QString());
    QVERIFY(writeFile(f.p("two")));
    const int before = FileSystemWatcher::pollCount();
    QTest::qWait(150);
    QCOMPARE(FileSystemWatcher::pollCount(), before); // nothing is polled after a stop
    QCOMPARE(f.changes.count(), 1);

    // A restart takes a new first picture: "two" is already part of it.
    f.back.clear();
    QVERIFY(f.start());
    QVERIFY(writeFile(f.p("three")));
    QTRY_COMPARE(f.events(), (QStringList{"+f one", "+f three"}));
    f.polls(3);
    QCOMPARE(f.changes.count(), 2);
}

void TestFileSystemWatcher::liveChanges_data()
{
    QTest::addColumn<bool>("hint");
    QTest::newRow("with change hint") << true;
    QTest::newRow("plain polling") << false;
}

void TestFileSystemWatcher::liveChanges()
{
    QFETCH(bool, hint);
    ZelConfig::setOverride(QStringLiteral("watch_change_hint"), hint ? QStringLiteral("true") : QStringLiteral("false"));
    Fixture f;
    QVERIFY(makeDir(f.p("A/sub")));
    QVERIFY(writeFile(f.p("A/sub/deep.txt")));
    QVERIFY(writeFile(f.p("A/a.txt")));
    QVERIFY(writeFile(f.p("doc.txt"), "v1"));
    QVERIFY(setMtime(f.p("doc.txt"), 1000000));
    QVERIFY(f.start());

    // Each change is reported as expected, and nothing more in later polls.
#define STEP(...)                                                                                  \
    do {                                                                                           \
        const QStringList expected{__VA_ARGS__};                                                   \
        QTRY_VERIFY2(f.events() == expected, qPrintable(f.events().join(", ")));                  \
        f.polls(2);                                                                                \
        QCOMPARE(f.events(), expected);                                                            \
        f.changes.clear();                                                                         \
    } while (0)

    QVERIFY(setMtime(f.p("doc.txt"), 1000050));
    STEP("ef doc.txt");

    QVERIFY(QFile::rename(f.p("doc.txt"), f.p("renamed.txt")));
    STEP("rf doc.txt>renamed.txt");

    QVERIFY(QDir().rename(f.p("A"), f.p("B")));
    STEP("rd A>B");

    QVERIFY(makeDir(f.p("C")));
    STEP("+d C");
    QVERIFY(QDir().rename(f.p("B/sub"), f.p("C/sub")));
    STEP("md B/sub>C/sub");

    // Create "b" with other content, delete "a": not a rename (whether or
    // not a poll falls between the two).
    QVERIFY(writeFile(f.p("B/b.txt"), "other content"));
    QVERIFY(QFile::remove(f.p("B/a.txt")));
    STEP("+f B/b.txt", "-f B/a.txt");

    // A tree that leaves at once (moved out of the folder) is one deletion.
    QVERIFY(QDir().rename(f.p("C"), f.tmp.path() + "/C-away"));
    STEP("-d C");
    QVERIFY(f.lost.isEmpty());
#undef STEP
}

void TestFileSystemWatcher::cleanup()
{
    ZelConfig::setOverride(QStringLiteral("watch_change_hint"), QString());
}

void TestFileSystemWatcher::quietTreeIsNotWalked()
{
    ZelConfig::setOverride(QStringLiteral("watch_full_scan_ms"), QStringLiteral("600000"));
    Fixture f;
    QVERIFY(makeDir(f.p("A/B")));
    QVERIFY(writeFile(f.p("A/B/f"), "1"));
    QVERIFY(f.start());
    f.polls(2);
    const int walks = FileSystemWatcher::walkCount();
    f.polls(5);
    QCOMPARE(FileSystemWatcher::walkCount(), walks); // nothing changed: no walk
    // A change deep in the tree is still seen at once.
    QVERIFY(setMtime(f.p("A/B/f"), 1234567));
    QTRY_COMPARE(f.events(), QStringList{"ef A/B/f"});
    QVERIFY(FileSystemWatcher::walkCount() > walks);
    ZelConfig::setOverride(QStringLiteral("watch_full_scan_ms"), QStringLiteral("200"));
}

void TestFileSystemWatcher::linksHiddenAndShortcuts()
{
    Fixture f;
    QTemporaryDir outside;
    QVERIFY(writeFile(outside.path() + "/secret.txt"));
    QVERIFY(f.start());

    QVERIFY(::symlink(QFile::encodeName(outside.path()).constData(), QFile::encodeName(f.p("outlink")).constData()) == 0);
    QVERIFY(::symlink(QFile::encodeName(outside.path() + "/secret.txt").constData(),
                      QFile::encodeName(f.p("filelink")).constData()) == 0);
    QVERIFY(::symlink(QFile::encodeName(f.root).constData(), QFile::encodeName(f.p("loop")).constData()) == 0);
    QVERIFY(writeFile(f.p(".hidden")));
    QVERIFY(makeDir(f.p(".hiddendir/x")));
    // A folder named like a shortcut is a file; one in capitals is a folder.
    QVERIFY(makeDir(f.p("short.lnk/inner")));
    QVERIFY(makeDir(f.p("SHORT.LNK/inner")));
    QVERIFY(writeFile(f.p("marker")));

    QTRY_VERIFY(f.events().contains("+f marker"));
    f.polls(2);
    QStringList ev = f.events();
    ev.sort();
    QCOMPARE(ev, (QStringList{"+d SHORT.LNK", "+d SHORT.LNK/inner", "+f marker", "+f short.lnk"}));
}

void TestFileSystemWatcher::rootGone_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("moved away") << "move";
    QTest::newRow("deleted") << "delete";
    QTest::newRow("replaced by another folder") << "replace";
}

void TestFileSystemWatcher::rootGone()
{
    QFETCH(QString, how);
    Fixture f;
    QVERIFY(makeDir(f.p("A")));
    QVERIFY(writeFile(f.p("A/f.txt")));
    QVERIFY(writeFile(f.p("top.txt")));
    QVERIFY(f.start());
    f.polls(2);
    const QString away = f.tmp.path() + "/away";
    QVERIFY(QDir().rename(f.root, away));
    if (how == "delete") {
        QVERIFY(QDir(away).removeRecursively());
    } else if (how == "replace") {
        QVERIFY(makeDir(f.root));
    }
    QTRY_COMPARE(f.lost.count(), 1);
    QCOMPARE(f.lost.first().first().toString(), f.root);
    QCOMPARE(f.back.last().first().toString(), QStringLiteral("WatchRootLost"));
    QVERIFY(!f.w.isListening());
    QCOMPARE(f.changes.count(), 0); // never a delete for the root or anything below it
    const int before = FileSystemWatcher::pollCount();
    QTest::qWait(100);
    QCOMPARE(FileSystemWatcher::pollCount(), before);
}

void TestFileSystemWatcher::missingRootAtStart()
{
    Fixture f;
    QVERIFY(QDir(f.root).removeRecursively());
    f.w.slot_AddListen(f.root, QStringLiteral("AddListen"));
    QCOMPARE(f.lost.count(), 1);
    QVERIFY(!f.w.isListening());
    // Creating it afterwards reports nothing: watching did not start.
    QVERIFY(makeDir(f.p("new")));
    QTest::qWait(100);
    QCOMPARE(f.changes.count(), 0);
}

void TestFileSystemWatcher::unreadableFolderIsNotDeleted()
{
    if (::geteuid() == 0)
        QSKIP("permissions do not apply to root");
    Fixture f;
    QVERIFY(makeDir(f.p("locked")));
    QVERIFY(writeFile(f.p("locked/keep.txt")));
    QVERIFY(f.start());
    QVERIFY(::chmod(QFile::encodeName(f.p("locked")).constData(), 0) == 0);
    QVERIFY(writeFile(f.p("marker")));
    QTRY_COMPARE(f.events(), QStringList{"+f marker"});
    f.polls(2);
    QCOMPARE(f.events(), QStringList{"+f marker"});
    ::chmod(QFile::encodeName(f.p("locked")).constData(), 0700);
}

void TestFileSystemWatcher::unlistableFolderKeepsItsPicture()
{
    // Folders that cannot be opened (here: no file descriptor left) keep
    // what was known below them; nothing reads as deleted.
    QTemporaryDir tmp;
    const QString root = tmp.path();
    QVERIFY(makeDir(root + "/a/deep"));
    QVERIFY(writeFile(root + "/a/deep/f1"));
    QVERIFY(writeFile(root + "/b"));
    WatchSnapshot before;
    QVERIFY(TreeScanner::scan(root, before));
    QCOMPARE(before.m_files.size(), 2);

    WatchSnapshot after;
    QStringList unreadable;
    bool scanned = false;
    {
        OneMoreFdOnly limit;
        QVERIFY(limit.ok());
        scanned = TreeScanner::scan(root, after, &before, nullptr, &unreadable);
    }
    QVERIFY(scanned);
    QCOMPARE(unreadable, QStringList{root + "/a"});
    QVERIFY(after.m_files.contains(root + "/a/deep/f1"));
    QVERIFY(after.m_dirs.contains(root + "/a/deep"));
    QVERIFY(ChangeClassifier::classify(before, after).isEmpty());
}

void TestFileSystemWatcher::renameOnBehalfOfEngine()
{
    Fixture f;
    QTemporaryDir outside;
    QVERIFY(makeDir(f.p("old/in")));
    QVERIFY(makeDir(f.p("taken")));
    QVERIFY(f.start());

    // Outside the watched folder, or escaping it, or onto an existing folder: refused.
    f.w.slot_DirRenameFail_To_FSWatch(f.p("old"), outside.path() + "/stolen");
    f.w.slot_DirRenameFail_To_FSWatch(f.p("old"), f.p("x/../../stolen"));
    f.w.slot_DirRenameFail_To_FSWatch(f.p("old"), f.p("taken"));
    QVERIFY(QFileInfo(f.p("old/in")).isDir());
    QVERIFY(QDir(f.p("taken")).isEmpty());
    QVERIFY(!QFileInfo::exists(outside.path() + "/stolen"));
    // A link inside the folder that points outside is not a way out either.
    QVERIFY(::symlink(QFile::encodeName(outside.path()).constData(), QFile::encodeName(f.p("door")).constData()) == 0);
    f.w.slot_DirRenameFail_To_FSWatch(f.p("old"), f.p("door/stolen"));
    QVERIFY(!QFileInfo::exists(outside.path() + "/stolen"));

    f.w.slot_DirRenameFail_To_FSWatch(f.p("old"), f.p("new"));
    QVERIFY(QFileInfo(f.p("new/in")).isDir());
    QTRY_VERIFY(f.events().contains("rd old>new"));
    // A missing folder: nothing happens.
    f.w.slot_DirRenameFail_To_FSWatch(f.p("nothing"), f.p("other"));
    QVERIFY(!QFileInfo::exists(f.p("other")));
}

void TestFileSystemWatcher::delayBounds()
{
    ZelConfig::setOverride(QStringLiteral("watch_poll_min_ms"), QString());
    ZelConfig::setOverride(QStringLiteral("watch_poll_max_ms"), QString());
    QCOMPARE(FileSystemWatcher::Clamp_Scan_Delay(10, ZelSettings()), 50);
    QCOMPARE(FileSystemWatcher::Clamp_Scan_Delay(300, ZelSettings()), 1200);
    QCOMPARE(FileSystemWatcher::Clamp_Scan_Delay(700, ZelSettings()), 2000);
    // Quiet polls double the delay up to the upper bound.
    const struct { qint64 elapsed; int quiet; int delay; } idle[] = {
        {10, 0, 50}, {10, 1, 100}, {10, 5, 1600}, {10, 6, 2000}, {10, 30, 2000}, {300, 1, 2000}, {700, 0, 2000},
    };
    for (const auto& c : idle)
        QCOMPARE(FileSystemWatcher::Idle_Scan_Delay(c.elapsed, c.quiet, ZelSettings()), c.delay);
    initTestCase();
}

// On an idle tree the watcher sleeps up to the upper bound, yet a change is
// seen at once: the change hint wakes the sleeping poll.
void TestFileSystemWatcher::quietPollsBackOffAndChangesWakeThem()
{
    ZelConfig::setOverride(QStringLiteral("watch_poll_max_ms"), QStringLiteral("3000"));
    Fixture f;
    QVERIFY(f.start());
    // Just armed for two seconds or more: only a wake-up sees the change sooner.
    QTRY_VERIFY_WITH_TIMEOUT(f.w.nextPollDelay() >= 2000, 8000);
    QVERIFY(writeFile(f.p("new.txt")));
    QTRY_COMPARE_WITH_TIMEOUT(f.events(), QStringList{"+f new.txt"}, 1000);
    // The change brought the quick pace back.
    QVERIFY(f.w.nextPollDelay() < 2000);
    ZelConfig::setOverride(QStringLiteral("watch_poll_max_ms"), QStringLiteral("50"));
}

// Where change events may not come (network, FUSE), every poll walks the
// tree, however long the safety-walk interval.
void TestFileSystemWatcher::unreliableFileSystemWalksEveryPoll()
{
    ZelConfig::setOverride(QStringLiteral("watch_full_scan_ms"), QStringLiteral("600000"));
    Fixture f;
    QVERIFY(writeFile(f.p("f"), "1"));
    quint64 type = 0;
    QVERIFY(FileSystemKind::typeOf(f.root, &type));
    ZelConfig::setOverride(QStringLiteral("watch_unhinted_fs_types"), QString::number(type, 16));
    QVERIFY(f.start());
    QVERIFY(!f.w.trustsChangeHint());
    f.polls(2);
    const int walks = FileSystemWatcher::walkCount();
    const int polls = FileSystemWatcher::pollCount();
    f.polls(5);
    QCOMPARE(FileSystemWatcher::walkCount() - walks, FileSystemWatcher::pollCount() - polls);
    f.w.slot_StopListen(QString());
    ZelConfig::setOverride(QStringLiteral("watch_unhinted_fs_types"), QString());
    // A local file system's hint is trusted again at the next start.
    f.w.slot_AddListen(f.root, QStringLiteral("AddListen"));
    QVERIFY(f.w.trustsChangeHint());
    ZelConfig::setOverride(QStringLiteral("watch_full_scan_ms"), QStringLiteral("200"));
}

// A write through a shared mapping sends no change event: the safety walk,
// whose interval is a setting, finds it.
void TestFileSystemWatcher::sharedMappingWriteSeenBySafetyWalk()
{
    ZelConfig::setOverride(QStringLiteral("watch_full_scan_ms"), QStringLiteral("300"));
    Fixture f;
    QVERIFY(writeFile(f.p("mapped.bin"), QByteArray(4096, 'a')));
    QVERIFY(setMtime(f.p("mapped.bin"), 1600000000));
    QVERIFY(f.start());
    f.polls(2);
    const int fd = ::open(QFile::encodeName(f.p("mapped.bin")).constData(), O_RDWR);
    QVERIFY(fd >= 0);
    void* map = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    QVERIFY(map != MAP_FAILED);
    static_cast<char*>(map)[10] = 'b';
    QCOMPARE(::msync(map, 4096, MS_SYNC), 0);
    ::munmap(map, 4096);
    QTRY_COMPARE_WITH_TIMEOUT(f.events(), QStringList{"ef mapped.bin"}, 5000);
    ZelConfig::setOverride(QStringLiteral("watch_full_scan_ms"), QStringLiteral("200"));
}
