#pragma once
// The scenarios of the table on one group space of the harness, beside the
// personal space: the group's service side is changed by the other member
// through the dev service, the local side in the group folder, where the
// group folder watcher reports the changes to the group engine as in the
// client. The same invariant as on the personal space is checked for this
// space alone.
//
// The group's conflict and recycle folders are the personal space's: every
// file content of a group's run is marked with the space's tag (see
// tagged()), so that the versions of different spaces never meet and the
// check of one space never counts another's copy.
//
//     SyncGroupScenarioRun g(h, h.groupSpace(0), "g1 ");
//     const SyncScenario s = g.tagged(SyncScenarios::byName(name));
//     QVERIFY2(g.start(s), qPrintable(g.error()));      // after h.start()
//     QVERIFY2(g.applyChanges(s), qPrintable(g.error()));
//     QVERIFY2(g.runUntilQuiet(), qPrintable(g.error()));
//     QVERIFY2(g.checkInvariant() && g.checkExpected(s), qPrintable(g.error()));

#include "SyncScenario.h"

#include <QByteArray>
#include <QMap>
#include <QSet>
#include <QString>

#include <memory>

class FileWatcher_Group;

class SyncGroupScenarioRun
{
public:
    SyncGroupScenarioRun(SyncHarness& h, SyncGroupSpace& g, const QByteArray& tag);
    ~SyncGroupScenarioRun();

    // The scenario with every non-empty file content (seed, edits, expected
    // tree, conflict and recycle entries) starting with the tag.
    SyncScenario tagged(const SyncScenario& s) const;
    QByteArray tag() const { return m_tag; }

    // Brings the group to the scenario's start: the seed written by the other
    // member, the engine set up and started, its cycles until the folder
    // holds the service's tree (the group's first sync), then the watcher
    // on the group folder. Scenarios that start from local files are not
    // for group spaces (false).
    bool start(const SyncScenario& s);
    bool applyChanges(const SyncScenario& s);
    bool apply(const SyncEdit& edit, SyncSide side);

    // One round of the engine, in two halves so that several spaces run
    // their cycles at the same time: begin() waits for the watcher and the
    // intake, notes the state and ticks; finish() waits for the cycle's end
    // and the work it left, and tells whether nothing changed.
    bool begin();
    bool finish(bool* quiet);
    bool runUntilQuiet(int maxCycles = 8);

    bool checkInvariant();
    bool checkExpected(const SyncScenario& s);
    // The engine's work is done: no cycle, request, download, upload or
    // queued local change.
    bool engineIdle();

    SyncTree localTree() const;
    // The files of this space in the shared conflict and recycle folders.
    SyncTree ownConflicts() const;
    SyncTree ownRecycled() const;
    SyncGroupSpace& space() { return m_g; }
    int watcherReports() const { return m_nReports; }
    QString error() const { return m_strError; }

private:
    struct State
    {
        SyncTree local;
        qint64 serial = 0;
        int serverSn = 0;
        int clientSn = 0;
        int reports = 0;
        bool operator==(const State& o) const
        {
            return local == o.local && serial == o.serial && serverSn == o.serverSn && clientSn == o.clientSn
                   && reports == o.reports;
        }
    };
    bool fail(const QString& why);
    State now();
    bool settleWatcher();
    bool applyLocal(const SyncEdit& edit);
    bool applyService(const SyncEdit& edit);
    SyncTree ownFiles(const QString& root) const;

    SyncHarness& m_h;
    SyncGroupSpace& m_g;
    QByteArray m_tag;
    std::unique_ptr<FileWatcher_Group> m_watcher;
    int m_nReports = 0;
    qint64 m_lastReportMs = 0;
    int m_nCycles = 0;
    int m_nEndedBefore = 0;
    State m_before;
    ScenarioVersions m_versions;
    QString m_strError;
};
