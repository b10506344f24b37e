#pragma once
// Scenarios of two-way personal sync on the harness, and the check every
// one of them ends with.
//
// A scenario is a starting tree, changes made on the service and in the
// cloud folder while the engine is idle, and what both sides, the conflict
// folder and the recycle folder must hold once the engine is quiet. Local
// changes reach the engine as in the client: the polling folder watcher
// sees them on disk and reports them to the engine's intake.
//
//     SyncHarness h;
//     SyncScenarioRun run(h);
//     QVERIFY2(run.start(scenario), qPrintable(run.error()));
//     run.applyChanges(scenario);
//     QVERIFY2(run.runUntilQuiet(), qPrintable(run.error()));
//     QVERIFY2(run.checkInvariant(), qPrintable(run.error()));
//     QVERIFY2(run.checkExpected(scenario), qPrintable(run.error()));
//
// The invariant: after quiet both sides hold the same tree, and every
// version of every file that existed on either side during the run is in
// that tree, in the conflict folder, in the recycle folder or in the
// service's history of some file. Only a version the user deleted on
// purpose may be gone.

#include "ScenarioVersions.h"
#include "SyncHarness.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>

class FileSystemWatcher;
class MyThreadCheckFile;

enum class SyncSide { Local, Service };

// One change, described once and applied to either side. Paths are
// relative to the cloud folder's root ("A/b.txt").
struct SyncEdit
{
    enum Kind { Write, Append, Mkdir, Rename, Move, Remove };
    Kind kind = Write;
    QString path;
    QString arg;      // Rename: the new name; Move: the target folder ("" = root)
    QByteArray bytes; // Write, Append

    static SyncEdit write(const QString& path, const QByteArray& bytes) { return { Write, path, {}, bytes }; }
    static SyncEdit append(const QString& path, const QByteArray& bytes) { return { Append, path, {}, bytes }; }
    static SyncEdit mkdir(const QString& path) { return { Mkdir, path, {}, {} }; }
    static SyncEdit rename(const QString& path, const QString& newName) { return { Rename, path, newName, {} }; }
    static SyncEdit move(const QString& path, const QString& toFolder) { return { Move, path, toFolder, {} }; }
    static SyncEdit remove(const QString& path) { return { Remove, path, {}, {} }; }
    // "write A/x", "rename A -> B" ...
    QString describe() const;
};

struct SyncScenario
{
    // Where both sides stand before the changes.
    enum class Start {
        InStep,      // the seed on the service and, after a first sync, here
        ServiceOnly, // the seed on the service, the cloud folder empty
        LocalOnly    // the seed put into the empty cloud folder, the service empty
    };
    QString name;
    Start start = Start::InStep;
    // Tree literal: "A/" a folder, "A/x.txt=text" a file with that text,
    // "A/e.txt=" an empty file; entries separated by ",". Parents are implied.
    QString seed;
    // Tree literal put into the cloud folder before the first set-up (not
    // with Start::InStep).
    QString localSeed;
    QList<SyncEdit> service; // applied first
    QList<SyncEdit> local;   // then these
    QString expected;        // the tree both sides end with (same literal)
    // Files in the conflict and the recycle folder, "name=text" (the file's
    // own name, wherever it lies there).
    QStringList conflicts;
    QStringList recycled;
    // Not empty: the product is known to fall short here, for this reason.
    QString knownGap;

    // Which sides change: only the service, only here, or both.
    enum class Sides { Service = 1, Local = 2, Both = 3 };
    Sides sides() const
    {
        const bool service = !this->service.isEmpty() || start == Start::ServiceOnly;
        const bool here = !local.isEmpty() || !localSeed.isEmpty() || start == Start::LocalOnly;
        return here ? (service ? Sides::Both : Sides::Local) : Sides::Service;
    }
};

