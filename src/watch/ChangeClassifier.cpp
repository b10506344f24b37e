#include "watch/ChangeClassifier.h"

#include "core/PathDepthKey.h"

#include <QHash>
#include <QMap>
#include <QMultiHash>
#include <QPair>
#include <QSet>

namespace {

using DepthList = QVector<QString>; // paths in depth order
using IdKey = QPair<quint64, quint64>;

DepthList depthOrdered(const QSet<QString>& paths)
{
    QMap<PathDepthKey, bool> ordered;
    for (const QString& p : paths)
        ordered.insert(PathDepthKey(p), true);
    DepthList out;
    out.reserve(ordered.size());
    for (auto it = ordered.constBegin(); it != ordered.constEnd(); ++it)
        out.append(it.key().path());
    return out;
}

QSet<QString> keysMinus(const QHash<QString, WatchEntry>& a, const QHash<QString, WatchEntry>& b)
{
    QSet<QString> out;
    for (auto it = a.constBegin(); it != a.constEnd(); ++it)
        if (!b.contains(it.key()))
            out.insert(it.key());
    return out;
}

// The nearest ancestor of path (excluding path itself) that is a key of map,
// or an empty text.
template <typename Map>
QString ancestorIn(const QString& path, const Map& map)
{
    if (map.isEmpty())
        return QString();
    int i = path.size();
    while ((i = path.lastIndexOf(QLatin1Char('/'), i - 1)) > 0) {
        const QString prefix = path.left(i);
        if (map.contains(prefix))
            return prefix;
    }
    return QString();
}

// Where candidates for "the same item" are looked up: device and inode, or
// for files without identity their size and modification time.
IdKey lookupKey(const WatchEntry& e)
{
    if (e.m_bHasIdentity)
        return {e.m_nDev, e.m_nIno};
    return {~quint64(e.m_nSize), quint64(e.m_nTime) * 1000000000ULL + quint64(e.m_nTimeNs)};
}

QString nameOf(const QString& path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

QString parentOf(const QString& path)
{
    return path.left(path.lastIndexOf(QLatin1Char('/')));
}

class Classifier
{
public:
    Classifier(const WatchSnapshot& b, const WatchSnapshot& a, QStringList* notes)
        : before(b), after(a), notes(notes)
    {
    }

    QVector<WatchEvent> run()
    {
        edits();
        folders();
        files();
        folderDeletions();
        fileDeletions();
        return events;
    }

private:
    void emitEvent(FileObjectType t, FileChangeType c, const QString& oldPath, const QString& path)
    {
        WatchEvent e;
        e.m_type = t;
        e.m_change = c;
        e.m_strOldPath = oldPath;
        e.m_strPath = path;
        events.append(e);
    }
    void note(const QString& s)
    {
        if (notes)
            notes->append(s);
    }

    // Where an item of the old picture is in the engine's eyes once the
    // relocations reported so far have been applied.
    QString oldSide(const QString& path) const
    {
        const QString top = ancestorIn(path, emittedOld);
        if (top.isEmpty())
            return path;
        return emittedOld.value(top) + path.mid(top.size());
    }
    // What the engine holds at a path of the new picture, as a path of the
    // old picture: the path itself, or under a folder relocated in this
    // interval, the counterpart under the folder's old place.
    QString counterpart(const QString& path) const
    {
        const QString top = ancestorIn(path, emittedNew);
        if (top.isEmpty())
            return path;
        return emittedNew.value(top) + path.mid(top.size());
    }
    // Whether a reported folder deletion took path with it: its nearest
    // reported ancestor is a deleted folder, not a folder moved away first.
    bool coveredByDeletion(const QString& path) const
    {
        int i = path.size();
        while ((i = path.lastIndexOf(QLatin1Char('/'), i - 1)) > 0) {
            const QString prefix = path.left(i);
            if (emittedOld.contains(prefix))
                return false;
            if (reportedDeletions.contains(prefix))
                return true;
        }
        return false;
    }
    // A path nothing stands at, in either picture or in the engine's eyes,
    // for the middle step of a move with a rename.
    bool isFree(const QString& path) const
    {
        if (after.m_dirs.contains(path) || after.m_files.contains(path))
            return false;
        const QString c = counterpart(path);
        return !before.m_dirs.contains(c) && !before.m_files.contains(c) && !before.m_dirs.contains(path)
            && !before.m_files.contains(path);
    }

    void unmatchDeleted(const QString& deleted)
    {
        auto d = dirOfDeleted.find(deleted);
        if (d != dirOfDeleted.end()) {
            dirOfAdded.remove(d.value());
            dirOfDeleted.erase(d);
        }
        auto f = fileOfDeleted.find(deleted);
        if (f != fileOfDeleted.end()) {
            fileOfAdded.remove(f.value());
            fileOfDeleted.erase(f);
        }
    }
    // Reports a folder of the old picture deleted, with everything in it:
    // whatever inside it was still to be paired with a new place is no
    // longer where the engine could take it from, so it arrives as new.
    void reportFolderDeletion(const QString& folder)
    {
        emitEvent(FileObject_Dir, FileChange_Delete, QString(), oldSide(folder));
        reportedDeletions.insert(folder);
        consumed.insert(folder);
        unmatchDeleted(folder);
        QStringList inside;
        for (auto it = dirOfDeleted.constBegin(); it != dirOfDeleted.constEnd(); ++it)
            if (ChangeClassifier::liesUnder(it.key(), folder))
                inside << it.key();
        for (auto it = fileOfDeleted.constBegin(); it != fileOfDeleted.constEnd(); ++it)
            if (ChangeClassifier::liesUnder(it.key(), folder))
                inside << it.key();
        for (const QString& p : inside)
            unmatchDeleted(p);
    }
    // Makes room at a path of the new picture for an item added or moved
    // there: an item the engine still holds at that place (of the other
    // kind, or carried along by a relocated folder) is reported deleted first.
    void vacate(const QString& path)
    {
        const QString c = counterpart(path);
        if (consumed.contains(c) || coveredByDeletion(c))
            return;
        if (deletedFiles.contains(c)) {
            unmatchDeleted(c);
            consumed.insert(c);
            emitEvent(FileObject_File, FileChange_Delete, QString(), oldSide(c));
        } else if (deletedDirs.contains(c)) {
            reportFolderDeletion(c);
        }
    }

    // Reports that the item at `from` (old picture) is now at `to`: a move,
    // a rename, or both through a free middle name. False when no free name
    // was found; nothing is reported then.
    bool relocate(FileObjectType type, const QString& from, const QString& to)
    {
        const QString src = oldSide(from);
        const QString srcDir = parentOf(src), srcName = nameOf(src);
        const QString toDir = parentOf(to), toName = nameOf(to);
        if (srcDir == toDir) {
            emitEvent(type, FileChange_Rename, src, to);
        } else if (srcName == toName) {
            emitEvent(type, FileChange_Move, src, to);
        } else {
            const QString moveFirst = toDir + QLatin1Char('/') + srcName;
            const QString renameFirst = srcDir + QLatin1Char('/') + toName;
            if (isFree(moveFirst)) {
                emitEvent(type, FileChange_Move, src, moveFirst);
                emitEvent(type, FileChange_Rename, moveFirst, to);
            } else if (isFree(renameFirst)) {
                emitEvent(type, FileChange_Rename, src, renameFirst);
                emitEvent(type, FileChange_Move, renameFirst, to);
            } else {
                // Both middle names taken: through a passing name free in
                // both folders. The engine sends the final name only.
                note(QStringLiteral("存在混乱 6889"));
                QString passing;
                for (int n = 1; n < 1000 && passing.isEmpty(); ++n) {
                    const QString name = toName + QStringLiteral(".zelmove%1").arg(n);
                    if (isFree(srcDir + QLatin1Char('/') + name) && isFree(toDir + QLatin1Char('/') + name))
                        passing = name;
                }
                if (passing.isEmpty())
                    return false;
                emitEvent(type, FileChange_Rename, src, srcDir + QLatin1Char('/') + passing);
                emitEvent(type, FileChange_Move, srcDir + QLatin1Char('/') + passing, toDir + QLatin1Char('/') + passing);
                emitEvent(type, FileChange_Rename, toDir + QLatin1Char('/') + passing, to);
            }
        }
        if (type == FileObject_Dir) {
            emittedOld.insert(from, to);
            emittedNew.insert(to, from);
        }
        consumed.insert(from);
        return true;
    }

    // Pairs every added path with a deleted path of the same item on disk.
    // Several deleted candidates (hard links): the one of the same name
    // first, then the one in the same folder. Files without identity pair
    // only when their size and time are unique on both sides.
    void match(const DepthList& added, const DepthList& deleted, const QHash<QString, WatchEntry>& beforeMap,
               const QHash<QString, WatchEntry>& afterMap, bool isFile, QHash<QString, QString>& ofAdded,
               QHash<QString, QString>& ofDeleted)
    {
        if (added.isEmpty() || deleted.isEmpty())
            return;
        QMultiHash<IdKey, QString> byKey;
        for (const QString& d : deleted) {
            const WatchEntry& e = beforeMap[d];
            if (e.m_bHasIdentity || (isFile && e.m_bHasTime))
                byKey.insert(lookupKey(e), d);
        }
        QHash<IdKey, int> addedWithoutIdentity;
        if (isFile)
            for (const QString& a : added) {
                const WatchEntry& e = afterMap[a];
                if (!e.m_bHasIdentity && e.m_bHasTime)
                    ++addedWithoutIdentity[lookupKey(e)];
            }
        for (const QString& a : added) {
            const WatchEntry& ae = afterMap[a];
            const IdKey key = lookupKey(ae);
            if (!ae.m_bHasIdentity && (!isFile || !ae.m_bHasTime || addedWithoutIdentity.value(key) != 1
                                       || byKey.count(key) != 1))
                continue;
            QString best;
            int bestRank = -1;
            for (auto it = byKey.constFind(key); it != byKey.constEnd() && it.key() == key; ++it) {
                const QString& d = it.value();
                if (ofDeleted.contains(d))
                    continue;
                const WatchEntry& de = beforeMap[d];
                if (isFile ? !de.sameFileAs(ae) : !de.sameFolderAs(ae))
                    continue;
                const int rank = nameOf(d) == nameOf(a) ? 2 : (parentOf(d) == parentOf(a) ? 1 : 0);
                if (rank > bestRank || (rank == bestRank && PathDepthKey(d) < PathDepthKey(best))) {
                    best = d;
                    bestRank = rank;
                }
            }
            if (!best.isEmpty()) {
                ofAdded.insert(a, best);
                ofDeleted.insert(best, a);
            }
        }
    }

    void edits();
    void folders();
    void files();
    void folderDeletions();
    void fileDeletions();

    const WatchSnapshot& before;
    const WatchSnapshot& after;
    QStringList* notes;
    QVector<WatchEvent> events;

    QSet<QString> addedDirs, deletedDirs, addedFiles, deletedFiles;
    // Pairs of the same item still to be reported: added -> deleted and back.
    QHash<QString, QString> dirOfAdded, dirOfDeleted, fileOfAdded, fileOfDeleted;
    QSet<QString> consumed;             // deleted paths accounted for
    QHash<QString, QString> emittedOld; // folder relocations reported: old -> new
    QHash<QString, QString> emittedNew; // and new -> old
    QSet<QString> reportedDeletions;    // folders reported deleted
};

void Classifier::edits()
{
    // One pass over the new files finds the edits and the added files; the
    // deleted ones are only looked for when the counts say there are some.
    QSet<QString> edited;
    int matched = 0;
    for (auto it = after.m_files.constBegin(); it != after.m_files.constEnd(); ++it) {
        auto old = before.m_files.constFind(it.key());
        if (old == before.m_files.constEnd()) {
            addedFiles.insert(it.key());
            continue;
        }
        ++matched;
        const WatchEntry& o = old.value();
        const WatchEntry& n = it.value();
        // A new modification time or size is an edit; so is another file
        // renamed over it, which brings its own time and size. (Inode numbers
        // alone are not compared: some file systems renumber unchanged files.)
        if (o.m_bHasTime && n.m_bHasTime
            && (o.m_nTime != n.m_nTime || o.m_nTimeNs != n.m_nTimeNs || o.m_nSize != n.m_nSize))
            edited.insert(it.key());
    }
    if (matched != before.m_files.size())
        deletedFiles = keysMinus(before.m_files, after.m_files);
    for (const QString& p : depthOrdered(edited))
        emitEvent(FileObject_File, FileChange_Edit, QString(), p);
}

void Classifier::folders()
{
    addedDirs = keysMinus(after.m_dirs, before.m_dirs);
    if (after.m_dirs.size() - addedDirs.size() != before.m_dirs.size())
        deletedDirs = keysMinus(before.m_dirs, after.m_dirs);
    if (addedDirs.size() > deletedDirs.size() && !deletedDirs.isEmpty())
        note(QStringLiteral("1.20 认为是不可能的， 增加文件夹数 大于  删除文件夹数"));
    if (addedDirs.isEmpty())
        return;
    const DepthList added = depthOrdered(addedDirs);
    match(added, depthOrdered(deletedDirs), before.m_dirs, after.m_dirs, false, dirOfAdded, dirOfDeleted);

    // In depth order of the new paths, so every folder a move or an add
    // needs is in place first.
    for (const QString& a : added) {
        const QString d = dirOfAdded.value(a);
        if (!d.isEmpty()) {
            if (oldSide(d) == a) { // carried along by its relocated parent
                unmatchDeleted(d);
                consumed.insert(d);
                continue;
            }
            vacate(a);
            if (dirOfAdded.value(a) == d) { // vacating may have taken d with it
                unmatchDeleted(d);
                if (relocate(FileObject_Dir, d, a))
                    continue;
                // The folder arrives as new; what it holds is paired on its own.
            }
        } else {
            // A folder that stands where its counterpart stood inside a
            // relocated folder counts as that folder, as a folder whose path
            // did not change does: differences show in its files.
            const QString c = counterpart(a);
            if (c != a && deletedDirs.contains(c) && !consumed.contains(c) && !coveredByDeletion(c)) {
                unmatchDeleted(c);
                consumed.insert(c);
                emittedOld.insert(c, a);
                emittedNew.insert(a, c);
                continue;
            }
            vacate(a);
        }
        emitEvent(FileObject_Dir, FileChange_Add, QString(), a);
    }
}

void Classifier::files()
{
    if (addedFiles.isEmpty())
        return;
    if (!deletedFiles.isEmpty() && addedFiles.size() != deletedFiles.size())
        note(QStringLiteral("1.20 文件增删不相等,认为不可能的情况发生了"));
    const DepthList added = depthOrdered(addedFiles);
    DepthList deletedOpen;
    for (const QString& d : depthOrdered(deletedFiles))
        if (!coveredByDeletion(d))
            deletedOpen.append(d);
    match(added, deletedOpen, before.m_files, after.m_files, true, fileOfAdded, fileOfDeleted);

    for (const QString& a : added) {
        const QString c = counterpart(a);
        const bool carriedSpot = c != a && deletedFiles.contains(c) && !consumed.contains(c) && !coveredByDeletion(c);
        const QString d = fileOfAdded.value(a);
        if (carriedSpot && (d == c || d.isEmpty())) {
            // Came along with its relocated folder; another file standing
            // where it stood is an edit.
            unmatchDeleted(c);
            consumed.insert(c);
            if (!before.m_files[c].sameContentStamp(after.m_files[a]))
                emitEvent(FileObject_File, FileChange_Edit, QString(), a);
            continue;
        }
        if (!d.isEmpty()) {
            vacate(a);
            if (fileOfAdded.value(a) == d) {
                unmatchDeleted(d);
                if (relocate(FileObject_File, d, a)) {
                    if (!before.m_files[d].sameContentStamp(after.m_files[a]))
                        emitEvent(FileObject_File, FileChange_Edit, QString(), a);
                    continue;
                }
            }
        } else {
            vacate(a);
        }
        emitEvent(FileObject_File, FileChange_Add, QString(), a);
    }
}

void Classifier::folderDeletions()
{
    // One event per deleted tree, for its topmost folder; a folder moved out
    // of a deleted one was reported above and is not taken with it.
    for (const QString& d : depthOrdered(deletedDirs)) {
        if (consumed.contains(d) || coveredByDeletion(d))
            continue;
        reportFolderDeletion(d);
    }
}

void Classifier::fileDeletions()
{
    for (const QString& d : depthOrdered(deletedFiles)) {
        if (consumed.contains(d) || coveredByDeletion(d))
            continue;
        emitEvent(FileObject_File, FileChange_Delete, QString(), oldSide(d));
    }
}

} // namespace

void ChangeClassifier::splitDirAndName(const QString& path, QString& dir, QString& name)
{
    const int i = path.lastIndexOf(QLatin1Char('/'));
    if (i <= 0) {
        dir.clear();
        name.clear();
        return;
    }
    dir = path.left(i);
    name = path.mid(i + 1);
}

bool ChangeClassifier::liesUnder(const QString& path, const QString& folder)
{
    return path.size() > folder.size() + 1 && path.startsWith(folder)
        && path.at(folder.size()) == QLatin1Char('/');
}

void ChangeClassifier::start(WatchSnapshot first)
{
    m_picture = std::move(first);
    m_heldGone.clear();
    m_heldNew.clear();
    m_waiting.clear();
}

QVector<WatchEvent> ChangeClassifier::flush(QStringList* notes)
{
    if (!holding())
        return {};
    WatchSnapshot now = m_picture;
    for (auto it = m_heldGone.constBegin(); it != m_heldGone.constEnd(); ++it) {
        now.m_dirs.remove(it.key());
        now.m_files.remove(it.key());
    }
    for (auto it = m_waiting.m_dirs.constBegin(); it != m_waiting.m_dirs.constEnd(); ++it)
        now.m_dirs.insert(it.key(), it.value());
    for (auto it = m_waiting.m_files.constBegin(); it != m_waiting.m_files.constEnd(); ++it)
        now.m_files.insert(it.key(), it.value());
    QVector<WatchEvent> events = classify(m_picture, now, notes);
    m_picture = std::move(now);
    m_heldGone.clear();
    m_heldNew.clear();
    m_waiting.clear();
    return events;
}

void ChangeClassifier::clear()
{
    start(WatchSnapshot());
}

QVector<WatchEvent> ChangeClassifier::next(WatchSnapshot now, qint64 nowMs, QStringList* notes)
{
    if (m_nHoldMs > 0)
        applyHolds(now, nowMs);
    QVector<WatchEvent> events = classify(m_picture, now, notes);
    m_picture = std::move(now);
    return events;
}

void ChangeClassifier::applyHolds(WatchSnapshot& now, qint64 nowMs)
{
    auto keyOf = [](const WatchEntry& e, bool isFile, IdKey* key) {
        if (!e.m_bHasIdentity && !(isFile && e.m_bHasTime))
            return false;
        *key = lookupKey(e);
        return true;
    };
    auto within = [&](const QHash<QString, qint64>& held, const QString& path, qint64* since) {
        *since = held.value(path, nowMs);
        return nowMs - *since < m_nHoldMs;
    };
    const QSet<QString> addedDirs = keysMinus(now.m_dirs, m_picture.m_dirs);
    const QSet<QString> addedFiles = keysMinus(now.m_files, m_picture.m_files);

    // An item new at one place while the same item still stands at its old
    // place: a move that crossed the walk (both places seen), or a second
    // hard link. It waits until its old place is empty, or the time is up.
    QHash<QString, qint64> heldNew;
    WatchSnapshot waiting;
    if (!addedDirs.isEmpty() || !addedFiles.isEmpty()) {
        QHash<IdKey, bool> addedKeys; // key -> is a file
        IdKey k;
        for (const QString& a : addedDirs)
            if (keyOf(now.m_dirs[a], false, &k))
                addedKeys.insert(k, false);
        for (const QString& a : addedFiles)
            if (keyOf(now.m_files[a], true, &k))
                addedKeys.insert(k, true);
        QHash<IdKey, QString> stayed; // added keys that also stand at an unchanged place
        for (auto it = m_picture.m_dirs.constBegin(); it != m_picture.m_dirs.constEnd(); ++it) {
            auto n = now.m_dirs.constFind(it.key());
            if (n != now.m_dirs.constEnd() && keyOf(it.value(), false, &k) && addedKeys.contains(k)
                && it.value().sameFolderAs(n.value()))
                stayed.insert(k, it.key());
        }
        for (auto it = m_picture.m_files.constBegin(); it != m_picture.m_files.constEnd(); ++it) {
            auto n = now.m_files.constFind(it.key());
            if (n != now.m_files.constEnd() && keyOf(it.value(), true, &k) && addedKeys.contains(k)
                && it.value().sameFileAs(n.value()))
                stayed.insert(k, it.key());
        }
        if (!stayed.isEmpty()) {
            QSet<QString> both = addedDirs;
            both.unite(addedFiles);
            QStringList dropped;
            for (const QString& a : depthOrdered(both)) {
                if (!dropped.isEmpty() && ChangeClassifier::liesUnder(a, dropped.last()))
                    continue; // left out with its folder
                const bool isDir = addedDirs.contains(a);
                const WatchEntry& e = isDir ? now.m_dirs[a] : now.m_files[a];
                const QString old = keyOf(e, !isDir, &k) ? stayed.value(k) : QString();
                if (old.isEmpty())
                    continue;
                const WatchEntry& o = isDir ? m_picture.m_dirs[old] : m_picture.m_files[old];
                if (isDir ? !o.sameFolderAs(e) : !o.sameFileAs(e))
                    continue;
                qint64 since = 0;
                if (!within(m_heldNew, a, &since))
                    continue;
                heldNew.insert(a, since);
                dropped << a;
            }
            auto take = [](QHash<QString, WatchEntry>& from, QHash<QString, WatchEntry>& to, const QString& path) {
                auto one = from.find(path);
                if (one != from.end()) {
                    to.insert(one.key(), one.value());
                    from.erase(one);
                }
                const QString prefix = path + QLatin1Char('/');
                for (auto it = from.begin(); it != from.end();) {
                    if (it.key().startsWith(prefix)) {
                        to.insert(it.key(), it.value());
                        it = from.erase(it);
                    } else {
                        ++it;
                    }
                }
            };
            for (const QString& a : qAsConst(dropped)) {
                take(now.m_dirs, waiting.m_dirs, a);
                take(now.m_files, waiting.m_files, a);
            }
        }
    }
    m_heldNew = heldNew;
    m_waiting = std::move(waiting);

    // An item missing without being seen elsewhere: it may be on its way
    // to a place the walk had already passed. It still counts as present
    // until it shows up or the time is up.
    QHash<QString, qint64> heldGone;
    // Only looked for when the counts say something is missing.
    const bool dirsGone = now.m_dirs.size() - addedDirs.size() != m_picture.m_dirs.size();
    const bool filesGone = now.m_files.size() - addedFiles.size() != m_picture.m_files.size();
    const QSet<QString> goneDirs = dirsGone ? keysMinus(m_picture.m_dirs, now.m_dirs) : QSet<QString>();
    const QSet<QString> goneFiles = filesGone ? keysMinus(m_picture.m_files, now.m_files) : QSet<QString>();
    if (!goneDirs.isEmpty() || !goneFiles.isEmpty()) {
        QMultiHash<IdKey, QString> newDirs;
        QMultiHash<IdKey, WatchEntry> newFiles;
        IdKey k;
        for (auto it = now.m_dirs.constBegin(); it != now.m_dirs.constEnd(); ++it)
            if (!m_picture.m_dirs.contains(it.key()) && keyOf(it.value(), false, &k))
                newDirs.insert(k, it.key());
        for (auto it = now.m_files.constBegin(); it != now.m_files.constEnd(); ++it)
            if (!m_picture.m_files.contains(it.key()) && keyOf(it.value(), true, &k))
                newFiles.insert(k, it.value());
        // Folders of the kept picture that are at another place now (seen
        // there, or held there): old path -> new path.
        QHash<QString, QString> movedTo;
        auto hold = [&](const QString& path, const WatchEntry& e, bool isFile) {
            IdKey key;
            if (keyOf(e, isFile, &key)) {
                if (isFile) {
                    for (auto it = newFiles.constFind(key); it != newFiles.constEnd() && it.key() == key; ++it)
                        if (e.sameFileAs(it.value()))
                            return; // seen elsewhere: paired now
                } else {
                    for (auto it = newDirs.constFind(key); it != newDirs.constEnd() && it.key() == key; ++it)
                        if (e.sameFolderAs(now.m_dirs[it.value()])) {
                            movedTo.insert(path, it.value());
                            return; // seen elsewhere: paired now
                        }
                }
            }
            // Held where the engine will have it: under its folder's new
            // place when that folder moved meanwhile.
            const int slash = path.lastIndexOf(QLatin1Char('/'));
            const QString parent = path.left(slash);
            QString at = path;
            if (movedTo.contains(parent))
                at = movedTo.value(parent) + path.mid(slash);
            else if (parent != m_picture.m_strRoot && parent != now.m_strRoot && !now.m_dirs.contains(parent))
                return; // its folder is gone for good
            if (now.m_dirs.contains(at) || now.m_files.contains(at))
                return; // something else stands there now
            qint64 since = 0;
            if (!within(m_heldGone, path, &since))
                return;
            heldGone.insert(at, since);
            (isFile ? now.m_files : now.m_dirs).insert(at, e);
            if (!isFile && at != path)
                movedTo.insert(path, at);
        };
        for (const QString& d : depthOrdered(goneDirs))
            hold(d, m_picture.m_dirs[d], false);
        for (const QString& f : depthOrdered(goneFiles))
            hold(f, m_picture.m_files[f], true);
    }
    m_heldGone = heldGone;
}

QVector<WatchEvent> ChangeClassifier::classify(const WatchSnapshot& before, const WatchSnapshot& after,
                                               QStringList* notes)
{
    Classifier c(before, after, notes);
    return c.run();
}
