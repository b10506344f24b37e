/*
 * Runs one scenario on a group space: the other member seeds the service, the engine brings the
 * tree down, then a folder watcher is started and edits are made on both sides. Watcher reports
 * are handed to the engine on its own thread. A round is begin() followed by finish(), which
 * compares the state noted before the tick with the state afterwards; rounds repeat until one
 * changes nothing. The checks then compare both trees, the copies set aside and the versions
 * recorded along the way. start() has to come first, and a step that fails leaves its reason in
 * m_strError.
 */
#include "SyncGroupScenario.h"
#include "SyncScenarioChecks.h"

#include "DevContent.h"
#include "DevModel.h"
#include "store/SqlRunner.h"
#include "sync/common/SyncRequestChannel.h"
#include "sync/group/FileWatcher_Group.h"
#include "sync/group/GroupChangeIntake.h"
#include "sync/group/GroupCtoSSubPasses.h"
#include "sync/group/GroupDownloads.h"
#include "sync/group/GroupSyncStore.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace ScenarioChecks;

namespace {

bool writeFile(const QString& path, const QByteArray& bytes)
{
    // Opening a file for writing does not create its parent folders, so they are made first.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// A tree literal with every non-empty file text marked.
QString tagLiteral(const QString& literal, const QByteArray& tag)
{
    // Commas separate the entries, so neither a path nor a text in a literal can contain one.
    QStringList out;
    for (const QString& raw : literal.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString entry = raw.trimmed();
        const int eq = entry.indexOf(QLatin1Char('='));
        // With the tag "g1 ", "a.txt=one" becomes "a.txt=g1 one". A folder entry has no "=", and
        // "a.txt=" has nothing after it, so both stay as they are.
        if (eq > 0 && eq + 1 < entry.size())
            out << entry.left(eq + 1) + QString::fromUtf8(tag) + entry.mid(eq + 1);
        else
            out << entry;
    }
    return out.join(QStringLiteral(", "));
}

QStringList tagEntries(const QStringList& entries, const QByteArray& tag)
{
    QStringList out;
    for (const QString& e : entries)
        out << tagLiteral(e, tag);
    return out;
}

// Entries of a tree literal: path (folders ending in "/") -> content.
QList<QPair<QString, QByteArray>> entriesOf(const QString& literal)
{
    QList<QPair<QString, QByteArray>> out;
    for (const QString& raw : literal.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString entry = raw.trimmed();
        if (entry.isEmpty())
            continue;
        const int eq = entry.indexOf(QLatin1Char('='));
        // "a.txt=" is a file without bytes, while an entry with no "=" is a folder. "docs" is
        // stored as "docs/", because the trailing slash is what start() goes by to tell the two
        // apart.
        if (eq > 0)
            out.append({ entry.left(eq).trimmed(), entry.mid(eq + 1).toUtf8() });
        else
            out.append({ entry.endsWith(QLatin1Char('/')) ? entry : entry + QLatin1Char('/'), QByteArray() });
    }
    return out;
}

} // namespace

// The harness and the space are kept by reference and must outlive the run.
SyncGroupScenarioRun::SyncGroupScenarioRun(SyncHarness& h, SyncGroupSpace& g, const QByteArray& tag)
    : m_h(h)
    , m_g(g)
    , m_tag(tag)
{
}

SyncGroupScenarioRun::~SyncGroupScenarioRun()
{
    // There is no watcher if start() was not called or gave up before making one.
    if (m_watcher)
        m_watcher->slot_StopListen(QStringLiteral("end of the run"));
}

// Returns false so that a caller can record the reason and leave in one statement. A later failure
// replaces the text of an earlier one.
bool SyncGroupScenarioRun::fail(const QString& why)
{
    m_strError = QStringLiteral("group %1: %2").arg(m_g.groupNumber()).arg(why);
    return false;
}

SyncScenario SyncGroupScenarioRun::tagged(const SyncScenario& s) const
{
    SyncScenario out = s;
    out.seed = tagLiteral(s.seed, m_tag);
    out.localSeed = tagLiteral(s.localSeed, m_tag);
    out.expected = tagLiteral(s.expected, m_tag);
    out.conflicts = tagEntries(s.conflicts, m_tag);
    out.recycled = tagEntries(s.recycled, m_tag);
    // Empty bytes stay empty, as in tagLiteral(), so an empty file that an edit writes still
    // agrees with an "a.txt=" entry in the expected tree. The loop changes the copy's lists and
    // leaves s as it was.
    for (QList<SyncEdit>* edits : { &out.service, &out.local })
        for (SyncEdit& e : *edits)
            if (!e.bytes.isEmpty())
                e.bytes.prepend(m_tag);
    return out;
}

bool SyncGroupScenarioRun::start(const SyncScenario& s)
{
    if (s.start == SyncScenario::Start::LocalOnly || !s.localSeed.isEmpty())
        return fail(QStringLiteral("a group run starts from the service's side only"));
    // Entries are made in the order of the literal. The member calls return a number, and anything
    // not above 0 counts as a failure.
    for (const auto& entry : entriesOf(s.seed)) {
        const bool folder = entry.first.endsWith(QLatin1Char('/'));
        const bool ok = folder ? m_g.memberMkdir(entry.first.chopped(1)) > 0 : m_g.memberWrite(entry.first, entry.second) > 0;
        if (!ok)
            return fail(QStringLiteral("the member could not make %1").arg(entry.first));
        // Seed files are versions too: one that an edit overwrites later must still be found
        // somewhere at the end.
        if (!folder)
            m_versions.note(entry.second, QStringLiteral("seed ") + entry.first);
    }
    // The window's words for a chosen group: set-up, sign-in, selection settled.
    m_g.word(QStringLiteral("Sync_Group_SetUp"));
    m_g.word(QStringLiteral("SyncThread_NewLog_In"));
    m_g.word(QStringLiteral("SyncThread_CanCycle_SyncDirFiles"));
    // Both conditions must hold before the first tick. A tick that is stopped at the gate starts
    // no cycle, and finish() would then wait its full time for an end that does not come.
    if (!m_g.waitForEngine([](MySync_GroupThread& e) { return e.IsSetUp() && e.Gate().CanCycle(); }, 15000))
        return fail(QStringLiteral("the engine was not set up"));
    bool fast = false;
    // onEngine() returns after the lambda has run, so fast can be captured by reference and read
    // on the next line. Without an engine it stays false and the run fails.
    m_g.onEngine([&fast](MySync_GroupThread& e) { fast = writesWithoutWaiting(e.Store().Runner()); });
    if (!fast)
        return fail(QStringLiteral("the engine's database would not stop waiting for the disk"));

    // The group's first sync: its cycles bring the whole tree down.
    bool quiet = false;
    // Using up the six rounds is not a failure in itself; the comparison of the two trees below
    // decides. No watcher exists yet, so begin() and finish() skip settling it, and the files
    // coming down are not reported while they land.
    for (int i = 0; i < 6 && !quiet; ++i)
        if (!begin() || !finish(&quiet))
            return false;
    const QString diff = SyncHarness::describeDiff(SyncHarness::serverTree(m_h.model(), m_g.groupNumber()), localTree());
    if (!diff.isEmpty())
        return fail(QStringLiteral("the first sync left the sides apart:\n") + diff);

    GroupWatchSettings watch;
    watch.settleIntervalMs = 20;
    watch.reportAgeMs = 20;
    watch.cancelWindowMs = 10;
    watch.pairWindowMs = 120;
    watch.refreshDelayMs = 30;
    watch.dropDelayMs = 60;
    watch.pollMs = 200;
    m_watcher = std::make_unique<FileWatcher_Group>(m_h.userNumber(), QString::number(m_g.groupNumber()), watch);
    // The watcher is also the context object, so the connection ends with it. onEngine() blocks
    // until the engine's slot has returned, which is why the change can be captured by reference.
    // The count goes into the state that finish() compares, and the time is what settleWatcher()
    // measures its pause from.
    QObject::connect(m_watcher.get(), &FileWatcher_Group::FileChange_Mes, m_watcher.get(), [this](FileChangeMes change) {
        ++m_nReports;
        m_lastReportMs = QDateTime::currentMSecsSinceEpoch();
        m_g.onEngine([&change](MySync_GroupThread& e) { e.slot_From_myWindow_FileChange__S2(change); });
    });
    // This closes the loop: a failed folder rename that the engine signals comes back to the
    // watcher through the space.
    QObject::connect(&m_g, &SyncGroupSpace::dirRenameFailed, m_watcher.get(),
                     &FileWatcher_Group::slot_DirRenameFail_To_FSWatch);
    m_watcher->slot_AddListen(m_g.folder(), QStringLiteral("AddListen"), m_g.key());
    if (m_watcher->watchedDirectories().isEmpty())
        return fail(QStringLiteral("the group folder watcher did not start"));
    return settleWatcher();
}

bool SyncGroupScenarioRun::settleWatcher()
{
    // The watcher has nothing pending and nothing came for a moment (the
    // system's notices arrive on their own time), then the engine has
    // recorded every report.
    const auto calm = [this] {
        // The pause runs from the last report or local edit, whichever is later. Before either has
        // happened m_lastReportMs is 0 and this half holds at once.
        return !m_watcher->hasPendingChanges() && QDateTime::currentMSecsSinceEpoch() - m_lastReportMs > 120;
    };
    if (m_watcher && !SyncHarness::waitFor(calm, 10000))
        return fail(QStringLiteral("the group folder watcher kept changing"));
    // The queue is looked at after the watcher has calmed down, since a report still on its way
    // would fill it again.
    if (!m_g.waitForEngine([](MySync_GroupThread& e) { return e.Intake().QueuedChanges() == 0; }, 10000))
        return fail(QStringLiteral("the engine did not take in the watcher's reports"));
    return true;
}

bool SyncGroupScenarioRun::applyChanges(const SyncScenario& s)
{
    // Nothing here ticks the engine between the two lists, so changes to the same path on both
    // sides can meet in the next cycle as a conflict.
    for (const SyncEdit& e : s.service)
        if (!apply(e, SyncSide::Service))
            return false;
    for (const SyncEdit& e : s.local)
        if (!apply(e, SyncSide::Local))
            return false;
    return true;
}

bool SyncGroupScenarioRun::apply(const SyncEdit& edit, SyncSide side)
{
    m_versions.beforeEdit(edit, side == SyncSide::Local ? localTree()
                                                        : SyncHarness::serverTree(m_h.model(), m_g.groupNumber()));
    const bool ok = side == SyncSide::Local ? applyLocal(edit) : applyService(edit);
    // A local edit counts as activity even before the system has told the watcher about it.
    // Without this, settleWatcher() could find nothing pending and go on before the notice
    // arrives.
    if (side == SyncSide::Local)
        m_lastReportMs = QDateTime::currentMSecsSinceEpoch();
    const QString origin = side == SyncSide::Local ? QStringLiteral("local") : QStringLiteral("member");
    if (!ok)
        return fail(QStringLiteral("%1 change failed: %2").arg(origin, edit.describe()));
    // The version to record for an append is the whole file, not the added bytes: "one" with "two"
    // appended is noted as "onetwo". afterEdit() calls this for an append alone, and by now the
    // edit has succeeded.
    m_versions.afterEdit(edit, origin, [&] {
        return side == SyncSide::Local ? readAll(m_g.folder() + QLatin1Char('/') + edit.path)
                                       : m_h.model().nodeByPath(m_g.groupNumber(), edit.path)->content.bytes();
    });
    return true;
}

bool SyncGroupScenarioRun::applyLocal(const SyncEdit& edit)
{
    const QString root = m_g.folder() + QLatin1Char('/');
    const QString path = root + edit.path;
    switch (edit.kind) {
    case SyncEdit::Write:
        return writeFile(path, edit.bytes);
    case SyncEdit::Append: {
        QFile f(path);
        // Opening for append would create a missing file, so exists() is asked first and appending
        // to nothing is a failed edit.
        return f.exists() && f.open(QIODevice::Append) && f.write(edit.bytes) == edit.bytes.size();
    }
    case SyncEdit::Mkdir:
        return QDir().mkpath(path);
    case SyncEdit::Rename: {
        // The argument is a bare name that is joined to the item's own folder: "docs/a.txt" with
        // "b.txt" becomes "docs/b.txt".
        const QFileInfo fi(path);
        return fi.exists() && QDir().rename(path, fi.absolutePath() + QLatin1Char('/') + edit.arg);
    }
    case SyncEdit::Move: {
        // Here the argument is the target folder, and an empty one means the group's root. "a.txt"
        // moved to "docs" becomes "docs/a.txt"; the folder must exist already, as it is not made
        // here.
        const QString to = edit.arg.isEmpty() ? root : root + edit.arg + QLatin1Char('/');
        return QFileInfo(to).isDir() && QDir().rename(path, to + nameOf(edit.path));
    }
    case SyncEdit::Remove: {
        const QFileInfo fi(path);
        if (!fi.exists())
            return false;
        // QFile::remove() does not delete folders. A folder goes with everything below it, which
        // matches the files beforeEdit() has released.
        return fi.isDir() ? QDir(path).removeRecursively() : QFile::remove(path);
    }
    }
    return false;
}

bool SyncGroupScenarioRun::applyService(const SyncEdit& edit)
{
    switch (edit.kind) {
    case SyncEdit::Write:
        return m_g.memberWrite(edit.path, edit.bytes) > 0;
    case SyncEdit::Append:
        // The model is called directly here, with the same "cloud" argument that memberWrite()
        // passes for a member's change.
        return m_h.model().appendFile(m_g.groupNumber(), edit.path, edit.bytes, QStringLiteral("cloud"),
                                      m_g.otherMember());
    case SyncEdit::Mkdir:
        return m_g.memberMkdir(edit.path) > 0;
    case SyncEdit::Rename:
        return m_g.memberRename(edit.path, edit.arg);
    case SyncEdit::Move:
        return m_g.memberMove(edit.path, edit.arg);
    case SyncEdit::Remove:
        return m_g.memberRemove(edit.path);
    }
    return false;
}

bool SyncGroupScenarioRun::engineIdle()
{
    bool idle = false;
    m_g.onEngine([&idle](MySync_GroupThread& e) {
        // Everything is read in one visit to the engine's thread. With separate visits, work that
        // moves from a queue into a request in between could be missed. A downloads or sub-pass
        // object that does not exist counts as idle; without an engine the result stays false.
        idle = !e.Gate().CycleBusy() && e.Requests().PendingCount() == 0 && e.Requests().InFlightCount() == 0
               && (!e.Downloads() || !e.Downloads()->IsRunning()) && (!e.SubPasses() || !e.SubPasses()->Running())
               && e.Intake().QueuedChanges() == 0;
    });
    return idle;
}

SyncGroupScenarioRun::State SyncGroupScenarioRun::now()
{
    // A cycle can leave the files alone and still move a number, on the service or in the engine's
    // own store, so the numbers are part of the state as well as the tree.
    State s;
    s.local = localTree();
    s.serial = m_h.model().lastSerial(m_g.groupNumber());
    s.reports = m_nReports;
    const QString user = m_h.userNumber();
    const int group = int(m_g.groupNumber());
    m_g.onEngine([&](MySync_GroupThread& e) {
        if (!e.Store().IsOpen())
            return;
        // Both numbers stay 0 if the store is closed, the query fails or there is no row for this
        // user and group.
        QList<QVariantList> rows;
        if (e.Store().Runner().QueryRows(
                QStringLiteral("SELECT s_sn, c_snAlready FROM SyncGroupsSN WHERE user_number = ? AND group_number = ?"),
                rows, { user, group })
            && !rows.isEmpty()) {
            s.serverSn = rows.last().value(0).toInt();
            s.clientSn = rows.last().value(1).toInt();
        }
    });
    return s;
}

bool SyncGroupScenarioRun::begin()
{
    // Late reports of the scenario's own edits must be in before the state is noted. If they came
    // afterwards, the report count would differ and the round would not pass as quiet.
    if (m_watcher && !settleWatcher())
        return false;
    m_before = now();
    // Read before the tick, so that a cycle which ends before finish() is called is still seen as
    // a new one.
    m_nEndedBefore = m_g.cyclesEnded();
    m_g.tick();
    return true;
}

bool SyncGroupScenarioRun::finish(bool* quiet)
{
    *quiet = false;
    const int ended = m_nEndedBefore;
    if (!SyncHarness::waitFor([&] { return m_g.cyclesEnded() > ended; }, 20000))
        return fail(QStringLiteral("cycle %1 did not end").arg(m_nCycles + 1));
    ++m_nCycles;
    // A cycle that stopped short says nothing about whether work remains, so it cannot make the
    // round quiet even if the state is the same.
    const bool reached = m_g.lastCycleReachedEnd();
    // The end of a cycle can leave downloads or requests running. If they outlast this wait, the
    // round is reported as not quiet and the run goes on.
    const bool idle = SyncHarness::waitFor([this] { return engineIdle(); }, 10000);
    // What the engine wrote to the folder can raise reports of its own. They have to arrive before
    // the state is taken again, or the round could pass as quiet with changes still queued.
    if (m_watcher && !settleWatcher())
        return false;
    *quiet = reached && idle && now() == m_before;
    return true;
}

bool SyncGroupScenarioRun::runUntilQuiet(int maxCycles)
{
    // The last round has to change nothing, so a scenario whose last change falls in cycle 2 needs
    // at least cycle 3 to succeed.
    for (int i = 0; i < maxCycles; ++i) {
        bool quiet = false;
        if (!begin() || !finish(&quiet))
            return false;
        if (quiet)
            return true;
    }
    return fail(QStringLiteral("still changing after %1 cycles; local tree vs service:\n%2")
                    .arg(maxCycles)
                    .arg(SyncHarness::describeDiff(SyncHarness::serverTree(m_h.model(), m_g.groupNumber()),
                                                   localTree())));
}

// ---- looking ------------------------------------------------------------------------

SyncTree SyncGroupScenarioRun::localTree() const
{
    SyncTree out;
    const SyncTree raw = SyncHarness::localTree(m_g.folder());
    // Left in, the engine's temporary files would show up as differences from the service's tree.
    for (auto it = raw.cbegin(); it != raw.cend(); ++it)
        if (!isEngineTemporary(it.key()))
            out.insert(it.key(), it.value());
    return out;
}

SyncTree SyncGroupScenarioRun::ownFiles(const QString& root) const
{
    SyncTree out;
    const SyncTree raw = SyncHarness::localTree(root);
    // A file belongs to this space if its content begins with the tag, so an untagged empty file
    // is passed over. No space's tag may be the beginning of another's: "g1" would also claim
    // files marked "g10", while "g1 " with its space does not.
    for (auto it = raw.cbegin(); it != raw.cend(); ++it)
        if (!it->folder && !isEngineTemporary(it.key())
            && readAll(root + QLatin1Char('/') + it.key()).startsWith(m_tag))
            out.insert(it.key(), it.value());
    return out;
}

SyncTree SyncGroupScenarioRun::ownConflicts() const
{
    return ownFiles(m_h.conflictDir());
}

SyncTree SyncGroupScenarioRun::ownRecycled() const
{
    return ownFiles(m_h.recycleDir());
}

// ---- checks -------------------------------------------------------------------------

bool SyncGroupScenarioRun::checkInvariant()
{
    const SyncTree local = localTree();
    const QString user = m_h.userNumber();
    const int group = int(m_g.groupNumber());
    const QStringList leftOver = leftBehind(m_g.folder(), [&](const QString& sql) {
        QList<QVariantList> rows;
        m_g.onEngine([&](MySync_GroupThread& e) {
            // A failed query becomes a row of its own, so it is handed on as something left behind
            // and cannot pass for an empty result. Each statement is given the user and the group,
            // in that order.
            if (!e.Store().Runner().QueryRows(sql, rows, { user, group }))
                rows = { { QStringLiteral("the query failed: ") + sql } };
        });
        return rows;
    });
    const QString problem
        = quietProblem(SyncHarness::serverTree(m_h.model(), m_g.groupNumber()), local, leftOver,
                       m_versions.lost({ local, ownConflicts(), ownRecycled() }, m_h.model(), m_g.groupNumber()));
    return problem.isEmpty() || fail(problem);
}

bool SyncGroupScenarioRun::checkExpected(const SyncScenario& s)
{
    // The copies set aside, by content: the names may differ from the
    // personal space's, whose copies share the folders.
    const auto texts = [](const QStringList& entries) {
        // "a.txt=g1 one" gives "g1 one"; without a "=" indexOf() returns -1 and the whole entry is
        // kept. Sorting makes the order irrelevant, but repeats still count: two equal copies need
        // two entries.
        QStringList out;
        for (const QString& e : entries)
            out << e.mid(e.indexOf(QLatin1Char('=')) + 1);
        out.sort();
        return out;
    };
    // The tree is ordered by path, so the contents are sorted here to line up with those from
    // texts().
    const auto held = [](const SyncTree& tree, const QString& root) {
        QStringList out;
        for (auto it = tree.cbegin(); it != tree.cend(); ++it)
            out << QString::fromUtf8(readAll(root + QLatin1Char('/') + it.key()));
        out.sort();
        return out;
    };
    // The two lists of copies must keep the same order, conflicts before recycled ones, since what
    // was found is matched with what was expected by position.
    const QString problem = expectedProblem(
        syncTreeFromLiteral(s.expected), localTree(), SyncHarness::serverTree(m_h.model(), m_g.groupNumber()),
        { held(ownConflicts(), m_h.conflictDir()), held(ownRecycled(), m_h.recycleDir()) },
        { texts(s.conflicts), texts(s.recycled) });
    return problem.isEmpty() || fail(problem);
}
