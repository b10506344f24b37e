/*
 * Plays a sync scenario against the harness: each SyncEdit is applied to the real folder or to the
 * service model, a FileSystemWatcher passes folder changes to the engine, and cycles run until one
 * of them changes nothing. start() has to come first because it creates the watcher; edits, cycles
 * and checks follow in that order. apply() tells m_versions about each edit before and after it
 * happens, and checkInvariant() later asks m_versions which contents can no longer be found. The
 * steps return false on failure and leave the reason in m_strError through fail(), so a caller can
 * stop at the first false and read error().
 */
#include "SyncScenario.h"
#include "SyncScenarioChecks.h"

#include "DevContent.h"
#include "DevModel.h"
#include "core/GlobalData.h"
#include "core/ZelCodes.h"
#include "core/ZelMetaTypes.h"
#include "fixtures/SyncHarnessMirror.h"
#include "store/MyDatabase.h"
#include "watch/FileSystemWatcher.h"
#include "watch/MyThreadCheckFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

// ---- edits ------------------------------------------------------------------------

QString SyncEdit::describe() const
{
    switch (kind) {
    case Write:
        return QStringLiteral("write %1 (%2 bytes)").arg(path).arg(bytes.size());
    case Append:
        return QStringLiteral("append to %1").arg(path);
    case Mkdir:
        return QStringLiteral("make folder %1").arg(path);
    case Rename:
        // The two-argument arg() fills both places in one pass, so a path that itself contains
        // "%2" is printed unchanged.
        return QStringLiteral("rename %1 -> %2").arg(path, arg);
    case Move:
        return QStringLiteral("move %1 -> %2/").arg(path, arg);
    case Remove:
        return QStringLiteral("delete %1").arg(path);
    }
    return QString();
}

using namespace ScenarioChecks;

namespace {

// "A/B/c.txt" gives "A/B", and a name without a slash gives an empty string, which is what ends
// the walk up the parents in syncTreeFromLiteral().
QString parentOf(const QString& path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : path.left(slash);
}

// Entries of a tree literal: path (folders ending in "/") -> content.
QList<QPair<QString, QByteArray>> literalEntries(const QString& literal)
{
    QList<QPair<QString, QByteArray>> out;
    // The split at commas comes before the search for "=", so neither a path nor a file's text can
    // contain a comma.
    for (QString entry : literal.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        entry = entry.trimmed();
        if (entry.isEmpty())
            continue;
        // Only the first "=" divides path from text: "a.txt=x=y" is the file a.txt holding "x=y".
        // Trimming was done on the whole entry, so blanks right after "=" stay in the text while
        // blanks at its end are gone.
        const int eq = entry.indexOf(QLatin1Char('='));
        // An entry is a file only with "=" after a path or with ":0" at its end, the short form of
        // an empty file ("e.txt:0"). Any other entry becomes a folder, with the slash added if
        // needed: "A" gives "A/".
        if (eq > 0)
            out.append({ entry.left(eq).trimmed(), entry.mid(eq + 1).toUtf8() });
        else if (entry.endsWith(QLatin1String(":0")))
            out.append({ entry.left(entry.size() - 2).trimmed(), QByteArray() });
        else
            out.append({ entry.endsWith(QLatin1Char('/')) ? entry : entry + QLatin1Char('/'), QByteArray() });
    }
    return out;
}

} // namespace

QStringList lostVersions(const QMap<QString, QString>& versions, const QSet<QString>& released,
                         const QList<SyncTree>& keptTrees, const DevModel& model, qint64 group)
{
    // Versions are compared by digest alone, so a content counts as kept wherever a copy of it
    // lies and under whatever name.
    QSet<QString> kept;
    for (const SyncTree& tree : keptTrees)
        for (const SyncTreeItem& item : tree)
            if (!item.folder)
                kept.insert(item.digest);
    // Without such a space only the kept trees count; the service then contributes no contents.
    const std::optional<DevSpace> space = model.space(group);
    if (space) {
        for (const DevNode& n : space->nodes) {
            if (n.folder)
                continue;
            // The current content is added next to the history, so a version counts as kept
            // whether it is a file's latest or an older one.
            kept.insert(n.content.digest());
            for (const DevVersion& v : n.history)
                kept.insert(v.content.digest());
        }
    }
    QStringList lost;
    // The result holds the origins, not the digests, so that a failure message can say where each
    // lost version came from.
    for (auto it = versions.cbegin(); it != versions.cend(); ++it)
        if (!released.contains(it.key()) && !kept.contains(it.key()))
            lost << it.value();
    return lost;
}

