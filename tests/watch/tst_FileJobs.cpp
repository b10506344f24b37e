// The folder lock, the placeholder job, the folder-move job, the move layer
// and the shortcut helpers.
#include "tst_FileJobs.h"

#include "WatchTestUtil.h"
#include "core/ZelConfig.h"
#include "platform/FileMover.h"
#include "platform/ShortcutFile.h"
#include "store/MyDatabase.h"
#include "watch/MyLockDir.h"
#include "watch/MyThreadAssist.h"
#include "watch/MythreadCreateFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace WatchTestUtil;

namespace {

// The context the window hands to a file job: the store's front, the
// net-cloud folder placeholders may point into, the default timings.
AssistContext jobContext(const QString& netFolder = QString())
{
    AssistContext context;
    context.db = MyDatabase::instance();
    // The folder-move and folder-change tests leave this empty; only the placeholder tests name a
    // folder that files may be taken from.
    context.netCloudFolder = netFolder;
    return context;
}
// Counts this process's open descriptors through Linux's /proc. Reading the listing opens a
// descriptor of its own, which is part of the result, so only the difference between two calls
// means anything.
int openFdCount()
{
    // QDir::System is needed because pipes and sockets show up here as links without an existing
    // target, which QDir otherwise leaves out.
    return QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size();
}

// A file that cannot be opened and an empty file both give an empty array, so comparing with
// non-empty text also proves that the file exists.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The target is stored as given and need not exist. Returns false if something already stands at
// the link's place.
bool link(const QString& target, const QString& at)
{
    return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(at).constData()) == 0;
}
} // namespace

void TestFileJobs::initTestCase()
{
    // Overrides are set before the first job is built, so the jobs run with millisecond delays and
    // finish well within the waits used below.
    ZelConfig::setOverride(QStringLiteral("assist_start_delay_ms"), QStringLiteral("1"));
    ZelConfig::setOverride(QStringLiteral("assist_move_retry_ms"), QStringLiteral("10"));
}

void TestFileJobs::folderLock()
{
    QTemporaryDir tmp;
    const QString dir = tmp.path() + QStringLiteral("/盘");
    QVERIFY(makeDir(dir));
    MyLockDir lock;
    QVERIFY(!lock.IsDirLocked(dir));
    // Baseline for the handle checks: a held folder must cost exactly one descriptor, and an
    // unlock must bring the count back to this value.
    const int fds = openFdCount();
    lock.slot_DirListen(QStringLiteral("Lock"), dir);
    QVERIFY(lock.IsDirLocked(dir));
    QCOMPARE(openFdCount(), fds + 1);
    lock.slot_DirListen(QStringLiteral("Lock"), dir); // no second handle
    QCOMPARE(openFdCount(), fds + 1);
    // Orders are matched by case: "UnLock" releases the folder further down, while this spelling
    // leaves it locked.
    lock.slot_DirListen(QStringLiteral("unlock"), dir); // not an order
    QVERIFY(lock.IsDirLocked(dir));
    QVERIFY(lock.IsLockedDirInPlace(dir));

    // Linux cannot refuse the move, but the lock notices it.
    QVERIFY(QDir().rename(dir, tmp.path() + "/moved"));
    // The path now leads nowhere, so the lock has to tell the folder it holds from whatever the
    // path names at the moment.
    QVERIFY(!lock.IsLockedDirInPlace(dir));
    // A new folder under the old name is not the one held. Locking again must close the stale
    // handle as well as open a new one, hence still fds + 1 below.
    QVERIFY(makeDir(dir));
    lock.slot_DirListen(QStringLiteral("Lock"), dir); // the new folder is held instead
    QVERIFY(lock.IsLockedDirInPlace(dir));
    QCOMPARE(openFdCount(), fds + 1);

    lock.slot_DirListen(QStringLiteral("UnLock"), dir);
    QVERIFY(!lock.IsDirLocked(dir));
    QCOMPARE(openFdCount(), fds);
    lock.slot_DirListen(QStringLiteral("Lock"), dir); // locks again after an unlock
    QVERIFY(lock.IsDirLocked(dir));
    lock.slot_DirListen(QStringLiteral("UnLock"), dir);

    // A folder that cannot be opened must not be recorded as locked.
    lock.slot_DirListen(QStringLiteral("Lock"), tmp.path() + "/missing");
    QVERIFY(!lock.IsDirLocked(tmp.path() + "/missing"));
}

