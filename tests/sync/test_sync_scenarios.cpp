// Two-way personal sync as users meet it: every scenario of the table runs
// on the harness with the folder watcher reporting local changes, until the
// engine is quiet; then both sides must hold the expected tree, the conflict
// and recycle folders the expected files, and no version may be lost. CTest
// runs the program once per kind of change, chosen by the environment
// (ZEL_SCENARIO_SIDES: 1 service side only, 2 local side only, 3 both sides;
// unset: every scenario).

#include "SyncScenario.h"

#include "core/ZelCodes.h"

#include <functional>

#include <QtTest>

namespace {

// The kind of change this run covers, 0 for all.
int scenarioSides()
{
    return qEnvironmentVariableIntValue("ZEL_SCENARIO_SIDES");
}

} // namespace

// One report of the folder watcher, paths relative to the cloud folder.
struct WatchReport
{
    FileObjectType type;
    FileChangeType change;
    QString oldPath;
    QString path;
};
Q_DECLARE_METATYPE(QList<WatchReport>)

class TestSyncScenarios : public QObject
{
    Q_OBJECT

    // Brings both sides to the scenario's start, applies its changes and
    // runs the engine until it is quiet.
    static void reachQuiet(SyncScenarioRun& run, const SyncScenario& s)
    {
        QVERIFY(!s.name.isEmpty());
        QVERIFY2(run.start(s), qPrintable(run.error()));
        QVERIFY2(run.applyChanges(s), qPrintable(run.error()));
        QVERIFY2(run.runUntilQuiet(), qPrintable(run.error()));
    }

private slots:
    void scenario_data()
    {
        QTest::addColumn<QString>("name");
        // Each run takes the scenarios of one kind of change.
        const int sides = scenarioSides();
        for (const SyncScenario& s : SyncScenarios::all())
            if (sides == 0 || int(s.sides()) == sides)
                QTest::newRow(qPrintable(s.name)) << s.name;
    }
    void scenario()
    {
        QFETCH(QString, name);
        const SyncScenario s = SyncScenarios::byName(name);
        SyncHarness h;
        SyncScenarioRun run(h);
        reachQuiet(run, s);
        if (QTest::currentTestFailed())
            return;
        // A known shortcoming may or may not show, depending on how the
        // watcher's polls fall between the engine's steps.
        const bool held = run.checkInvariant() && run.checkExpected(s);
        if (!held && !s.knownGap.isEmpty())
            QEXPECT_FAIL("", qPrintable(s.knownGap), Abort);
        QVERIFY2(held, qPrintable(run.error()));
    }

    // The check itself: a version that is nowhere any more fails it, one
    // the user deleted on purpose does not, and a difference between the
    // sides fails it before anything else.
    void invariantCatchesLoss()
    {
        if (scenarioSides() > 1)
            QSKIP("checked in the run of the service side's scenarios");
        SyncScenario s;
        s.name = QStringLiteral("invariant");
        s.seed = QStringLiteral("A/a.txt=alpha, A/b.txt=beta");
        SyncHarness h;
        SyncScenarioRun run(h);
        QVERIFY2(run.start(s), qPrintable(run.error()));
        QVERIFY2(run.checkInvariant(), qPrintable(run.error()));

        // The user deletes b here: it may be gone from both sides.
        QVERIFY(run.apply(SyncEdit::remove(QStringLiteral("A/b.txt")), SyncSide::Local));
        QVERIFY(h.serverRemove(QStringLiteral("A/b.txt")));
        QVERIFY2(run.checkInvariant(), qPrintable(run.error()));

        // A version that only ever lived here, then vanished behind the
        // engine's back: the sides agree, but it is lost.
        QVERIFY(run.apply(SyncEdit::write(QStringLiteral("A/n.txt"), "only here"), SyncSide::Local));
        QVERIFY(h.serverWrite(QStringLiteral("A/n.txt"), "only here") > 0);
        QVERIFY(run.checkInvariant());
        QVERIFY(h.localWrite(QStringLiteral("A/n.txt"), "other"));
        QVERIFY(h.serverWrite(QStringLiteral("A/n.txt"), "other") > 0);
        QVERIFY(run.checkInvariant()); // "only here" is in the service's history
        QVERIFY(run.apply(SyncEdit::write(QStringLiteral("A/a.txt"), "alpha two"), SyncSide::Local));
        QVERIFY(!run.checkInvariant());
        QVERIFY2(run.error().startsWith(QStringLiteral("the sides differ")), qPrintable(run.error()));
        QVERIFY(h.localWrite(QStringLiteral("A/a.txt"), "alpha"));
        QVERIFY(!run.checkInvariant());
        QVERIFY2(run.error().contains(QStringLiteral("alpha two")), qPrintable(run.error()));
    }

