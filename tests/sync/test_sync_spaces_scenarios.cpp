// The scenario table on three spaces of one client at once: the personal
// space and two group spaces, each group with its own engine and folder
// watcher, all against one dev service. Every scenario is applied to every
// space (a group's service side changed by another member of the group),
// the engines run their cycles side by side until each is quiet, and the
// invariant and the expected end are checked for each space alone. CTest
// runs the program once per kind of change (ZEL_SCENARIO_SIDES as for
// test_sync_scenarios); the local-side run keeps the databases' own disk
// settings on a folder of the real disk (ZEL_SCENARIO_DISK_DEFAULTS=1).

#include "SyncGroupScenario.h"

#include <QFile>
#include <QtTest>

#include <functional>

namespace {

int scenarioSides()
{
    return qEnvironmentVariableIntValue("ZEL_SCENARIO_SIDES");
}

// A group runs a scenario when both sides start from the service's tree:
// a group has no first sync up of files already in its folder.
bool groupsCanRun(const SyncScenario& s)
{
    return s.start != SyncScenario::Start::LocalOnly && s.localSeed.isEmpty();
}

const qint64 kGroups[] = { 7101, 7102 };

// Where the group engine is known to fall short of the personal one, by
// scenario; the check may hold or not, depending on how the watcher's
// reports fall between the engine's steps.
QMap<QString, QString> groupGaps()
{
    return {};
}

} // namespace