void TestFileJobs::placeholderCoding()
{
    // Non-ASCII characters, a space and a "%1" must all survive the round trip; the last would be
    // altered if the path were used as a QString::arg pattern.
    const QString path = QStringLiteral("/网盘/子 文件夹/报告 %1.docx");
    const QByteArray content = MyThreadAssist::EncodePlaceholder(path);
    QVERIFY(content.endsWith('\n'));
    QCOMPARE(MyThreadAssist::DecodePlaceholder(content), path);
    // Characters outside the alphabet are skipped; a NUL ends the path.
    QByteArray noisy = content;
    noisy.insert(4, "\r\n  ");
    QCOMPARE(MyThreadAssist::DecodePlaceholder(noisy), path);
    // The explicit length 7 keeps the NUL and the "/c" after it in the array; without it the
    // literal would end at "/a/b" and the cut would go untested.
    QCOMPARE(MyThreadAssist::DecodePlaceholder(QByteArray("/a/b\0/c", 7).toBase64()), QStringLiteral("/a/b"));
    QVERIFY(MyThreadAssist::DecodePlaceholder("not base64 at all ###").isEmpty()
            || !QFileInfo::exists(MyThreadAssist::DecodePlaceholder("not base64 at all ###")));
}

// Each row names a file for the placeholder to point at, a variation of the folder layout, and
// whether the copy must happen. The setup words are interpreted in materialize().
void TestFileJobs::materialize_data()
{
    QTest::addColumn<QString>("realRel");   // path of the named file, relative to the work folder
    QTest::addColumn<QString>("setup");     // what else is there
    QTest::addColumn<bool>("copied");

    QTest::newRow("served") << "net/sub/report.txt" << "" << true;
    QTest::newRow("shortcut missing: still served") << "net/sub/report.txt" << "noshortcut" << true;
    QTest::newRow("outside the net-cloud folder") << "elsewhere/report.txt" << "" << false;
    // As text this path begins with the net-cloud folder, so a plain prefix comparison would
    // accept it; it has to be resolved first.
    QTest::newRow("escapes with ..") << "net/../elsewhere/report.txt" << "" << false;
    // Here the path itself is inside the net-cloud folder and only the link's target,
    // elsewhere/report.txt, lies outside.
    QTest::newRow("link in the net-cloud folder pointing out") << "net/sub/link.txt" << "sourcelink" << false;
    QTest::newRow("place already taken: nothing overwritten") << "net/sub/report.txt" << "taken" << false;
    QTest::newRow("target folder is a link out of the cloud folder") << "net/sub/report.txt" << "targetlink" << false;
    QTest::newRow("not a placeholder") << "" << "garbage" << false;
    // The content is a valid encoded path; only the .txt name of the placeholder makes the job
    // refuse it.
    QTest::newRow("handed a file that is not a placeholder") << "net/sub/report.txt" << "badname" << false;
}

