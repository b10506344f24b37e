#include "watch/ChangeClassifier.h"

#include "core/PathDepthKey.h"

#include <QHash>
#include <QMap>
#include <QSet>

namespace {

using DepthList = QVector<QString>; // paths in depth order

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

class Classifier
{
public:
    Classifier(const WatchSnapshot& b, const WatchSnapshot& a, QStringList* notes)
        : before(b), after(a), notes(notes)
    {
    }

    QVector<WatchEvent> run();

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
    bool sameDir(const QString& oldPath, const QString& newPath) const
    {
        return before.m_dirs.value(oldPath).sameItemAs(after.m_dirs.value(newPath), false);
    }
    bool sameFile(const QString& oldPath, const QString& newPath) const
    {
        return before.m_files.value(oldPath).sameItemAs(after.m_files.value(newPath), true);
    }
    // Where an item that disappeared is in the engine's eyes once the
    // relocations reported before it have been applied.
    QString oldSide(const QString& path) const
    {
        const QString top = ancestorIn(path, emittedOld);
        if (top.isEmpty())
            return path;
        return emittedOld.value(top) + path.mid(top.size());
    }
    void relocate(const QString& oldPath, const QString& newPath)
    {
        relocOld.insert(oldPath, newPath);
        relocNew.insert(newPath, oldPath);
    }
    // An added folder that arrived with a relocated folder (its counterpart
    // under the old path disappeared).
    bool dirCarriedIn(const QString& added) const;
    bool dirCarriedOut(const QString& deleted) const;
    void deletionWalk(const DepthList& list);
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

    void edits();
    void folders();
    void files();

    const WatchSnapshot& before;
    const WatchSnapshot& after;
    QStringList* notes;
    QVector<WatchEvent> events;