SyncTree syncTreeFromLiteral(const QString& literal)
{
    SyncTree out;
    for (const auto& entry : literalEntries(literal)) {
        const bool folder = entry.first.endsWith(QLatin1Char('/'));
        // The slash has to go before the parents are looked up: parentOf("A/B/") would return
        // "A/B", the folder itself, instead of "A".
        const QString path = folder ? entry.first.chopped(1) : entry.first;
        // "A/B/c.txt" adds "A/B/" and then "A/". A folder that is both implied and listed is
        // inserted twice with equal values, so the order of entries does not matter for it.
        for (QString p = parentOf(path); !p.isEmpty(); p = parentOf(p))
            out.insert(p + QLatin1Char('/'), SyncTreeItem{ true, 0, QString() });
        if (folder)
            out.insert(entry.first, SyncTreeItem{ true, 0, QString() });
        else
            out.insert(path, SyncTreeItem{ false, entry.second.size(), digestOf(entry.second) });
    }
    return out;
}

// ---- the run ------------------------------------------------------------------------

SyncScenarioRun::SyncScenarioRun(SyncHarness& h)
    : m_h(h)
{
    registerZelMetaTypes();
    // Small trees: the watcher walks the whole tree at every short poll.
    m_h.settings().set(ZelKeys::WatchPollMinMs, 10);
    // The settings are changed here, before start() builds the watcher and the checker from the
    // same settings object.
    m_h.settings().set(ZelKeys::WatchPollMaxMs, 40);
    m_h.settings().set(ZelKeys::WatchFirstPollMs, 5);
    m_h.settings().set(ZelKeys::WatchChangeHint, false);
    m_h.settings().set(ZelKeys::WatchPairHoldMs, 150);
    // Small files: a download ends as soon as its last byte is in.
    m_h.settings().set(ZelKeys::DownloadEndDelayMs, 5);
}

SyncScenarioRun::~SyncScenarioRun()
{
    // The watcher exists only once start() has got through the set-up, so a run that failed
    // earlier has nothing to stop. The harness is held by reference and must outlive the run.
    if (m_watcher)
        m_watcher->slot_StopListen(QString());
}

bool SyncScenarioRun::fail(const QString& why)
{
    // Returning false lets callers write "return fail(...)" or "ok || fail(...)". A later failure
    // replaces the text, and success does not clear it.
    m_strError = why;
    return false;
}

int SyncScenarioRun::clientChangeNumber() const
{
    const QList<QVariantList> rows =
        m_h.query(QStringLiteral("select c_snAlready from SyncGroupsSN where user_number = ? and group_number = ?"),
                  { m_h.userNumber(), m_h.group() });
    // -1 stands for no record and differs from a stored 0, so a record that first appears during a
    // cycle makes the two quiet states differ.
    return rows.isEmpty() ? -1 : rows.last().value(0).toInt();
}

