/*
 * Lays out a group database from fixed table definitions and brings an existing file up to that
 * layout. Creation walks the definitions one by one, asks sqlite_master whether a table is there
 * and writes it if not, then adds the digest column where it is missing and builds the lookup
 * indexes last, since an index needs its table. The steps share no transaction: what was made
 * before a failure stays, and a later run fills the gaps.
 */
#include "sync/group/GroupStoreSchema.h"

namespace {

// One table as fixed text. Name and columns are pasted into the CREATE statement, so they have to
// be plain ASCII SQL; no value is bound there.
struct TableDef
{
    const char* name;
    // Follows the id column that createIfMissing puts in front, so it starts without a comma and
    // leaves id out.
    const char* columns;
    // Holds Chinese text, so it is handed on as raw bytes and must not go through QLatin1String as
    // the name and the columns do.
    const char* failLine;
};

// Every table starts with its own id; the rest in this exact order.
const TableDef kVisibleState = { "TPersonalVisibleFolderState",
                                 "user_number VARCHAR(60) NOT NULL, group_number INTEGER NOT NULL, "
                                 "folderPath VARCHAR(512) NOT NULL, scope INTEGER, visible INTEGER",
                                 "sql wrong 15  警告   创建可见表出错" };
// Keyed by folder number where TPersonalVisibleFolderState is keyed by path. Neither table has a
// UNIQUE rule, so the writing code has to prevent a second row for the same folder.
const TableDef kSyncState = { "TPersonalSyncFolderState",
                              "user_number VARCHAR(60) NOT NULL, group_number INTEGER NOT NULL, "
                              "folder_Id VARCHAR(60) NOT NULL, scope INTEGER, visible INTEGER",
                              "sql wrong 14  警告   创建同步表出错  " };
// The c_ columns hold the client's view of a file and the s_ columns the server's. The last two
// columns may be NULL; a row lacking a value for one of the others is refused by SQLite.
const TableDef kFiles = { "TSyncFiles",
                          "user_number VARCHAR(60) NOT NULL, file_id VARCHAR(60) NOT NULL, group_number INTEGER NOT "
                          "NULL, c_name VARCHAR(256) NOT NULL, c_pid VARCHAR(60) NOT NULL, c_status INTEGER NOT NULL, "
                          "c_version INTEGER NOT NULL, s_name VARCHAR(256) NOT NULL, s_pid VARCHAR(60) NOT NULL, "
                          "s_status INTEGER NOT NULL, s_version INTEGER NOT NULL, c_edit INTEGER NOT NULL, "
                          "s_file_size INTEGER NOT NULL, c_level INTEGER NOT NULL, c_sn INTEGER NOT NULL, "
                          "c_last_modify_time INTEGER, c_edit_down INTEGER",
                          "sql wrong 32  警告  创建同步文件表出错  " };
// Folders have no version columns, and their level column is s_level where TSyncFiles has c_level,
// so statements cannot be carried over by changing the table name alone.
const TableDef kFolders = { "TSyncFolders",
                            "user_number VARCHAR(60) NOT NULL, folder_id VARCHAR(60) NOT NULL, group_number INTEGER "
                            "NOT NULL, c_name VARCHAR(256) NOT NULL, c_pid VARCHAR(60) NOT NULL, c_status INTEGER NOT "
                            "NULL, s_name VARCHAR(256) NOT NULL, s_pid VARCHAR(60) NOT NULL, s_status INTEGER NOT "
                            "NULL, c_sn INTEGER NOT NULL, s_level INTEGER NOT NULL",
                            "sql wrong 33  警告   创建同步文件夹表出错 " };
const TableDef kSerials = { "SyncGroupsSN",
                            "user_number VARCHAR(60) NOT NULL, group_number INTEGER NOT NULL, s_sn INTEGER NOT NULL, "
                            "c_snNow INTEGER NOT NULL, c_snAlready INTEGER NOT NULL",
                            "sql wrong 30  警告   创建用户群组表出错" };
// SQLite does not enforce declared lengths: a path of 200 characters is stored whole in this
// VARCHAR(60) column.
const TableDef kFolderStoC = { "TSyncfolder_tempStoC",
                               "user_number VARCHAR(60) NOT NULL, f_id VARCHAR(60) NOT NULL, group_number INTEGER NOT "
                               "NULL, type VARCHAR(16) NOT NULL, name VARCHAR(512) NOT NULL, pid VARCHAR(60) NOT "
                               "NULL, path VARCHAR(60) NOT NULL, status INTEGER NOT NULL, level INTEGER NOT NULL",
                               "sql wrong 35  警告  创建folder_临时表出错 " };
// The hash column stands last because ALTER TABLE can add a column at the end only; new and
// upgraded tables thus get the same order. It allows NULL, which is what rows already there
// receive when the column is added.
const TableDef kFileStoC = { "TSyncfile_tempStoC",
                             "user_number VARCHAR(60) NOT NULL, f_id VARCHAR(60) NOT NULL, group_number INTEGER NOT "
                             "NULL, type VARCHAR(16) NOT NULL, name VARCHAR(512) NOT NULL, pid VARCHAR(60) NOT NULL, "
                             "path VARCHAR(60) NOT NULL, status INTEGER NOT NULL, version INTEGER NOT NULL, "
                             "file_size INTEGER NOT NULL, level INTEGER NOT NULL, hash VARCHAR(40)",
                             "sql wrong 36  警告  创建file_临时表出错" };
const TableDef kFolderDelStoC = { "TSync_folder_del_temp_StoC",
                                  "user_number VARCHAR(60) NOT NULL, folder_id VARCHAR(60) NOT NULL, group_number "
                                  "INTEGER NOT NULL, level INTEGER NOT NULL",
                                  "sql wrong 37  警告  创建TSync_folder_del_temp_StoC 临时表出错" };
const TableDef kFolderCtoS = { "TSync_folder_tempForClient_CtoS",
                               "user_number VARCHAR(60) NOT NULL, folder_id VARCHAR(60) NOT NULL, group_number "
                               "INTEGER NOT NULL, c_name VARCHAR(512) NOT NULL, c_pid VARCHAR(60) NOT NULL, c_status "
                               "INTEGER NOT NULL, s_name VARCHAR(512) NOT NULL, s_pid VARCHAR(60) NOT NULL, s_status "
                               "INTEGER NOT NULL, level INTEGER NOT NULL, c_sn INTEGER NOT NULL, state INTEGER",
                               "sql wrong 38  警告   创建folder_临时表出错   " };
// Close to TSyncFiles but not in the same order: here file_size comes before c_edit, there c_edit
// comes before s_file_size. Both are integers, so a copy by position would swap them without an
// error.
const TableDef kFileCtoS = { "TSync_file_tempForClient_CtoS",
                             "user_number VARCHAR(60) NOT NULL, file_id VARCHAR(60) NOT NULL, group_number INTEGER "
                             "NOT NULL, c_name VARCHAR(512) NOT NULL, c_pid VARCHAR(60) NOT NULL, c_status INTEGER NOT "
                             "NULL, c_version INTEGER NOT NULL, s_name VARCHAR(512) NOT NULL, s_pid VARCHAR(60) NOT "
                             "NULL, s_status INTEGER NOT NULL, s_version INTEGER NOT NULL, file_size INTEGER NOT "
                             "NULL, c_edit INTEGER NOT NULL, level INTEGER NOT NULL, c_sn INTEGER NOT NULL, state "
                             "INTEGER, c_last_modify_time INTEGER",
                             "12.8  Group 警告  创建file_临时表出错 " };
// The path is plain text per folder, so renaming a folder also means rewriting the rows of the
// folders below it.
const TableDef kIdPathMap = { "TSync_Folder_IdPath_Map",
                              "user_number VARCHAR(60) NOT NULL, group_number INTEGER NOT NULL, folder_id "
                              "VARCHAR(60) NOT NULL, path VARCHAR(512) NOT NULL",
                              "sql wrong 34  警告   创建TFolder_IdPath_Map临时表出错  " };
// Same columns as TSync_folder_del_temp_StoC, in a table of its own, so that clearing the
// deletions of one direction leaves the other's alone.
const TableDef kFolderDelCtoS = { "TSync_folder_del_tempforclient_CtoS",
                                  "user_number VARCHAR(60) NOT NULL, folder_id VARCHAR(60) NOT NULL, group_number "
                                  "INTEGER NOT NULL, level INTEGER NOT NULL",
                                  "sql wrong 39  警告 创建 TSync_folder_del_tempforclient_CtoS 临时表出错 " };
// A parked folder's names, paths and temporary name are all NOT NULL, so a row cannot be stored
// without the temporary name needed to find the folder again.
const TableDef kTempFolderName = { "TSync_Temp_FolderName_StoC",
                                   "user_number VARCHAR(60) NOT NULL, folder_id VARCHAR(60) NOT NULL, group_number "
                                   "INTEGER NOT NULL, pid VARCHAR(60) NOT NULL, type VARCHAR(16) NOT NULL, c_name "
                                   "VARCHAR(256) NOT NULL, c_path VARCHAR(512) NOT NULL, s_name VARCHAR(256) NOT "
                                   "NULL, s_path VARCHAR(512) NOT NULL, temp_name VARCHAR(256) NOT NULL",
                                   "sql wrong 40  警告 创建TSync_Temp_FolderName_StoC临时表出错" };
const TableDef kTempFileName = { "TSync_Temp_FileName_StoC",
                                 "user_number VARCHAR(60) NOT NULL, file_id VARCHAR(60) NOT NULL, group_number "
                                 "INTEGER NOT NULL, pid VARCHAR(60) NOT NULL, type VARCHAR(16) NOT NULL, c_name "
                                 "VARCHAR(256) NOT NULL, c_path VARCHAR(512) NOT NULL, s_name VARCHAR(256) NOT NULL, "
                                 "s_path VARCHAR(512) NOT NULL, temp_name VARCHAR(256) NOT NULL",
                                 "sql wrong 41  警告 创建TSync_Temp_FileName_StoC临时表出错" };
// Beyond the id, only user, group and task number are required; a reader has to expect NULL in the
// other columns.
const TableDef kDownFiles = { "TDownFiles",
                              "user_number VARCHAR(60) NOT NULL, group_number INTEGER NOT NULL, downTask_number "
                              "INTEGER NOT NULL, type VARCHAR(10), name VARCHAR(120), number VARCHAR(60), "
                              "parent_number VARCHAR(60), parent_path_number VARCHAR(512), disk_type VARCHAR(10), "
                              "hash VARCHAR(60), File_Ext VARCHAR(30), File_Type VARCHAR(20), Bytes INTEGER, Version "
                              "INTEGER, Down_s_name VARCHAR(360), DownLoad_Begin INTEGER",
                              "sql wrong 1296   警告  创建TDownFiles出错  " };

// Feeds TableNames alone; Create_Group_Tables spells out its own calls. A new table has to be
// entered in both, at the same place, or the list no longer matches the creation order.
const TableDef* const kAll[] = { &kVisibleState, &kSyncState,   &kFiles,         &kFolders,        &kSerials,
                                 &kFolderStoC,   &kFileStoC,    &kFolderDelStoC, &kFolderCtoS,     &kFileCtoS,
                                 &kIdPathMap,    &kFolderDelCtoS, &kTempFolderName, &kTempFileName, &kDownFiles };

} // namespace

