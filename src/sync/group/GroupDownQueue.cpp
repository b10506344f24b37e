/*
 * Stores the group's pending downloads as rows of TDownFiles, reads them back in task order and
 * turns a finished one into a synced file. A batch is numbered upward from the highest stored task
 * number and inserted row by row inside one transaction. Recording a finished download writes the
 * file record and removes the queue row in one transaction, so the two tables change together.
 * Both paths return early on a failure, before the commit.
 */
#include "sync/group/GroupDownQueue.h"

#include "store/SqlTransaction.h"
#include "store/SyncStoreRules.h"

namespace {

// DownLoad_Begin holds 11 or 10, not 1 or 0; the load takes a value other than 11 as not begun.
const int kBegun = 11;
const int kNotBegun = 10;

} // namespace

bool GroupDownQueue::GetLastDownTaskNumber(int& taskNumber)
{
    int value = 0;
    int rows = 0;
    // The row count comes back apart from the value, so an empty table is told from a failed
    // query.
    if (!m_core.Runner().QuerySqlInt(
            QStringLiteral("SELECT downTask_number FROM TDownFiles ORDER BY downTask_number DESC LIMIT 1"), value,
            rows)) {
        qCWarning(m_core.Log) << "sql wrong 129612  警告,查找TDownFiles出错 ";
        return false;
    }
    // On an empty table this gives 1, so the first file numbered by SaveDownFiles gets 2; with 7
    // as the highest stored number it gets 8.
    taskNumber = rows > 0 ? value : 1;
    return true;
}

bool GroupDownQueue::SaveDownFile(const CloudFileInfo& file)
{
    // The sixteen values bind by position, so their order must follow the column list.
    return m_core.Write(
        "警告, 插入 下载文件表  Group  出错  10.25  0934352",
        QStringLiteral("INSERT INTO TDownFiles (user_number, group_number, downTask_number, type, name, number, "
                       "parent_number, parent_path_number, disk_type, hash, File_Ext, File_Type, Bytes, Version, "
                       "Down_s_name, DownLoad_Begin) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
        { file.m_strUserNum, file.m_nGroupNum, file.m_nDownTaskNum, file.m_strType, file.m_strName,
          file.m_strNumber, file.m_strParentNumber, file.m_strParentPathNumber, file.m_strDiskType, file.m_strHash,
          file.m_strFileExt, file.m_strFileType, file.m_nBytes, file.m_nVersion, file.m_strDownSName,
          file.m_bDownLoadBegin ? kBegun : kNotBegun });
}

bool GroupDownQueue::SaveDownFiles(QList<CloudFileInfo>& files)
{
    int last = 0;
    if (!GetLastDownTaskNumber(last))
        return false;
    SqlTransaction tx(m_core.Runner());
    if (!tx.isActive())
        return false;
    // The numbers go into a copy, so the caller's records stay as they were when an insert or the
    // commit fails.
    QList<CloudFileInfo> numbered = files;
    for (CloudFileInfo& f : numbered) {
        f.m_nDownTaskNum = ++last;
        if (!SaveDownFile(f))
            return false;
    }
    if (!tx.commit())
        return false;
    files = numbered;
    return true;
}

QList<CloudFileInfo> GroupDownQueue::Load_TDownFiles(const QString& user, int group)
{
    QList<CloudFileInfo> out;
    QList<QVariantList> rows;
    if (m_core.Read(QStringLiteral("SELECT downTask_number, type, name, number, parent_number, parent_path_number, "
                                   "disk_type, hash, File_Ext, File_Type, Bytes, Version, Down_s_name, "
                                   "DownLoad_Begin FROM TDownFiles WHERE user_number = ? AND group_number = ? ORDER "
                                   "BY downTask_number, id"),
                    { user, group }, rows)
        == SyncStoreCore::ReadFailed) {
        // A failed read returns the same empty list as an empty queue; the log line is what tells
        // them apart.
        qCWarning(m_core.Log) << "10.26 查找未下载文件出错";
        return out;
    }
    for (const QVariantList& r : qAsConst(rows)) {
        CloudFileInfo f;
        f.m_strUserNum = user;
        f.m_nGroupNum = group;
        // The indexes follow the order of the SELECT list, so a column added in the middle shifts
        // the ones after it.
        f.m_nDownTaskNum = r.value(0).toInt();
        f.m_strType = r.value(1).toString();
        f.m_strName = r.value(2).toString();
        f.m_strNumber = r.value(3).toString();
        f.m_strParentNumber = r.value(4).toString();
        f.m_strParentPathNumber = r.value(5).toString();
        f.m_strDiskType = r.value(6).toString();
        f.m_strHash = r.value(7).toString();
        f.m_strFileExt = r.value(8).toString();
        f.m_strFileType = r.value(9).toString();
        f.m_nBytes = r.value(10).toLongLong();
        f.m_nVersion = r.value(11).toInt();
        f.m_strDownSName = r.value(12).toString();
        f.m_bDownLoadBegin = r.value(13).toInt() == kBegun;
        out.append(f);
    }
    return out;
}

bool GroupDownQueue::RecordDownloaded(const DownloadFileInfo& task)
{
    // The depth of the file below the group folder.
    QString relative = task.m_strDirPath;
    const QString root = m_core.SyncRoot();
    // The root is cut off by a case-sensitive match: with root "D:/G", "D:/G/a/b" becomes "/a/b".
    // A path that does not begin with the root is measured whole.
    if (!root.isEmpty() && relative.startsWith(root, Qt::CaseSensitive))
        relative = relative.mid(root.size());

    SyncFile_Info row;
    row.file_id = task.m_strFileId;
    row.c_name = task.m_strFileName;
    row.s_name = task.m_strFileName;
    row.c_pid = task.m_strParentNumber;
    row.s_pid = task.m_strParentNumber;
    // The c_ and s_ fields get equal values, so the row shows no difference between the two sides.
    row.c_status = 1;
    row.s_status = 1;
    row.c_version = task.m_nVersion;
    row.s_version = task.m_nVersion;
    row.c_edit = 2;
    row.s_file_size = task.m_nFileSize;
    row.c_level = Path_Level(relative) + 1;
    row.c_sn = -1;
    row.c_last_modify_time = -1;
    row.c_edit_down = 10;

    SqlTransaction tx(m_core.Runner());
    if (!tx.isActive())
        return false;
    if (!m_files.Replace_TSyncFiles(row, task.m_strUserNum, task.m_nGroupNum))
        return false;
    if (!Delete_TDownFiles_By_number(task.m_strFileId, task.m_strUserNum, task.m_nGroupNum))
        return false;
    return tx.commit();
}
