#include "sync/personal/PersonalFolderStates.h"

#include "core/ZelCodes.h"

namespace {

const QString kRootId = QStringLiteral("0");

} // namespace

bool PersonalFolderStates::Select_SyncEverything(const QString& user)
{
    QList<QVariantList> rows;
    if (m_core.Read(QStringLiteral("SELECT syncAll FROM TZelAccounts WHERE user_number = ? ORDER BY id"), { user }, rows)
            == SyncStoreCore::ReadFailed
        || rows.isEmpty())
        return false;
    return rows.constFirst().value(0).toInt() == DbBool_True;
}

bool PersonalFolderStates::Select_TPersonalSyncFolderState_IsSynced(bool& synced, const QString& folderId, int scope,
                                                                    const QString& user, int group, bool rootFlag)
{
    if (rootFlag && folderId == kRootId && scope == 1) {
        // A folder the service makes directly in the root is synced only
        // when the user chose to sync everything.
        synced = Select_SyncEverything(user);
        return true;
    }
    return SyncFolderStates::Select_TPersonalSyncFolderState_IsSynced(synced, folderId, scope, user, group);
}