QStringList GroupStoreSchema::TableNames()
{
    QStringList names;
    for (const TableDef* t : kAll)
        names << QLatin1String(t->name);
    return names;
}

// Compares the name with case, as = does in SQLite, although SQLite itself treats table names
// without regard to case. The name has to be spelled as it was when the table was created.
bool GroupStoreSchema::Table_Exists(const QString& name) const
{
    // count(*) gives one row even when nothing matches, so a missing table shows as count 0 with
    // one row, while no row at all counts as a failed query.
    int count = 0;
    int rows = 0;
    if (!m_core.Runner().QuerySqlInt(
            QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?"), count, rows,
            { name })
        || rows == 0) {
        qCWarning(m_core.Log) << " 12.8  Database Error: " << name;
        return false;
    }
    return count != 0;
}

bool GroupStoreSchema::createIfMissing(const char* table, const char* columns, const char* failLine)
{
    // A failed query also lands on the creating side. The CREATE has no IF NOT EXISTS, so on a
    // table that is there after all it fails, is logged and leaves the rows untouched.
    if (Table_Exists(QLatin1String(table)))
        return true;
    // Names and columns are fixed texts of this file, never outside input.
    const QString sql = QStringLiteral("CREATE TABLE %1 (id INTEGER PRIMARY KEY AUTOINCREMENT, %2)")
                            .arg(QLatin1String(table), QLatin1String(columns));
    // With AUTOINCREMENT an id is not given out again after its row is deleted, so a higher id
    // means a later insert.
    return m_core.Write(failLine, sql, {});
}

