/*
 * Runs a FileWatcher_Group against a real temporary folder and compares its FileChange_Mes
 * reports, turned into short text lines, with the lines each test expects. Nearly every test
 * follows one path: a Fixture builds the tree, the watcher and a signal spy, start() takes the
 * tree as the baseline, the test changes the disk, and the event loop then runs so that
 * notifications and timers can be served. QTRY_ checks end as soon as the expected reports are in,
 * while settle() waits its full time to show that nothing more follows. The last test leaves the
 * Fixture aside and puts the watcher on a thread of its own.
 */
#include "tst_FileWatcher_Group.h"

#include "sync/group/FileWatcher_Group.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>

namespace {
const QString kUser = QStringLiteral("u7");
const QString kGroup = QStringLiteral("42");
// The key a start must carry is the user followed by the group, here "u742". It has to stay below
// the two strings it joins, since globals of one file are initialised in the order they are
// defined.
const QString kKey = kUser + kGroup;

// Truncates by default; with Append the old content stays and the file grows, and a missing file
// is created in both modes. The parent folder must exist already. The data is on disk on return,
// because the destructor of the local QFile closes it. A failed open marks the test as failed but
// leaves only this helper, so the caller runs on.
void writeFile(const QString& path, const QByteArray& data = "x", QIODevice::OpenMode mode = QIODevice::WriteOnly)
{
    QFile f(path);
    QVERIFY2(f.open(mode), qPrintable(path));
    f.write(data);
}

// Short timings; the pairing windows keep their real values.
GroupWatchSettings fastSettings()
{
    // Just these four values are replaced; whatever else the settings hold keeps its default. With
    // passes 40 ms apart, the 300 ms default of settle() spans about seven of them.
    GroupWatchSettings s;
    s.settleIntervalMs = 40;
    s.refreshDelayMs = 30;
    s.dropDelayMs = 40;
    s.pollMs = 40;
    return s;
}

// One watcher on a fresh group folder, with its reports recorded.
struct Fixture
{
    // Members are destroyed in reverse order, so the spy and the watcher are gone before the
    // temporary folder is removed from disk.
    QTemporaryDir tmp;
    QString root;
    std::unique_ptr<FileWatcher_Group> w;
    std::unique_ptr<QSignalSpy> spy;

    // Folders are made before files, since writeFile makes no parents: a file "A/a" needs "A", or
    // something below it, among the folders. Nothing is watched until start(), so a test can still
    // add links or outside content that belongs to the baseline.
    explicit Fixture(const QStringList& folders = {}, const QStringList& files = {},
                     const GroupWatchSettings& settings = fastSettings())
    {
        // The watched folder sits one level below the temporary one. Tests can thus put things
        // beside it, outside the watcher's reach but on the same file system, where a plain rename
        // moves them in or out.
        root = tmp.path() + QStringLiteral("/group");
        QDir().mkpath(root);
        for (const QString& d : folders)
            QDir().mkpath(root + '/' + d);
        for (const QString& f : files)
            writeFile(root + '/' + f);
        w = std::make_unique<FileWatcher_Group>(kUser, kGroup, settings);
        // The spy is connected before any start, so no early report is missed.
        spy = std::make_unique<QSignalSpy>(w.get(), &FileWatcher_Group::FileChange_Mes);
    }
    // A direct call on the test's own thread: when it returns the slot has run, and the watch
    // lists can be checked without waiting.
    void start() { w->slot_AddListen(root, QStringLiteral("AddListen"), kKey); }
    QString at(const QString& rel) const { return root + '/' + rel; }