class TestSyncSpacesScenarios : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("QT_LOGGING_RULES"))
            QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    }

    void scenario_data()
    {
        QTest::addColumn<QString>("name");
        const int sides = scenarioSides();
        for (const SyncScenario& s : SyncScenarios::all())
            if ((sides == 0 || int(s.sides()) == sides) && groupsCanRun(s))
                QTest::newRow(qPrintable(s.name)) << s.name;
    }

    void scenario()
    {
        QFETCH(QString, name);
        const SyncScenario s = SyncScenarios::byName(name);
        QVERIFY(!s.name.isEmpty());
        SyncHarness h;
        h.addGroupSpace(kGroups[0], QStringLiteral("设计"));
        h.addGroupSpace(kGroups[1], QStringLiteral("研发 组"));
        SyncScenarioRun personal(h);
        QVERIFY2(personal.start(s), qPrintable(personal.error()));

        std::vector<std::unique_ptr<SyncGroupScenarioRun>> groups;
        QList<SyncScenario> groupScenarios;
        QList<QByteArray> tags;
        for (int i = 0; i < h.groupSpaceCount(); ++i) {
            const QByteArray tag = "g" + QByteArray::number(h.groupSpace(i).groupNumber()) + "|";
            tags << tag;
            groups.push_back(std::make_unique<SyncGroupScenarioRun>(h, h.groupSpace(i), tag));
            groupScenarios << groups.back()->tagged(s);
        }
        personal.setForeignTags(tags);
        for (size_t i = 0; i < groups.size(); ++i)
            QVERIFY2(groups[i]->start(groupScenarios[int(i)]), qPrintable(groups[i]->error()));

        QVERIFY2(personal.applyChanges(s), qPrintable(personal.error()));
        for (size_t i = 0; i < groups.size(); ++i)
            QVERIFY2(groups[i]->applyChanges(groupScenarios[int(i)]), qPrintable(groups[i]->error()));

        // The engines' cycles side by side, each until it is quiet.
        bool personalQuiet = false;
        std::vector<bool> groupQuiet(groups.size(), false);
        for (int round = 0; round < 8; ++round) {
            if (!personalQuiet)
                QVERIFY2(personal.beginCycle(), qPrintable(personal.error()));
            for (size_t i = 0; i < groups.size(); ++i)
                if (!groupQuiet[i])
                    QVERIFY2(groups[i]->begin(), qPrintable(groups[i]->error()));
            bool quiet = false;
            if (!personalQuiet) {
                QVERIFY2(personal.finishCycle(&quiet), qPrintable(personal.error()));
                personalQuiet = quiet;
            }
            for (size_t i = 0; i < groups.size(); ++i) {
                if (groupQuiet[i])
                    continue;
                QVERIFY2(groups[i]->finish(&quiet), qPrintable(groups[i]->error()));
                groupQuiet[i] = quiet;
            }
            if (personalQuiet && std::all_of(groupQuiet.begin(), groupQuiet.end(), [](bool q) { return q; }))
                break;
        }
        QVERIFY2(personalQuiet, "the personal space kept changing");

        // Each space on its own: the invariant, then the expected end.
        const bool personalHeld = personal.checkInvariant() && personal.checkExpected(s);
        if (!personalHeld && !s.knownGap.isEmpty())
            QEXPECT_FAIL("", qPrintable(s.knownGap), Abort);
        QVERIFY2(personalHeld, qPrintable(QStringLiteral("personal: ") + personal.error()));
        QStringList problems;
        for (size_t i = 0; i < groups.size(); ++i) {
            if (!groupQuiet[i])
                problems << QStringLiteral("group %1 kept changing").arg(kGroups[i]);
            else if (!groups[i]->checkInvariant() || !groups[i]->checkExpected(groupScenarios[int(i)]))
                problems << groups[i]->error();
        }
        const QString gap = s.knownGap.isEmpty() ? groupGaps().value(s.name) : s.knownGap;
        if (!problems.isEmpty() && !gap.isEmpty()) {
            qInfo().noquote() << "known group gap met:" << problems.join(QLatin1Char('\n'));
            QEXPECT_FAIL("", qPrintable(gap), Abort);
        }
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    }

    // The check of one group space: a version that is nowhere any more fails
    // it, one the user deleted on purpose does not, and another space's copy
    // in the shared conflict folder does not count for this one.
    void groupInvariantCatchesLoss()
    {
        if (scenarioSides() > 1)
            QSKIP("checked in the run of the service side's scenarios");
        SyncHarness h;
        h.setOwnDatabase(true);
        h.addGroupSpace(kGroups[0], QStringLiteral("设计"));
        QVERIFY2(h.start(), qPrintable(h.error()));
        SyncGroupScenarioRun g(h, h.groupSpace(0), "g|");
        SyncScenario s;
        s.name = QStringLiteral("invariant");
        s.seed = QStringLiteral("A/a.txt=alpha, A/b.txt=beta");
        QVERIFY2(g.start(g.tagged(s)), qPrintable(g.error()));
        QVERIFY2(g.checkInvariant(), qPrintable(g.error()));

        // Deleted on purpose on both sides: may be gone.
        QVERIFY(g.apply(SyncEdit::remove(QStringLiteral("A/b.txt")), SyncSide::Local));
        QVERIFY(g.space().memberRemove(QStringLiteral("A/b.txt")));
        QVERIFY2(g.checkInvariant(), qPrintable(g.error()));

        // A version only here, overwritten on both sides behind the engine's
        // back: the sides agree, but it is lost, even with an untagged copy
        // of the same text in the conflict folder.
        QVERIFY(g.apply(SyncEdit::write(QStringLiteral("A/n.txt"), "g|only here"), SyncSide::Local));
        QVERIFY(g.space().memberWrite(QStringLiteral("A/n.txt"), "g|only here") > 0);
        QVERIFY2(g.checkInvariant(), qPrintable(g.error()));
        QVERIFY(QFile::remove(h.groupSpace(0).folder() + QStringLiteral("/A/n.txt")));
        QVERIFY(g.space().memberRemove(QStringLiteral("A/n.txt")));
        QFile foreign(h.conflictDir() + QStringLiteral("/n.txt"));
        QVERIFY(foreign.open(QIODevice::WriteOnly) && foreign.write("only here") == 9);
        foreign.close();
        QVERIFY(!g.checkInvariant());
        QVERIFY2(g.error().contains(QStringLiteral("only here")), qPrintable(g.error()));
    }
};

QTEST_GUILESS_MAIN(TestSyncSpacesScenarios)
#include "test_sync_spaces_scenarios.moc"
