/*
 * Stages the items of a listing reply, rewriting the row of an item already staged, and reads back
 * a file's version and digest. Rows are written under the core's own user and group, whereas the
 * read takes both from its caller, who must pass the same pair to find them.
 */
#include "sync/personal/PersonalStaging.h"

#include "store/SqlTransaction.h"

bool PersonalStaging::StageListing(const QList<StoC_FolderListRow>& folders, const QList<StoC_FileListRow>& files)
{
    // Leaving early drops tx without a commit, which undoes the rows written so far. Two empty
    // lists still go through the commit.
    SqlTransaction tx(m_core.Runner());
    if (!tx.isActive())
        return false;
    for (const StoC_FileListRow& row : files) {
        if (!Replace_TSyncfile_tempStoC(row))
            return false;
    }
    for (const StoC_FolderListRow& row : folders) {
        if (!Replace_TSyncfolder_tempStoC(row))
            return false;
    }
    return tx.commit();
}

bool PersonalStaging::Replace_TSyncfile_tempStoC(const StoC_FileListRow& row)
{
    // The sub-select hands an existing row's id to REPLACE, so that row is overwritten and no
    // second one is added. It takes the first three binds, in the order user, f_id, group.
    const QString sql = QStringLiteral(
        "REPLACE INTO TSyncfile_tempStoC (id, user_number, f_id, group_number, type, name, pid, path, status, "
        "version, file_size, level, hash) VALUES ((SELECT id FROM TSyncfile_tempStoC WHERE user_number = ? AND "
        "f_id = ? AND group_number = ? ORDER BY id LIMIT 1), ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    return m_core.Write("Database Error  9.10   95146", sql,
                 { m_core.OwnUser(), row.number, m_core.OwnGroup(), m_core.OwnUser(), row.number, m_core.OwnGroup(), row.type, row.name,
                   row.parent_number, row.path, row.status, row.version, row.file_size, row.level, row.hash });
}

bool PersonalStaging::Select_TSyncfile_tempStoC_version_hash_By_f_id(int& version, QString& hash,
                                                                       const QString& fId, const QString& user,
                                                                       int group)
{
    QVariantList r;
    if (!m_core.ReadLast(QStringLiteral("SELECT version, hash FROM TSyncfile_tempStoC WHERE user_number = ? AND "
                                 "group_number = ? AND f_id = ? AND status = 1 ORDER BY id"),
                  { user, group, fId }, r, nullptr, "提示  查找 TSyncfile_tempStoC version hash 出错"))
        return false;
    version = r.value(0).toInt();
    hash = r.value(1).toString();
    return true;
}