bool SyncScenarioRun::start(const SyncScenario& s)
{
    // With LocalOnly the harness starts with an empty seed; the seed is put into the cloud folder
    // at the end of start(), once the watcher is running.
    const bool seedOnService = s.start != SyncScenario::Start::LocalOnly;
    // The first set-up runs on the main database, as the client's choosers
    // and queue live there; otherwise the engine gets a fresh file.
    if (s.start == SyncScenario::Start::InStep)
        m_h.setOwnDatabase(true);
    if (!m_h.start(seedOnService ? s.seed : QString()))
        return fail(QStringLiteral("harness: ") + m_h.error());
    if (seedOnService) {
        // The service's seed does not pass through apply(), so its contents are noted here;
        // otherwise checkInvariant() would not miss them if they vanished.
        for (const auto& entry : literalEntries(s.seed))
            if (!entry.first.endsWith(QLatin1Char('/')))
                m_versions.note(entry.second, QStringLiteral("seed ") + entry.first);
    }
    // Files already in the chosen location before the first sync.
    for (const auto& entry : literalEntries(s.localSeed)) {
        const bool folder = entry.first.endsWith(QLatin1Char('/'));
        if (!(folder ? m_h.localMkdir(entry.first) : m_h.localWrite(entry.first, entry.second)))
            return fail(QStringLiteral("cannot put %1 into the cloud folder").arg(entry.first));
        if (!folder)
            m_versions.note(entry.second, QStringLiteral("local before the first sync ") + entry.first);
    }
    // InStep takes inStep(); ServiceOnly and LocalOnly both go through firstSetUp(), the latter
    // with nothing on the service.
    if (s.start == SyncScenario::Start::InStep ? !inStep() : !firstSetUp())
        return false;

    m_watcher = std::make_unique<FileSystemWatcher>(m_h.settings());
    QObject::connect(m_watcher.get(), &FileSystemWatcher::FileChange_MesNew, m_h.engine(),
                     &MySyncThread::slot_From_myWindow_FileChange__S2_New);
    // The count goes into QuietState, so a cycle during which the watcher reported something is
    // not taken as quiet.
    QObject::connect(m_watcher.get(), &FileSystemWatcher::FileChange_MesNew, m_watcher.get(),
                     [this] { ++m_nEvents; });
    QObject::connect(m_h.engine(), &MySyncThread::sig_DirRenameFail_To_FSWatch, m_watcher.get(),
                     &FileSystemWatcher::slot_DirRenameFail_To_FSWatch);
    // Listening starts after the connections are made, so that no report is sent before the engine
    // and the counter can receive it.
    m_watcher->slot_AddListen(m_h.cloudDir(), QStringLiteral("AddListen"));
    if (!m_watcher->isListening())
        return fail(QStringLiteral("the folder watcher did not start"));
    if (!settleWatcher())
        return false;

    if (s.start == SyncScenario::Start::LocalOnly) {
        // The seed goes in as ordinary local edits: the watcher has to discover it, and apply()
        // notes its versions.
        for (const auto& entry : literalEntries(s.seed)) {
            const bool folder = entry.first.endsWith(QLatin1Char('/'));
            const SyncEdit edit = folder ? SyncEdit::mkdir(entry.first.chopped(1))
                                         : SyncEdit::write(entry.first, entry.second);
            if (!apply(edit, SyncSide::Local))
                return false;
        }
    }
    return true;
}

bool SyncScenarioRun::writesWithoutWaiting()
{
    bool ok = false;
    // The member function hides the helper of the same name, hence the ScenarioChecks:: prefix. ok
    // is read right after this call, which relies on onEngine() returning only when the lambda has
    // run.
    m_h.onEngine([&ok](MySyncThread& e) { ok = ScenarioChecks::writesWithoutWaiting(e.Store().Runner()); });
    return ok || fail(QStringLiteral("the engine's database would not stop waiting for the disk"));
}

// The state a finished first sync leaves: the service's tree here and in
// the engine's records; one cycle then finds nothing to do.
bool SyncScenarioRun::inStep()
{
    if (!writesWithoutWaiting())
        return false;
    if (!SyncHarnessMirror::mirrorService(m_h))
        return fail(QStringLiteral("the service's tree could not be mirrored"));
    QString why;
    if (!m_h.runUntilStable(3, &why))
        return fail(QStringLiteral("in step: ") + why);
    // The trees must match before the scenario changes anything, so that a later difference can be
    // put down to the scenario.
    const QString diff = SyncHarness::describeDiff(m_h.serverTree(), localTree());
    if (!diff.isEmpty())
        return fail(QStringLiteral("the sides are apart before any change:\n") + diff);
    return true;
}

