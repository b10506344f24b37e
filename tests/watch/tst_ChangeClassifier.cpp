// The change classification as a function of two pictures of a tree.
#include "tst_ChangeClassifier.h"

#include "WatchTestUtil.h"
#include "watch/ChangeClassifier.h"
#include "watch/TreeScanner.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <unistd.h>

using namespace WatchTestUtil;

namespace {
const QString kRoot = QStringLiteral("/r");

// Classifies two described pictures and returns the events as texts in the order they were
// produced. The order is part of what the tests check, because events are meant to be applied one
// after the other.
QStringList run(const QString& before, const QString& after, QStringList* notes = nullptr)
{
    QStringList out;
    for (const WatchEvent& e : ChangeClassifier::classify(picture(kRoot, before), picture(kRoot, after), notes))
        out << eventText(e, kRoot);
    return out;
}
} // namespace

void TestChangeClassifier::classify_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    QTest::addColumn<QStringList>("expected");

    // A folder has to be announced before its contents, since an item can only be added below a
    // folder that is already known.
    QTest::newRow("new folder with subfolder and file")
        << "" << "d:N#1 d:N/s#2 f:N/f#3@10" << QStringList{"+d N", "+d N/s", "+f N/f"};
    // The folder event covers everything below it; the subfolder and the two files get no
    // deletions of their own.
    QTest::newRow("deleted tree: one event for its top")
        << "d:X#1 d:X/s#2 f:X/f#3@1 f:X/s/g#4@1 f:keep#5@1" << "f:keep#5@1" << QStringList{"-d X"};
    // X keeps inode 1 under its new name, and its contents keep their places relative to it, so
    // one event describes all four items.
    QTest::newRow("folder renamed with its contents")
        << "d:P#9 d:P/X#1 d:P/X/s#2 f:P/X/f#3@1 f:P/X/s/g#4@1"
        << "d:P#9 d:P/Y#1 d:P/Y/s#2 f:P/Y/f#3@1 f:P/Y/s/g#4@1" << QStringList{"rd P/X>P/Y"};
    QTest::newRow("folder moved with its contents")
        << "d:P#9 d:Q#8 d:P/X#1 d:P/X/s#2 f:P/X/f#3@1" << "d:P#9 d:Q#8 d:Q/X#1 d:Q/X/s#2 f:Q/X/f#3@1"
        << QStringList{"md P/X>Q/X"};
    QTest::newRow("one file renamed") << "f:a#1@5~3" << "f:b#1@5~3" << QStringList{"rf a>b"};
    QTest::newRow("two files renamed in one folder")
        << "f:a#1@5 f:c#2@5" << "f:b#1@5 f:d#2@5" << QStringList{"rf a>b", "rf c>d"};
    // The old paths are described as c, a, b, yet the events follow the new paths a, b, c. The
    // result must not depend on the order of the description.
    QTest::newRow("three files moved, in depth order of the new paths")
        << "d:P#8 d:Q#9 f:P/c#3@1 f:P/a#1@1 f:P/b#2@1" << "d:P#8 d:Q#9 f:Q/a#1@1 f:Q/b#2@1 f:Q/c#3@1"
        << QStringList{"mf P/a>Q/a", "mf P/b>Q/b", "mf P/c>Q/c"};
    // One event changes either the folder or the name, so P/a to Q/b takes two. The middle place
    // Q/a is free here, which lets the move go first.
    QTest::newRow("file moved and renamed at once: a move, then a rename")
        << "d:P#8 d:Q#9 f:P/a#1@1" << "d:P#8 d:Q#9 f:Q/b#1@1" << QStringList{"mf P/a>Q/a", "rf Q/a>Q/b"};
    // Q/a belongs to inode 2, so moving first would land on a taken place. Renaming to P/b first
    // avoids it.
    QTest::newRow("moved and renamed, the moved name taken: a rename, then a move")
        << "d:P#8 d:Q#9 f:P/a#1@1 f:Q/a#2@1" << "d:P#8 d:Q#9 f:Q/b#1@1 f:Q/a#2@1"
        << QStringList{"rf P/a>P/b", "mf P/b>Q/b"};
    // Here Q/a is taken by inode 2 and P/b by the new inode 3, so neither order works with real
    // names. The file leaves P under a passing name, arrives in Q with it, and only then gets its
    // final name.
    QTest::newRow("moved and renamed, both middle names taken: through a passing name")
        << "d:P#8 d:Q#9 f:P/a#1@1 f:Q/a#2@1" << "d:P#8 d:Q#9 f:Q/b#1@1 f:Q/a#2@1 f:P/b#3@1"
        << QStringList{"+f P/b", "rf P/a>P/b.zelmove1", "mf P/b.zelmove1>Q/b.zelmove1", "rf Q/b.zelmove1>Q/b"};
    QTest::newRow("folder moved and renamed at once")
        << "d:P#8 d:Q#9 d:P/X#1 f:P/X/f#2@1" << "d:P#8 d:Q#9 d:Q/Y#1 f:Q/Y/f#2@1"
        << QStringList{"md P/X>Q/X", "rd Q/X>Q/Y"};
    // Inode 2 ties b to b2, which leaves a without a partner. Its deletion follows the rename and
    // the addition.
    QTest::newRow("renamed folder and a deleted one: surplus deletion comes last")
        << "d:a#1 d:b#2" << "d:b2#2 f:n#5@1" << QStringList{"rd b>b2", "+f n", "-d a"};
    // Inode 1 is the only one in both pictures, so a becomes a2 and b is the one deleted.
    QTest::newRow("renamed folder paired by identity, not by position")
        << "d:a#1 d:b#2" << "d:a2#1" << QStringList{"rd a>a2", "-d b"};
    QTest::newRow("two folders created, one deleted")
        << "d:a#1" << "d:b#2 d:c#3" << QStringList{"+d b", "+d c", "-d a"};
    // The move has to precede the deletion: applied the other way round, deleting X would take the
    // record of X/f with it before it could be moved.
    QTest::newRow("file moved out of a folder that was then deleted")
        << "d:X#1 f:X/f#2@1" << "f:f#2@1" << QStringList{"mf X/f>f", "-d X"};
    QTest::newRow("edit comes before every other event")
        << "f:a#1@5 f:z#2@5" << "f:a#1@6 f:z#2@5 d:N#3" << QStringList{"ef a", "+d N"};
    // The path fb exists in both pictures, so it counts as the same file with new content,
    // although inode 2 now stands there. The path fc has gone, and its inode is already in use at
    // fb, so it is a deletion and not a rename.
    QTest::newRow("another file renamed over it is an edit, even with the same time")
        << "f:fb#1@100~5 f:fc#2@100~7" << "f:fb#2@100~7" << QStringList{"ef fb", "-f fc"};
    QTest::newRow("same time, new size: an edit") << "f:a#1@5~3" << "f:a#1@5~4" << QStringList{"ef a"};
    // Guards against treating 0 as "no time known", which would hide the change from 0 to 7.
    QTest::newRow("a modification time of 0 is a real time")
        << "f:a#1@0" << "f:a#1@7" << QStringList{"ef a"};

    // A rename needs the same item on disk.
    QTest::newRow("deleting a and creating b is not a rename")
        << "f:a#1@5~3" << "f:b#2@9~4" << QStringList{"+f b", "-f a"};
    // Inode 1 appears on both sides, but time 5 and size 3 became 9 and 4, and the descriptions
    // give no birth time that could confirm the match. The inode number alone is not enough.
    QTest::newRow("reused inode with other content is not a rename")
        << "f:a#1@5~3" << "f:b#1@9~4" << QStringList{"+f b", "-f a"};
    // Both trees hold one subfolder and one file, but no inode is shared, so likeness of shape
    // must not make a pair.
    QTest::newRow("deleted folder and new folder of the same shape are not a rename")
        << "d:X#1 d:X/s#2 f:X/f#3@1" << "d:Y#4 d:Y/t#5 f:Y/g#6@1"
        << QStringList{"+d Y", "+d Y/t", "+f Y/g", "-d X"};
    QTest::newRow("moved folder needs its identity")
        << "d:P#9 d:Q#8 d:P/X#1" << "d:P#9 d:Q#8 d:Q/X#2" << QStringList{"+d Q/X", "-d P/X"};

    // Changes inside a relocated folder in the same poll are not lost.
    QTest::newRow("file moved into a renamed folder")
        << "d:X#1 f:X/a#2@1 f:z#3@1" << "d:Y#1 f:Y/a#2@1 f:Y/z#3@1" << QStringList{"rd X>Y", "mf z>Y/z"};
    // The folder rename is applied first, so by the time b is deleted its record is already at
    // Y/b; naming X/b would hit nothing.
    QTest::newRow("file deleted inside a renamed folder is named at its new place")
        << "d:X#1 f:X/a#2@1 f:X/b#3@1" << "d:Y#1 f:Y/a#2@1" << QStringList{"rd X>Y", "-f Y/b"};
    // The old X/a is compared with the new Y/a because both are "a" within the same folder. Inode
    // and time differ, so the file at that place has new content.
    QTest::newRow("file replaced inside a renamed folder is an edit")
        << "d:X#1 f:X/a#2@1" << "d:Y#1 f:Y/a#3@4" << QStringList{"rd X>Y", "ef Y/a"};
    QTest::newRow("subfolder swapped inside a renamed folder")
        << "d:X#1 d:X/s#2" << "d:Y#1 d:Y/t#3" << QStringList{"rd X>Y", "+d Y/t", "-d Y/s"};
}

