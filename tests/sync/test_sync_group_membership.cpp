// Groups the user joins or leaves while the client runs. A group joined
// while another group and the personal space run gets its engine, and its
// first sync brings its tree down while the others go on. A group the user
// left (the service refuses it from then on) changes nothing any more: its
// folder, with a file never sent, stays as it was, nothing reaches the
// service, and the other spaces go on.

#include "SyncGroupScenario.h"

#include <QDir>
#include <QtTest>

namespace {

SyncScenario seeded(const QString& seed)
{
    SyncScenario s;
    s.name = QStringLiteral("membership");
    s.seed = seed;
    return s;
}

// Both sides of a group space equal.
QString groupDiff(SyncHarness& h, SyncGroupScenarioRun& g)
{
    return SyncHarness::describeDiff(SyncHarness::serverTree(h.model(), g.space().groupNumber()), g.localTree());
}

} // namespace

class TestSyncGroupMembership : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("QT_LOGGING_RULES"))
            QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    }

    void joinWhileOthersRun()
    {
        SyncHarness h;
        h.setOwnDatabase(true);
        h.addGroupSpace(7401, QStringLiteral("设计"));
        QVERIFY2(h.start(QStringLiteral("P/p:3")), qPrintable(h.error()));
        SyncGroupScenarioRun a(h, h.groupSpace(0), "a|");
        QVERIFY2(a.start(a.tagged(seeded(QStringLiteral("A/a1.txt=one, A/Sub/")))), qPrintable(a.error()));

        // The other member changes A while the user joins B; A's cycle and
        // B's first sync run at the same time.
        QVERIFY(a.apply(SyncEdit::write(QStringLiteral("A/Sub/new.txt"), "a|new in A"), SyncSide::Service));
        QVERIFY2(a.begin(), qPrintable(a.error()));
        SyncGroupSpace* joined = h.joinGroupSpace(7402, QStringLiteral("研发"));
        QVERIFY2(joined, qPrintable(h.error()));
        SyncGroupScenarioRun b(h, *joined, "b|");
        QVERIFY2(b.start(b.tagged(seeded(QStringLiteral("B/b1.txt=first, B/C/c1.txt=deep, top.txt=top")))),
                 qPrintable(b.error()));
        bool quiet = false;
        QVERIFY2(a.finish(&quiet), qPrintable(a.error()));
        QVERIFY2(a.runUntilQuiet(), qPrintable(a.error()));
        QVERIFY2(groupDiff(h, a).isEmpty(), qPrintable(groupDiff(h, a)));
        QVERIFY(a.localTree().contains(QStringLiteral("A/Sub/new.txt")));
        QVERIFY2(groupDiff(h, b).isEmpty(), qPrintable(groupDiff(h, b)));
        QVERIFY(b.localTree().contains(QStringLiteral("B/C/c1.txt")));

        // The joined group goes both ways; the personal space goes on.
        QVERIFY(b.apply(SyncEdit::write(QStringLiteral("B/mine.txt"), "b|made here"), SyncSide::Local));
        QVERIFY(h.serverWrite(QStringLiteral("P/q"), "personal") > 0);
        QVERIFY2(b.runUntilQuiet(), qPrintable(b.error()));
        QVERIFY2(b.checkInvariant(), qPrintable(b.error()));
        QVERIFY(h.model().nodeByPath(7402, QStringLiteral("B/mine.txt")).has_value());
        bool reached = false;
        QVERIFY(h.runCycle(10000, &reached));
        QVERIFY(reached);
        QCOMPARE(h.storedServerSn(), int(h.model().lastSerial(h.group())));
        QVERIFY2(a.checkInvariant(), qPrintable(a.error()));
    }

    void leaveWhileOthersRun()
    {
        SyncHarness h;
        h.setOwnDatabase(true);
        h.addGroupSpace(7501, QStringLiteral("留下"));
        h.addGroupSpace(7502, QStringLiteral("离开"));
        QVERIFY2(h.start(), qPrintable(h.error()));
        SyncGroupScenarioRun stays(h, h.groupSpace(0), "s|");
        SyncGroupScenarioRun leaves(h, h.groupSpace(1), "l|");
        QVERIFY2(stays.start(stays.tagged(seeded(QStringLiteral("S/s.txt=stay")))), qPrintable(stays.error()));
        QVERIFY2(leaves.start(leaves.tagged(seeded(QStringLiteral("L/l.txt=leave, L/M/m.txt=deep")))),
                 qPrintable(leaves.error()));

        // The user leaves the group; a file made here is not sent yet, and
        // another member goes on changing the group.
        QVERIFY(h.model().removeMember(7502, h.userNumber()));
        QVERIFY(leaves.apply(SyncEdit::write(QStringLiteral("L/unsent.txt"), "l|only here"), SyncSide::Local));
        QVERIFY(leaves.apply(SyncEdit::remove(QStringLiteral("L/M")), SyncSide::Service));
        QVERIFY(stays.apply(SyncEdit::write(QStringLiteral("S/new.txt"), "s|new"), SyncSide::Service));
        const SyncTree leftFolder = leaves.localTree();
        const SyncTree leftService = SyncHarness::serverTree(h.model(), 7502);

        // Several cycles of every space at once.
        for (int round = 0; round < 3; ++round) {
            QVERIFY2(stays.begin(), qPrintable(stays.error()));
            QVERIFY2(leaves.begin(), qPrintable(leaves.error()));
            h.tick();
            bool quiet = false;
            QVERIFY2(stays.finish(&quiet), qPrintable(stays.error()));
            QVERIFY2(leaves.finish(&quiet), qPrintable(leaves.error()));
            QVERIFY(!leaves.space().lastCycleReachedEnd());
        }
        // Nothing of the left group's folder is deleted or changed, the file
        // never sent included, and nothing reached the service.
        QCOMPARE(leaves.localTree(), leftFolder);
        QVERIFY(leftFolder.contains(QStringLiteral("L/M/m.txt")));
        QVERIFY(leftFolder.contains(QStringLiteral("L/unsent.txt")));
        QCOMPARE(SyncHarness::serverTree(h.model(), 7502), leftService);
        // The engine is left waiting for nothing: no request open, no
        // refresh of the token asked for a refusal.
        QVERIFY(SyncHarness::waitFor([&] { return leaves.engineIdle(); }));
        QCOMPARE(leaves.space().tokenRefreshes(), 0);

        // The other group and the personal space go on.
        QVERIFY2(stays.runUntilQuiet(), qPrintable(stays.error()));
        QVERIFY(stays.localTree().contains(QStringLiteral("S/new.txt")));
        QVERIFY2(stays.checkInvariant(), qPrintable(stays.error()));
        QVERIFY(h.serverWrite(QStringLiteral("P/p.txt"), "personal") > 0);
        bool reached = false;
        QVERIFY(h.runCycle(10000, &reached));
        QVERIFY(reached);
        QCOMPARE(h.storedServerSn(), int(h.model().lastSerial(h.group())));
    }
};

QTEST_GUILESS_MAIN(TestSyncGroupMembership)
#include "test_sync_group_membership.moc"