// Builds a net-cloud folder, a cloud folder, a personal folder holding the placeholder, and an
// "elsewhere" that must stay untouched. It then calls the job's method directly on the test thread
// and checks both the result and what is left on disk.
void TestFileJobs::materialize()
{
    QFETCH(QString, realRel);
    QFETCH(QString, setup);
    QFETCH(bool, copied);

    QTemporaryDir tmp;
    const QString w = tmp.path();
    const QString root = w + "/loc";
    // The job is given only the root and the user name 张三, so it must arrive at this same folder
    // name by itself.
    const QString cloud = root + QStringLiteral("/张三的Zel云盘");
    QVERIFY(makeDir(w + "/net/sub"));
    QVERIFY(makeDir(w + "/elsewhere"));
    QVERIFY(makeDir(w + "/personal"));
    QVERIFY(writeFile(w + "/net/sub/report.txt", "real content"));
    QVERIFY(writeFile(w + "/elsewhere/report.txt", "private"));
    if (setup == "targetlink") {
        QVERIFY(makeDir(cloud));
        // Anything written to cloud/sub would land in elsewhere, whose contents are checked at the
        // end.
        QVERIFY(link(w + "/elsewhere", cloud + "/sub"));
    } else {
        QVERIFY(makeDir(cloud + "/sub"));
    }
    // The path below the net-cloud folder is kept: net/sub/report.txt belongs at sub/report.txt in
    // the cloud folder.
    const QString place = cloud + "/sub/report.txt";
    const QString shortcut = place + ".lnk";
    // With "targetlink" the shortcut would be written through the link into elsewhere and spoil
    // the file count there.
    if (setup != "noshortcut" && setup != "targetlink")
        QVERIFY(writeFile(shortcut, "[Desktop Entry]\nType=Link\n"));
    if (setup == "taken")
        QVERIFY(writeFile(place, "local work"));
    if (setup == "sourcelink")
        QVERIFY(link(w + "/elsewhere/report.txt", w + "/net/sub/link.txt"));

    const QString placeholder = w + (setup == "badname" ? "/personal/123.txt" : "/personal/123.zelfile");
    QVERIFY(writeFile(placeholder, setup == "garbage" ? QByteArray("@@@ nothing here")
                                                      : MyThreadAssist::EncodePlaceholder(w + "/" + realRel)));
    MyThreadAssist job(jobContext(w + "/net"), 0, QStringLiteral("张三"), QStringLiteral("u1"), 0, root, placeholder);
    QCOMPARE(job.MaterializePlaceholder(placeholder), copied);

    if (copied) {
        QCOMPARE(readAll(place), QByteArray("real content"));
        QVERIFY(!QFileInfo::exists(shortcut));
        QVERIFY(!QFileInfo::exists(placeholder));
    } else {
        // A refused placeholder stays where it was.
        QVERIFY(QFileInfo::exists(placeholder));
        // "targetlink" is left out of the absence check because the place then resolves to
        // elsewhere/report.txt, which exists from the start.
        if (setup == "taken")
            QCOMPARE(readAll(place), QByteArray("local work"));
        else if (setup != "targetlink")
            QVERIFY(!QFileInfo::exists(place));
        if (setup == "" || setup == "taken")
            QVERIFY(QFileInfo::exists(shortcut));
    }
    // Nothing outside the cloud folder ever changes.
    QCOMPARE(readAll(w + "/elsewhere/report.txt"), QByteArray("private"));
    QCOMPARE(QDir(w + "/elsewhere").entryList(QDir::Files).size(), 1);
    // The net-cloud file is copied, not moved, so it must still be there in every row.
    QCOMPARE(readAll(w + "/net/sub/report.txt"), QByteArray("real content"));
}

// Runs the same work through the thread's own run, with the job deleting itself after it finishes.
void TestFileJobs::materializeAsJob()
{
    QTemporaryDir tmp;
    const QString w = tmp.path();
    QVERIFY(makeDir(w + "/net"));
    QVERIFY(makeDir(w + QStringLiteral("/loc/李四的Zel云盘")));
    QVERIFY(writeFile(w + "/net/a.txt", "A"));
    QVERIFY(writeFile(w + "/p.zelfile", MyThreadAssist::EncodePlaceholder(w + "/net/a.txt")));
    auto* job = new MyThreadAssist(jobContext(w + "/net"), 0, QStringLiteral("李四"), QStringLiteral("u2"), 0, w + "/loc", w + "/p.zelfile");
    QSignalSpy finished(job, &QThread::finished);
    QSignalSpy destroyed(job, &QObject::destroyed);
    // The job object belongs to the test thread, so its deletion needs that thread's event loop,
    // which QTRY_COMPARE below keeps turning. It must be on the heap for this.
    connect(job, &QThread::finished, job, &QObject::deleteLater);
    job->start();
    QTRY_COMPARE(destroyed.count(), 1);
    QCOMPARE(readAll(w + QStringLiteral("/loc/李四的Zel云盘/a.txt")), QByteArray("A"));
    QVERIFY(!QFileInfo::exists(w + "/p.zelfile"));
}