bool GroupStoreSchema::AddListedDigestColumn()
{
    QList<QVariantList> columns;
    if (!m_core.Runner().QueryRows(QStringLiteral("SELECT name FROM pragma_table_info('TSyncfile_tempStoC')"), columns,
                                   {}))
        return false;
    // SQLite has no ADD COLUMN IF NOT EXISTS, and adding a column twice is an error, hence the
    // look at the names first.
    for (const QVariantList& c : qAsConst(columns))
        if (c.value(0).toString() == QLatin1String("hash"))
            return true;
    return m_core.Write("group staging table: listed digest column not added",
                        QStringLiteral("ALTER TABLE TSyncfile_tempStoC ADD COLUMN hash VARCHAR(40)"), {});
}

// Safe to repeat on a filled database: create answers true for a table already there, so the
// staging chain goes on to the digest column of an older file as well. Where the folder staging
// table fails, its file table and that column are skipped and the later tables are still tried.
bool GroupStoreSchema::Create_Group_Tables()
{
    auto create = [this](const TableDef& t) { return createIfMissing(t.name, t.columns, t.failLine); };

    // The two folder-state tables; this step reports success either way.
    create(kVisibleState);
    create(kSyncState);
    create(kFiles);
    create(kFolders);
    create(kSerials);
    // The file staging table of a pair is created only after its folder table.
    if (create(kFolderStoC) && create(kFileStoC))
        AddListedDigestColumn();
    create(kFolderDelStoC);
    if (create(kFolderCtoS))
        create(kFileCtoS);
    create(kIdPathMap);
    create(kFolderDelCtoS);
    create(kTempFolderName);
    create(kTempFileName);
    // Kept because it is the answer; failures of the earlier tables show in the log alone.
    const bool last = create(kDownFiles);
    // Comes after the last table, and its result is dropped: a missing index costs speed and does
    // not make the creation fail.
    Create_LookupIndexes();
    return last;
}