    // The slash is part of the prefix test, so a sibling such as "group2" does not count as inside
    // "group". The root becomes ".", "<root>/A/sub" becomes "A/sub", and a path outside comes back
    // whole, which makes a stray report visible in a failed comparison.
    QString rel(const QString& path) const
    {
        if (path == root)
            return QStringLiteral(".");
        return path.startsWith(root + '/') ? path.mid(root.size() + 1) : path;
    }
    // Rebuilds the whole list from the spy at each call and consumes nothing, so reports add up
    // over a test until the spy is cleared. A file x moved from A to B reads "move f x in B from
    // A".
    QStringList reports() const
    {
        QStringList out;
        for (const QList<QVariant>& args : *spy) {
            const auto m = args.at(0).value<FileChangeMes>();
            const QString kind = m.m_FileType == FileObject_Dir ? QStringLiteral("d") : QStringLiteral("f");
            // Indexed by the numeric change type, so the words must keep the order of the enum and
            // the value must lie between 0 and 5.
            static const char* const names[] = {"?", "add", "del", "move", "rename", "edit"};
            QString s = QStringLiteral("%1 %2 %3 in %4")
                            .arg(QLatin1String(names[m.m_FileChangeType]), kind, m.m_strName, rel(m.m_strDirPath));
            // The old name and the old folder are written only when the report carries them. This
            // also checks that an add or a delete leaves both empty, since the extra words would
            // break the comparison.
            if (!m.m_strOldName.isEmpty())
                s += QStringLiteral(" was ") + m.m_strOldName;
            if (!m.m_strOldDirPath.isEmpty())
                s += QStringLiteral(" from ") + rel(m.m_strOldDirPath);
            out << s;
        }
        return out;
    }
    // Lets the event loop run for a while (several settle passes) and
    // returns what was reported.
    QStringList settle(int ms = 300)
    {
        // No early return here, even when reports are in: the time spent is what shows that no
        // late delete, add or duplicate turns up.
        QTest::qWait(ms);
        return reports();
    }
};

// For lists whose order is not part of what is tested; works on its own copy.
QStringList sorted(QStringList l)
{
    l.sort();
    return l;
}
} // namespace

void TestFileWatcherGroup::startActsOnlyOnItsOwnKey()
{
    Fixture f({"A/sub", "B.lnk/inner"}, {"a.txt", "A/sub/s.txt", ".hidden", "A/.h2"});
    QSignalSpy back(f.w.get(), &FileWatcher_Group::sig_BackMyWindow);
    // Same user, group 43 instead of 42: the key differs in its last digit, and the start must
    // leave no answer, no watch and no running timer.
    f.w->slot_AddListen(f.root, QStringLiteral("AddListen"), kUser + QStringLiteral("43"));
    QCOMPARE(back.count(), 0);
    QVERIFY(f.w->watchedDirectories().isEmpty());
    QVERIFY(!f.w->settleTimersRunning());

    f.start();
    // The answer comes during the slot itself and repeats the command word it was given.
    QCOMPARE(back.count(), 1);
    QCOMPARE(back.at(0).at(0).toString(), QStringLiteral("AddListen"));
    // The settle pass runs from the start on, on the watcher's own thread.
    QVERIFY(f.w->settleTimersRunning());
    QCOMPARE(sorted(f.w->watchedDirectories()), sorted({f.root, f.at("A"), f.at("A/sub")}));
    // A ".lnk" folder is a shortcut: watched as a file, never entered;
    // hidden entries are neither listed nor watched.
    QCOMPARE(sorted(f.w->watchedFiles()), sorted({f.at("a.txt"), f.at("A/sub/s.txt"), f.at("B.lnk")}));
    // A folder that was entered has a snapshot of its names. "B.lnk" is a real folder on disk, yet
    // it has none, which shows it was not listed.
    QVERIFY(f.w->hasSnapshot(f.at("A/sub")));
    QVERIFY(!f.w->hasSnapshot(f.at("B.lnk")));

    // A second start keeps the notifiers, re-adds nothing twice and answers again.
    f.start();
    QCOMPARE(back.count(), 2);
    QCOMPARE(f.w->watchedDirectories().size(), 3);
    // What was there at the start is the baseline, so neither start reports the existing files as
    // added.
    QCOMPARE(f.settle(150), QStringList());
}

// The word decides two things apart from each other: whether the stop is answered and whether the
// settle timers go on. "CloseProgram" is silent and ends the timers, an empty word is silent and
// keeps them, and another word is sent back with the timers kept.
void TestFileWatcherGroup::stopAnswers_data()
{
    QTest::addColumn<QString>("word");
    QTest::addColumn<bool>("answered");
    QTest::addColumn<bool>("timersKept");
    QTest::newRow("CloseProgram") << "CloseProgram" << false << false;
    QTest::newRow("empty") << "" << false << true;
    QTest::newRow("other word") << "Pause_Listen" << true << true;
}

