// Store statements of the server-to-client passes that no other pass runs.

#include "sync/personal/PersonalSyncStore.h"

// Renames a file's TSyncFiles row on the client side through updateRow, and looks up the version
// and hash staged for a file in TSyncfile_tempStoC.
bool PersonalSyncStore::Update_TSyncFiles_c_name(const QString& c_name, const QString& fileId, const QString& user,
                                                 int group)
{
    return updateRow("提示  更新 TSyncFiles c_name  出错 9.23 6983", "TSyncFiles", "file_id",
                     { QStringLiteral("c_name") }, { c_name }, fileId, user, group);
}

// Considers only rows with status 1 and takes the one with the highest id. False covers both a
// failed read and no matching row, and version and hash then keep the caller's values.
bool PersonalSyncStore::Select_TSyncfile_tempStoC_version_hash_By_f_id(int& version, QString& hash,
                                                                       const QString& fId, const QString& user,
                                                                       int group)
{
    QVariantList r;
    if (!readLast(QStringLiteral("SELECT version, hash FROM TSyncfile_tempStoC WHERE user_number = ? AND "
                                 "group_number = ? AND f_id = ? AND status = 1 ORDER BY id"),
                  { user, group, fId }, r, nullptr, "提示  查找 TSyncfile_tempStoC version hash 出错"))
        return false;
    version = r.value(0).toInt();
    hash = r.value(1).toString();
    return true;
}
