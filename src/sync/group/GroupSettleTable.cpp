#include "sync/group/GroupSettleTable.h"

#include <QHash>
#include <QPair>

#include <vector>

namespace {
// A gap that runs backwards counts as larger than any window.
bool within(qint64 gap, qint64 window)
{
    return gap >= 0 && gap <= window;
}

FileChangeMes report(FileObjectType type, FileChangeType change, const QString& dir, const QString& name,
                     const QString& oldDir = QString(), const QString& oldName = QString())
{
    FileChangeMes mes;
    mes.setValue(type, change, dir, name, oldDir, oldName);
    return mes;
}

// The same item: by name, or by an identity both sides know.
bool sameItem(const QString& name1, const QString& tag1, const QString& name2, const QString& tag2)
{
    return name1 == name2 || (!tag1.isEmpty() && tag1 == tag2);
}
} // namespace

QVector<FileChangeMes> GroupSettleTable::noteChange(FileObjectType type, const QString& dir, const QString& name,
                                                    bool isAdd, qint64 now, const QString& tag)
{
    const QVector<FileChangeMes> moves = reportCut(type, dir, name, isAdd, now, tag);
    queuePending(type, dir, name, isAdd, now, tag);
    return moves;
}

QVector<FileChangeMes> GroupSettleTable::reportCut(FileObjectType type, const QString& dir, const QString& name,
                                                   bool isAdd, qint64 now, const QString& tag)
{
    QVector<FileChangeMes> moves;
    QVector<CutCandidateInfo>& list = cuts(type);
    bool matched = false;
    // One pass: the candidates that stay are moved up over the ones taken
    // (stale or paired), the list is cut once at the end.
    int kept = 0;
    for (int i = 0; i < list.size(); ++i) {
        const CutCandidateInfo& c = list.at(i);
        if (!within(now - c.m_nMsecs, m_windows.pairMs))
            continue; // stale
        if (c.m_bAdd != isAdd && sameItem(c.m_strName, c.m_strTag, name, tag)) {
            const QString newDir = isAdd ? dir : c.m_strDirPath;
            const QString oldDir = isAdd ? c.m_strDirPath : dir;
            const QString newName = isAdd ? name : c.m_strName;
            const QString oldName = isAdd ? c.m_strName : name;
            // A move keeps the name; a new name follows as a rename in the
            // new folder.
            if (newDir != oldDir || newName == oldName)
                moves.append(report(type, FileChange_Move, newDir, oldName, oldDir));
            if (newName != oldName)
                moves.append(report(type, FileChange_Rename, newDir, newName, QString(), oldName));
            matched = true;
            continue;
        }
        if (kept != i)
            list[kept] = std::move(list[i]);
        ++kept;
    }
    list.resize(kept);
    if (!matched)
        list.append(CutCandidateInfo{dir, name, now, isAdd, tag});
    return moves;
}

// One pass over the pending list, oldest first: each change not taken yet
// cancels with the earliest later change of the other kind for the same
// item within the cancel window, else it is reported once old enough, else
// it waits. Later changes are found through an index by kind and name and by
// kind and identity, so a pass over n changes costs about n lookups.
QVector<FileChangeMes> GroupSettleTable::flush(FileObjectType type, qint64 now, QVector<PendingChangeInfo>* replaced)
{
    QVector<FileChangeMes> out;
    QVector<PendingChangeInfo>& list = pending(type);
    const int n = list.size();
    if (n == 0)
        return out;

    // Positions of the changes of one kind and one name (or identity), in
    // list order; a cursor per entry skips the ones already behind.
    struct Later
    {
        QVector<int> at;
        int next = 0;
    };
    QHash<QPair<int, QString>, Later> byName;
    QHash<QPair<int, QString>, Later> byTag;
    byName.reserve(n);
    bool timesInOrder = true;
    for (int k = 0; k < n; ++k) {
        const PendingChangeInfo& c = list.at(k);
        byName[qMakePair(c.m_nKind, c.m_strName)].at.append(k);
        if (!c.m_strTag.isEmpty())
            byTag[qMakePair(c.m_nKind, c.m_strTag)].at.append(k);
        if (k > 0 && c.m_nMsecs < list.at(k - 1).m_nMsecs)
            timesInOrder = false;
    }

    std::vector<char> taken(static_cast<size_t>(n), 0);
    // The earliest change after i in *group not taken yet and within the
    // cancel window of first; -1 if none.
    const auto partnerIn = [&](Later* group, int i, const PendingChangeInfo& first) -> int {
        if (!group)
            return -1;
        while (group->next < group->at.size()
               && (group->at.at(group->next) <= i || taken[static_cast<size_t>(group->at.at(group->next))]))
            ++group->next;
        for (int p = group->next; p < group->at.size(); ++p) {
            const int j = group->at.at(p);
            if (taken[static_cast<size_t>(j)])
                continue;
            if (within(list.at(j).m_nMsecs - first.m_nMsecs, m_windows.cancelMs))
                return j;
            if (timesInOrder)
                break; // every later one is further away still
        }
        return -1;
    };

    QVector<PendingChangeInfo> waiting;
    for (int i = 0; i < n; ++i) {
        if (taken[static_cast<size_t>(i)])
            continue;
        const PendingChangeInfo& first = list.at(i);
        const int other = first.m_nKind == 1 ? 2 : 1;
        const auto nameIt = byName.find(qMakePair(other, first.m_strName));
        int j = partnerIn(nameIt == byName.end() ? nullptr : &nameIt.value(), i, first);
        if (!first.m_strTag.isEmpty()) {
            const auto tagIt = byTag.find(qMakePair(other, first.m_strTag));
            const int t = partnerIn(tagIt == byTag.end() ? nullptr : &tagIt.value(), i, first);
            if (t >= 0 && (j < 0 || t < j))
                j = t;
        }
        if (j >= 0) {
            const PendingChangeInfo& later = list.at(j);
            // Deleted, then there again: the file may have new content.
            if (replaced && type == FileObject_File && first.m_nKind == 2 && later.m_strName == first.m_strName
                && later.m_strDirPath == first.m_strDirPath)
                replaced->append(later);
            taken[static_cast<size_t>(i)] = 1;
            taken[static_cast<size_t>(j)] = 1;
            continue;
        }
        if (!within(now - first.m_nMsecs, m_windows.reportAgeMs)) {
            out.append(report(type, first.m_nKind == 1 ? FileChange_Add : FileChange_Delete, first.m_strDirPath,
                              first.m_strName));
            continue;
        }
        waiting.append(first);
    }
    list = waiting;
    return out;
}

void GroupSettleTable::clear()
{
    m_vecDirCut.clear();
    m_vecFileCut.clear();
    m_vecFileEvents.clear();
    m_vecDirEvents.clear();
}