// The two blocks depend on their order: the first job leaves the move mark set in the shared
// MyDatabase instance, and the second is refused because of it.
void TestFileJobs::moveFolderJob()
{
    QTemporaryDir tmp;
    const QString w = tmp.path();
    QVERIFY(makeDir(w + "/old/inner"));
    QVERIFY(writeFile(w + "/old/inner/f", "F"));
    MyDatabase* db = MyDatabase::instance();
    {
        // The second pair's source never existed. It must neither block the job nor turn the
        // overall result into a failure.
        MyThreadAssist job(jobContext(), 2, {{w + "/old", w + "/new"}, {w + "/vanished", w + "/never"}});
        QSignalSpy stop(&job, &MyThreadAssist::StopListen);
        QSignalSpy again(&job, &MyThreadAssist::ListenAgain);
        QSignalSpy moved(&job, &MyThreadAssist::MoveZelPersonalDirSuccess);
        job.start();
        // The spies record directly in the emitting thread, so once wait() returns their counts
        // are complete without running an event loop.
        QVERIFY(job.wait(5000)); // a pair whose folder is gone does not keep it waiting
        // Watching is stopped and resumed once for the whole job, not once for each pair.
        QCOMPARE(stop.count(), 1);
        QCOMPARE(again.count(), 1);
        QCOMPARE(moved.count(), 1);
        QCOMPARE(moved.first().first().toBool(), true);
        QCOMPARE(readAll(w + "/new/inner/f"), QByteArray("F"));
        QVERIFY(db->m_b_FolderMovedByJob);
    }
    {
        // While a move is marked, a second one is refused.
        MyThreadAssist job(jobContext(), 2, {{w + "/new", w + "/newer"}});
        QSignalSpy moved(&job, &MyThreadAssist::MoveZelPersonalDirSuccess);
        QSignalSpy box(&job, &MyThreadAssist::ShowQMessageBox_ZelSetting);
        job.start();
        QVERIFY(job.wait(5000));
        QCOMPARE(moved.count(), 1);
        QCOMPARE(moved.first().first().toBool(), false);
        QCOMPARE(box.first().first().toString(), QStringLiteral("有更新可见或更新同步进行中,请稍后再试"));
        QVERIFY(QFileInfo(w + "/new").isDir());
    }
    // The instance outlives this test, so a mark left set would make later folder moves fail.
    db->m_b_FolderMovedByJob = false;
}

// An added folder is reported as one change; the job must turn it into one added-file change for
// each file at any depth below it, and record the subfolder.
void TestFileJobs::folderChangeJob()
{
    QTemporaryDir tmp;
    const QString root = tmp.path();
    const QString cloud = root + QStringLiteral("/王五的Zel云盘");
    QVERIFY(makeDir(cloud + "/N/inner"));
    QVERIFY(writeFile(cloud + "/N/a.txt"));
    QVERIFY(writeFile(cloud + "/N/inner/b.txt"));
    FileChangeMes added;
    // The parent path and the folder's name are passed separately, so the new folder is cloud +
    // "/N".
    added.setValue(FileObject_Dir, FileChange_Add, cloud, QStringLiteral("N"), QString(), QString());
    {
        MyThreadAssist job(jobContext(), 4, QStringLiteral("王五"), QStringLiteral("u3"), 5, root, added);
        QSignalSpy files(&job, &MyThreadAssist::FileChange);
        job.start();
        QVERIFY(job.wait(5000));
        QStringList seen;
        for (const auto& args : files) {
            const FileChangeMes m = args.first().value<FileChangeMes>();
            QCOMPARE(m.m_FileType, FileObject_File);
            QCOMPARE(m.m_FileChangeType, FileChange_Add);
            // The user number and group number given to the constructor must be stamped on each
            // change sent out.
            QCOMPARE(m.m_strUserNum, QStringLiteral("u3"));
            QCOMPARE(m.m_nGroupNum, 5);
            // Cutting off the cloud path leaves "/N/inner" for b.txt, which with its name gives
            // "/N/inner/b.txt".
            seen << m.m_strDirPath.mid(cloud.size()) + "/" + m.m_strName;
        }
        // Sorted because the order in which the files are found is not part of the expectation.
        seen.sort();
        QCOMPARE(seen, (QStringList{"/N/a.txt", "/N/inner/b.txt"}));
        // Folder paths are looked up relative to the cloud folder, with a leading slash.
        QVERIFY(MyDatabase::instance()->HasLocalFolderPath(QStringLiteral("/N/inner")));
    }
    {
        FileChangeMes invalid; // kinds 0: only logged
        MyThreadAssist job(jobContext(), 4, QStringLiteral("王五"), QStringLiteral("u3"), 5, root, invalid);
        QSignalSpy files(&job, &MyThreadAssist::FileChange);
        job.start();
        QVERIFY(job.wait(5000));
        QCOMPARE(files.count(), 0);
    }
}

