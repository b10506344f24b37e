/*
 * Compares folder listings with a stored snapshot of names and reports the differences as adds,
 * deletes, renames and moves, and file notifications as edits. A start makes the timers, then the
 * two notifiers, then the watch tree. Renames within one folder go out at once, while adds and
 * deletes wait in m_table, where they may pair into a move, until a settle pass flushes them.
 * Watches, snapshot and identities are keyed by full path and have to change together. Folders
 * beyond the watch limit are polled into the same comparison, files by their signature.
 */
#include "sync/group/FileWatcher_Group.h"

#include "platform/FileMover.h"
#include "platform/FsNotifier.h"
#include "sync/group/GroupFolderLister.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QThread>
#include <QTimer>

#include <fcntl.h>
#include <iterator>
#include <sys/stat.h>
#include <sys/sysmacros.h>

// The default level is info, so the debug messages below appear only when the logging rules turn
// them on.
Q_LOGGING_CATEGORY(lcGroupWatch, "zel.sync.groupwatch", QtInfoMsg)

namespace {
// The result serves as a key in the snapshot and watch tables. "/g/a" and "b.txt" give
// "/g/a/b.txt"; a dir ending in a slash would give a second key for the same item.
QString joinPath(const QString& dir, const QString& name)
{
    return dir + QLatin1Char('/') + name;
}

// "/g/a/b.txt" gives "/g/a". An item directly under "/" gives an empty string, and a path without
// a slash comes back whole.
QString parentOf(const QString& path)
{
    return path.left(path.lastIndexOf(QLatin1Char('/')));
}

// Without a slash lastIndexOf is -1, so mid(0) returns the whole string.
QString nameOf(const QString& path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// path + "/" with doubled separators reduced: the prefix of everything below.
QString treePrefix(const QString& path)
{
    // The closing slash keeps siblings apart: "/g/a/" leads "/g/a/x" but not "/g/ab". For "/" the
    // doubled slash is reduced to one.
    QString prefix = path + QLatin1Char('/');
    prefix.replace(QStringLiteral("//"), QStringLiteral("/"));
    return prefix;
}

// lstat looks at the name itself, so a link whose target is missing still counts as existing. A
// failed call of any kind reads as not existing.
bool existsNoFollow(const QString& path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

} // namespace

FileWatcher_Group::FileWatcher_Group(const QString& userNumber, const QString& groupNumber, QObject* parent)
    : FileWatcher_Group(userNumber, groupNumber, GroupWatchSettings(), parent)
{
}

// The key is the user number followed directly by the group number, "12" and "34" giving "1234";
// slot_AddListen acts only on that exact string. No timer or notifier is made here, that waits for
// the first accepted start.
FileWatcher_Group::FileWatcher_Group(const QString& userNumber, const QString& groupNumber,
                                     const GroupWatchSettings& settings, QObject* parent)
    : QObject(parent)
    , m_strUserNum(userNumber)
    , m_strGroupNum(groupNumber)
    , m_strKey(userNumber + groupNumber)
    , m_settings(settings)
    , m_table(GroupSettleWindows{settings.pairWindowMs, settings.cancelWindowMs, settings.reportAgeMs})
{
    // Started once and not restarted by a stop or a later start, so the times handed to m_table
    // keep rising across runs.
    m_clock.start();
}

FileWatcher_Group::~FileWatcher_Group() = default;

QStringList FileWatcher_Group::watchedDirectories() const
{
    return m_pDirWatcher ? m_pDirWatcher->directories() : QStringList();
}

QStringList FileWatcher_Group::watchedFiles() const
{
    return m_pFileWatcher ? m_pFileWatcher->files() : QStringList();
}

// Holds more than the folders without a watch: WatchFile also enters the parent of a file it has
// to poll.
QStringList FileWatcher_Group::polledDirectories() const
{
    return QStringList(m_setPolledDirs.cbegin(), m_setPolledDirs.cend());
}

bool FileWatcher_Group::settleTimersRunning() const
{
    return m_pFileTimer && m_pFileTimer->isActive() && m_pDirTimer && m_pDirTimer->isActive();
}

// Covers only adds and deletes still held in m_table. Renames and edits that are sent directly
// never show here.
bool FileWatcher_Group::hasPendingChanges() const
{
    for (const FileObjectType type : { FileObject_File, FileObject_Dir })
        if (m_table.pendingCount(type) > 0)
            return true;
    return false;
}

// Each time given to m_table comes from here, so ages and windows are differences on one clock, in
// milliseconds unless the clock from the settings counts otherwise.
qint64 FileWatcher_Group::Now() const
{
    return m_settings.clock ? m_settings.clock() : m_clock.elapsed();
}

// ---- commands ---------------------------------------------------------------

void FileWatcher_Group::slot_AddListen(QString path, QString word, QString key)
{
    // A start with another key changes nothing here and gets no sig_BackMyWindow answer.
    if (key != m_strKey) {
        qCDebug(lcGroupWatch) << "group watcher" << m_strKey << "ignores the start for" << key;
        return;
    }
    // The settle pass runs on this thread from the first start on; without
    // it no add or delete would ever be reported.
    OpenTimer();
    // The notifiers have to exist before the tree is walked, because Add_Listen_Root returns at
    // once without them.
    Create_Watchers();
    Add_Listen_Root(path);
    // Sent even when the path turned out not to be a folder: it answers the request and does not
    // confirm that anything is watched.
    emit sig_BackMyWindow(word);
}

// The word picks one of three endings: "CloseProgram" also removes the timers and sends no answer,
// any other text is sent back, and an empty word stops silently.
void FileWatcher_Group::slot_StopListen(QString word)
{
    Stop_All_Watch();
    if (word == QLatin1String("CloseProgram")) {
        // The loop holds the addresses of the members, so writing null through t clears the member
        // itself, which settleTimersRunning and OpenTimer test.
        for (QTimer** t : {&m_pFileTimer, &m_pDirTimer})
            if (*t) {
                (*t)->stop();
                (*t)->deleteLater();
                *t = nullptr;
            }
        // From now on OpenTimer makes no new timers; nothing in this class's code here sets the
        // flag back.
        m_bTimersClosed = true;
        return;
    }
    if (!word.isEmpty())
        emit sig_BackMyWindow(word);
}

// Reads the notifiers alone, so an item that is only polled does not appear in this log.
void FileWatcher_Group::slot_DirFilesCeshi()
{
    for (const QString& d : watchedDirectories())
        qCDebug(lcGroupWatch).noquote() << "watched folder:" << d;
    for (const QString& f : watchedFiles())
        qCDebug(lcGroupWatch).noquote() << "watched file:" << f;
}

void FileWatcher_Group::OpenTimer()
{
    qCDebug(lcGroupWatch) << "settle timers on thread" << QThread::currentThread();
    // The two timers are made and removed together, so testing one is enough. An ordinary stop
    // leaves them running on an emptied table, and the next start finds them here.
    if (m_pFileTimer || m_bTimersClosed)
        return;
    m_pFileTimer = new QTimer(this);
    m_pDirTimer = new QTimer(this);
    m_pFileTimer->setInterval(m_settings.settleIntervalMs);
    m_pDirTimer->setInterval(m_settings.settleIntervalMs);
    connect(m_pFileTimer, &QTimer::timeout, this, &FileWatcher_Group::Flush_File_Events);
    connect(m_pDirTimer, &QTimer::timeout, this, &FileWatcher_Group::Flush_Dir_Events);
    m_pFileTimer->start();
    m_pDirTimer->start();
}

void FileWatcher_Group::Create_Watchers()
{
    // The flag stays false from a start until Stop_All_Watch. Making a new pair in between would
    // throw away the watches the present one holds.
    if (!m_bCanCreateWatchers) {
        qCWarning(lcGroupWatch) << "group watcher" << m_strKey << "already has its notifiers; keeping them";
        return;
    }
    m_bCanCreateWatchers = false;
    // The emptied pair of an earlier start is not used again.
    for (FsNotifier* old : {m_pDirWatcher, m_pFileWatcher})
        if (old)
            old->deleteLater();
    m_pDirWatcher = new FsNotifier(m_settings.maxWatches, this);
    m_pFileWatcher = new FsNotifier(m_settings.maxWatches, this);
    // Both signals of both notifiers are connected, although each notifier is given one kind of
    // path. Of the crossed pair, a file from the folder notifier is logged and still handled as an
    // edit, a folder from the file notifier is only logged.
    connect(m_pDirWatcher, &FsNotifier::directoryChanged, this, &FileWatcher_Group::directoryUpdated);
    connect(m_pDirWatcher, &FsNotifier::fileChanged, this, &FileWatcher_Group::fileUpdated);
    connect(m_pFileWatcher, &FsNotifier::directoryChanged, this, &FileWatcher_Group::directoryUpdated__Files);
    connect(m_pFileWatcher, &FsNotifier::fileChanged, this, &FileWatcher_Group::fileUpdated__Files);
    // After an overflow nobody can tell which notifications are missing, so either notifier leads
    // to a comparison of the whole tree.
    connect(m_pDirWatcher, &FsNotifier::overflowed, this, &FileWatcher_Group::Rescan_All);
    connect(m_pFileWatcher, &FsNotifier::overflowed, this, &FileWatcher_Group::Rescan_All);
}

void FileWatcher_Group::Add_Listen_Root(const QString& path)
{
    if (!m_pDirWatcher || path.isEmpty())
        return;
    // All later tests on paths compare strings, so the root is stored absolute and tidy:
    // "/g/x/../team/" becomes "/g/team". A link in the path is kept as it is, not resolved.
    const QString root = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    if (!QFileInfo(root).isDir()) {
        qCWarning(lcGroupWatch) << "group folder is not a folder; nothing watched:" << root;
        return;
    }
    QElapsedTimer took;
    took.start();
    // Set before the first watch, because reaching the limit logs m_strRoot and the delayed
    // actions run only while m_bStarted is true. Resetting m_bLimitLogged lets each start log the
    // limit once.
    m_strRoot = root;
    m_bStarted = true;
    m_bLimitLogged = false;
    WatchDir(root, true);
    QVector<GroupListEntry> entries;
    if (!GroupFolderLister::list(root, entries, true)) {
        qCWarning(lcGroupWatch) << "group folder cannot be listed:" << root;
        return;
    }
    // The starting point of every later comparison. What is found now is not reported as added;
    // only differences from it are.
    m_mapDirEntries.insert(root, GroupFolderLister::names(entries));
    Add_Listen_Recursive(root, entries);
    qCInfo(lcGroupWatch).noquote() << QStringLiteral("watching %1: %2 folders, %3 files (%4 polled folders) in %5 ms")
                                          .arg(root)
                                          .arg(m_mapDirEntries.size())
                                          .arg(m_pFileWatcher->watchCount() + m_hashPolledFiles.size())
                                          .arg(m_setPolledDirs.size())
                                          .arg(took.elapsed());
}

// Watches everything below dir; the watch and the snapshot entry of dir itself are the caller's
// task. When found is given, it also receives each item with its parent, a folder ahead of what
// lies inside it.
void FileWatcher_Group::Add_Listen_Recursive(const QString& dir, const QVector<GroupListEntry>& entries,
                                             QVector<FoundEntry>* found)
{
    // Depth first without recursion; a folder reached a second time (a
    // bind mount of one of its own parents) is not entered again.
    struct Work
    {
        QString dir;
        QVector<GroupListEntry> entries;
    };
    QVector<Work> stack{{dir, entries}};
    QSet<GroupFolderLister::Identity> seen;
    while (!stack.isEmpty()) {
        // Taken as a copy, because the append below can move the stack's storage. Last in is first
        // out: with subfolders a and b pushed in that order, b is entered first.
        const Work w = stack.takeLast();
        for (const GroupListEntry& e : w.entries) {
            const QString full = joinPath(w.dir, e.m_strName);
            // Filtered names are left out for files only; a folder is collected whatever its name.
            if (found && !(!e.m_bDir && GroupDirDiff::isFiltered(e.m_strName)))
                found->append(FoundEntry{w.dir, e.m_strName, e.m_bDir});
            if (!e.m_bDir) {
                WatchFile(full);
                AskIcon(full);
                continue;
            }
            // Watched before it is listed: what changes after the listing is notified.
            WatchDir(full);
            QVector<GroupListEntry> sub;
            GroupFolderLister::Identity id;
            if (!GroupFolderLister::list(full, sub, false, &id)) {
                qCDebug(lcGroupWatch) << "folder cannot be listed:" << full;
                // Without a snapshot entry the watch has to go too: a later notification would be
                // compared with an empty list, and the whole content would look new.
                UnwatchDir(full);
                continue;
            }
            if (seen.contains(id)) {
                qCWarning(lcGroupWatch) << "folder reached twice, not entered again:" << full;
                UnwatchDir(full);
                continue;
            }
            seen.insert(id);
            // From here on directoryUpdated knows this name for a folder, since it tells old
            // folders by their own snapshot entry.
            m_mapDirEntries.insert(full, GroupFolderLister::names(sub));
            stack.append(Work{full, sub});
        }
    }
}

// Brings the watcher back to a state from which Create_Watchers may run again. The settle timers,
// the poll timer object and m_strRoot are kept.
void FileWatcher_Group::Stop_All_Watch()
{
    if (!m_pDirWatcher)
        return;
    // Disconnected first, so that nothing the notifiers emit reaches a slot while the state is
    // half emptied.
    disconnect(m_pDirWatcher, nullptr, this, nullptr);
    disconnect(m_pFileWatcher, nullptr, this, nullptr);
    m_mapDirEntries.clear();
    // Adds and deletes still waiting for their settle pass are dropped here without a report.
    m_table.clear();
    m_pDirWatcher->removeAll();
    m_pFileWatcher->removeAll();
    m_setPolledDirs.clear();
    m_hashPolledFiles.clear();
    m_hashIdentity.clear();
    if (m_pPollTimer)
        m_pPollTimer->stop();
    m_bCanCreateWatchers = true;
    m_bStarted = false;
    // Makes every action queued by After out of date: one queued in run 3 finds run 4 and does
    // nothing.
    ++m_nRun;
}

// Renames the folder on disk for the engine and carries its watches along. Every refusal or
// failure returns before a watch is touched, so the watches keep matching the disk.
void FileWatcher_Group::slot_DirRenameFail_To_FSWatch(QString DirOldPath, QString DirNewPath)
{
    if (!RenameAllowed(DirOldPath, DirNewPath)) {
        qCWarning(lcGroupWatch) << "folder rename refused (outside the group folder, not a folder, or target taken):"
                                << DirOldPath << "->" << DirNewPath;
        return;
    }
    // A direct rename comes first, with 0 for success; movePath is tried only after it failed, and
    // error can hold a text only from that second try.
    bool renamed = FileMover::renameNoReplace(DirOldPath, DirNewPath) == 0;
    if (!renamed) {
        QString error;
        renamed = FileMover::movePath(DirOldPath, DirNewPath, &error);
        if (!renamed) {
            // Nothing moved: the watches stay where the folder still is.
            qCWarning(lcGroupWatch) << "folder rename failed:" << DirOldPath << "->" << DirNewPath << error;
            return;
        }
    }
    qCDebug(lcGroupWatch) << "folder renamed for the engine:" << DirOldPath << "->" << DirNewPath;
    // After a stop the notifiers exist but are empty, so the lists below are empty too and only
    // the folder itself has moved.
    if (!m_pDirWatcher)
        return;
    // The folder and what lies below it follow it: the old path itself or
    // followed by "/", and only that leading part is replaced.
    const auto moved = [&](const QString& p) { return DirNewPath + p.mid(DirOldPath.size()); };
    // Both lists are read before any watch is removed, since they come from what the notifiers
    // hold. With "/g/a" renamed to "/g/b", the file "/g/a/x/f.txt" is watched again as
    // "/g/b/x/f.txt".
    const QStringList dirs = m_pDirWatcher->pathsUnder(DirOldPath);
    const QStringList files = m_pFileWatcher->pathsUnder(DirOldPath);
    // The old watches go before the new ones are added, so the move does not need room for both
    // sets under the watch limit.
    for (const QString& d : dirs)
        UnwatchDir(d);
    for (const QString& f : files)
        UnwatchFile(f);
    for (const QString& d : dirs)
        WatchDir(moved(d));
    for (const QString& f : files)
        WatchFile(moved(f));
    // The snapshot follows when the parent's notification is compared.
}

bool FileWatcher_Group::RenameAllowed(const QString& from, const QString& to) const
{
    // Only a folder inside the group folder, to a free name inside it, with
    // no link on either way.
    if (m_strRoot.isEmpty() || from.isEmpty() || to.isEmpty())
        return false;
    // The tests that follow compare strings, so a path cleanPath would change, such as "/g/a/../b"
    // or "/g/a/", is refused beforehand.
    if (QDir::cleanPath(from) != from || QDir::cleanPath(to) != to)
        return false;
    const QString prefix = treePrefix(m_strRoot);
    // With root "/g", the root itself is refused because "/g" does not start with "/g/". The last
    // test refuses a folder moved into itself, such as "/g/a" to "/g/a/b".
    if (!from.startsWith(prefix) || !to.startsWith(prefix) || to.startsWith(treePrefix(from)))
        return false;
    if (!GroupFolderLister::isRealDir(from) || existsNoFollow(to))
        return false;
    // The root may itself be reached through a link, so its resolved path is the base that both
    // parents are measured against.
    const QString canonRoot = QFileInfo(m_strRoot).canonicalFilePath();
    if (canonRoot.isEmpty())
        return false;
    for (const QString& p : {from, to}) {
        const QString parent = parentOf(p);
        // If root "/g" resolves to "/data/g", the parent "/g/a" must resolve to "/data/g/a"; were
        // "a" a link to "/other", the two would differ. A missing parent resolves to an empty
        // string and is refused as well.
        if (QFileInfo(parent).canonicalFilePath() != canonRoot + parent.mid(m_strRoot.size()))
            return false; // a link somewhere between the group folder and the item
    }
    return true;
}

// ---- notifications ----------------------------------------------------------

void FileWatcher_Group::directoryUpdated(QString path)
{
    // Reached from notifications, polls, delayed refreshes and rescans alike. It trusts none of
    // them about what changed: the snapshot against a fresh listing decides, and an extra call on
    // an unchanged folder reports nothing.
    if (!m_bStarted || !m_pDirWatcher)
        return;
    if (!IsListedFolder(path)) {
        // Gone (or replaced by something else): its parent's listing tells.
        if (path == m_strRoot)
            qCWarning(lcGroupWatch) << "group folder is gone:" << path;
        return;
    }
    // Another folder now stands at a watched path (its own watch went with
    // the old one): watch it again.
    if (!m_pDirWatcher->isWatched(path) && !m_setPolledDirs.contains(path)
        && (path == m_strRoot || ListedInParent(path)))
        WatchDir(path, path == m_strRoot);

    QVector<GroupListEntry> listing;
    // On failure the snapshot stays as it was; taking an unreadable folder for an empty one would
    // report all its content as deleted.
    if (!GroupFolderLister::list(path, listing, path == m_strRoot)) {
        qCDebug(lcGroupWatch) << "folder cannot be listed:" << path;
        return;
    }
    // The snapshot holds names without their kind. An old name is a folder if it has a snapshot
    // entry of its own and a file if it is watched or polled; a name with neither goes into
    // neither list.
    const QStringList old = m_mapDirEntries.value(path);
    QStringList oldDirs;
    QStringList oldFiles;
    for (const QString& n : old) {
        const QString full = joinPath(path, n);
        if (m_mapDirEntries.contains(full))
            oldDirs << n;
        else if ((m_pFileWatcher && m_pFileWatcher->isWatched(full)) || m_hashPolledFiles.contains(full))
            oldFiles << n;
    }
    GroupDirDiff diff = GroupDirDiff::compare(old, oldDirs, listing, oldFiles);
    if (diff.m_shape == GroupDirDiff::Unchanged)
        return;
    // One name gone and one new is a rename only when it is the same item
    // on disk (where that can be told): otherwise a delete and an add.
    if (diff.m_shape == GroupDirDiff::Renamed && diff.m_renameReport == GroupDirDiff::ReportRename
        && !diff.m_to.m_bFiltered) {
        // The rename is split only if the old identity is on record, the new one can be read and
        // the two differ; with either unknown it stands. The split leaves one delete and one add,
        // which then take the general way below.
        WatchEntry now;
        const auto known = m_hashIdentity.constFind(joinPath(path, diff.m_from.m_strName));
        if (known != m_hashIdentity.constEnd()
            && ReadIdentity(joinPath(path, diff.m_to.m_strName), !diff.m_to.m_bDir, now)
            && !(diff.m_to.m_bDir ? known->sameFolderAs(now) : known->sameFileAs(now))) {
            diff.m_shape = GroupDirDiff::Changed;
            diff.m_deleted = { diff.m_from };
            diff.m_added = { diff.m_to };
        }
    }
    // The snapshot follows the disk at once, whatever the change was.
    m_mapDirEntries.insert(path, GroupFolderLister::names(listing));

    if (diff.m_shape == GroupDirDiff::Renamed) {
        const QString oldPath = joinPath(path, diff.m_from.m_strName);
        const QString newPath = joinPath(path, diff.m_to.m_strName);
        // Looks at the folder once more after the delay, for changes made while this one was being
        // handled.
        After(m_settings.refreshDelayMs, [this, path] { Refresh_Snapshot(path); });
        if (diff.m_to.m_bDir) {
            // Every key below the old name is a full path and no longer valid, so the old tree is
            // dropped and the new one is built from a fresh listing. Only the folder is reported,
            // not its content.
            Remove_Snapshot_Tree(oldPath);
            Remove_Watch_Tree(oldPath, true);
            WatchDir(newPath);
            QVector<GroupListEntry> sub;
            GroupFolderLister::list(newPath, sub);
            m_mapDirEntries.insert(newPath, GroupFolderLister::names(sub));
            Add_Listen_Recursive(newPath, sub);
            Report(FileObject_Dir, FileChange_Rename, diff.m_to.m_strName, path, diff.m_from.m_strName);
            return;
        }
        // A file renamed to a filtered name loses its watch here and gets no new one, and its old
        // name is not reported as deleted.
        UnwatchFile(oldPath);
        if (diff.m_to.m_bFiltered) {
            qCDebug(lcGroupWatch) << "renamed to a temporary name, not reported:" << newPath;
            return;
        }
        WatchFile(newPath);
        AskIcon(newPath);
        // A rename is sent at once, while an add goes through Note_Change and waits for the settle
        // pass. IdentityTag reads the identity that WatchFile recorded above, so that call has to
        // come first.
        if (diff.m_renameReport == GroupDirDiff::ReportRename)
            Report(FileObject_File, FileChange_Rename, diff.m_to.m_strName, path, diff.m_from.m_strName);
        else if (diff.m_renameReport == GroupDirDiff::ReportAsAdd)
            Note_Change(FileObject_File, path, diff.m_to.m_strName, true, IdentityTag(newPath));
        else
            qCDebug(lcGroupWatch) << "shortcut replaced by its file, not reported:" << newPath;
        return;
    }

    // Renames among other changes are renames all the same; the adds and
    // deletes left go each on its own way through the pairing and the
    // settle pass.
    Report_Renames_Among(path, diff);
    // Report_Renames_Among takes the pairs it reported out of diff, so both lists may be empty by
    // now.
    if (diff.m_deleted.isEmpty() && diff.m_added.isEmpty())
        return;
    const bool deletesOnly = diff.m_added.isEmpty();
    for (const GroupDirDiff::Item& d : diff.m_deleted) {
        const QString full = joinPath(path, d.m_strName);
        const QString tag = IdentityTag(full); // before its watch goes
        if (d.m_bDir) {
            // The delayed drops ask ListedInParent first: a folder of the same name made during
            // the delay has watches and a snapshot entry of its own, which must stay. When the
            // comparison also has adds, the watches go at once and only the snapshot waits.
            if (deletesOnly) {
                UnwatchDir(full);
                After(m_settings.dropDelayMs, [this, full] {
                    if (!ListedInParent(full))
                        Remove_Watch_Tree(full, true);
                });
                After(m_settings.refreshDelayMs, [this, full] {
                    if (!ListedInParent(full))
                        Remove_Snapshot_Tree(full);
                });
            } else {
                Remove_Watch_Tree(full, true);
                After(m_settings.dropDelayMs, [this, full] {
                    if (!ListedInParent(full))
                        Remove_Snapshot_Tree(full);
                });
            }
            Note_Change(FileObject_Dir, path, d.m_strName, false, tag);
            continue;
        }
        // Unwatched before the filter is tested, so a file with a filtered name is let go as well,
        // just without a report.
        UnwatchFile(full);
        if (d.m_bFiltered)
            continue;
        Note_Change(FileObject_File, path, d.m_strName, false, tag);
    }
    for (const GroupDirDiff::Item& a : diff.m_added) {
        const QString full = joinPath(path, a.m_strName);
        if (a.m_bDir) {
            WatchDir(full);
            QVector<GroupListEntry> sub;
            GroupFolderLister::list(full, sub);
            m_mapDirEntries.insert(full, GroupFolderLister::names(sub));
            // True when the add completed a move, which has then been emitted already. The folder
            // is noted before its content is queued, so it is entered ahead of the items inside.
            const bool moved = Note_Change(FileObject_Dir, path, a.m_strName, true, IdentityTag(full));
            QVector<FoundEntry> inside;
            Add_Listen_Recursive(full, sub, &inside);
            // A folder that came from outside the group folder brings its
            // content along, which the engine has never seen: every item is
            // an add of its own. A folder moved within the group folder is
            // known with its content.
            if (!moved) {
                // One reading of the clock, so that the whole content is queued with the same
                // time.
                const qint64 now = Now();
                for (const FoundEntry& e : qAsConst(inside))
                    m_table.queuePending(e.isDir ? FileObject_Dir : FileObject_File, e.dir, e.name, true, now);
            }
        } else if (a.m_bFiltered) {
            qCDebug(lcGroupWatch) << "temporary file, not watched:" << full;
        } else {
            WatchFile(full);
            AskIcon(full);
            Note_Change(FileObject_File, path, a.m_strName, true, IdentityTag(full));
        }
    }
    if (deletesOnly)
        After(m_settings.refreshDelayMs, [this, path] { Refresh_Snapshot(path); });
}

void FileWatcher_Group::fileUpdated(QString path)
{
    qCWarning(lcGroupWatch) << "the folder notifier reported a file:" << path;
    fileUpdated__Files(path);
}

void FileWatcher_Group::directoryUpdated__Files(QString path)
{
    qCWarning(lcGroupWatch) << "the file notifier reported a folder:" << path;
}

void FileWatcher_Group::fileUpdated__Files(QString path)
{
    if (!m_bStarted || !GroupFolderLister::isRegularFile(path))
        return; // deleted or renamed: the folder's notification covers it
    // Both branches leave the present size and time on record, so a later delete or rename is
    // matched by what the file is now and not by what it was before this write. A name the
    // snapshot does not hold yet gets no watch here; its add comes with the folder's comparison.
    const QString dir = parentOf(path);
    // A file replaced by a write-and-rename has a new inode, which nothing
    // watches yet.
    if (!m_pFileWatcher->isWatched(path) && !m_hashPolledFiles.contains(path) && ListedInParent(path)
        && !GroupDirDiff::isFiltered(nameOf(path)))
        WatchFile(path);
    else if (m_hashIdentity.contains(path))
        NoteIdentity(path, true);
    Report(FileObject_File, FileChange_Edit, nameOf(path), dir);
}

// ---- watch set and snapshot ---------------------------------------------------

void FileWatcher_Group::Remove_Watch_Tree(const QString& path, bool isDir)
{
    if (!isDir) {
        UnwatchFile(path);
        return;
    }
    if (m_pDirWatcher) {
        for (const QString& d : m_pDirWatcher->pathsUnder(path))
            UnwatchDir(d);
        for (const QString& f : m_pFileWatcher->pathsUnder(path))
            UnwatchFile(f);
    }
    // Polled paths have no watch, so pathsUnder cannot find them and they are swept by name. The
    // folder itself needs its own test, because "/g/a" does not start with "/g/a/".
    const QString prefix = treePrefix(path);
    // erase returns the following element, so the iterator is advanced only when nothing was
    // erased.
    for (auto it = m_setPolledDirs.begin(); it != m_setPolledDirs.end();)
        it = (*it == path || it->startsWith(prefix)) ? m_setPolledDirs.erase(it) : std::next(it);
    for (auto it = m_hashPolledFiles.begin(); it != m_hashPolledFiles.end();)
        it = it.key().startsWith(prefix) ? m_hashPolledFiles.erase(it) : std::next(it);
}

// Drops the folder's own entry by exact key and then each key below it. A missing own entry does
// not end the sweep, since entries below may still be there.
void FileWatcher_Group::Remove_Snapshot_Tree(const QString& path)
{
    if (!m_mapDirEntries.remove(path))
        qCDebug(lcGroupWatch) << "no snapshot to drop for" << path;
    const QString prefix = treePrefix(path);
    for (auto it = m_mapDirEntries.begin(); it != m_mapDirEntries.end();)
        it = it.key().startsWith(prefix) ? m_mapDirEntries.erase(it) : std::next(it);
}

// A folder whose snapshot was dropped during the delay is skipped: compared with an empty list,
// its whole content would be taken as new.
void FileWatcher_Group::Refresh_Snapshot(const QString& dir)
{
    // Compared rather than overwritten: a change made since is reported,
    // not swallowed.
    if (m_mapDirEntries.contains(dir))
        directoryUpdated(dir);
}

void FileWatcher_Group::Rescan_All()
{
    qCWarning(lcGroupWatch) << "notifications were lost; every folder is compared with its listing";
    // The keys are copied because directoryUpdated adds and removes entries. Each one is looked up
    // again before its turn, as a folder handled earlier may have dropped it.
    const QStringList dirs = m_mapDirEntries.keys();
    for (const QString& d : dirs)
        if (m_mapDirEntries.contains(d))
            directoryUpdated(d);
}

// False means that no notification will come, not that changes go unseen: at the limit the folder
// is polled instead.
bool FileWatcher_Group::WatchDir(const QString& path, bool root)
{
    if (!m_pDirWatcher)
        return false;
    // Noted whatever becomes of the watch, because a polled folder needs its identity just as much
    // when a rename has to be told from a delete and an add.
    NoteIdentity(path, false);
    const FsNotifier::AddResult r = m_pDirWatcher->addDirectory(path, root);
    switch (r) {
    case FsNotifier::AddResult::Added:
    case FsNotifier::AddResult::AlreadyWatched:
        return true;
    case FsNotifier::AddResult::LimitReached:
        NoteWatchLimit();
        m_setPolledDirs.insert(path);
        return false;
    default:
        qCDebug(lcGroupWatch) << "folder not watched:" << path << FsNotifier::resultText(r);
        return false;
    }
}

bool FileWatcher_Group::WatchFile(const QString& path)
{
    if (!m_pFileWatcher)
        return false;
    NoteIdentity(path, true);
    const FsNotifier::AddResult r = m_pFileWatcher->addFile(path);
    switch (r) {
    case FsNotifier::AddResult::Added:
    case FsNotifier::AddResult::AlreadyWatched:
        return true;
    // The signature taken now is what Poll_Unwatched compares with, so only later changes count as
    // edits. A file that has vanished meanwhile is not polled. The parent joins the polled
    // folders, so its listing is compared at each poll too.
    case FsNotifier::AddResult::LimitReached: {
        NoteWatchLimit();
        bool exists = false;
        const FileSignature sig = Signature(path, &exists);
        if (exists) {
            m_hashPolledFiles.insert(path, sig);
            m_setPolledDirs.insert(parentOf(path));
        }
        return false;
    }
    default:
        qCDebug(lcGroupWatch) << "file not watched:" << path << FsNotifier::resultText(r);
        return false;
    }
}

// Lets go of this one folder; what lies below keeps its watches, and the snapshot is not touched.
// The identity goes as well, so IdentityTag has to be read before this call.
void FileWatcher_Group::UnwatchDir(const QString& path)
{
    m_hashIdentity.remove(path);
    if (m_pDirWatcher)
        m_pDirWatcher->removePath(path);
    m_setPolledDirs.remove(path);
}

// The parent stays among the polled folders, even if this was its last polled file.
void FileWatcher_Group::UnwatchFile(const QString& path)
{
    m_hashIdentity.remove(path);
    if (m_pFileWatcher)
        m_pFileWatcher->removePath(path);
    m_hashPolledFiles.remove(path);
}

void FileWatcher_Group::NoteWatchLimit()
{
    // Made when the limit is first reached. A stop only halts it, so a later run finds it present
    // but inactive.
    if (!m_pPollTimer) {
        m_pPollTimer = new QTimer(this);
        connect(m_pPollTimer, &QTimer::timeout, this, &FileWatcher_Group::Poll_Unwatched);
    }
    if (!m_pPollTimer->isActive())
        m_pPollTimer->start(m_settings.pollMs);
    if (m_bLimitLogged)
        return;
    m_bLimitLogged = true;
    qCWarning(lcGroupWatch).noquote()
        << QStringLiteral("change notification limit reached in %1: the folders that could not be watched are "
                          "compared with their listing every %2 ms")
               .arg(m_strRoot)
               .arg(m_settings.pollMs);
}

void FileWatcher_Group::Poll_Unwatched()
{
    if (!m_bStarted)
        return;
    // A copy, since directoryUpdated may add or remove polled folders while the loop runs.
    const QStringList dirs(m_setPolledDirs.cbegin(), m_setPolledDirs.cend());
    for (const QString& d : dirs) {
        if (!m_setPolledDirs.contains(d))
            continue; // dropped by an earlier folder's changes
        if (!IsListedFolder(d)) {
            m_setPolledDirs.remove(d);
            continue;
        }
        directoryUpdated(d);
    }
    // Files follow the folders, so those just found deleted or renamed have left the table
    // already. Edits are collected and sent after the loop, so that whatever a receiver does
    // cannot disturb the iterator.
    QStringList edited;
    for (auto it = m_hashPolledFiles.begin(); it != m_hashPolledFiles.end(); ++it) {
        bool exists = false;
        const FileSignature now = Signature(it.key(), &exists);
        if (exists && now != it.value()) {
            it.value() = now;
            edited << it.key();
        }
    }
    for (const QString& f : qAsConst(edited))
        Report(FileObject_File, FileChange_Edit, nameOf(f), parentOf(f));
}

// QFileInfo follows links, so the group folder itself may be a link to a folder; anything below it
// has to pass isRealDir.
bool FileWatcher_Group::IsListedFolder(const QString& path) const
{
    return path == m_strRoot ? QFileInfo(path).isDir() : GroupFolderLister::isRealDir(path);
}

// Asks the snapshot and not the disk: the answer is what the last comparison of the parent saw.
// The root's parent is normally outside the snapshot, which is why callers test for the root
// separately.
bool FileWatcher_Group::ListedInParent(const QString& path) const
{
    const auto it = m_mapDirEntries.constFind(parentOf(path));
    return it != m_mapDirEntries.constEnd() && it->contains(nameOf(path));
}

// A link, a folder and a missing path all give exists as false and a default signature.
FileWatcher_Group::FileSignature FileWatcher_Group::Signature(const QString& path, bool* exists)
{
    struct stat st;
    const bool ok = ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
    if (exists)
        *exists = ok;
    if (!ok)
        return FileSignature();
    // Times are put into one number of nanoseconds: 5 s and 20 ns give 5000000020. The change time
    // also shows a write after which the modification time was set back.
    return FileSignature{qint64(st.st_ino), qint64(st.st_size),
                         qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                         qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
}

void FileWatcher_Group::After(int ms, std::function<void()> action)
{
    // m_bStarted alone would not do, since it is true again after a stop and a new start; the run
    // number tells the two runs apart. With this as context, the action is also dropped when the
    // watcher is destroyed.
    const quint64 run = m_nRun;
    QTimer::singleShot(ms, this, [this, run, action] {
        if (run == m_nRun && m_bStarted)
            action();
    });
}

// ---- pairing, settling, reports ----------------------------------------------

bool FileWatcher_Group::Note_Change(FileObjectType type, const QString& dir, const QString& name, bool isAdd,
                                    const QString& tag)
{
    // The change either completes a move, which is emitted at once and makes the result true, or
    // stays with the table until a flush. An empty tag means that the item's identity is not
    // known.
    const QVector<FileChangeMes> moves = m_table.noteChange(type, dir, name, isAdd, Now(), tag);
    for (const FileChangeMes& move : moves)
        emit FileChange_Mes(move);
    return !moves.isEmpty();
}

void FileWatcher_Group::Flush_File_Events()
{
    // Folders due by now go first, so that the engine meets a new folder
    // before the files inside it.
    Flush_Dir_Events();
    // Items handed back in replaced are reported as edits instead of an add or a delete, and only
    // if a regular file still stands at the path.
    QVector<PendingChangeInfo> replaced;
    for (const FileChangeMes& r : m_table.flush(FileObject_File, Now(), &replaced))
        emit FileChange_Mes(r);
    for (const PendingChangeInfo& p : qAsConst(replaced))
        if (GroupFolderLister::isRegularFile(joinPath(p.m_strDirPath, p.m_strName)))
            Report(FileObject_File, FileChange_Edit, p.m_strName, p.m_strDirPath);
}

// Runs on its own timer and ahead of every file flush. It asks for no replaced items, as folders
// get no edit reports here.
void FileWatcher_Group::Flush_Dir_Events()
{
    for (const FileChangeMes& r : m_table.flush(FileObject_Dir, Now()))
        emit FileChange_Mes(r);
}

// Sends at once, past m_table and its waiting times. setValue takes each folder before its name,
// the reverse of this method's own order, so the arguments must not be swapped to match.
void FileWatcher_Group::Report(FileObjectType type, FileChangeType change, const QString& name, const QString& dir,
                               const QString& oldName, const QString& oldDir)
{
    FileChangeMes mes;
    mes.setValue(type, change, dir, name, oldDir, oldName);
    emit FileChange_Mes(mes);
}

void FileWatcher_Group::AskIcon(const QString& path)
{
    // The dot has to lie in the name itself: "/g/a.txt" gives ".txt", while in "/g/v1.2/readme"
    // the last dot comes before the last slash and nothing is asked.
    const int dot = path.lastIndexOf(QLatin1Char('.'));
    if (dot < 0 || dot < path.lastIndexOf(QLatin1Char('/')))
        return;
    const QString suffix = path.mid(dot);
    if (m_setIconSuffixes.contains(suffix))
        return;
    // Asked once for each suffix over the watcher's whole life, as a stop does not clear the set.
    // Case counts, so ".txt" and ".TXT" are asked for separately.
    m_setIconSuffixes.insert(suffix);
    emit sig_AddSuffixIcon(path, false);
}

// ---- renames among other changes --------------------------------------------

bool FileWatcher_Group::ReadIdentity(const QString& path, bool isFile, WatchEntry& entry)
{
    // Describes a link itself and not its target, and mounts nothing on the way. On failure entry
    // is left as it was.
    struct statx sx;
    if (::statx(AT_FDCWD, QFile::encodeName(path).constData(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
                STATX_TYPE | STATX_INO | STATX_BTIME | STATX_MTIME | STATX_SIZE, &sx)
        != 0)
        return false;
    entry = WatchEntry();
    entry.m_nDev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    entry.m_nIno = sx.stx_ino;
    // Not every file system records a birth time; the mask tells whether the field was filled, and
    // 0 stands for none.
    entry.m_nBirthNs =
        (sx.stx_mask & STATX_BTIME) ? qint64(sx.stx_btime.tv_sec) * 1000000000LL + sx.stx_btime.tv_nsec : 0;
    entry.m_bHasIdentity = true;
    // Kept for files only: a folder's modification time moves whenever an entry is added to it or
    // removed, so it would not identify the folder.
    if (isFile) {
        entry.m_nTime = sx.stx_mtime.tv_sec;
        entry.m_nTimeNs = sx.stx_mtime.tv_nsec;
        entry.m_nSize = qint64(sx.stx_size);
        entry.m_bHasTime = true;
    }
    return true;
}

// Reads the recorded identity and not the disk, so it still works for an item that is already
// gone, as long as its watch has not been removed. An unknown item gives an empty tag.
QString FileWatcher_Group::IdentityTag(const QString& path) const
{
    const auto it = m_hashIdentity.constFind(path);
    if (it == m_hashIdentity.constEnd() || !it->m_bHasIdentity)
        return QString();
    // Device 5, inode 77 and birth time 900 give "5:77:900". A file without a birth time, of size
    // 10 and time 30.4, gives "5:77:10:30.4", and a folder without one just "5:77".
    QString tag = QString::number(it->m_nDev) + QLatin1Char(':') + QString::number(it->m_nIno);
    if (it->m_nBirthNs != 0)
        return tag + QLatin1Char(':') + QString::number(it->m_nBirthNs);
    // Without a birth time a reused inode number is told apart by the
    // content's size and time.
    if (it->m_bHasTime)
        tag += QLatin1Char(':') + QString::number(it->m_nSize) + QLatin1Char(':') + QString::number(it->m_nTime)
               + QLatin1Char('.') + QString::number(it->m_nTimeNs);
    return tag;
}

// An item that cannot be read also loses its earlier record, so an old identity is not matched
// against whatever stands at the path later.
void FileWatcher_Group::NoteIdentity(const QString& path, bool isFile)
{
    WatchEntry entry;
    if (ReadIdentity(path, isFile, entry))
        m_hashIdentity.insert(path, entry);
    else
        m_hashIdentity.remove(path);
}

// Reports the delete and add pairs that are one item on disk and takes them out of diff. With a
// and b deleted, c and d added and c carrying a's identity, a to c goes out as a rename while b
// and d stay for the caller.
void FileWatcher_Group::Report_Renames_Among(const QString& path, GroupDirDiff& diff)
{
    if (diff.m_deleted.isEmpty() || diff.m_added.isEmpty())
        return;
    // The added items' identities, read once and found by inode number.
    QVector<WatchEntry> addedIds(diff.m_added.size());
    // Several entries for one inode are possible, because hard links give one file many names.
    // Names are stored and not positions, since positions shift as matched items are taken out.
    QMultiHash<quint64, QString> addedByInode;
    for (int j = 0; j < diff.m_added.size(); ++j) {
        const GroupDirDiff::Item& a = diff.m_added.at(j);
        if (!a.m_bFiltered && ReadIdentity(joinPath(path, a.m_strName), !a.m_bDir, addedIds[j]))
            addedByInode.insert(addedIds[j].m_nIno, a.m_strName);
    }
    bool renamed = false;
    // i moves on only when nothing matched; removing entry i brings the next one into its place.
    for (int i = 0; i < diff.m_deleted.size();) {
        // A copy, because the entry is removed from the list below while its name is still needed
        // for the report.
        const GroupDirDiff::Item d = diff.m_deleted.at(i);
        const QString oldPath = joinPath(path, d.m_strName);
        const auto known = m_hashIdentity.constFind(oldPath);
        int match = -1;
        if (!d.m_bFiltered && known != m_hashIdentity.constEnd()) {
            for (const QString& name : addedByInode.values(known->m_nIno)) {
                // A name used by an earlier match is no longer in m_added, so the search runs to
                // the end and it is passed over: one added item serves one delete at most.
                int j = 0;
                while (j < diff.m_added.size() && diff.m_added.at(j).m_strName != name)
                    ++j;
                if (j == diff.m_added.size() || diff.m_added.at(j).m_bDir != d.m_bDir)
                    continue;
                // The inode number only finds candidates, as a freed number can be given to a new
                // item; the full comparison decides.
                const WatchEntry& now = addedIds.at(j);
                if (d.m_bDir ? known->sameFolderAs(now) : known->sameFileAs(now)) {
                    match = j;
                    break;
                }
            }
        }
        if (match < 0) {
            ++i;
            continue;
        }
        // addedIds and m_added are parallel, so both lose the same position; otherwise later items
        // would be compared by another item's identity.
        addedIds.removeAt(match);
        const GroupDirDiff::Item a = diff.m_added.takeAt(match);
        diff.m_deleted.removeAt(i);
        renamed = true;
        const QString newPath = joinPath(path, a.m_strName);
        // The iterator known is not used past this point, since the removals below change
        // m_hashIdentity and may invalidate it.
        if (a.m_bDir) {
            Remove_Snapshot_Tree(oldPath);
            Remove_Watch_Tree(oldPath, true);
            WatchDir(newPath);
            QVector<GroupListEntry> sub;
            GroupFolderLister::list(newPath, sub);
            m_mapDirEntries.insert(newPath, GroupFolderLister::names(sub));
            Add_Listen_Recursive(newPath, sub);
            Report(FileObject_Dir, FileChange_Rename, a.m_strName, path, d.m_strName);
        } else {
            UnwatchFile(oldPath);
            WatchFile(newPath);
            AskIcon(newPath);
            Report(FileObject_File, FileChange_Rename, a.m_strName, path, d.m_strName);
        }
    }
    // One later comparison serves the whole batch of renames in this folder.
    if (renamed)
        After(m_settings.refreshDelayMs, [this, path] { Refresh_Snapshot(path); });
}
