/*
 * Separates the rows whose local changes are not sent yet from those a full sync may delete and
 * rebuild. The load, the check and the delete share the conditions built by pendingFile and
 * pendingFolder, so the rows reported as pending are the ones the delete keeps, provided the same
 * c_snNow is passed. The check alone is narrower: it leaves out refused names, which
 * heldBackNewFolders finds for folders. A failed read makes the loaders return false but the check
 * return true.
 */
#include "sync/personal/PersonalFullSyncRows.h"

#include "store/SafeName.h"
#include "sync/common/SyncFileRecords.h"
#include <QHash>

namespace {
// The condition of a pending file row and of a pending folder row, with
// the row's table named t (its name or an alias); bind: c_snNow.
QString pendingFile(const QString& t, bool refusedWaits = false)
{
    // With refusedWaits, a new file whose c_edit is EditNameRefused no longer counts through its
    // temporary id, though the other tests below can still make it pending. The lengths 19 here
    // and 18 for folders are exactly those of the two prefixes and must change with them.
    const QString temp = refusedWaits ? QStringLiteral("(substr(%1.file_id, 1, 19) = 'client_temp_FileId_' AND "
                                                       "%1.c_edit <> %2)")
                                            .arg(t)
                                            .arg(SyncFileRecords::EditNameRefused)
                                      : QStringLiteral("substr(%1.file_id, 1, 19) = 'client_temp_FileId_'").arg(t);
    // The outer brackets hold the OR terms together when a caller puts AND or NOT in front. The
    // single ? is c_snNow, compared strictly: with c_snNow 40, a c_sn of 41 makes the row pending
    // and 40 does not.
    return QStringLiteral("(%2 OR %1.c_edit = 1 OR %1.c_status = 2 "
                          "OR %1.c_sn > ? OR EXISTS (SELECT 1 FROM TSync_file_tempForClient_CtoS c WHERE "
                          "c.user_number = %1.user_number AND c.group_number = %1.group_number AND "
                          "c.file_id = %1.file_id))")
        .arg(t, temp);
}
QString pendingFolder(const QString& t)
{
    return QStringLiteral("(substr(%1.folder_id, 1, 18) = 'client_temp_DirId_' OR %1.c_status = 2 OR %1.c_sn > ? "
                          "OR EXISTS (SELECT 1 FROM TSync_folder_tempForClient_CtoS c WHERE "
                          "c.user_number = %1.user_number AND c.group_number = %1.group_number AND "
                          "c.folder_id = %1.folder_id))")
        .arg(t);
}
} // namespace

bool PersonalFullSyncRows::Load_PendingLocalRows(QList<PendingLocalRow>& out, const QString& user, int group,
                                              int c_snNow)
{
    out.clear();
    // A pending row with the stored path of its parent folder.
    auto query = [&](const char* table, const char* idColumn, const QString& pending, QList<QVariantList>& rows) {
        // The sub-select takes the parent's newest map row by rowid and gives NULL when there is
        // none, so the item itself is still returned. The ? in the pending condition comes after
        // user and group, hence the order of the binds.
        const QString sql = QStringLiteral(
            "SELECT r.%2, r.c_name, r.c_pid, (SELECT m.path FROM TSync_Folder_IdPath_Map m WHERE "
            "m.user_number = r.user_number AND m.group_number = r.group_number AND m.folder_id = r.c_pid "
            "ORDER BY m.rowid DESC LIMIT 1) FROM %1 r WHERE r.user_number = ? AND r.group_number = ? AND %3")
                                .arg(QLatin1String(table), QLatin1String(idColumn), pending);
        return m_core.Read(sql, { user, group, c_snNow }, rows) != SyncStoreCore::ReadFailed;
    };
    QList<QVariantList> files;
    QList<QVariantList> folders;
    if (!query("TSyncFiles", "file_id", pendingFile(QStringLiteral("r")), files)
        || !query("TSyncFolders", "folder_id", pendingFolder(QStringLiteral("r")), folders))
        return false;
    auto add = [&out](const QList<QVariantList>& rows, bool folder) {
        for (const QVariantList& r : rows) {
            PendingLocalRow row;
            row.id = r.value(0).toString();
            row.name = r.value(1).toString();
            const QString parentId = r.value(2).toString();
            QString path = r.value(3).toString();
            if (path.startsWith(QLatin1Char(':')))
                path.remove(0, 1);
            // The root has no stored path of its own.
            if (parentId == QLatin1String("0"))
                path.clear();
            row.parentPath = path;
            row.folder = folder;
            out.append(row);
        }
    };
    add(files, false);
    add(folders, true);
    return true;
}