void TestChangeClassifier::classify()
{
    QFETCH(QString, before);
    QFETCH(QString, after);
    QFETCH(QStringList, expected);
    QCOMPARE(run(before, after), expected);
}

// Checks the notes that classify adds to the optional list when a case is out of the ordinary; the
// events themselves are covered by the rows of classify.
void TestChangeClassifier::fallbackNotes()
{
    QStringList notes;
    // One folder has gone and two new ones appeared, so additions outnumber deletions.
    run("d:a#1", "d:b#2 d:c#3", &notes);
    QVERIFY(notes.contains(QStringLiteral("1.20 认为是不可能的， 增加文件夹数 大于  删除文件夹数")));
    notes.clear();
    // These are the pictures of the row that needs a passing name, where both middle places are
    // taken.
    run("d:P#8 d:Q#9 f:P/a#1@1 f:Q/a#2@1", "d:P#8 d:Q#9 f:Q/b#1@1 f:Q/a#2@1 f:P/b#3@1", &notes);
    QVERIFY(notes.contains(QStringLiteral("存在混乱 6889")));
    notes.clear();
    // Two files have gone and one has come, so the numbers of additions and deletions do not
    // match.
    run("f:a#1@1 f:b#2@1", "f:c#3@1", &notes);
    QVERIFY(notes.contains(QStringLiteral("1.20 文件增删不相等,认为不可能的情况发生了")));
}