    QSet<QString> addedDirSet, deletedDirSet;
    QSet<QString> addedFileSet, deletedFileSet;
    DepthList surplus;
    QHash<QString, QString> relocOld; // old path -> new path
    QHash<QString, QString> relocNew; // new path -> old path
    QHash<QString, FileChangeType> relocKind; // new path -> move or rename
    QHash<QString, QString> emittedOld; // relocations already reported: old -> new
    QHash<QString, QString> emittedNew; // and new -> old
    QSet<QString> reportedDeletions;
};

bool Classifier::dirCarriedIn(const QString& added) const
{
    if (relocNew.contains(added))
        return true;
    const QString top = ancestorIn(added, relocNew);
    if (top.isEmpty())
        return false;
    // As for folders whose path did not change, a folder that stands where its
    // counterpart stood counts as that folder: differences show in its files.
    const QString counterpart = relocNew.value(top) + added.mid(top.size());
    return deletedDirSet.contains(counterpart);
}

bool Classifier::dirCarriedOut(const QString& deleted) const
{
    if (relocOld.contains(deleted))
        return true;
    const QString top = ancestorIn(deleted, relocOld);
    if (top.isEmpty())
        return false;
    const QString counterpart = relocOld.value(top) + deleted.mid(top.size());
    return addedDirSet.contains(counterpart);
}

void Classifier::deletionWalk(const DepthList& list)
{
    for (const QString& d : list) {
        if (dirCarriedOut(d))
            continue;
        if (coveredByDeletion(d))
            continue;
        emitEvent(FileObject_Dir, FileChange_Delete, QString(), oldSide(d));
        reportedDeletions.insert(d);
    }
}

void Classifier::edits()
{
    // One pass over the new files finds the edits and the added files; the
    // deleted ones are only looked for when the counts say there are some.
    QSet<QString> edited;
    int matched = 0;
    for (auto it = after.m_files.constBegin(); it != after.m_files.constEnd(); ++it) {
        auto old = before.m_files.constFind(it.key());
        if (old == before.m_files.constEnd()) {
            addedFileSet.insert(it.key());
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
        deletedFileSet = keysMinus(before.m_files, after.m_files);
    for (const QString& p : depthOrdered(edited))
        emitEvent(FileObject_File, FileChange_Edit, QString(), p);
}

void Classifier::folders()
{
    addedDirSet = keysMinus(after.m_dirs, before.m_dirs);
    if (after.m_dirs.size() - addedDirSet.size() != before.m_dirs.size())
        deletedDirSet = keysMinus(before.m_dirs, after.m_dirs);
    DepthList added = depthOrdered(addedDirSet);
    DepthList deleted = depthOrdered(deletedDirSet);
    const int nA = added.size(), nD = deleted.size();

    if (nA > 0 && nD == 0) {
        for (const QString& a : added)
            emitEvent(FileObject_Dir, FileChange_Add, QString(), a);
        return;
    }
    if (nA == 0 && nD > 0) {
        deletionWalk(deleted);
        return;
    }
    if (nA > nD && nD > 0) {
        note(QStringLiteral("1.20 认为是不可能的， 增加文件夹数 大于  删除文件夹数"));
        for (const QString& a : added)
            emitEvent(FileObject_Dir, FileChange_Add, QString(), a);
        deletionWalk(deleted);
        return;
    }
    if (nA == 0 && nD == 0)
        return;

    // nD >= nA > 0: the shallowest surplus deletions are reported last.
    surplus = deleted.mid(0, nD - nA);
    deleted = deleted.mid(nD - nA);

    // A pair that cannot be told a move or a rename is left to the accounting
    // after the walk (an add and a delete).
    QVector<bool> gone(nA, false); // pair taken out as an inner pair of a relocation
    for (int i = 0; i < nA; ++i) {
        const QString& A = added[i];
        const QString& D = deleted[i];
        // Inner pair of a relocation of this poll.
        bool inner = false;
        for (auto it = relocOld.constBegin(); it != relocOld.constEnd(); ++it) {
            if (ChangeClassifier::liesUnder(D, it.key()) && ChangeClassifier::liesUnder(A, it.value())) {
                inner = true;
                break;
            }
        }
        if (inner) {
            gone[i] = true;
            continue;
        }
        QString aDir, aName, dDir, dName;
        ChangeClassifier::splitDirAndName(A, aDir, aName);
        ChangeClassifier::splitDirAndName(D, dDir, dName);
        if (aName == dName && aDir != dDir) {
            if (sameDir(D, A)) {
                relocate(D, A);
                relocKind.insert(A, FileChange_Move);
            }
            continue;
        }
        if (aDir == dDir && aName != dName) {
            if (!sameDir(D, A))
                continue;
            if (nA == 1) {
                relocate(D, A);
                relocKind.insert(A, FileChange_Rename);
                continue;
            }
            // Several folders changed: a rename only when everything else that
            // changed lies inside the renamed folder.
            DepthList restA, restD;
            for (int j = 0; j < nA; ++j) {
                if (j == i || gone[j])
                    continue;
                restA.append(added[j]);
                restD.append(deleted[j]);
            }
            int k = 0;
            while (k < restA.size() && ChangeClassifier::liesUnder(restD[k], D)
                   && ChangeClassifier::liesUnder(restA[k], A))
                ++k;
            if (k == restA.size()) {
                relocate(D, A);
                relocKind.insert(A, FileChange_Rename);
                for (int j = i + 1; j < nA; ++j)
                    gone[j] = true;
                break;
            }
            continue;
        }
        note(QStringLiteral("1.19 几乎不可能的事情发生了222"));
    }

    // Report in depth order of the new paths, so every folder a move or an
    // add needs is in place first: the moves and renames the walk found, the
    // folders that are new (not merely carried along with a relocated parent);
    // then the deleted ones, one event per deleted tree.
    for (int i = 0; i < nA; ++i) {
        const QString& A = added[i];
        auto kind = relocKind.constFind(A);
        if (kind != relocKind.constEnd()) {
            // A folder carried along by an earlier relocation may stand at the
            // target already; it goes first (what it held is added again).
            const QString top = ancestorIn(A, emittedNew);
            if (!top.isEmpty()) {
                const QString carried = emittedNew.value(top) + A.mid(top.size());
                if (deletedDirSet.contains(carried) && !coveredByDeletion(carried)) {
                    emitEvent(FileObject_Dir, FileChange_Delete, QString(), oldSide(carried));
                    reportedDeletions.insert(carried);
                }
            }
            const QString D = relocNew.value(A);
            emitEvent(FileObject_Dir, kind.value(), oldSide(D), A);
            emittedOld.insert(D, A);
            emittedNew.insert(A, D);
        } else if (!dirCarriedIn(A)) {
            emitEvent(FileObject_Dir, FileChange_Add, QString(), A);
        }
    }
    deletionWalk(deleted);
}

void Classifier::files()
{
    const QSet<QString>& addedSet = addedFileSet;
    const QSet<QString>& deletedSet = deletedFileSet;
    const int fA = addedSet.size(), fD = deletedSet.size();

    // Files that came along with a relocated folder are accounted for; one
    // that was replaced by another file of the same name meanwhile is an edit.
    QSet<QString> addedRest, deletedRest, carriedOld;
    QSet<QString> replacedNew;
    for (const QString& a : addedSet) {
        const QString top = ancestorIn(a, relocNew);
        if (!top.isEmpty()) {
            const QString counterpart = relocNew.value(top) + a.mid(top.size());
            if (deletedSet.contains(counterpart)) {
                carriedOld.insert(counterpart);
                if (!sameFile(counterpart, a))
                    replacedNew.insert(a);
                continue;
            }
        }
        addedRest.insert(a);
    }
    for (const QString& d : deletedSet) {
        if (carriedOld.contains(d))
            continue;
        if (coveredByDeletion(d))
            continue;
        deletedRest.insert(d);
    }
    for (const QString& p : depthOrdered(replacedNew))
        emitEvent(FileObject_File, FileChange_Edit, QString(), p);

    DepthList added = depthOrdered(addedRest);
    DepthList deleted = depthOrdered(deletedRest);
    auto reportRest = [&](int from) {
        for (int i = from; i < added.size(); ++i)
            emitEvent(FileObject_File, FileChange_Add, QString(), added[i]);
        for (int i = from; i < deleted.size(); ++i)
            emitEvent(FileObject_File, FileChange_Delete, QString(), oldSide(deleted[i]));
    };

    if (fD == 0 || fA == 0) {
        reportRest(0);
        return;
    }
    if (fA != fD) {
        note(QStringLiteral("1.20 文件增删不相等,认为不可能的情况发生了"));
        reportRest(0);
        return;
    }
    // Pairing walk: the i-th added file with the i-th deleted file.
    DepthList leftA, leftD;
    int i = 0;
    for (; i < added.size(); ++i) {
        if (i >= deleted.size()) {
            for (int j = i; j < added.size(); ++j)
                leftA.append(added[j]);
            break;
        }
        const QString& A = added[i];
        const QString& D = deleted[i];
        QString aDir, aName, dDir, dName;
        ChangeClassifier::splitDirAndName(A, aDir, aName);
        ChangeClassifier::splitDirAndName(D, dDir, dName);
        if (aName == dName && aDir != dDir && sameFile(D, A)) {
            emitEvent(FileObject_File, FileChange_Move, oldSide(D), A);
            continue;
        }
        if (aDir == dDir && aName != dName && fD == 1 && sameFile(D, A)) {
            emitEvent(FileObject_File, FileChange_Rename, oldSide(D), A);
            return;
        }
        if (aName != dName && aDir != dDir)
            note(QStringLiteral("存在混乱 6889"));
        // End of the walk: the rest are adds and deletes.
        for (int j = i; j < added.size(); ++j)
            leftA.append(added[j]);
        for (int j = i; j < deleted.size(); ++j)
            leftD.append(deleted[j]);
        break;
    }
    if (i == added.size()) {
        // The added list ended normally; deletions it did not pair are still deletions.
        for (int j = i; j < deleted.size(); ++j)
            leftD.append(deleted[j]);
    }
    for (const QString& a : leftA)
        emitEvent(FileObject_File, FileChange_Add, QString(), a);
    for (const QString& d : leftD)
        emitEvent(FileObject_File, FileChange_Delete, QString(), oldSide(d));
}

QVector<WatchEvent> Classifier::run()
{
    edits();
    folders();
    files();
    for (const QString& s : surplus)
        emitEvent(FileObject_Dir, FileChange_Delete, QString(), s);
    return events;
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

QVector<WatchEvent> ChangeClassifier::classify(const WatchSnapshot& before, const WatchSnapshot& after,
                                               QStringList* notes)
{
    Classifier c(before, after, notes);
    return c.run();
}