// The first set-up of the account as the client runs it: the whole space
// chosen in the folder chooser, the full sync from the root, the downloads
// of the queued files, then regular cycles.
bool SyncScenarioRun::firstSetUp()
{
    MyDatabase* db = MyDatabase::instance();
    const QString user = m_h.userNumber();
    const int group = int(m_h.group());
    if (!writesWithoutWaiting())
        return false;
    if (!ScenarioChecks::writesWithoutWaiting(db->Runner()))
        return fail(QStringLiteral("the main database would not stop waiting for the disk"));
    db->SetCurrentAccount(m_h.session().account());
    db->SetCloudFolder(m_h.cloudDir());
    // The main database outlives each run: the choosers' state starts empty.
    for (const char* table : { "TDownFiles", "TZelInit", "TSync_Personal_RecentUpdate" })
        if (!db->Runner().ExecSql(QStringLiteral("DELETE FROM %1").arg(QLatin1String(table))))
            return fail(QStringLiteral("the main database's %1 was not emptied").arg(QLatin1String(table)));
    db->ClearSyncFolderMap(QStringLiteral("0"));
    db->SetDownFileMap(DownFileMap());
    db->ResetFolderListing();
    db->SetFileInDownLoad(QStringLiteral("0"), false);

    // Every folder of the space ticked, with its files.
    QList<SyncChoiceItem> picks{ { QStringLiteral("0"), QStringLiteral("/"), 1, 1 },
                                 { QStringLiteral("0"), QStringLiteral("/"), 3, 2 } };
    // The root is listed by hand since the loop below adds only the folders found in the tree.
    QStringList fileFolders{ QStringLiteral("/") };
    const QMap<QString, DevNode> tree = m_h.model().tree(m_h.group());
    for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
        if (!it->folder)
            continue;
        // Turns a tree key into the chooser's form of a path: "A/B/" becomes "/A/B".
        QString path = QLatin1Char('/') + it.key();
        if (path.endsWith(QLatin1Char('/')))
            path.chop(1);
        const QString id = QString::number(it->number);
        picks << SyncChoiceItem{ id, path, 1, 2 } << SyncChoiceItem{ id, path, 2, 2 };
        fileFolders << path;
    }
    if (!db->SaveSyncFolderChoice(user, group, picks))
        return fail(QStringLiteral("the folder choice was not saved"));
    // The chooser's listing of the space, and the files it queues.
    const QString number = m_h.model().prepareListing(m_h.group(), QStringLiteral("cloud"), 0, user);
    const std::optional<DevListing> listing = m_h.model().takeListingAnswer(number);
    if (!listing)
        return fail(QStringLiteral("no listing of the space"));
    QString error;
    if (db->ParseFolderListing(QString::fromUtf8("{\"code\":200,\"message\":\"ok\"}\n" + listing->body), error, 0)
        != Reply_Success)
        return fail(QStringLiteral("the space's listing was not taken: ") + error);
    // The order matters: the listing is parsed, the folder tree is built from it, and only then is
    // CloudTree() read to fill the queue.
    db->BuildFolderTree(QStringLiteral("0"));
    const QMap<QString, QList<CloudFileInfo>> cloud = db->CloudTree(QStringLiteral("0"));
    DownFileMap queue;
    // A folder without an entry in the cloud tree is still queued, with an empty list of files.
    for (const QString& folder : qAsConst(fileFolders))
        queue.insert(folder, cloud.value(folder).toVector());
    if (!db->ReplaceDownFileQueue(user, group, queue))
        return fail(QStringLiteral("the download queue was not saved"));
    const QString key = user + QString::number(group);
    m_h.session().setSyncType(key, SyncType_FirstSync);

    // Looks through the reports collected so far, so one that arrived before the wait began is
    // found too. Gives up after 15 seconds.
    const auto reported = [this](int report) {
        return SyncHarness::waitFor([&] { return m_h.reports().contains(report); }, 15000);
    };
    m_h.command(SyncCmd_FullSyncFromRoot);
    if (!reported(SyncRep_FullSyncDone))
        return fail(QStringLiteral("the full sync did not end"));
    db->m_b_SelectionUpdating = false;
    // With nothing queued, as when the service starts empty, no downloads are started and no
    // report of their end is awaited.
    if (db->CountDownFiles() > 0) {
        m_h.command(SyncCmd_StartDownloads);
        if (!reported(SyncRep_DownloadsDone))
            return fail(QStringLiteral("the first downloads did not end"));
    }
    // Watching resumes, and what the folder held that no record knows is
    // found by the offline-change check and taken in; then the cycles begin.
    m_h.session().setSyncType(key, SyncType_Regular);
    m_checker = std::make_unique<MyThreadCheckFile>(m_h.checkFileBoard(), m_h.settings());
    int checked = 0;
    QObject::connect(m_h.engine(), &MySyncThread::sig_CheckFile, m_checker.get(), &MyThreadCheckFile::slot_CheckFile);
    QObject::connect(m_checker.get(), &MyThreadCheckFile::sig_CheckFile_Complete, m_h.engine(),
                     &MySyncThread::slot_CheckFile_Complete);
    QObject::connect(m_checker.get(), &MyThreadCheckFile::sig_CheckFile_Complete, m_checker.get(),
                     [&checked] { ++checked; });
    // The connections above have to be in place before this command, because the wait below
    // depends on the checker's completion signal.
    m_h.command(SyncCmd_SelectionSettled);
    if (!SyncHarness::waitFor([&checked] { return checked > 0; }, 15000))
        return fail(QStringLiteral("the offline-change check did not end"));
    // The end of the check does not mean its findings are taken in; engineIdle() also waits for
    // the check feed and the requests that follow.
    if (!SyncHarness::waitFor([this] { return engineIdle(); }, 15000))
        return fail(QStringLiteral("the offline changes were not taken in"));
    // The counter is a local variable while the checker lives on as a member, so the connection
    // that refers to the counter is cut before returning. The checker's connection to the engine
    // stays.
    QObject::disconnect(m_checker.get(), nullptr, m_checker.get(), nullptr);
    if (!m_h.runCycle(15000))
        return fail(QStringLiteral("the first cycle did not end"));
    return true;
}