// Changes made on disk between pictures taken by the tree walk, as the
// watcher takes them: whatever else happens in the same interval, and however
// the walks fall, an item that keeps its identity is reported moved or
// renamed. Steps separated by "|" are taken in separate pictures, 100 ms
// apart. Operations: "w:p" new file, "e:p" write more to a file, "rm:p",
// "md:p" new folder, "mv:a>b" rename, "ln:a>b" hard link, "dl:p" a download
// landing the way the engine lands one (a hidden part file renamed into
// place), "wait:ms". A name beginning with "." is never pictured, so moving
// an item there and on in the next step is a move the walks saw across two
// pictures. A step "flush" ends the holds as a stop of the watcher does.
void TestChangeClassifier::pairingOnDisk_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QStringList>("expected"); // events of each picture, "|" between pictures

    QTest::newRow("a rename alone") << "w:a.txt" << "mv:a.txt>b.txt" << QStringList{"rf a.txt>b.txt"};
    QTest::newRow("a rename plus a new file")
        << "w:a.txt" << "mv:a.txt>b.txt w:c.txt" << QStringList{"rf a.txt>b.txt", "+f c.txt"};
    QTest::newRow("a rename plus a download landing")
        << "w:a.txt" << "mv:a.txt>b.txt dl:c.txt" << QStringList{"rf a.txt>b.txt", "+f c.txt"};
    // The new file is reported at once, but the deletion is held back in case a.txt turns up
    // elsewhere. The first picture is taken at 100 ms and the second at 100 + 2000 + 100 = 2200
    // ms, by which time the hold has run out.
    QTest::newRow("a download landing where a deleted file stood")
        << "w:a.txt" << "rm:a.txt dl:b.txt | wait:2000" << QStringList{"+f b.txt", "|", "-f a.txt"};
    QTest::newRow("two renames and one deletion")
        << "w:a w:c w:e" << "mv:a>b mv:c>d rm:e | wait:2000" << QStringList{"rf a>b", "rf c>d", "|", "-f e"};
    // Additions and relocations come in one sequence, ordered by depth and then by new path. The
    // pair "mf" and "rf" therefore stands where Q/b sorts, after P/n2 and before Q/n3.
    QTest::newRow("a move and rename across folders among many additions")
        << "md:P md:Q w:P/a"
        << "mv:P/a>Q/b w:P/n1 w:P/n2 w:Q/n3 md:R w:R/n4 w:n5"
        << QStringList{"+d R", "+f n5", "+f P/n1", "+f P/n2", "mf P/a>Q/a", "rf Q/a>Q/b", "+f Q/n3", "+f R/n4"};
    QTest::newRow("a move among many additions and deletions")
        << "md:P md:Q w:P/a w:P/x w:Q/y"
        << "mv:P/a>Q/a w:P/n1 w:Q/n2 rm:P/x rm:Q/y | wait:2000"
        << QStringList{"+f P/n1", "mf P/a>Q/a", "+f Q/n2", "|", "-f P/x", "-f Q/y"};
    // The first picture shows neither a nor b, because .x is left out of pictures. Nothing is
    // reported for it; the second picture finds the identity of a at b, and the held deletion
    // becomes a rename.
    QTest::newRow("a rename seen across two pictures")
        << "w:a" << "mv:a>.x | mv:.x>b" << QStringList{"|", "rf a>b"};
    QTest::newRow("a folder rename seen across two pictures")
        << "md:X w:X/f" << "mv:X>.x | mv:.x>Y" << QStringList{"|", "rd X>Y"};
    // After the link the same inode is visible at both places, so the new one cannot be told from
    // a second hard link yet. It is held until the next picture shows that the old place has gone.
    QTest::newRow("a move seen at both places, then only at the new one")
        << "md:P w:a" << "ln:a>P/a | rm:a" << QStringList{"|", "mf a>P/a"};
    QTest::newRow("a rename plus an edit")
        << "w:a" << "mv:a>b e:b" << QStringList{"rf a>b", "ef b"};
    // The content changed while the file was out of view, so the match must survive a different
    // size; the edit is then reported at the new name b.
    QTest::newRow("a rename across two pictures plus an edit")
        << "w:a" << "mv:a>.x | e:.x mv:.x>b" << QStringList{"|", "rf a>b", "ef b"};
    QTest::newRow("a folder rename plus a new folder")
        << "md:X w:X/f" << "mv:X>Y md:N" << QStringList{"+d N", "rd X>Y"};
    QTest::newRow("a deletion counts once the hold is over")
        << "w:a" << "rm:a | wait:2000" << QStringList{"|", "-f a"};
    // Both names stay on disk, so no relocation ever completes the pair and b is finally reported
    // as an addition.
    QTest::newRow("a second hard link counts as new once the hold is over")
        << "w:a" << "ln:a>b | wait:2000" << QStringList{"|", "+f b"};
    // One addition and one deletion are held at once; flush gives up both, the addition first.
    QTest::newRow("what is held is reported when watching stops")
        << "md:P w:a w:c" << "rm:a ln:c>P/c | flush" << QStringList{"|", "+f P/c", "-f a"};
    // The path a is present before and after and so is an edit. The identity of b now stands at a
    // place that counts as edited, so b is not paired with it and is deleted when its hold ends.
    QTest::newRow("a file deleted and another made in its place is an edit, not a pair")
        << "w:a w:b" << "rm:a mv:b>a | wait:2000" << QStringList{"ef a", "|", "-f b"};
}

