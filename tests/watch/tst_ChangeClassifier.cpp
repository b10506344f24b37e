// The change classification as a function of two pictures of a tree.
#include "tst_ChangeClassifier.h"

#include "WatchTestUtil.h"
#include "watch/ChangeClassifier.h"

#include <QTest>

using namespace WatchTestUtil;

namespace {
const QString kRoot = QStringLiteral("/r");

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

    QTest::newRow("new folder with subfolder and file")
        << "" << "d:N#1 d:N/s#2 f:N/f#3@10" << QStringList{"+d N", "+d N/s", "+f N/f"};
    QTest::newRow("deleted tree: one event for its top")
        << "d:X#1 d:X/s#2 f:X/f#3@1 f:X/s/g#4@1 f:keep#5@1" << "f:keep#5@1" << QStringList{"-d X"};
    QTest::newRow("folder renamed with its contents")
        << "d:P#9 d:P/X#1 d:P/X/s#2 f:P/X/f#3@1 f:P/X/s/g#4@1"
        << "d:P#9 d:P/Y#1 d:P/Y/s#2 f:P/Y/f#3@1 f:P/Y/s/g#4@1" << QStringList{"rd P/X>P/Y"};
    QTest::newRow("folder moved with its contents")
        << "d:P#9 d:Q#8 d:P/X#1 d:P/X/s#2 f:P/X/f#3@1" << "d:P#9 d:Q#8 d:Q/X#1 d:Q/X/s#2 f:Q/X/f#3@1"
        << QStringList{"md P/X>Q/X"};
    QTest::newRow("one file renamed") << "f:a#1@5~3" << "f:b#1@5~3" << QStringList{"rf a>b"};
    QTest::newRow("two files renamed: adds, then deletes")
        << "f:a#1@5 f:c#2@5" << "f:b#1@5 f:d#2@5" << QStringList{"+f b", "+f d", "-f a", "-f c"};
    QTest::newRow("three files moved, in depth order of the new paths")
        << "d:P#8 d:Q#9 f:P/c#3@1 f:P/a#1@1 f:P/b#2@1" << "d:P#8 d:Q#9 f:Q/a#1@1 f:Q/b#2@1 f:Q/c#3@1"
        << QStringList{"mf P/a>Q/a", "mf P/b>Q/b", "mf P/c>Q/c"};
    QTest::newRow("file moved and renamed at once: add and delete")
        << "d:P#8 d:Q#9 f:P/a#1@1" << "d:P#8 d:Q#9 f:Q/b#1@1" << QStringList{"+f Q/b", "-f P/a"};
    QTest::newRow("renamed folder and a deleted one: surplus deletion comes last")
        << "d:a#1 d:b#2" << "d:b2#2 f:n#5@1" << QStringList{"rd b>b2", "+f n", "-d a"};
    QTest::newRow("surplus pairing with another folder is not a rename")
        << "d:a#1 d:b#2" << "d:a2#1" << QStringList{"+d a2", "-d b", "-d a"};
    QTest::newRow("two folders created, one deleted")
        << "d:a#1" << "d:b#2 d:c#3" << QStringList{"+d b", "+d c", "-d a"};
    QTest::newRow("file moved out of a folder that was then deleted")
        << "d:X#1 f:X/f#2@1" << "f:f#2@1" << QStringList{"-d X", "+f f"};
    QTest::newRow("edit comes before every other event")
        << "f:a#1@5 f:z#2@5" << "f:a#1@6 f:z#2@5 d:N#3" << QStringList{"ef a", "+d N"};
    QTest::newRow("a modification time of 0 is a real time")
        << "f:a#1@0" << "f:a#1@7" << QStringList{"ef a"};

    // A rename needs the same item on disk.
    QTest::newRow("deleting a and creating b is not a rename")
        << "f:a#1@5~3" << "f:b#2@9~4" << QStringList{"+f b", "-f a"};
    QTest::newRow("reused inode with other content is not a rename")
        << "f:a#1@5~3" << "f:b#1@9~4" << QStringList{"+f b", "-f a"};
    QTest::newRow("deleted folder and new folder of the same shape are not a rename")
        << "d:X#1 d:X/s#2 f:X/f#3@1" << "d:Y#4 d:Y/t#5 f:Y/g#6@1"
        << QStringList{"+d Y", "+d Y/t", "-d X", "+f Y/g"};
    QTest::newRow("moved folder needs its identity")
        << "d:P#9 d:Q#8 d:P/X#1" << "d:P#9 d:Q#8 d:Q/X#2" << QStringList{"+d Q/X", "-d P/X"};

    // Changes inside a relocated folder in the same poll are not lost.
    QTest::newRow("file moved into a renamed folder")
        << "d:X#1 f:X/a#2@1 f:z#3@1" << "d:Y#1 f:Y/a#2@1 f:Y/z#3@1" << QStringList{"rd X>Y", "mf z>Y/z"};
    QTest::newRow("file deleted inside a renamed folder is named at its new place")
        << "d:X#1 f:X/a#2@1 f:X/b#3@1" << "d:Y#1 f:Y/a#2@1" << QStringList{"rd X>Y", "-f Y/b"};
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

void TestChangeClassifier::fallbackNotes()
{
    QStringList notes;
    run("d:a#1", "d:b#2 d:c#3", &notes);
    QVERIFY(notes.contains(QStringLiteral("1.20 认为是不可能的， 增加文件夹数 大于  删除文件夹数")));
    notes.clear();
    run("d:P#8 d:Q#9 f:P/a#1@1", "d:P#8 d:Q#9 f:Q/b#1@1", &notes);
    QVERIFY(notes.contains(QStringLiteral("存在混乱 6889")));
    notes.clear();
    run("f:a#1@1 f:b#2@1", "f:c#3@1", &notes);
    QVERIFY(notes.contains(QStringLiteral("1.20 文件增删不相等,认为不可能的情况发生了")));
}

void TestChangeClassifier::splitAndUnder()
{
    QString dir, name;
    ChangeClassifier::splitDirAndName(QStringLiteral("/r/a/b%1"), dir, name);
    QCOMPARE(dir, QStringLiteral("/r/a"));
    QCOMPARE(name, QStringLiteral("b%1"));
    ChangeClassifier::splitDirAndName(QStringLiteral("/top"), dir, name);
    QVERIFY(dir.isEmpty() && name.isEmpty());
    QVERIFY(ChangeClassifier::liesUnder(QStringLiteral("/a/b/c"), QStringLiteral("/a/b")));
    QVERIFY(!ChangeClassifier::liesUnder(QStringLiteral("/a/bc"), QStringLiteral("/a/b")));
    QVERIFY(!ChangeClassifier::liesUnder(QStringLiteral("/a/b"), QStringLiteral("/a/b")));
}