// The columns have to match the table definitions above to the letter of their names: the staging
// tables say f_id where the records say file_id or folder_id.
QList<QPair<QString, QString>> GroupStoreSchema::LookupIndexes()
{
    return { { QStringLiteral("TSyncFiles"), QStringLiteral("file_id") },
             { QStringLiteral("TSyncFiles"), QStringLiteral("c_pid") },
             { QStringLiteral("TSyncFolders"), QStringLiteral("folder_id") },
             { QStringLiteral("TSyncfile_tempStoC"), QStringLiteral("f_id") },
             { QStringLiteral("TSyncfolder_tempStoC"), QStringLiteral("f_id") },
             { QStringLiteral("TSync_file_tempForClient_CtoS"), QStringLiteral("file_id") },
             { QStringLiteral("TSync_folder_tempForClient_CtoS"), QStringLiteral("folder_id") },
             { QStringLiteral("TSync_Folder_IdPath_Map"), QStringLiteral("folder_id") },
             { QStringLiteral("TDownFiles"), QStringLiteral("number") } };
}

// The indexes are not UNIQUE, so creation does not fail on repeated numbers, such as the same file
// under two users.
bool GroupStoreSchema::Create_LookupIndexes()
{
    bool all = true;
    for (const auto& index : LookupIndexes()) {
        // TSyncFiles and file_id give IX_TSyncFiles_file_id. IF NOT EXISTS looks at the name
        // alone, so table and column are both part of it; without the column, the second index of
        // TSyncFiles would be skipped as present.
        const QString name = QStringLiteral("IX_%1_%2").arg(index.first, index.second);
        // Names are fixed texts of this file, never outside input.
        if (!m_core.Runner().ExecSql(QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON %2 (%3)")
                                         .arg(SqlRunner::quoteIdentifier(name), SqlRunner::quoteIdentifier(index.first),
                                              SqlRunner::quoteIdentifier(index.second)))) {
            qCWarning(m_core.Log) << "group lookup index not created:" << name;
            // The loop goes on, so one table that could not be made costs its own indexes and not
            // those of the others.
            all = false;
        }
    }
    return all;
}