namespace {
// Carries out one operation of pairingOnDisk below root; false when it failed.
bool diskStep(const QString& root, const QString& op, qint64& clock)
{
    // Only the first colon separates the kind from the argument; "mv:a>b" gives "mv" and "a>b".
    const int colon = op.indexOf(QLatin1Char(':'));
    const QString kind = op.left(colon);
    const QString arg = op.mid(colon + 1);
    // Without a ">" the whole argument is the first section, so from is the path of every one-path
    // operation and to is not used by it.
    const QString from = root + QLatin1Char('/') + arg.section(QLatin1Char('>'), 0, 0);
    const QString to = root + QLatin1Char('/') + arg.section(QLatin1Char('>'), 1, 1);
    // The path text serves as content, so names of different length also give files of different
    // size.
    if (kind == QLatin1String("w"))
        return writeFile(from, arg.toUtf8());
    // Appending four bytes changes the size, so the edit shows even if the modification time
    // happens to stay the same.
    if (kind == QLatin1String("e")) {
        QFile f(from);
        return f.open(QIODevice::Append) && f.write("more") == 4;
    }
    if (kind == QLatin1String("rm"))
        return QFile::remove(from);
    if (kind == QLatin1String("md"))
        return makeDir(from);
    // A rename in place keeps the inode, which is the identity the pairing depends on; copying and
    // deleting would create a new one.
    if (kind == QLatin1String("mv"))
        return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
    if (kind == QLatin1String("ln"))
        return ::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
    // The part file lies in the folder of its target, so the last step is a rename within one
    // folder. Its leading dot keeps it out of pictures.
    if (kind == QLatin1String("dl")) {
        const QString part = from.left(from.lastIndexOf(QLatin1Char('/'))) + QStringLiteral("/.zeldown-7-1.part");
        return writeFile(part, "downloaded") && QFile::rename(part, from);
    }
    // Only the test's own clock moves on, nothing sleeps. The rows can pass the hold time without
    // slowing the run.
    if (kind == QLatin1String("wait")) {
        clock += arg.toLongLong();
        return true;
    }
    // An unknown kind counts as a failure, so a typing error in a row stops the test instead of
    // being skipped.
    return false;
}
} // namespace