bool PersonalFullSyncRows::Has_PendingLocalRows(const QString& user, int group, int c_snNow) const
{
    QStringList held;
    if (!heldBackNewFolders(held, user, group))
        return true;
    // Rows in (or being) a held folder wait for the user's rename.
    QString marks;
    for (int i = 0; i < held.size(); ++i)
        marks += i ? QStringLiteral(", ?") : QStringLiteral("?");
    // Without held folders there is no clause, and so no empty IN list. Files are tested by their
    // parent and folders by their own id, which is enough because the held list already includes
    // the new folders nested below a refused one.
    const auto notHeld = [&held, &marks](const QString& column) {
        return held.isEmpty() ? QString() : QStringLiteral(" AND r.") + column + QStringLiteral(" NOT IN (") + marks + QLatin1Char(')');
    };
    const QString sql = QStringLiteral("SELECT EXISTS (SELECT 1 FROM TSyncFiles r WHERE r.user_number = ? AND "
                                       "r.group_number = ? AND %1%3) OR EXISTS (SELECT 1 FROM TSyncFolders r WHERE "
                                       "r.user_number = ? AND r.group_number = ? AND %2%4)")
                            .arg(pendingFile(QStringLiteral("r"), true), pendingFolder(QStringLiteral("r")),
                                 notHeld(QStringLiteral("c_pid")), notHeld(QStringLiteral("folder_id")));
    // Binds follow the ? marks from left to right: user, group, c_snNow and the held ids for
    // files, then the same again for folders. Two held ids make ten binds.
    QVariantList binds{ user, group, c_snNow };
    for (const QString& id : qAsConst(held))
        binds.append(id);
    binds << user << group << c_snNow;
    for (const QString& id : qAsConst(held))
        binds.append(id);
    QList<QVariantList> rows;
    if (m_core.Read(sql, binds, rows) == SyncStoreCore::ReadFailed || rows.isEmpty())
        return true;
    return rows.constFirst().value(0).toInt() != 0;
}

bool PersonalFullSyncRows::Load_RecordedLocalPaths(QSet<QString>& out, const QString& user, int group)
{
    out.clear();
    QList<QVariantList> rows;
    const QString sql = QStringLiteral(
        "SELECT r.c_pid, r.c_name, (SELECT m.path FROM TSync_Folder_IdPath_Map m WHERE m.user_number = r.user_number "
        "AND m.group_number = r.group_number AND m.folder_id = r.c_pid ORDER BY m.rowid DESC LIMIT 1) FROM "
        "(SELECT user_number, group_number, c_pid, c_name FROM TSyncFiles UNION ALL SELECT user_number, "
        "group_number, c_pid, c_name FROM TSyncFolders) r WHERE r.user_number = ? AND r.group_number = ?");
    if (m_core.Read(sql, { user, group }, rows) == SyncStoreCore::ReadFailed)
        return false;
    for (const QVariantList& r : qAsConst(rows)) {
        QString parent = r.value(0).toString() == QLatin1String("0") ? QString() : r.value(2).toString();
        if (parent.startsWith(QLatin1Char(':')))
            parent.remove(0, 1);
        // A stored parent path ":/A" and the name "b.txt" give "/A/b.txt", while a row in the root
        // gives "/b.txt". Paths that repeat in the UNION ALL are kept once by the set.
        out.insert(parent + QLatin1Char('/') + r.value(1).toString());
    }
    return true;
}

bool PersonalFullSyncRows::Delete_SyncRows_InStep(const QString& user, int group, int c_snNow)
{
    // When the caller already has a transaction open, tx stays empty and nothing is committed
    // here. After a false the caller then has to roll back its own, since the first delete may
    // have run.
    std::optional<SqlTransaction> tx;
    if (!m_core.BeginUnlessInTransaction(tx))
        return false;
    // refusedWaits keeps its default here, so a new file with a refused name survives the rebuild
    // although Has_PendingLocalRows counts it as sent. The DELETE has no alias, so the condition
    // gets the table's own name.
    const QString files = QStringLiteral("DELETE FROM TSyncFiles WHERE user_number = ? AND group_number = ? AND NOT %1")
                              .arg(pendingFile(QStringLiteral("TSyncFiles")));
    const QString folders = QStringLiteral("DELETE FROM TSyncFolders WHERE user_number = ? AND group_number = ? AND "
                                           "NOT %1")
                                .arg(pendingFolder(QStringLiteral("TSyncFolders")));
    if (!m_core.Write("警告, 删除个人同步文件出错 (全量)", files, { user, group, c_snNow })
        || !m_core.Write("警告, 删除个人同步文件夹出错 (全量)", folders, { user, group, c_snNow }))
        return false; // the guard rolls both back
    if (tx && !tx->commit()) {
        qCWarning(m_core.Log) << "full sync: the commit of the record rebuild failed";
        return false;
    }
    return true;
}

bool PersonalFullSyncRows::heldBackNewFolders(QStringList& out, const QString& user, int group) const
{
    out.clear();
    QList<QVariantList> rows;
    if (m_core.Read(QStringLiteral("SELECT folder_id, c_name, c_pid FROM TSyncFolders WHERE user_number = ? AND "
                            "group_number = ? AND substr(folder_id, 1, 18) = 'client_temp_DirId_' AND c_status = 1"),
             { user, group }, rows)
        == SyncStoreCore::ReadFailed)
        return false;
    QHash<QString, QPair<QString, QString>> folders; // id -> (name, parent id)
    for (const QVariantList& v : qAsConst(rows))
        folders.insert(v.value(0).toString(), { v.value(1).toString(), v.value(2).toString() });
    for (auto it = folders.cbegin(); it != folders.cend(); ++it) {
        // Up through the new folders only: a folder the service has ends
        // the walk. The step count guards against a loop in the records.
        QString id = it.key();
        // A chain of n new folders needs n lookups and one more that misses, which is what <=
        // allows. In a loop of accepted names the count runs out and the folder is not held.
        for (int steps = 0; steps <= folders.size(); ++steps) {
            const auto at = folders.constFind(id);
            if (at == folders.cend())
                break;
            // A refused name holds the folder the walk began at. With new folder A, B in A and C
            // in B, a refused name on A adds all three, each through its own walk.
            if (!SafeName::isSafeComponent(at->first)) {
                out.append(it.key());
                break;
            }
            id = at->second;
        }
    }
    return true;
}