void TestFileWatcherGroup::stopAnswers()
{
    QFETCH(QString, word);
    QFETCH(bool, answered);
    QFETCH(bool, timersKept);
    Fixture f({"A"}, {"A/a"});
    QSignalSpy back(f.w.get(), &FileWatcher_Group::sig_BackMyWindow);
    // A stop with nothing started must be harmless and must answer by the same rule as a later
    // one.
    f.w->slot_StopListen(word); // before any start
    QCOMPARE(back.count(), answered ? 1 : 0);

    f.start();
    // Drops the answers to the early stop and to the start, so the count below belongs to the
    // second stop alone.
    back.clear();
    f.w->slot_StopListen(word);
    QCOMPARE(back.count(), answered ? 1 : 0);
    if (answered)
        QCOMPARE(back.at(0).at(0).toString(), word);
    // The watches go whatever the word was. Timers that still run have nothing to report, as the
    // file written below shows.
    QVERIFY(f.w->watchedDirectories().isEmpty());
    QVERIFY(f.w->watchedFiles().isEmpty());
    QCOMPARE(f.w->settleTimersRunning(), timersKept);
    writeFile(f.at("A/new"));
    QCOMPARE(f.settle(150), QStringList());
}

void TestFileWatcherGroup::restartRebuildsFromDisk()
{
    Fixture f({"A"}, {"A/a"});
    f.start();
    f.w->slot_StopListen(QString());
    // Both changes fall between stop and start. The restart takes them into its baseline: the new
    // file is watched, and neither an add of it nor a delete of "a" is reported.
    writeFile(f.at("A/while-stopped"));
    QVERIFY(QFile::remove(f.at("A/a")));
    f.start();
    QVERIFY(f.w->watchedFiles().contains(f.at("A/while-stopped")));
    writeFile(f.at("A/after"));
    QTRY_COMPARE(f.reports(), QStringList{"add f after in A"});
    // Compares the full list, so a late report about the time in between would fail here.
    QCOMPARE(f.settle(150), QStringList{"add f after in A"});
}

void TestFileWatcherGroup::renamesReportedAtOnce()
{
    Fixture f({"A/sub"}, {"a.txt", "A/sub/s.txt"});
    f.start();
    QVERIFY(QFile::rename(f.at("a.txt"), f.at("b.txt")));
    // Waiting for the first report keeps the two renames in separate notifications; the case of
    // several at once has a test of its own.
    QTRY_COMPARE(f.reports(), QStringList{"rename f b.txt in . was a.txt"});
    QVERIFY(QDir().rename(f.at("A"), f.at("C")));
    QTRY_COMPARE(f.reports().size(), 2);
    // The one report covers the whole subtree: "sub" and "s.txt" get none of their own.
    QCOMPARE(f.reports().at(1), QStringLiteral("rename d C in . was A"));
    // No add or delete follows; the subtree is watched under its new path.
    QCOMPARE(f.settle().size(), 2);
    QCOMPARE(sorted(f.w->watchedDirectories()), sorted({f.root, f.at("C"), f.at("C/sub")}));
    QVERIFY(f.w->watchedFiles().contains(f.at("C/sub/s.txt")));
    QVERIFY(!f.w->watchedFiles().contains(f.at("A/sub/s.txt")));
    // The append goes through the new path, which shows that the file's watch works there and is
    // not just listed. The check asks whether the edit is contained, as one save may be reported
    // more than once.
    writeFile(f.at("C/sub/s.txt"), "more", QIODevice::Append);
    QTRY_VERIFY(f.reports().contains(QStringLiteral("edit f s.txt in C/sub")));
}