void TestChangeClassifier::pairingOnDisk()
{
    QFETCH(QString, setup);
    QFETCH(QString, steps);
    QFETCH(QStringList, expected);
    QTemporaryDir tmp;
    // The non-ASCII folder name makes every path of the test pass through file name encoding and
    // back.
    const QString root = tmp.path() + QStringLiteral("/盘");
    QVERIFY(makeDir(root));
    qint64 clock = 0;
    for (const QString& op : setup.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        QVERIFY2(diskStep(root, op, clock), qPrintable(op));
    // Pictures 100 ms apart fall within the hold, and a picture after "wait:2000" falls outside
    // it. A different number here has to keep both true for the rows to hold.
    ChangeClassifier classifier(1000);
    WatchSnapshot first;
    // The setup is already on disk when the first picture is taken, so it yields no events.
    QVERIFY(TreeScanner::scan(root, first));
    classifier.start(first);

    QStringList got;
    // Empty parts are kept on purpose: each part is one picture, and the "|" added between them
    // must line up with those in expected.
    const QStringList pictures = steps.split(QLatin1Char('|'));
    for (int i = 0; i < pictures.size(); ++i) {
        if (i > 0)
            got << QStringLiteral("|");
        // A flush takes no picture and does not advance the clock; it only collects what is still
        // held.
        if (pictures.at(i).trimmed() == QLatin1String("flush")) {
            for (const WatchEvent& e : classifier.flush())
                got << eventText(e, root);
            continue;
        }
        for (const QString& op : pictures.at(i).split(QLatin1Char(' '), Qt::SkipEmptyParts))
            QVERIFY2(diskStep(root, op, clock), qPrintable(op));
        // The time advances after the operations and before the walk, so a "wait" in the same step
        // is already included.
        clock += 100;
        WatchSnapshot now;
        QVERIFY(TreeScanner::scan(root, now, &classifier.picture()));
        for (const WatchEvent& e : classifier.next(now, clock))
            got << eventText(e, root);
    }
    QCOMPARE(got, expected);
    // A row whose changes are held has to end with a long enough wait or a flush, otherwise it
    // fails here.
    QVERIFY(!classifier.holding());
    // What the events describe is the tree on disk.
    WatchSnapshot end;
    QVERIFY(TreeScanner::scan(root, end));
    // Only the file paths are compared with the fresh walk; folders are covered by the expected
    // events alone.
    QCOMPARE(QSet<QString>(classifier.picture().m_files.keyBegin(), classifier.picture().m_files.keyEnd()),
             QSet<QString>(end.m_files.keyBegin(), end.m_files.keyEnd()));
}

void TestChangeClassifier::splitAndUnder()
{
    QString dir, name;
    // The percent sign is an ordinary character in a name. The text "%1" must come back as it went
    // in and not be treated as a place marker of QString::arg.
    ChangeClassifier::splitDirAndName(QStringLiteral("/r/a/b%1"), dir, name);
    QCOMPARE(dir, QStringLiteral("/r/a"));
    QCOMPARE(name, QStringLiteral("b%1"));
    // An item directly below "/" has no folder part, and the name is then left empty as well.
    ChangeClassifier::splitDirAndName(QStringLiteral("/top"), dir, name);
    QVERIFY(dir.isEmpty() && name.isEmpty());
    QVERIFY(ChangeClassifier::liesUnder(QStringLiteral("/a/b/c"), QStringLiteral("/a/b")));
    // "/a/bc" begins with the text "/a/b" but is its neighbour, so a plain prefix test would be
    // wrong here.
    QVERIFY(!ChangeClassifier::liesUnder(QStringLiteral("/a/bc"), QStringLiteral("/a/b")));
    // A path does not lie under itself. Callers that mean a folder together with its contents test
    // for equality too, as Model does.
    QVERIFY(!ChangeClassifier::liesUnder(QStringLiteral("/a/b"), QStringLiteral("/a/b")));
}

namespace {

// A tree as the engine keeps it: folders and files by path, files with an
// identity and a time. Events are applied to it the way the engine applies
// them, one after the other.
struct Model
{
    QMap<QString, int> dirs;           // path -> inode (0: added by an event)
    QMap<QString, QPair<int, int>> files; // path -> (inode, time)

    // The root is not kept in dirs, so it has to be accepted separately. For "/r/a/x" the parent
    // "/r/a" must be a known folder.
    bool parentOk(const QString& p) const
    {
        const QString parent = p.left(p.lastIndexOf(QLatin1Char('/')));
        return parent == kRoot || dirs.contains(parent);
    }
    // Swaps the leading part of a path: "/r/a/x" moved from "/r/a" to "/r/b" is "/r/b" + "/x". The
    // path must be from itself or lie under it.
    static QString moved(const QString& p, const QString& from, const QString& to)
    {
        return to + p.mid(from.size());
    }
    // Applies one event; an empty text when it fits the tree, else why not.
    QString apply(const WatchEvent& e)
    {
        const QString& p = e.m_strPath;
        const QString& o = e.m_strOldPath;
        const bool dir = e.m_type == FileObject_Dir;
        switch (e.m_change) {
        case FileChange_Add:
            if (dirs.contains(p) || files.contains(p))
                return "add of an existing item " + p;
            if (!parentOk(p))
                return "add without its folder " + p;
            // The inode 0 marks a record made by an addition. Real inodes in these tests start at
            // 1, so later checks can tell an item sent anew from one that was kept.
            if (dir)
                dirs.insert(p, 0);
            else
                files.insert(p, qMakePair(0, 0));
            return QString();
        case FileChange_Delete:
            // keys() returns a separate list, so entries can be removed from the map during the
            // loop.
            if (dir) {
                // deleting what is already gone is harmless
                for (const QString& d : dirs.keys())
                    if (d == p || ChangeClassifier::liesUnder(d, p))
                        dirs.remove(d);
                for (const QString& f : files.keys())
                    if (ChangeClassifier::liesUnder(f, p))
                        files.remove(f);
            } else {
                files.remove(p);
            }
            return QString();
        case FileChange_Move:
        case FileChange_Rename:
            // The old path is looked up among items of the event's own kind, so a folder event
            // that names a file is rejected too.
            if (dir ? !dirs.contains(o) : !files.contains(o))
                return "relocation of a missing item " + o;
            // This is checked before anything is changed. It is what forces the classifier to find
            // free middle places and to add a folder before moving items into it.
            if (dirs.contains(p) || files.contains(p) || !parentOk(p))
                return "relocation onto a taken or folderless place " + p;
            if (dir) {
                for (const QString& d : dirs.keys())
                    if (d == o || ChangeClassifier::liesUnder(d, o)) {
                        dirs.insert(moved(d, o, p), dirs.take(d));
                    }
                for (const QString& f : files.keys())
                    if (ChangeClassifier::liesUnder(f, o)) {
                        // The record is taken out before it is inserted under the new path. The
                        // loop runs over a list made beforehand, so it does not visit the new key.
                        const auto v = files.take(f);
                        files.insert(moved(f, o, p), v);
                    }
            } else {
                // The inode travels with the record. That is how the tests later tell a relocation
                // from a deletion followed by an addition.
                files.insert(p, files.take(o));
            }
            return QString();
        case FileChange_Edit:
            if (!files.contains(p))
                return "edit of a missing file " + p;
            // The inode of the record stays as it was, but -1 tells the check on kept files to
            // skip it, because another file may now stand at this path.
            files[p].second = -1; // content taken anew
            return QString();
        default:
            return "unknown event";
        }
    }
};

// Builds a picture from plain maps without a disk. Birth time and size both repeat the inode, so
// the file with inode 7 has birth time 7 and size 7. An edit raises only the time, and no two
// files can be mistaken for each other.
WatchSnapshot toPicture(const QMap<QString, int>& dirs, const QMap<QString, QPair<int, int>>& files)
{
    WatchSnapshot s;
    s.m_strRoot = kRoot;
    for (auto it = dirs.constBegin(); it != dirs.constEnd(); ++it) {
        WatchEntry e;
        e.m_nDev = 1;
        e.m_nIno = quint64(it.value());
        e.m_nBirthNs = it.value();
        e.m_bHasIdentity = true;
        s.m_dirs.insert(it.key(), e);
    }
    for (auto it = files.constBegin(); it != files.constEnd(); ++it) {
        WatchEntry e;
        e.m_nDev = 1;
        e.m_nIno = quint64(it.value().first);
        e.m_nBirthNs = it.value().first;
        e.m_nTime = it.value().second;
        e.m_nSize = it.value().first; // every file of the rounds has a size of its own
        e.m_bHasIdentity = e.m_bHasTime = true;
        s.m_files.insert(it.key(), e);
    }
    return s;
}

} // namespace

void TestChangeClassifier::replayRandomChanges()
{
    // Random trees changed by a few random user actions between two pictures:
    // the events, applied in order, must lead from the old tree to the new one,
    // never add what exists and never move what is gone.
    QRandomGenerator rng(20261217);
    const QStringList names{"a", "b", "c", "d"};
    for (int round = 0; round < 20000; ++round) {
        int nextIno = 1;
        QMap<QString, int> dirs;                 // path -> inode
        QMap<QString, QPair<int, int>> files;    // path -> (inode, time)
        // Build a small tree.
        QStringList folders{kRoot};
        for (int i = 0; i < 5; ++i) {
            const QString p = folders.at(int(rng.bounded(folders.size()))) + "/" + names.at(int(rng.bounded(4)));
            // "/r/a/b/c" has four slashes, so the starting folders go at most three levels below
            // the root. Later relocations may nest them deeper.
            if (!dirs.contains(p) && p.count('/') <= 4) {
                dirs.insert(p, nextIno++);
                folders << p;
            }
        }
        for (int i = 0; i < 6; ++i) {
            // File names carry an extra "f", so "fa" to "fd" never compete with the folders "a" to
            // "d".
            const QString p = folders.at(int(rng.bounded(folders.size()))) + "/f" + names.at(int(rng.bounded(4)));
            if (!files.contains(p))
                files.insert(p, qMakePair(nextIno++, 100));
        }
        const WatchSnapshot before = toPicture(dirs, files);

        // A few actions.
        QStringList actions;
        const int count = 1 + int(rng.bounded(3));
        for (int k = 0; k < count; ++k) {
            // The lists are read again for each action, so a later action can work on the result
            // of an earlier one, such as editing a file that was just moved.
            const QStringList dirList = dirs.keys();
            const QStringList fileList = files.keys();
            QStringList places = dirList;
            places.prepend(kRoot);
            const QString place = places.at(int(rng.bounded(places.size())));
            const QString name = names.at(int(rng.bounded(4)));
            // Two of the eight values lead to folder relocations, which makes them twice as likely
            // as any other action.
            switch (rng.bounded(8)) {
            case 0: // new file
                if (!files.contains(place + "/f" + name) && !dirs.contains(place + "/f" + name)) {
                    // Each new item takes a fresh inode, even when it fills a place that was
                    // vacated in the same round.
                    files.insert(place + "/f" + name, qMakePair(nextIno++, 200));
                    actions << "new file " + place + "/f" + name;
                }
                break;
            case 1: // new folder
                if (!dirs.contains(place + "/" + name) && !files.contains(place + "/" + name)) {
                    dirs.insert(place + "/" + name, nextIno++);
                    actions << "new folder " + place + "/" + name;
                }
                break;
            case 2: // edit
                if (!fileList.isEmpty()) {
                    const QString f = fileList.at(int(rng.bounded(fileList.size())));
                    // Starting files have time 100 and new ones 200; an edit adds 1 and leaves
                    // inode, birth time and size alone.
                    files[f].second += 1;
                    actions << "edit " + f;
                }
                break;
            case 3: // delete file
                if (!fileList.isEmpty()) {
                    const QString f = fileList.at(int(rng.bounded(fileList.size())));
                    files.remove(f);
                    actions << "delete " + f;
                }
                break;
            case 4: // delete folder tree
                if (!dirList.isEmpty()) {
                    const QString d = dirList.at(int(rng.bounded(dirList.size())));
                    for (const QString& x : dirs.keys())
                        if (x == d || ChangeClassifier::liesUnder(x, d))
                            dirs.remove(x);
                    for (const QString& x : files.keys())
                        if (ChangeClassifier::liesUnder(x, d))
                            files.remove(x);
                    actions << "delete tree " + d;
                }
                break;
            case 5: // move or rename a file
                if (!fileList.isEmpty()) {
                    const QString f = fileList.at(int(rng.bounded(fileList.size())));
                    const QString to = place + "/f" + name;
                    // A taken destination is skipped, so a relocation never overwrites a file. A
                    // place can still change hands when an earlier action emptied it.
                    if (!files.contains(to) && !dirs.contains(to)) {
                        files.insert(to, files.take(f));
                        actions << "relocate " + f + " to " + to;
                    }
                }
                break;
            case 6:
            case 7: { // move or rename a folder (not into itself)
                if (dirList.isEmpty())
                    break;
                const QString d = dirList.at(int(rng.bounded(dirList.size())));
                const QString to = place + "/" + name;
                // A folder cannot go into itself or its own subtree, and the destination must be
                // free. In either case the break leaves the switch and the round simply has one
                // action fewer.
                if (place == d || ChangeClassifier::liesUnder(place, d) || dirs.contains(to) || files.contains(to))
                    break;
                // The folder and all below it are rekeyed with their inodes. Relocating "/r/a" to
                // "/r/b/c" turns "/r/a/d" into "/r/b/c/d".
                for (const QString& x : dirs.keys())
                    if (x == d || ChangeClassifier::liesUnder(x, d))
                        dirs.insert(Model::moved(x, d, to), dirs.take(x));
                for (const QString& x : files.keys())
                    if (ChangeClassifier::liesUnder(x, d))
                        files.insert(Model::moved(x, d, to), files.take(x));
                actions << "relocate folder " + d + " to " + to;
                break;
            }
            }
        }
        const WatchSnapshot after = toPicture(dirs, files);
        // All actions of the round fall between these two pictures, so the classifier sees only
        // their sum: a file created and deleted again leaves no trace.
        const QVector<WatchEvent> events = ChangeClassifier::classify(before, after);

        Model m;
        for (auto it = before.m_dirs.constBegin(); it != before.m_dirs.constEnd(); ++it)
            m.dirs.insert(it.key(), int(it.value().m_nIno));
        // The model's second number starts at 0 and is no time here; only the -1 set by an edit
        // has a meaning.
        for (auto it = before.m_files.constBegin(); it != before.m_files.constEnd(); ++it)
            m.files.insert(it.key(), qMakePair(int(it.value().m_nIno), 0));
        QStringList shown;
        for (const WatchEvent& e : events)
            shown << eventText(e, kRoot);
        // Built before the events are applied, so that a failure at any event can show the actions
        // and the whole event list.
        const QString context = QStringLiteral("round %1: %2 -> %3").arg(round).arg(actions.join("; "), shown.join(", "));
        for (const WatchEvent& e : events) {
            const QString why = m.apply(e);
            QVERIFY2(why.isEmpty(), qPrintable(why + " in " + context));
        }
        // Only the paths are compared here; whether the right record stands at each path is
        // checked below.
        QVERIFY2(QSet<QString>(m.dirs.keyBegin(), m.dirs.keyEnd())
                     == QSet<QString>(after.m_dirs.keyBegin(), after.m_dirs.keyEnd()),
                 qPrintable("folders differ in " + context));
        QVERIFY2(QSet<QString>(m.files.keyBegin(), m.files.keyEnd())
                     == QSet<QString>(after.m_files.keyBegin(), after.m_files.keyEnd()),
                 qPrintable("files differ in " + context));
        // A file the engine kept (moved, renamed or untouched) is the same
        // file as on disk, unless its content was taken anew by an edit.
        for (auto it = m.files.constBegin(); it != m.files.constEnd(); ++it) {
            // Inode 0 is a file added by an event and -1 one that was edited; neither has to match
            // the inode on disk.
            if (it.value().first == 0 || it.value().second == -1)
                continue;
            QVERIFY2(quint64(it.value().first) == after.m_files.value(it.key()).m_nIno,
                     qPrintable("another file's record kept for " + it.key() + " in " + context));
        }
        // And the other way round: an item that is still on disk, wherever
        // it went, keeps its record; it is never deleted and sent anew. (Not
        // promised when a folder's old place was taken by a new folder in the
        // same interval: a folder path present in both pictures counts as the
        // same folder.)
        bool replaced = false;
        for (auto it = after.m_dirs.constBegin(); it != after.m_dirs.constEnd(); ++it)
            if (before.m_dirs.contains(it.key()) && before.m_dirs.value(it.key()).m_nIno != it.value().m_nIno)
                replaced = true;
        // Ends this round only, and leaves out the file check along with the folder check, since a
        // replaced folder also affects the files below it.
        if (replaced)
            continue;
        // Likewise a file whose old place holds another file now, or that
        // took the place of another file: those places count as edited.
        QSet<quint64> oldFiles, oldDirs;
        // Collects only files whose old path is vacant afterwards, so places that count as edited
        // do not enter.
        for (auto it = before.m_files.constBegin(); it != before.m_files.constEnd(); ++it)
            if (!after.m_files.contains(it.key()))
                oldFiles.insert(it.value().m_nIno);
        for (const WatchEntry& e : before.m_dirs)
            oldDirs.insert(e.m_nIno);
        // A file with inode 7 that went from "/r/fa" to "/r/b/fc" must still have 7 in the model.
        // A 0 would mean that it had been deleted and added again.
        for (auto it = after.m_files.constBegin(); it != after.m_files.constEnd(); ++it)
            if (oldFiles.contains(it.value().m_nIno) && !before.m_files.contains(it.key()))
                QVERIFY2(m.files.value(it.key()).first == int(it.value().m_nIno),
                         qPrintable("file sent anew: " + it.key() + " in " + context));
        for (auto it = after.m_dirs.constBegin(); it != after.m_dirs.constEnd(); ++it)
            if (oldDirs.contains(it.value().m_nIno))
                QVERIFY2(m.dirs.value(it.key()) == int(it.value().m_nIno),
                         qPrintable("folder sent anew: " + it.key() + " in " + context));
    }
}

void TestChangeClassifier::replayMovesAcrossPictures()
{
    // Items moved while walks run: gone from one picture and back at a new
    // place in the next, among new files, new folders and edits, in random
    // order over several pictures. The events, applied in order, lead to the
    // last tree, and every item of the first tree is still the same record
    // at its new place: none was deleted and sent anew. New names are never
    // reused, so no place is taken by another item meanwhile.
    QRandomGenerator rng(20261218);
    for (int round = 0; round < 3000; ++round) {
        int next = 1;
        QMap<QString, int> dirs;
        QMap<QString, QPair<int, int>> files;
        QStringList folders{kRoot};
        for (int i = 0; i < 4; ++i) {
            // The number serves as both name and inode. With four folders and six files the first
            // tree uses 1 to 10, and firstLimit below becomes 11.
            const QString p = folders.at(int(rng.bounded(folders.size()))) + QStringLiteral("/d%1").arg(next);
            dirs.insert(p, next++);
            folders << p;
        }
        for (int i = 0; i < 6; ++i, ++next)
            files.insert(folders.at(int(rng.bounded(folders.size()))) + QStringLiteral("/f%1").arg(next), qMakePair(next, 100));
        const WatchSnapshot first = toPicture(dirs, files);
        Model m;
        for (auto it = dirs.constBegin(); it != dirs.constEnd(); ++it)
            m.dirs.insert(it.key(), it.value());
        for (auto it = files.constBegin(); it != files.constEnd(); ++it)
            m.files.insert(it.key(), qMakePair(it.value().first, 0));
        const int firstLimit = next; // inodes of the first tree are below

        ChangeClassifier c(1000);
        c.start(first);
        // Items between two places, with their entries relative to the item.
        struct Away
        {
            QMap<QString, int> dirs;                 // relative path ("" = itself) -> inode
            QMap<QString, QPair<int, int>> files;    // relative path -> (inode, time)
        };
        QList<Away> away;
        QStringList actions, shown;
        QVector<WatchEvent> all;
        qint64 clock = 0;
        // Gives 2 to 4 pictures with changes; the loop runs once more for a last picture without
        // any.
        const int pictures = 2 + int(rng.bounded(3));
        for (int pic = 0; pic <= pictures; ++pic) {
            const bool last = pic == pictures;
            // Everything away comes back before the last picture.
            const int count = last ? 0 : 1 + int(rng.bounded(3));
            // In the last picture with changes, up to 100 extra turns are allowed for bringing
            // items back. At most 4 pictures with 3 actions each can send 12 items away, so that
            // is enough.
            const int backs = pic == pictures - 1 ? 100 : 0;
            // The first count turns are random actions. The turns after them continue only while
            // something is still away.
            for (int k = 0; k < count + backs && (k < count || !away.isEmpty()); ++k) {
                QStringList places = dirs.keys();
                places.prepend(kRoot);
                const QString place = places.at(int(rng.bounded(places.size())));
                // The extra turns are fixed to 5, the action that brings an item back.
                const int what = k >= count ? 5 : int(rng.bounded(6));
                if (what == 0) {
                    files.insert(place + QStringLiteral("/n%1").arg(next), qMakePair(next, 200));
                    actions << QStringLiteral("new file n%1").arg(next++);
                } else if (what == 1) {
                    dirs.insert(place + QStringLiteral("/m%1").arg(next), next);
                    actions << QStringLiteral("new folder m%1").arg(next++);
                } else if (what == 2 && !files.isEmpty()) {
                    // Only files in view are edited; one that is away keeps its time until it
                    // returns.
                    const QString f = files.keys().at(int(rng.bounded(files.size())));
                    files[f].second += 1;
                    actions << "edit " + f;
                } else if ((what == 3 || what == 4) && !(what == 3 ? files.isEmpty() : dirs.isEmpty())) {
                    // Out of sight: to be seen at a new place later.
                    Away a;
                    if (what == 3) {
                        const QString f = files.keys().at(int(rng.bounded(files.size())));
                        // A single file is kept under the empty relative path, so joining it to
                        // the new place gives exactly that place.
                        a.files.insert(QString(), files.take(f));
                        actions << "away " + f;
                    } else {
                        const QString d = dirs.keys().at(int(rng.bounded(dirs.size())));
                        // Everything below the folder leaves with it under relative paths. For
                        // "/r/d1" the folder itself becomes "" and "/r/d1/f5" becomes "/f5".
                        for (const QString& x : dirs.keys())
                            if (x == d || ChangeClassifier::liesUnder(x, d))
                                a.dirs.insert(x.mid(d.size()), dirs.take(x));
                        for (const QString& x : files.keys())
                            if (ChangeClassifier::liesUnder(x, d))
                                a.files.insert(x.mid(d.size()), files.take(x));
                        actions << "away " + d;
                    }
                    away << a;
                } else if (what == 5 && !away.isEmpty()) {
                    // The item that has been away longest returns first.
                    const Away a = away.takeFirst();
                    // The number only makes the new name unique; the item keeps its old inode, by
                    // which it has to be recognised.
                    const QString to = place + QStringLiteral("/r%1").arg(next++);
                    for (auto it = a.dirs.constBegin(); it != a.dirs.constEnd(); ++it)
                        dirs.insert(to + it.key(), it.value());
                    for (auto it = a.files.constBegin(); it != a.files.constEnd(); ++it)
                        files.insert(to + it.key(), it.value());
                    actions << "back at " + to;
                }
            }
            // The pictures with changes lie at 100 to at most 400 ms, so an item comes back while
            // its deletion is still held. The last picture, 5000 ms later, lets all remaining
            // holds run out.
            clock += last ? 5000 : 100;
            // The events of all pictures are collected and applied to a single model afterwards,
            // so their order has to be right across pictures as well.
            for (const WatchEvent& e : c.next(toPicture(dirs, files), clock)) {
                shown << eventText(e, kRoot);
                all << e;
            }
            shown << QStringLiteral("|");
        }
        QVERIFY(away.isEmpty());
        // Nothing may still be held after the long pause, or the collected events would not yet
        // describe the final tree.
        QVERIFY(!c.holding());
        const QString context = QStringLiteral("round %1: %2 -> %3").arg(round).arg(actions.join("; "), shown.join(", "));
        for (const WatchEvent& e : qAsConst(all)) {
            const QString why = m.apply(e);
            QVERIFY2(why.isEmpty(), qPrintable(why + " in " + context));
        }
        QVERIFY2(QSet<QString>(m.dirs.keyBegin(), m.dirs.keyEnd()) == QSet<QString>(dirs.keyBegin(), dirs.keyEnd()),
                 qPrintable("folders differ in " + context));
        QVERIFY2(QSet<QString>(m.files.keyBegin(), m.files.keyEnd()) == QSet<QString>(files.keyBegin(), files.keyEnd()),
                 qPrintable("files differ in " + context));
        // No action of this test deletes anything, so each folder of the first tree is still in
        // dirs and must have kept its inode. Folders made later have numbers from firstLimit on
        // and are passed over.
        for (auto it = dirs.constBegin(); it != dirs.constEnd(); ++it)
            if (it.value() < firstLimit)
                QVERIFY2(m.dirs.value(it.key()) == it.value(), qPrintable("folder sent anew: " + it.key() + " in " + context));
        // Edited files are checked too, because an edit in the model changes only the second
        // number and keeps the inode.
        for (auto it = files.constBegin(); it != files.constEnd(); ++it)
            if (it.value().first < firstLimit)
                QVERIFY2(m.files.value(it.key()).first == it.value().first,
                         qPrintable("file sent anew: " + it.key() + " in " + context));
    }
}
