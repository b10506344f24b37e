// The store side of a confirmed choice of personal sync folders: the folder
// states with their id-path rows, and the download queue of the choice, each
// written all together or not at all.

#include "store/MyDatabase.h"
#include "core/ZelLog.h"
#include "store/SqlTransaction.h"

#include <QDebug>
#include <QMutexLocker>

// Rewrites the saved folder states of one user and group from items, then loads the same states
// into m_selection. False means a step failed before that, and m_selection still holds its old
// states.
bool MyDatabase::SaveSyncFolderChoice(const QString& userNum, int groupNum, const QList<SyncChoiceItem>& items)
{
    if (userNum.isEmpty())
        return false;
    QMap<FolderStateKey, int> states;
    {
        // The inner block ends the life of tx before memory is updated. Each early return in it
        // leaves without reaching commit().
        SqlTransaction tx(m_runner);
        if (!tx.isActive())
            return false;
        // Deleting first drops the rows of folders that are missing from items; an empty list
        // therefore leaves this user and group with no state rows.
        if (!m_runner.ExecSql(QStringLiteral("delete from TPersonalSyncFolderState where user_number = ? and "
                                             "group_number = ?"),
                              { userNum, groupNum })) {
            qCWarning(lcStore) << "11.29 lock wrong 20 sql  : delete TPersonalSyncFolderState" << "sql wrong 20";
            return false;
        }
        for (const SyncChoiceItem& item : items) {
            const FolderStateKey key(item.m_strFolderId, item.m_nScope);
            if (!SaveFolderState(userNum, groupNum, key, item.m_nState, ModeSync))
                return false;
            // The path is passed with a leading colon, so "a/b" goes in as ":a/b".
            if (!SaveFolderIdPath(item.m_strFolderId, QStringLiteral(":") + item.m_strPath, userNum, groupNum))
                return false;
            states.insert(key, item.m_nState);
        }
        if (!tx.commit())
            return false;
    }
    // Reached only after a successful commit, so memory never gets states that the database
    // refused.
    m_selection.ReplaceStates(ModeSync, QStringLiteral("0"), states, false);
    return true;
}

bool MyDatabase::ReplaceDownFileQueue(const QString& userNum, int groupNum, const DownFileMap& queue)
{
    if (userNum.isEmpty())
        return false;
    // Numbering changes a copy, because queue is const; the rows and the map in memory both come
    // from this one numbered copy.
    DownFileMap numbered = queue;
    m_downQueue.NumberRecords(numbered, userNum, groupNum);
    {
        SqlTransaction tx(m_runner);
        if (!tx.isActive())
            return false;
        if (!DeleteDownFiles(userNum, groupNum))
            return false;
        // qAsConst keeps the loop from detaching the implicitly shared map, which would copy it.
        for (const QVector<CloudFileInfo>& records : qAsConst(numbered)) {
            for (const CloudFileInfo& rec : records) {
                if (!SaveDownFile(rec))
                    return false;
            }
        }
        if (!tx.commit())
            return false;
    }
    SetDownFileMap(numbered);
    return true;
}