// Expected lines are compared sorted, so their order in a row means nothing. A file moved and
// renamed in one step gives two reports: "mv a>A/z" is first a move of "a" into A under its old
// name, then a rename from "a" to "z" there.
void TestFileWatcherGroup::renamesAmongOtherChangesStayRenames_data()
{
    // Steps land before the watcher reads its notifications: "mv a>b",
    // "rm a", "write a", "mkdir a", separated by ";".
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("two renames") << "mv a>c;mv b>d" << QStringList{"rename f c in . was a", "rename f d in . was b"};
    QTest::newRow("rename, add and delete")
        << "mv a>c;write n;rm b" << QStringList{"rename f c in . was a", "add f n in .", "del f b in ."};
    QTest::newRow("moved and renamed, with a new file")
        << "mv a>A/z;write n" << QStringList{"move f a in A from .", "rename f z in A was a", "add f n in ."};
    QTest::newRow("folder moved and renamed")
        << "mv A/sub>S" << QStringList{"move d sub in . from A", "rename d S in . was sub"};
    QTest::newRow("folder rename with a new folder")
        << "mv A>B;mkdir N" << QStringList{"rename d B in . was A", "add d N in ."};
    QTest::newRow("one file deleted and another made: no rename")
        << "rm a;write n" << QStringList{"del f a in .", "add f n in ."};
    // The new file may get the deleted one's inode number: still no rename.
    QTest::newRow("a file made as another goes")
        << "rm a;write n;mv b>c" << QStringList{"del f a in .", "add f n in .", "rename f c in . was b"};
}

void TestFileWatcherGroup::renamesAmongOtherChangesStayRenames()
{
    QFETCH(QString, steps);
    QFETCH(QStringList, expected);
    Fixture f({"A/sub"}, {"a", "b", "A/sub/s.txt"});
    f.start();
    // The event loop does not run inside this loop, so the watcher finds all steps of a row done
    // at once and has to tell them apart from the final state.
    for (const QString& step : steps.split(';')) {
        // "mv a>c" splits into the verb "mv" and the argument "a>c", which is then cut at ">" into
        // source and target.
        const QString verb = step.section(' ', 0, 0);
        const QString arg = step.section(' ', 1);
        if (verb == "mv")
            QVERIFY(QDir().rename(f.at(arg.section('>', 0, 0)), f.at(arg.section('>', 1))));
        else if (verb == "rm")
            QVERIFY(QFile::remove(f.at(arg)));
        else if (verb == "write")
            writeFile(f.at(arg), "new content", QIODevice::Append);
        else if (verb == "mkdir")
            QVERIFY(QDir().mkpath(f.at(arg)));
    }
    QTRY_VERIFY2(f.reports().size() >= expected.size(), qPrintable(f.reports().join(QStringLiteral(", "))));
    QStringList got = f.settle(200);
    // A repeated report is tolerated: what counts is which reports came, not how often.
    got.removeDuplicates();
    QCOMPARE(sorted(got), sorted(expected));
    // The renamed items are watched under their new names.
    for (const QString& r : expected) {
        if (!r.startsWith(QLatin1String("rename")))
            continue;
        // Picks words by position. In "rename f z in A was a" word 2 is the new name and word 4
        // the folder, giving "A/z". Names in this table must therefore hold no spaces.
        const QString dir = r.section(' ', 4, 4);
        const QString name = dir == QLatin1String(".") ? r.section(' ', 2, 2) : dir + '/' + r.section(' ', 2, 2);
        QVERIFY2(r.section(' ', 1, 1) == QLatin1String("d") ? f.w->watchedDirectories().contains(f.at(name))
                                  : f.w->watchedFiles().contains(f.at(name)),
                 qPrintable(r + " / " + f.w->watchedFiles().join(',')));
    }
}

void TestFileWatcherGroup::tmpFilesAndHiddenEntries()
{
    Fixture f({}, {"keep.txt"});
    f.start();
    // The suffix test minds the case: "x.tmp" stays silent while "y.TMP" is an ordinary file and
    // is reported.
    writeFile(f.at("x.tmp"));
    writeFile(f.at("y.TMP"));
    writeFile(f.at(".hidden"));
    QDir().mkdir(f.at(".hdir"));
    QTRY_COMPARE(f.reports(), QStringList{"add f y.TMP in ."});
    QVERIFY(!f.w->watchedFiles().contains(f.at("x.tmp")));
    QVERIFY(!f.w->watchedFiles().contains(f.at(".hidden")));
    QVERIFY(!f.w->watchedDirectories().contains(f.at(".hdir")));

    // Renamed to a ".tmp" name: nothing; a download renamed from one: added.
    QVERIFY(QFile::rename(f.at("keep.txt"), f.at("keep.txt.tmp")));
    // Gives the first rename time to be handled alone. Without the pause both renames could show
    // up in one listing, with two names gone and two come.
    QTest::qWait(100);
    QVERIFY(QFile::rename(f.at("x.tmp"), f.at("x.bin")));
    QTRY_COMPARE(f.reports().size(), 2);
    // No delete is reported for "keep.txt", although its name is gone. "x.bin" comes as an add and
    // not as a rename, because "x.tmp" was never reported before.
    QCOMPARE(f.settle(150), (QStringList{"add f y.TMP in .", "add f x.bin in ."}));
    QVERIFY(f.w->watchedFiles().contains(f.at("x.bin")));
}