bool SyncScenarioRun::settleWatcher(int polls)
{
    // Before start() has created the watcher there is nothing to wait for, which counts as
    // settled.
    if (!m_watcher)
        return true;
    // The count is static, so the target is set from its present value: at 40 with polls = 2 the
    // wait ends at 42. One poll would not do, as it may have been under way, and past the edited
    // path, when the edit was made.
    const int target = FileSystemWatcher::pollCount() + polls;
    if (!SyncHarness::waitFor([&] { return FileSystemWatcher::pollCount() >= target; }, 10000))
        return fail(QStringLiteral("the folder watcher stopped polling"));
    // Items held back for pairing are reported once their hold ends.
    if (!SyncHarness::waitFor([&] { return !m_watcher->holdingForPairs(); }, 10000))
        return fail(QStringLiteral("the folder watcher kept holding changes back"));
    // What the polls reported is queued to the engine before this call.
    m_h.onEngine([](MySyncThread&) {});
    return true;
}

bool SyncScenarioRun::applyChanges(const SyncScenario& s)
{
    // The first edit that fails ends the whole call; those before it stay applied.
    for (const SyncEdit& e : s.service)
        if (!apply(e, SyncSide::Service))
            return false;
    for (const SyncEdit& e : s.local)
        if (!apply(e, SyncSide::Local))
            return false;
    return true;
}

bool SyncScenarioRun::apply(const SyncEdit& edit, SyncSide side)
{
    // What the user deletes on purpose may be gone afterwards.
    m_versions.beforeEdit(edit, side == SyncSide::Local ? localTree() : m_h.serverTree());
    // beforeEdit() has to see the tree first, because the digest of a removed or overwritten file
    // is no longer in the tree afterwards.
    const bool ok = side == SyncSide::Local ? applyLocal(edit) : applyService(edit);
    if (!ok)
        return fail(QStringLiteral("%1 change failed: %2")
                        .arg(side == SyncSide::Local ? QStringLiteral("local") : QStringLiteral("service"),
                             edit.describe()));
    // The reader returns the whole file after the edit, since an Append carries only the added
    // part: "ab" plus "c" must be noted as "abc". It is valid only for an edit that leaves a file
    // at edit.path; the service branch dereferences the node without a test.
    m_versions.afterEdit(edit, side == SyncSide::Local ? QStringLiteral("local") : QStringLiteral("service"), [&] {
        return side == SyncSide::Local ? readAll(m_h.cloudDir() + QLatin1Char('/') + edit.path)
                                       : m_h.model().nodeByPath(m_h.group(), edit.path)->content.bytes();
    });
    return true;
}

bool SyncScenarioRun::applyLocal(const SyncEdit& edit)
{
    const QString root = m_h.cloudDir() + QLatin1Char('/');
    const QString path = root + edit.path;
    switch (edit.kind) {
    case SyncEdit::Write:
        return m_h.localWrite(edit.path, edit.bytes);
    case SyncEdit::Append: {
        QFile f(path);
        // Opening for append would create a missing file, so existence is tested first. A short
        // write counts as a failure.
        return f.exists() && f.open(QIODevice::Append) && f.write(edit.bytes) == edit.bytes.size();
    }
    case SyncEdit::Mkdir:
        return m_h.localMkdir(edit.path);
    case SyncEdit::Rename:
        return m_h.localRename(edit.path, edit.arg);
    case SyncEdit::Move: {
        // An empty arg means the root. Moving "A/x.txt" to "B" renames it to "B/x.txt" under the
        // root; the target folder must already exist, since the rename does not create it.
        const QString to = edit.arg.isEmpty() ? root : root + edit.arg + QLatin1Char('/');
        return QFileInfo(to).isDir() && QDir().rename(path, to + nameOf(edit.path));
    }
    case SyncEdit::Remove:
        // Deleting a path that is not there is reported as a failed edit, so a mistyped scenario
        // does not pass unnoticed.
        return QFileInfo::exists(path) && m_h.localRemove(edit.path);
    }
    return false;
}

