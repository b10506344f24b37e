#include "sync/group/GroupSettleTable.h"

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
    for (int i = 0; i < list.size();) {
        const CutCandidateInfo& c = list.at(i);
        if (!within(now - c.m_nMsecs, m_windows.pairMs)) {
            list.removeAt(i); // stale
            continue;
        }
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
            list.removeAt(i);
            matched = true;
            continue;
        }
        ++i;
    }
    if (!matched)
        list.append(CutCandidateInfo{dir, name, now, isAdd, tag});
    return moves;
}

QVector<FileChangeMes> GroupSettleTable::flush(FileObjectType type, qint64 now, QVector<PendingChangeInfo>* replaced)
{
    QVector<FileChangeMes> out;
    QVector<PendingChangeInfo>& list = pending(type);
    for (int i = 0; i < list.size();) {
        const PendingChangeInfo first = list.at(i);
        bool cancelled = false;
        for (int j = i + 1; j < list.size(); ++j) {
            const PendingChangeInfo& later = list.at(j);
            if (later.m_nKind != first.m_nKind && sameItem(later.m_strName, later.m_strTag, first.m_strName, first.m_strTag)
                && within(later.m_nMsecs - first.m_nMsecs, m_windows.cancelMs)) {
                // Deleted, then there again: the file may have new content.
                if (replaced && type == FileObject_File && first.m_nKind == 2 && later.m_strName == first.m_strName
                    && later.m_strDirPath == first.m_strDirPath)
                    replaced->append(later);
                list.removeAt(j);
                list.removeAt(i);
                cancelled = true;
                break;
            }
        }
        if (cancelled)
            continue;
        if (!within(now - first.m_nMsecs, m_windows.reportAgeMs)) {
            out.append(report(type, first.m_nKind == 1 ? FileChange_Add : FileChange_Delete, first.m_strDirPath,
                              first.m_strName));
            list.removeAt(i);
            continue;
        }
        ++i;
    }
    return out;
}

void GroupSettleTable::clear()
{
    m_vecDirCut.clear();
    m_vecFileCut.clear();
    m_vecFileEvents.clear();
    m_vecDirEvents.clear();
}