void TestFileWatcherGroup::editorAtomicSaveStaysWatched()
{
    Fixture f({}, {"doc.txt"});
    f.start();
    // The editor writes a hidden copy and renames it over the file.
    writeFile(f.at(".doc.txt.swp"), "new content");
    // The C rename replaces an existing target in one step on POSIX systems; QFile::rename refuses
    // when the target exists.
    QVERIFY(::rename(QFile::encodeName(f.at(".doc.txt.swp")).constData(),
                     QFile::encodeName(f.at("doc.txt")).constData())
            == 0);
    QTRY_VERIFY(f.reports().contains(QStringLiteral("edit f doc.txt in .")));
    // The name now belongs to another file than the one first watched, so the watcher has to take
    // up the watch again.
    QTRY_VERIFY(f.w->watchedFiles().contains(f.at("doc.txt")));
    QTest::qWait(100);
    // Counted after a pause, so that late edits from the replacement are not mistaken for the save
    // that follows.
    const int before = f.reports().size();
    // The replacement is watched: a later save in place is reported too.
    writeFile(f.at("doc.txt"), " more", QIODevice::Append);
    QTRY_VERIFY(f.reports().size() > before);
    // Every report of the test must be an edit: the swap must show neither as delete and add nor
    // as a rename from the hidden copy.
    for (const QString& r : f.settle(150))
        QCOMPARE(r, QStringLiteral("edit f doc.txt in ."));
}

void TestFileWatcherGroup::folderMovedAwayGivesOneDelete()
{
    Fixture f({"A/sub", "K"}, {"A/a", "A/sub/s"});
    f.start();
    // The target lies beside the group folder, so for the watcher the folder simply vanishes. Its
    // content must not be reported item by item.
    QVERIFY(QDir().rename(f.at("A"), f.tmp.path() + QStringLiteral("/outside")));
    QTRY_COMPARE(f.reports(), QStringList{"del d A in ."});
    QCOMPARE(f.settle(), QStringList{"del d A in ."});
    QCOMPARE(sorted(f.w->watchedDirectories()), sorted({f.root, f.at("K")}));
    QVERIFY(f.w->watchedFiles().isEmpty());
    // Snapshots of folders below the moved one must go too; a stale one would describe a folder
    // that is no longer there.
    QVERIFY(!f.w->hasSnapshot(f.at("A/sub")));
    // What happens to it out there is none of the watcher's business.
    writeFile(f.tmp.path() + QStringLiteral("/outside/sub/s"), "y", QIODevice::Append);
    QCOMPARE(f.settle(150), QStringList{"del d A in ."});
}

void TestFileWatcherGroup::folderMovedInBringsItsContent()
{
    Fixture f({"K"}, {});
    const QString outside = f.tmp.path() + QStringLiteral("/P");
    QDir().mkpath(outside + QStringLiteral("/sub"));
    writeFile(outside + QStringLiteral("/p1.txt"));
    writeFile(outside + QStringLiteral("/p2.tmp"));
    writeFile(outside + QStringLiteral("/sub/s.txt"));
    f.start();
    QVERIFY(QDir().rename(outside, f.at("K/P")));
    // Four of the five items count: P, sub, p1.txt and s.txt. "p2.tmp" is left out by the suffix
    // rule, also when it arrives inside a folder.
    QTRY_COMPARE(f.reports().size(), 4);
    // The folder before what it holds.
    QCOMPARE(f.reports().at(0), QStringLiteral("add d P in K"));
    QCOMPARE(sorted(f.settle(150)),
             sorted({"add d P in K", "add d sub in K/P", "add f p1.txt in K/P", "add f s.txt in K/P/sub"}));
    QVERIFY(f.w->watchedFiles().contains(f.at("K/P/sub/s.txt")));
}