bool SyncScenarioRun::applyService(const SyncEdit& edit)
{
    switch (edit.kind) {
    case SyncEdit::Write:
        // The write and the folder creation return a number, and only a positive one counts as
        // success.
        return m_h.serverWrite(edit.path, edit.bytes) > 0;
    case SyncEdit::Append:
        return m_h.model().appendFile(m_h.group(), edit.path, edit.bytes);
    case SyncEdit::Mkdir:
        return m_h.serverMkdir(edit.path) > 0;
    case SyncEdit::Rename:
        return m_h.serverRename(edit.path, edit.arg);
    case SyncEdit::Move:
        return m_h.serverMove(edit.path, edit.arg);
    case SyncEdit::Remove:
        return m_h.serverRemove(edit.path);
    }
    return false;
}

bool SyncScenarioRun::engineIdle()
{
    bool idle = false;
    // All the conditions are read in one call on the engine, so they describe the same moment.
    // Pending and in-flight requests are both tested because a request may be waiting or already
    // sent.
    m_h.onEngine([&idle](MySyncThread& e) {
        idle = !e.IsCycleRunning() && e.PendingRequestCount() == 0 && e.InFlightRequestCount() == 0
               && !e.IsDownloading() && !e.Parts().Intake().IsCheckFeedRunning();
    });
    return idle;
}

SyncScenarioRun::QuietState SyncScenarioRun::quietState() const
{
    // Comparing trees alone would miss a change that was made and undone within one cycle; the
    // serial, the stored change numbers and the count of watcher reports are there to show such
    // activity.
    return QuietState{ localTree(), m_h.model().lastSerial(m_h.group()), m_h.storedServerSn(), clientChangeNumber(),
                       m_nEvents };
}

bool SyncScenarioRun::beginCycle()
{
    // Reports of earlier edits must be in before the state is noted; otherwise they would raise
    // the event count during the cycle and make it look busy.
    if (!settleWatcher())
        return false;
    m_before = quietState();
    // Both counters are read before tick(), so a cycle that ends at once is still seen by
    // finishCycle().
    m_nEndedBefore = m_h.cyclesEnded();
    m_nReachedBefore = m_h.cyclesReachedEnd();
    m_h.tick();
    return true;
}

bool SyncScenarioRun::finishCycle(bool* quiet)
{
    *quiet = false;
    const int ended = m_nEndedBefore;
    // Waits for the count to pass the value beginCycle() stored, so each finishCycle() needs its
    // own beginCycle() before it.
    if (!SyncHarness::waitFor([&] { return m_h.cyclesEnded() > ended; }, 15000))
        return fail(QStringLiteral("cycle %1 did not end").arg(m_nCycles + 1));
    ++m_nCycles;
    // A cycle can end without reaching its last step. Such a cycle is not quiet even if nothing
    // changed, as it may have stopped before finding work.
    const bool reached = m_h.cyclesReachedEnd() > m_nReachedBefore;
    // Replies and downloads a cycle started may outlast it.
    const bool idle = SyncHarness::waitFor([this] { return engineIdle(); }, 5000);
    // The engine's own writes to the cloud folder also reach the watcher; waiting here brings
    // their reports into the comparison below.
    if (!settleWatcher())
        return false;
    *quiet = reached && idle && quietState() == m_before;
    return true;
}

bool SyncScenarioRun::runUntilQuiet(int maxCycles)
{
    // A cycle that did some work is not the quiet one, so a scenario with changes needs at least
    // one more to confirm the result. With maxCycles = 1 a cycle that changes anything ends in
    // failure.
    for (int i = 0; i < maxCycles; ++i) {
        bool quiet = false;
        if (!beginCycle() || !finishCycle(&quiet))
            return false;
        if (quiet)
            return true;
    }
    return fail(QStringLiteral("still changing after %1 cycles; local tree vs service:\n%2")
                    .arg(maxCycles)
                    .arg(SyncHarness::describeDiff(m_h.serverTree(), localTree())));
}