// The table every scenario test runs (the fault matrix runs it too).
namespace SyncScenarios {
QList<SyncScenario> all();
// The scenario of that name (an empty name when there is none).
SyncScenario byName(const QString& name);
} // namespace SyncScenarios

// A tree literal as a tree (parents implied).
SyncTree syncTreeFromLiteral(const QString& literal);

// The versions (digest -> origin) that are nowhere any more: not released by
// the user, not a file of the kept trees and not a file or a history version
// of the service's space.
QStringList lostVersions(const QMap<QString, QString>& versions, const QSet<QString>& released,
                         const QList<SyncTree>& keptTrees, const DevModel& model, qint64 group);

class SyncScenarioRun
{
public:
    explicit SyncScenarioRun(SyncHarness& h);
    ~SyncScenarioRun();

    // Starts the harness and brings both sides to the scenario's start,
    // then starts the folder watcher. False with error().
    bool start(const SyncScenario& s);
    // Applies the scenario's service changes, then its local changes.
    bool applyChanges(const SyncScenario& s);
    // One change on one side; the versions it creates or removes are noted.
    bool apply(const SyncEdit& edit, SyncSide side);
    // Cycles (each after the watcher has reported what it saw) until one
    // changes neither side, the records nor the engine's change numbers.
    bool runUntilQuiet(int maxCycles = 8);
    // One such cycle in two halves, so that other spaces' engines run theirs
    // at the same time: beginCycle() waits for the watcher, notes the state
    // and ticks; finishCycle() waits for the end and tells whether nothing
    // changed.
    bool beginCycle();
    bool finishCycle(bool* quiet);
    // Files in the conflict and recycle folders whose content starts with
    // one of these belong to other spaces (group spaces share the folders)
    // and are left out of checkExpected().
    void setForeignTags(const QList<QByteArray>& tags) { m_foreignTags = tags; }
    // The invariant (see above). False with error().
    bool checkInvariant();
    // Both sides, the conflict and the recycle folder as the scenario says.
    bool checkExpected(const SyncScenario& s);

    // The trees as the user sees them: the engine's own temporary files
    // left out, and in the conflict folder its temporary folder.
    SyncTree localTree() const;
    SyncTree conflictTree() const;
    SyncTree recycleTree() const;
    // Every version noted so far (digest -> where it came from).
    QMap<QString, QString> versions() const { return m_versions.all(); }
    int cyclesRun() const { return m_nCycles; }
    QString error() const { return m_strError; }

private:
    bool fail(const QString& why);
    bool applyLocal(const SyncEdit& edit);
    bool applyService(const SyncEdit& edit);
    // Waits until the watcher has finished n more polls, then until the
    // engine has taken what they reported.
    bool settleWatcher(int polls = 2);
    // No cycle, request or download of the engine is under way.
    bool engineIdle();
    // Both sides hold the seed, as a finished first sync leaves them.
    bool inStep();
    bool writesWithoutWaiting();
    // The first set-up of the account: choice, full sync, downloads.
    bool firstSetUp();
    int clientChangeNumber() const;
    // "name=text" of every file in a folder's tree, sorted.
    QStringList namedContents(const SyncTree& tree, const QString& root) const;
    struct QuietState
    {
        SyncTree local;
        qint64 serial = 0;
        int serverSn = 0;
        int clientSn = 0;
        int events = 0;
        bool operator==(const QuietState& o) const
        {
            return local == o.local && serial == o.serial && serverSn == o.serverSn && clientSn == o.clientSn
                   && events == o.events;
        }
    };
    QuietState quietState() const;

    SyncHarness& m_h;
    std::unique_ptr<FileSystemWatcher> m_watcher;
    std::unique_ptr<MyThreadCheckFile> m_checker;
    int m_nEvents = 0;
    int m_nCycles = 0;
    ScenarioVersions m_versions;
    QList<QByteArray> m_foreignTags;
    QuietState m_before;
    int m_nEndedBefore = 0;
    int m_nReachedBefore = 0;
    QString m_strError;
};
