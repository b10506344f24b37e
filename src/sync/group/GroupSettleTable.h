#pragma once
// The group watcher's move pairing and settle pass, without timers or disk:
// every call is given the current time (monotonic milliseconds).
//
// Move pairing: a delete and an add of the same name and kind at most
// pairWindowMs apart are reported at once as a move; so are a delete and an
// add of other names that carry the same identity tag (the same item on
// disk), reported as a move and a rename in its new folder (or the rename
// alone within one folder). Settle pass: pending
// adds and deletes of one kind; an add and a delete of the same name at most
// cancelWindowMs apart cancel each other, every other change older than
// reportAgeMs is reported. Files and folders are kept apart throughout.

#include "core/FileChangeMes.h"

#include <QString>
#include <QVector>

// One add or delete waiting for a move partner.
struct CutCandidateInfo
{
    QString m_strDirPath; // the watched folder whose notification produced it
    QString m_strName;
    qint64 m_nMsecs = 0;  // monotonic time of the notification
    bool m_bAdd = false;
    QString m_strTag;     // identity of the item on disk; empty: unknown
};

// One add or delete waiting for the settle pass.
struct PendingChangeInfo
{
    QString m_strDirPath;
    QString m_strName;
    qint64 m_nMsecs = 0;
    int m_nKind = 1; // 1 add, 2 delete
    QString m_strTag;
};

struct GroupSettleWindows
{
    qint64 pairMs = 200;
    qint64 cancelMs = 79;
    qint64 reportAgeMs = 80;
};

class GroupSettleTable
{
public:
    explicit GroupSettleTable(const GroupSettleWindows& windows = GroupSettleWindows()) : m_windows(windows) {}

    // An add or delete found by the folder diff: offered to the pairing
    // (the moves it completes are returned) and queued for the settle pass.
    QVector<FileChangeMes> noteChange(FileObjectType type, const QString& dir, const QString& name, bool isAdd,
                                      qint64 now, const QString& tag = QString());

    // The settle pass alone: queued without a move partner.
    void queuePending(FileObjectType type, const QString& dir, const QString& name, bool isAdd, qint64 now,
                      const QString& tag = QString())
    {
        pending(type).append(PendingChangeInfo{dir, name, now, isAdd ? 1 : 2, tag});
    }

    // The pairing alone (Report_File_Cut / Report_Dir_Cut).
    QVector<FileChangeMes> reportCut(FileObjectType type, const QString& dir, const QString& name, bool isAdd,
                                     qint64 now, const QString& tag = QString());

    // The settle pass of one kind. Adds and deletes it reports go to the
    // result; a file deleted and added again under the same name within the
    // cancel window (an item replaced in place) is not reported as such but
    // left in *replaced, for the caller to report as a content change when
    // the file is there.
    QVector<FileChangeMes> flush(FileObjectType type, qint64 now, QVector<PendingChangeInfo>* replaced = nullptr);

    void clear();
    int candidateCount(FileObjectType type) const { return cuts(type).size(); }
    int pendingCount(FileObjectType type) const { return pending(type).size(); }

private:
    QVector<CutCandidateInfo>& cuts(FileObjectType type) { return type == FileObject_Dir ? m_vecDirCut : m_vecFileCut; }
    const QVector<CutCandidateInfo>& cuts(FileObjectType type) const
    {
        return type == FileObject_Dir ? m_vecDirCut : m_vecFileCut;
    }
    QVector<PendingChangeInfo>& pending(FileObjectType type)
    {
        return type == FileObject_Dir ? m_vecDirEvents : m_vecFileEvents;
    }
    const QVector<PendingChangeInfo>& pending(FileObjectType type) const
    {
        return type == FileObject_Dir ? m_vecDirEvents : m_vecFileEvents;
    }

    GroupSettleWindows m_windows;
    QVector<CutCandidateInfo> m_vecDirCut;
    QVector<CutCandidateInfo> m_vecFileCut;
    QVector<PendingChangeInfo> m_vecFileEvents;
    QVector<PendingChangeInfo> m_vecDirEvents;
};
