/*
 * Looks up and removes download queue rows, scoped to one user and group, through a SyncStoreCore
 * held by reference that must outlive this object.
 */
#include "sync/common/SyncDownQueue.h"

bool SyncDownQueue::Select_TDownFiles_By_number(bool& found, const QString& number, const QString& user,
                                                    int group, QString& name, QString& parentNumber,
                                                    QString& parentPathNumber, QString& hash, QString& fileExt,
                                                    qint64& bytes, int& version)
{
    QList<QVariantList> rows;
    const SyncStoreCore::ReadResult result = m_core.Read(QStringLiteral("SELECT name, parent_number, parent_path_number, hash, File_Ext, "
                                                  "Bytes, Version FROM TDownFiles WHERE user_number = ? AND "
                                                  "group_number = ? AND number = ? ORDER BY id"),
                                   { user, group, number }, rows);
    found = !rows.isEmpty();
    // No row and a failed read both leave found false and the outputs untouched; only the return
    // value tells them apart, true meaning the queue was read and holds no such file.
    if (!found)
        return result != SyncStoreCore::ReadFailed;
    if (result == SyncStoreCore::ReadMany)
        qCDebug(m_core.Log) << "查找 TDownFiles  出错, fileId 超过两条:" << number;
    // Rows come in id order, so of several rows for one file the one with the highest id is used.
    const QVariantList& r = rows.constLast();
    name = r.value(0).toString();
    parentNumber = r.value(1).toString();
    parentPathNumber = r.value(2).toString();
    hash = r.value(3).toString();
    fileExt = r.value(4).toString();
    bytes = r.value(5).toLongLong();
    version = r.value(6).toInt();
    return true;
}

bool SyncDownQueue::Delete_TDownFiles_All(const QString& user, int group)
{
    return m_core.Write("Database Error  删除TDownFiles 出错    2.17  769166",
                 QStringLiteral("DELETE FROM TDownFiles WHERE user_number = ? AND group_number = ?"), { user, group });
}

// Rows are matched by file number, not by row id, so a file queued twice loses both entries at
// once.
bool SyncDownQueue::Delete_TDownFiles_By_number(const QString& number, const QString& user, int group)
{
    return m_core.DeleteRows("Database Error  删除TDownFiles 出错    9.11  74566", "TDownFiles", "number", number, user, group);
}
