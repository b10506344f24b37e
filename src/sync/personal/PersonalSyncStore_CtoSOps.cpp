// Store statements of the rename, move and delete replies.

#include "sync/personal/PersonalSyncStore.h"

// Answers two yes-or-no questions about names from the file and folder records.
// PresentNameTakenByOther asks whether another item with c_status 1 has the name under the same
// c_pid, looking only among items of the same kind. ServiceNameHeldByLocalDeletion asks whether an
// item deleted locally still holds a name on the service. When the database fails, the first
// answers yes and the second no.
bool PersonalSyncStore::PresentNameTakenByOther(bool folder, const QString& c_pid, const QString& c_name,
                                                const QString& itemId, const QString& user, int group) const
{
    const QString sql = folder ? QStringLiteral("SELECT folder_id FROM TSyncFolders WHERE user_number = ? AND "
                                                "group_number = ? AND c_pid = ? AND c_name = ? AND c_status = 1 AND "
                                                "folder_id <> ?")
                               : QStringLiteral("SELECT file_id FROM TSyncFiles WHERE user_number = ? AND "
                                                "group_number = ? AND c_pid = ? AND c_name = ? AND c_status = 1 AND "
                                                "file_id <> ?");
    QList<QVariantList> rows;
    const ReadResult r = read(sql, { user, group, c_pid, c_name, itemId }, rows);
    if (r == ReadFailed) {
        // Unknown counts as taken: the item then takes a free temporary name.
        qCWarning(lcPersonalStore) << "提示8.5 " << "name lookup failed, taken assumed";
        return true;
    }
    // One match or several mean the same here; the item itself was left out by its id.
    return r != ReadNone;
}

bool PersonalSyncStore::ServiceNameHeldByLocalDeletion(const QString& s_pid, const QString& s_name,
                                                        const QString& user, int group) const
{
    // Here a file and a folder can hold the same name against each other, so both tables are
    // searched and the four values are bound twice. The pair s_status 1 with c_status 2 marks a
    // deletion the service side does not show yet.
    const QString sql = QStringLiteral(
        "SELECT EXISTS (SELECT 1 FROM TSyncFolders WHERE user_number = ? AND group_number = ? AND s_pid = ? AND "
        "s_name = ? AND s_status = 1 AND c_status = 2) OR EXISTS (SELECT 1 FROM TSyncFiles WHERE user_number = ? "
        "AND group_number = ? AND s_pid = ? AND s_name = ? AND s_status = 1 AND c_status = 2)");
    QList<QVariantList> rows;
    if (read(sql, { user, group, s_pid, s_name, user, group, s_pid, s_name }, rows) == ReadFailed || rows.isEmpty())
        return false;
    return rows.constFirst().value(0).toInt() != 0;
}