void TestFileJobs::fileMover()
{
    QTemporaryDir tmp;
    const QString w = tmp.path();
    QVERIFY(makeDir(w + "/a/sub"));
    QVERIFY(writeFile(w + "/a/sub/f", "data"));
    // A link to a large outside folder shows whether a move treats it as a link or follows it.
    QVERIFY(link(QStringLiteral("/etc"), w + "/a/etclink"));
    QVERIFY(makeDir(w + "/b"));
    QVERIFY(writeFile(w + "/b/keep", "b"));
    // Never onto an existing item.
    QVERIFY(!FileMover::movePath(w + "/a", w + "/b"));
    QCOMPARE(readAll(w + "/b/keep"), QByteArray("b"));
    // A refused move must leave the source whole as well as the target.
    QVERIFY(QFileInfo(w + "/a/sub/f").exists());
    QVERIFY(FileMover::movePath(w + "/a", w + "/c"));
    QCOMPARE(readAll(w + "/c/sub/f"), QByteArray("data"));

    // Across file systems: copy, then remove; links stay links.
    struct stat s1, s2;
    QTemporaryDir other(QStringLiteral("/dev/shm/zelwatch-XXXXXX"));
    // A plain rename works only within one file system, so the copy path is reached only if the
    // two device numbers differ; otherwise the rest proves nothing and is skipped.
    if (!other.isValid() || ::stat("/dev/shm", &s2) != 0 || ::stat(QFile::encodeName(w).constData(), &s1) != 0
        || s1.st_dev == s2.st_dev)
        QSKIP("no second file system to move to");
    QVERIFY(FileMover::movePath(w + "/c", other.path() + "/moved"));
    QVERIFY(!QFileInfo::exists(w + "/c"));
    QCOMPARE(readAll(other.path() + "/moved/sub/f"), QByteArray("data"));
    QVERIFY(QFileInfo(other.path() + "/moved/etclink").isSymLink());
    QCOMPARE(QFileInfo(other.path() + "/moved/etclink").symLinkTarget(), QStringLiteral("/etc"));
}

void TestFileJobs::shortcutHelpers()
{
    MythreadCreateFiles job(QStringLiteral("a"), QStringLiteral("b"));
    const QString base = job.m_strAppDir + QStringLiteral("/res/icon/");
    QCOMPARE(job.Suffix_Icon_Path(QStringLiteral("report.DOCX")), base + "system_icon_unknown.ico");
    QCOMPARE(job.Suffix_Icon_Path(QStringLiteral("README")), base + "system_icon_unknown.ico");
    // Only the last suffix decides: "tar" is ignored and "rar" picks the icon.
    QCOMPARE(job.Suffix_Icon_Path(QStringLiteral("archive.tar.rar")), base + "system_icon_rar.ico");
    QCOMPARE(job.Suffix_Icon_Path(QStringLiteral("sheet.xlsx")), base + "system_icon_xlc.ico");
    QSignalSpy done(&job, &MythreadCreateFiles::CopyFilesFinish);
    job.start();
    QVERIFY(job.wait(2000));
    QCOMPARE(done.count(), 1);

    // Samples the range, at most nine digits and never negative; it does not check that the
    // numbers differ.
    for (int i = 0; i < 200; ++i) {
        const int id = Random_Id();
        QVERIFY(id >= 0 && id <= 999999999);
    }

    QTemporaryDir tmp;
    const QString plain = tmp.path() + "/plain.txt";
    const QString lnk = tmp.path() + "/doc.txt.lnk";
    QVERIFY(writeFile(plain, "just text"));
    // The comment before the header and the second Icon key in another group check that only the
    // [Desktop Entry] icon is replaced and the other lines are kept.
    QVERIFY(writeFile(lnk, "# made elsewhere\n[Desktop Entry]\nType=Link\nURL=file:///x\nIcon=old.ico\n\n[Other]\nIcon=keep\n"));
    // A file that is no shortcut is refused and must keep its content byte for byte.
    QVERIFY(!Set_Shortcut_Icon(plain, QStringLiteral("/i.ico")));
    QCOMPARE(readAll(plain), QByteArray("just text"));
    QVERIFY(!Set_Shortcut_Icon(QString(), QStringLiteral("/i.ico")));
    QVERIFY(!Set_Shortcut_Icon(lnk, QString()));
    QVERIFY(!Set_Shortcut_Icon(tmp.path() + "/missing.lnk", QStringLiteral("/i.ico")));
    QVERIFY(Set_Shortcut_Icon(lnk, job.Suffix_Icon_Path(QStringLiteral("doc.txt"))));
    QCOMPARE(ShortcutFile::icon(lnk), base + "system_icon_txt.ico");
    const QByteArray after = readAll(lnk);
    QVERIFY(after.contains("URL=file:///x\n"));
    QVERIFY(after.contains("[Other]\nIcon=keep"));
    // The old value must be replaced, not merely followed by a second Icon line.
    QVERIFY(!after.contains("old.ico"));
}