// ---- looking ------------------------------------------------------------------------

namespace {
SyncTree withoutTemporaries(const SyncTree& tree, const QString& skipFolder = QString())
{
    SyncTree out;
    // The prefix test needs skipFolder to end in a slash: "tmp/" drops that folder and all below
    // it but keeps "tmp2/".
    for (auto it = tree.cbegin(); it != tree.cend(); ++it)
        if (!isEngineTemporary(it.key()) && (skipFolder.isEmpty() || !it.key().startsWith(skipFolder)))
            out.insert(it.key(), it.value());
    return out;
}
} // namespace

SyncTree SyncScenarioRun::localTree() const
{
    return withoutTemporaries(SyncHarness::localTree(m_h.cloudDir()));
}

SyncTree SyncScenarioRun::conflictTree() const
{
    // The tree's keys are relative to the conflict folder, so the temporary folder's path is made
    // relative too: "/c/tmp" under "/c" gives "tmp/".
    const QString temp = QDir(m_h.conflictDir()).relativeFilePath(m_h.tempDir()) + QLatin1Char('/');
    return withoutTemporaries(SyncHarness::localTree(m_h.conflictDir()), temp);
}

SyncTree SyncScenarioRun::recycleTree() const
{
    return withoutTemporaries(SyncHarness::localTree(m_h.recycleDir()));
}

QStringList SyncScenarioRun::namedContents(const SyncTree& tree, const QString& root) const
{
    QStringList out;
    for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
        if (it->folder)
            continue;
        const QByteArray bytes = readAll(root + QLatin1Char('/') + it.key());
        bool foreign = false;
        // Empty tags are passed over, because every content starts with an empty string and all
        // files would be left out.
        for (const QByteArray& tag : m_foreignTags)
            foreign = foreign || (!tag.isEmpty() && bytes.startsWith(tag));
        // Only the file's own name is kept, so its subfolder does not matter, and two files of the
        // same name give two entries.
        if (!foreign)
            out << nameOf(it.key()) + QLatin1Char('=') + shown(bytes);
    }
    // Sorted like the expected list in checkExpected(), so the order in which files lie in the
    // folders has no effect.
    out.sort();
    return out;
}

// ---- checks -------------------------------------------------------------------------

bool SyncScenarioRun::checkInvariant()
{
    // Quiet means done: no download part or set-aside copy of the engine
    // is left in the cloud folder, and no local change waits to be sent.
    const SyncTree local = localTree();
    // The query is bound to the user number and then the group, so any SQL handed to this callback
    // needs exactly these two placeholders in this order.
    const QStringList leftOver = leftBehind(m_h.cloudDir(), [this](const QString& sql) {
        return m_h.query(sql, { m_h.userNumber(), m_h.group() });
    });
    // The service's tree is not among the kept trees; its files and their history are looked up
    // through the model.
    const QString problem = quietProblem(
        m_h.serverTree(), local, leftOver,
        m_versions.lost({ local, conflictTree(), recycleTree() }, m_h.model(), m_h.group()));
    return problem.isEmpty() || fail(problem);
}

bool SyncScenarioRun::checkExpected(const SyncScenario& s)
{
    const auto expectedContents = [](const QStringList& entries) {
        QStringList out;
        for (const QString& e : entries) {
            const int eq = e.indexOf(QLatin1Char('='));
            // The expected text goes through shown() just as the real content does in
            // namedContents(), so both are compared in the same form.
            out << e.left(eq) + QLatin1Char('=') + shown(e.mid(eq + 1).toUtf8());
        }
        out.sort();
        return out;
    };
    // Both lists in braces must keep the same order, the conflict folder first and the recycle
    // folder second, to be matched with each other.
    const QString problem = expectedProblem(
        syncTreeFromLiteral(s.expected), localTree(), m_h.serverTree(),
        { namedContents(conflictTree(), m_h.conflictDir()), namedContents(recycleTree(), m_h.recycleDir()) },
        { expectedContents(s.conflicts), expectedContents(s.recycled) });
    return problem.isEmpty() || fail(problem);
}
