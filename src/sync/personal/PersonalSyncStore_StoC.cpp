// Store statements of the server-to-client passes that no other pass runs.

#include "sync/personal/PersonalSyncStore.h"

bool PersonalSyncStore::Update_TSyncFiles_c_name(const QString& c_name, const QString& fileId, const QString& user,
                                                 int group)
{
    return updateRow("提示  更新 TSyncFiles c_name  出错 9.23 6983", "TSyncFiles", "file_id",
                     { QStringLiteral("c_name") }, { c_name }, fileId, user, group);
}
