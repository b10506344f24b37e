// A folder made here whose creation the service carries out while its
// answer never reaches the engine: the connection cut after the answer's
// headers, or the answer held past the engine's time-out. The engine must
// not send the creation again blindly (the service would keep a second
// folder "M(1)" and the first would come down as a folder of its own): it
// finds the folder the service made in its next listing and takes it over,
// and the files and the folder inside go into it. Both engines: the
// personal one and a group's (its changes by this user, the service's
// other side by nobody).

#include "SyncGroupScenario.h"

#include "DevModel.h"
#include "core/ZelConfig.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QtTest>

#include <memory>

namespace {

const qint64 kGroup = 7611;
constexpr int kRequestTimeoutMs = 600;
constexpr int kStallMs = 2500;

enum class Space { Personal, Group };
enum class Loss { Cut, Stall };

SyncScenario changeSet()
{
    SyncScenario s;
    s.name = QStringLiteral("lost creation");
    s.seed = QStringLiteral("A/a.txt=alpha");
    using E = SyncEdit;
    s.local = { E::mkdir("M"), E::write("M/f.txt", "made here"), E::mkdir("M/N"), E::write("M/N/g.txt", "deep here") };
    s.expected = QStringLiteral("A/a.txt=alpha, M/f.txt=made here, M/N/g.txt=deep here");
    return s;
}

// The creations the service was asked for, by the name asked.
QMap<QString, int> creationsAsked(SyncHarness& h)
{
    QMap<QString, int> out;
    for (const DevRequest& r : h.faults().requests(QStringLiteral("folder/tree"))) {
        bool ok = false;
        const QJsonObject body = r.jsonBody(&ok);
        for (const QJsonValue& v : body.value(QStringLiteral("paramslist")).toArray())
            ++out[v.toString()];
    }
    return out;
}

} // namespace
Q_DECLARE_METATYPE(Space)
Q_DECLARE_METATYPE(Loss)

class TestSyncLostCreation : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("QT_LOGGING_RULES"))
            QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    }

    void lostAnswer_data()
    {
        QTest::addColumn<Space>("space");
        QTest::addColumn<Loss>("loss");
        QTest::newRow("personal-cut") << Space::Personal << Loss::Cut;
        QTest::newRow("personal-stall") << Space::Personal << Loss::Stall;
        QTest::newRow("group-cut") << Space::Group << Loss::Cut;
        QTest::newRow("group-stall") << Space::Group << Loss::Stall;
    }

    void lostAnswer()
    {
        QFETCH(Space, space);
        QFETCH(Loss, loss);
        SyncHarness h;
        h.setOwnDatabase(true);
        h.settings().set(ZelKeys::SyncRequestTimeoutMs, kRequestTimeoutMs);
        h.settings().set(ZelKeys::SyncDownListTimeoutMs, kRequestTimeoutMs);
        h.settings().set(ZelKeys::DownloadEndDelayMs, 1);
        h.settings().set(ZelKeys::DownloadMoveDelayMs, 1);
        h.settings().set(ZelKeys::GroupDownloadsDoneMs, 20);
        h.settings().set(ZelKeys::UploadRetryDelayMs, 50);
        h.settings().set(ZelKeys::UploadTimeoutMs, 2 * kRequestTimeoutMs);

        // The run of the space under test, in the same three steps.
        std::unique_ptr<SyncScenarioRun> personal;
        std::unique_ptr<SyncGroupScenarioRun> group;
        SyncScenario s = changeSet();
        if (space == Space::Personal) {
            personal = std::make_unique<SyncScenarioRun>(h);
            QVERIFY2(personal->start(s), qPrintable(personal->error()));
            QVERIFY2(personal->applyChanges(s), qPrintable(personal->error()));
        } else {
            h.addGroupSpace(kGroup, QStringLiteral("丢失"));
            QVERIFY2(h.start(), qPrintable(h.error()));
            group = std::make_unique<SyncGroupScenarioRun>(h, h.groupSpace(0), "g|");
            s = group->tagged(s);
            QVERIFY2(group->start(s), qPrintable(group->error()));
            QVERIFY2(group->applyChanges(s), qPrintable(group->error()));
        }
        const auto cycle = [&](bool* quiet) {
            return personal ? personal->beginCycle() && personal->finishCycle(quiet)
                            : group->begin() && group->finish(quiet);
        };
        const auto error = [&] { return personal ? personal->error() : group->error(); };

        // The first creation is carried out, its answer lost.
        DevFaults& faults = h.faults();
        faults.resetCounts();
        if (loss == Loss::Cut)
            faults.cutBody(QStringLiteral("folder/tree"), 0);
        else
            faults.stall(QStringLiteral("folder/tree"), kStallMs);
        bool quiet = false;
        QVERIFY2(cycle(&quiet), qPrintable(error()));
        QCOMPARE(creationsAsked(h), (QMap<QString, int>{ { QStringLiteral("M"), 1 } }));
        const auto serviceTree = [&] {
            return personal ? h.serverTree() : SyncHarness::serverTree(h.model(), kGroup);
        };
        QVERIFY(serviceTree().contains(QStringLiteral("M/")));

        faults.clear();
        faults.releaseStalls();
        const bool settled = personal ? personal->runUntilQuiet(8) : group->runUntilQuiet(8);
        QVERIFY2(settled, qPrintable(error()));
        // Asked once each: the folder the service made is the one used.
        QCOMPARE(creationsAsked(h),
                 (QMap<QString, int>{ { QStringLiteral("M"), 1 }, { QStringLiteral("N"), 1 } }));
        const bool ok = personal ? personal->checkInvariant() && personal->checkExpected(s)
                                 : group->checkInvariant() && group->checkExpected(s);
        QVERIFY2(ok, qPrintable(error()));
    }
};

QTEST_GUILESS_MAIN(TestSyncLostCreation)
#include "test_sync_lost_creation.moc"