void TestFileWatcherGroup::moveBetweenFoldersIsOneMove()
{
    // A clock that stands still: the delete and the add are 0 ms apart.
    auto now = std::make_shared<std::atomic<qint64>>(1000);
    GroupWatchSettings s = fastSettings();
    s.clock = [now] { return now->load(); };
    Fixture f({"A/y", "A/P", "B"}, {"A/x", "A/P/p"}, s);
    f.start();
    QVERIFY(QFile::rename(f.at("A/x"), f.at("B/x")));
    QTRY_COMPARE(f.reports(), QStringList{"move f x in B from A"});
    // Jumps 4000 ms ahead. A delete or add still waiting would now be overdue and be reported;
    // none comes, so the pair has cancelled.
    now->store(5000);
    QCOMPARE(f.settle(150), QStringList{"move f x in B from A"});
    QVERIFY(f.w->watchedFiles().contains(f.at("B/x")));
    QVERIFY(!f.w->watchedFiles().contains(f.at("A/x")));

    // A folder moved with its content: the content is known already.
    QVERIFY(QDir().rename(f.at("A/P"), f.at("B/P")));
    // Exactly one report more: an add for "p" inside the moved folder would make it three.
    QTRY_COMPARE(f.reports().size(), 2);
    QCOMPARE(f.reports().at(1), QStringLiteral("move d P in B from A"));
    now->store(5050);
    QCOMPARE(f.settle(150).size(), 2);
    QVERIFY(f.w->watchedFiles().contains(f.at("B/P/p")));
    f.spy->clear();

    // A folder and a file of one name never pair.
    QVERIFY(QDir().rmdir(f.at("A/y")));
    writeFile(f.at("B/y"));
    QTest::qWait(100);
    // 100 ms of real time have passed, but the watcher's clock has not moved, so both changes are
    // still waiting.
    QCOMPARE(f.reports().size(), 0);
    // 150 ms after the two changes by this clock, which is past the report age, so the delete and
    // the add come out singly.
    now->store(5200);
    QTRY_COMPARE(f.reports().size(), 2);
    QCOMPARE(sorted(f.reports()), sorted({"del d y in A", "add f y in B"}));
}

void TestFileWatcherGroup::symlinksNeverFollowed()
{
    Fixture f({"A"}, {"A/a"});
    const QString outside = f.tmp.path() + QStringLiteral("/outside");
    QDir().mkpath(outside + QStringLiteral("/deep"));
    writeFile(outside + QStringLiteral("/o.txt"));
    // One link at the top and one inside a folder exist before the start, and a third is made
    // while watching, so both the first listing and later ones meet links.
    QVERIFY(QFile::link(outside, f.at("early")));
    QVERIFY(QFile::link(outside + QStringLiteral("/o.txt"), f.at("A/olink")));
    f.start();
    QCOMPARE(sorted(f.w->watchedDirectories()), sorted({f.root, f.at("A")}));
    QCOMPARE(f.w->watchedFiles(), QStringList{f.at("A/a")});

    QVERIFY(QFile::link(outside, f.at("A/late")));
    // Changes behind the links, a grown file and a new one in a subfolder. Neither they nor the
    // creation of the late link may be reported.
    writeFile(outside + QStringLiteral("/o.txt"), "changed", QIODevice::Append);
    writeFile(outside + QStringLiteral("/deep/new.txt"));
    QCOMPARE(f.settle(), QStringList());
    QCOMPARE(sorted(f.w->watchedDirectories()), sorted({f.root, f.at("A")}));
}

namespace {
// A Qt message handler is a plain function pointer and cannot capture anything, so its state lives
// at file scope.
QStringList g_limitLines;
QtMessageHandler g_previous = nullptr;
void captureLimit(QtMsgType type, const QMessageLogContext& ctx, const QString& msg)
{
    if (msg.contains(QLatin1String("limit reached")))
        g_limitLines << msg;
    // Passes each message on, so the test's normal log output is kept.
    if (g_previous)
        g_previous(type, ctx, msg);
}
} // namespace

