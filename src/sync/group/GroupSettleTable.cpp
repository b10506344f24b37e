#include "sync/group/GroupSettleTable.h"

namespace {
// A gap that runs backwards counts as larger than any window.
bool within(qint64 gap, qint64 window)
{
    return gap >= 0 && gap <= window;
}

FileChangeMes report(FileObjectType type, FileChangeType change, const QString& dir, const QString& name,
                     const QString& oldDir = QString())
{
    FileChangeMes mes;
    mes.setValue(type, change, dir, name, oldDir, QString());
    return mes;
}
} // namespace

QVector<FileChangeMes> GroupSettleTable::noteChange(FileObjectType type, const QString& dir, const QString& name,
                                                    bool isAdd, qint64 now)
{
    const QVector<FileChangeMes> moves = reportCut(type, dir, name, isAdd, now);
    queuePending(type, dir, name, isAdd, now);
    return moves;
}

QVector<FileChangeMes> GroupSettleTable::reportCut(FileObjectType type, const QString& dir, const QString& name,
                                                   bool isAdd, qint64 now)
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
        if (c.m_strName == name && c.m_bAdd != isAdd) {
            const QString newDir = isAdd ? dir : c.m_strDirPath;
            const QString oldDir = isAdd ? c.m_strDirPath : dir;
            moves.append(report(type, FileChange_Move, newDir, name, oldDir));
            list.removeAt(i);
            matched = true;
            continue;
        }
        ++i;
    }
    if (!matched)
        list.append(CutCandidateInfo{dir, name, now, isAdd});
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
            if (later.m_strName == first.m_strName && later.m_nKind != first.m_nKind
                && within(later.m_nMsecs - first.m_nMsecs, m_windows.cancelMs)) {
                // Deleted, then there again: the file may have new content.
                if (replaced && type == FileObject_File && first.m_nKind == 2 && later.m_strDirPath == first.m_strDirPath)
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