    // The engine swaps two names through a temporary name. A watcher
    // picture taken between its steps shows the name that was free for a
    // moment as deleted, the other as edited or added, and the parked item
    // under a name that is gone again. Those reports, taken in once the
    // swap is done, must send nothing to the service and lose nothing.
    void staleReportsOfOwnSwap_data()
    {
        const auto file = FileObject_File;
        const auto dir = FileObject_Dir;
        QTest::addColumn<QString>("name");
        QTest::addColumn<QList<WatchReport>>("reports");
        QTest::newRow("files") << QStringLiteral("service: swap two file names")
                               << QList<WatchReport>{
                                      { file, FileChange_Edit, {}, QStringLiteral("A/b.txt") },
                                      { file, FileChange_Edit, {}, QStringLiteral("A/a.txt") },
                                      { file, FileChange_Add, {}, QStringLiteral("A/a_temp123456789.txt") },
                                      { file, FileChange_Delete, {}, QStringLiteral("A/a.txt") },
                                      { file, FileChange_Delete, {}, QStringLiteral("A/b.txt") },
                                  };
        QTest::newRow("folders") << QStringLiteral("service: swap two folder names")
                                 << QList<WatchReport>{
                                        { dir, FileChange_Add, {}, QStringLiteral("Atemp_123456789") },
                                        { dir, FileChange_Move, QStringLiteral("C/D"), QStringLiteral("Atemp_123456789/D") },
                                        { dir, FileChange_Delete, {}, QStringLiteral("A") },
                                        { file, FileChange_Move, QStringLiteral("C/c.txt"),
                                          QStringLiteral("Atemp_123456789/c.txt") },
                                        { file, FileChange_Add, {}, QStringLiteral("C/a.txt") },
                                        { file, FileChange_Add, {}, QStringLiteral("C/b.txt") },
                                        { file, FileChange_Delete, {}, QStringLiteral("A/c.txt") },
                                        { dir, FileChange_Delete, {}, QStringLiteral("C") },
                                    };
    }
    void staleReportsOfOwnSwap()
    {
        if (scenarioSides() > 1)
            QSKIP("checked in the run of the service side's scenarios");
        QFETCH(QString, name);
        QFETCH(QList<WatchReport>, reports);
        const SyncScenario s = SyncScenarios::byName(name);
        SyncHarness h;
        SyncScenarioRun run(h);
        reachQuiet(run, s);
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(run.checkInvariant() && run.checkExpected(s), qPrintable(run.error()));

        const qint64 serial = h.model().lastSerial(h.group());
        const QString root = h.cloudDir() + QLatin1Char('/');
        h.onEngine([&](MySyncThread& engine) {
            for (const WatchReport& r : reports)
                engine.slot_From_myWindow_FileChange__S2_New(r.type, r.change,
                                                             r.oldPath.isEmpty() ? QString() : root + r.oldPath,
                                                             root + r.path);
        });
        QVERIFY2(run.runUntilQuiet(), qPrintable(run.error()));
        QVERIFY2(run.checkInvariant() && run.checkExpected(s), qPrintable(run.error()));
        QCOMPARE(h.model().lastSerial(h.group()), serial);
    }

    // A folder the service makes in the root after the first sync, with
    // files and a folder of its own: it comes down when the user chose to
    // sync everything, and stays on the service when the user chose single
    // folders (a new folder is not synced until it is chosen).
    void newTopLevelFolder_data()
    {
        QTest::addColumn<bool>("everything");
        QTest::newRow("everything chosen") << true;
        QTest::newRow("single folders chosen") << false;
    }
    void newTopLevelFolder()
    {
        if (scenarioSides() > 1)
            QSKIP("checked in the run of the service side's scenarios");
        QFETCH(bool, everything);
        SyncScenario s;
        s.name = QStringLiteral("service: new top-level folder");
        s.seed = QStringLiteral("A/a.txt=alpha");
        for (int i = 0; i < 40; ++i)
            s.service << SyncEdit::write(QStringLiteral("New/f%1.txt").arg(i), "file " + QByteArray::number(i));
        s.service << SyncEdit::write(QStringLiteral("New/Sub/s.txt"), "deep");
        SyncHarness h;
        SyncScenarioRun run(h);
        QVERIFY2(run.start(s), qPrintable(run.error()));
        // The choice as the folder chooser stores it with the account, in
        // the engine's database.
        const auto setAccountRow = [&h](bool add, bool syncAll) {
            h.onEngine([&](MySyncThread& e) {
                const SqlRunner& runner = e.Store().Runner();
                QVERIFY(runner.ExecSql(QStringLiteral("DELETE FROM TZelAccounts WHERE user_number = ?"), { h.userNumber() }));
                if (add)
                    QVERIFY(runner.ExecSql(QStringLiteral("INSERT INTO TZelAccounts (user_number, email, folder, "
                                                          "syncAll) VALUES (?, ?, ?, ?)"),
                                           { h.userNumber(), QStringLiteral("zs@example.invalid"), h.cloudDir(),
                                             syncAll ? DbBool_True : DbBool_False }));
            });
        };
        setAccountRow(true, everything);
        struct ForgetAccount
        {
            std::function<void()> forget;
            ~ForgetAccount() { forget(); }
        } forget{ [&setAccountRow] { setAccountRow(false, false); } };

        QVERIFY2(run.applyChanges(s), qPrintable(run.error()));
        QVERIFY2(run.runUntilQuiet(), qPrintable(run.error()));
        const SyncTree local = run.localTree();
        if (everything) {
            QVERIFY2(run.checkInvariant(), qPrintable(run.error()));
            QVERIFY(local.contains(QStringLiteral("New/Sub/s.txt")));
            QCOMPARE(local.size(), h.serverTree().size());
        } else {
            QVERIFY(!local.contains(QStringLiteral("New/")));
            QCOMPARE(local.keys(), QStringList({ QStringLiteral("A/"), QStringLiteral("A/a.txt") }));
            QVERIFY(h.serverTree().contains(QStringLiteral("New/Sub/s.txt")));
        }
    }
};

QTEST_GUILESS_MAIN(TestSyncScenarios)
#include "test_sync_scenarios.moc"