void TestFileWatcherGroup::watchLimitFallsBackToListing()
{
    GroupWatchSettings s = fastSettings();
    s.maxWatches = 2; // per notifier: the root and one folder, two files
    Fixture f({"A", "B", "C"}, {"A/a", "B/b", "C/c", "C/d"}, s);
    g_limitLines.clear();
    g_previous = qInstallMessageHandler(captureLimit);
    f.start();
    // Four folders and four files want a watch, and each notifier takes two. The rest must turn up
    // as polled.
    QCOMPARE(f.w->watchedDirectories().size(), 2);
    QCOMPARE(f.w->watchedFiles().size(), 2);
    QVERIFY(!f.w->polledDirectories().isEmpty());

    // Changes where nothing could be watched still arrive, from listings.
    QStringList unwatched;
    // Finds out at run time which folders went without a watch instead of assuming an order.
    for (const QString d : {"A", "B", "C"})
        if (!f.w->watchedDirectories().contains(f.at(d)))
            unwatched << d;
    QVERIFY(!unwatched.isEmpty());
    writeFile(f.at(unwatched.first() + "/new"));
    QTRY_VERIFY(f.reports().contains("add f new in " + unwatched.first()));
    QString unwatchedFile;
    // Ends with the last file that has no watch. Its folder may be watched or not; a change of
    // content has to be found either way.
    for (const QString file : {"A/a", "B/b", "C/c", "C/d"})
        if (!f.w->watchedFiles().contains(f.at(file)))
            unwatchedFile = file;
    QVERIFY(!unwatchedFile.isEmpty());
    QTest::qWait(30);
    writeFile(f.at(unwatchedFile), "longer content", QIODevice::Append);
    // Each path is one letter, a slash and a name, so "C/d" splits into the folder "C" and the
    // name "d".
    const QString name = unwatchedFile.mid(2);
    QTRY_VERIFY(f.reports().contains("edit f " + name + " in " + unwatchedFile.left(1)));
    // Restored before the last check, because a failing QCOMPARE returns at once.
    qInstallMessageHandler(g_previous);
    // Both notifiers hit the limit and listings go on repeatedly, yet it is logged once.
    QCOMPARE(g_limitLines.size(), 1);
}

void TestFileWatcherGroup::renameRepairMovesOnlyThatFolder()
{
    // "AB" starts with the same letter as the renamed "A": a path comparison without the slash
    // would drag it along.
    Fixture f({"A/sub", "AB"}, {"A/sub/s", "AB/t"});
    f.start();
    // The slot renames the folder on disk itself and has moved the watches to the new paths by the
    // time it returns.
    f.w->slot_DirRenameFail_To_FSWatch(f.at("A"), f.at("C"));
    QVERIFY(QFileInfo(f.at("C/sub/s")).isFile());
    QVERIFY(!QFileInfo::exists(f.at("A")));
    QVERIFY(QFileInfo(f.at("AB/t")).isFile());
    QCOMPARE(sorted(f.w->watchedDirectories()), sorted({f.root, f.at("AB"), f.at("C"), f.at("C/sub")}));
    QCOMPARE(sorted(f.w->watchedFiles()), sorted({f.at("AB/t"), f.at("C/sub/s")}));
    // The folder's own notification reports it as a rename.
    QTRY_COMPARE(f.reports(), QStringList{"rename d C in . was A"});
}

// Each row is a request that must change nothing. "B/../../escaped" climbs from B to the group
// folder and then out of it, and "L/moved" would land in the folder the link points to.
void TestFileWatcherGroup::renameRepairRefusals_data()
{
    QTest::addColumn<QString>("from"); // relative to the group folder; "^" is its parent
    QTest::addColumn<QString>("to");
    QTest::newRow("target taken") << "A" << "B";
    QTest::newRow("target outside") << "A" << "^/elsewhere";
    QTest::newRow("source outside") << "^/outsideDir" << "Z";
    QTest::newRow("dot-dot in the target") << "A" << "B/../../escaped";
    QTest::newRow("through a link") << "A" << "L/moved";
    QTest::newRow("into itself") << "A" << "A/inner";
    QTest::newRow("not a folder") << "f" << "g";
}

void TestFileWatcherGroup::renameRepairRefusals()
{
    QFETCH(QString, from);
    QFETCH(QString, to);
    Fixture f({"A", "B"}, {"A/a", "f"});
    QDir().mkpath(f.tmp.path() + QStringLiteral("/outsideDir"));
    QDir().mkpath(f.tmp.path() + QStringLiteral("/linked"));
    QVERIFY(QFile::link(f.tmp.path() + QStringLiteral("/linked"), f.at("L")));
    f.start();
    // "^/elsewhere" loses its mark and is put under the temporary folder; other paths go under the
    // group folder.
    const auto abs = [&](QString p) {
        return p.startsWith('^') ? f.tmp.path() + p.mid(1) : f.at(p);
    };
    f.w->slot_DirRenameFail_To_FSWatch(abs(from), abs(to));
    // The same checks serve all rows: sources are still in place, and no target has appeared
    // outside or behind the link.
    QVERIFY(QFileInfo(f.at("A/a")).isFile());
    QVERIFY(QFileInfo(f.at("f")).isFile());
    QVERIFY(QFileInfo(f.tmp.path() + QStringLiteral("/outsideDir")).isDir());
    QVERIFY(QDir(f.tmp.path() + QStringLiteral("/linked")).isEmpty());
    QVERIFY(!QFileInfo::exists(f.tmp.path() + QStringLiteral("/elsewhere")));
    QVERIFY(!QFileInfo::exists(f.tmp.path() + QStringLiteral("/escaped")));
    QVERIFY(f.w->watchedFiles().contains(f.at("A/a")));
}

void TestFileWatcherGroup::reportsFromItsOwnThread()
{
    // Wired as the main window does: its own thread, started by a queued
    // broadcast, OpenTimer never called from outside.
    QTemporaryDir tmp;
    const QString root = tmp.path() + QStringLiteral("/group");
    QDir().mkpath(root + QStringLiteral("/A"));
    QThread thread;
    auto* w = new FileWatcher_Group(kUser, kGroup, fastSettings());
    // The watcher has no parent, as a child object cannot be moved to another thread. It is
    // deleted through deleteLater when its thread ends.
    connect(&thread, &QThread::finished, w, &QObject::deleteLater);
    w->moveToThread(&thread);
    thread.start();
    // Ended and waited for however the test ends.
    const std::unique_ptr<QThread, void (*)(QThread*)> stopper(&thread, [](QThread* t) {
        t->quit();
        t->wait(5000);
    });
    // Received on this thread, as the engine would (queued, by value).
    QObject receiver;
    QStringList answers;
    QStringList got;
    // With the receiver as context the lambdas run on this thread, so the lists need no lock.
    connect(w, &FileWatcher_Group::sig_BackMyWindow, &receiver, [&](QString word) { answers << word; });
    connect(w, &FileWatcher_Group::FileChange_Mes, &receiver, [&](FileChangeMes m) {
        // User, group and time must arrive unset. A failure here leaves just the lambda, but the
        // test is still marked as failed.
        QVERIFY(m.m_strUserNum.isEmpty() && m.m_nGroupNum == 0 && m.m_nTime == 0);
        // The watcher may watch the new file while it is still being written
        // (it runs on its own thread): edits of it may come along.
        if (m.m_FileChangeType == FileChange_Edit && m.m_strName == QLatin1String("new.txt"))
            return;
        got << QStringLiteral("%1 %2 %3").arg(m.m_FileChangeType).arg(m.m_strName, m.m_strDirPath);
    });
    // Queued, so the slot runs on the watcher's thread once its event loop is up; a direct call
    // would run it on this one.
    QMetaObject::invokeMethod(w, "slot_AddListen", Qt::QueuedConnection, Q_ARG(QString, root),
                              Q_ARG(QString, QStringLiteral("AddListen")), Q_ARG(QString, kKey));
    // The answer shows that the baseline is taken. A file written earlier could become part of it
    // and go unreported.
    QTRY_COMPARE(answers, QStringList{"AddListen"});
    writeFile(root + QStringLiteral("/A/new.txt"));
    QDir().mkdir(root + QStringLiteral("/D"));
    QTRY_COMPARE(got.size(), 2);
    QCOMPARE(sorted(got), sorted({"1 new.txt " + root + "/A", "1 D " + root}));
}
