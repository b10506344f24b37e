/*
 * Builds the Chinese sentences that describe sync events to the user. The functions for rows and
 * downloads combine a word for the kind of change with the item's path; the others put names or
 * paths into a fixed sentence. Nothing is logged or stored here.
 */
#include "core/UserLogText.h"

#include "core/DownloadFileInfo.h"
#include "core/ZelCodes.h"
#include "core/listItemMes.h"

namespace {

QString Word(int listChangeType)
{
    switch (listChangeType) {
    case List_UploadNew:
        return QStringLiteral("上传新文件");
    case List_UploadEdit:
        return QStringLiteral("上传修改");
    case List_Delete:
        return QStringLiteral("删除");
    case List_Move:
        return QStringLiteral("移动");
    case List_Rename:
        return QStringLiteral("重命名");
    case List_Download:
        return QStringLiteral("下载");
    // Kinds without a word of their own still give a readable text: 7 becomes "变化 7".
    default:
        return QStringLiteral("变化 %1").arg(listChangeType);
    }
}

QString PathOf(const QString& folder, const QString& name)
{
    // "/docs" and "a.txt" give "/docs/a.txt", "/" gives "/a.txt", and an empty folder leaves the
    // bare name.
    if (folder.isEmpty())
        return name;
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

} // namespace

namespace UserLogText {

QString Sent(const listItemMes& row)
{
    // Both values go into one arg call, so a "%1" or "%2" inside a file name stays as it is;
    // chained calls would replace it.
    return QStringLiteral("已发送到云端 %1: %2").arg(Word(row.m_nChangeType), PathOf(row.m_strDirPath, row.m_strFileName));
}

QString Received(const listItemMes& row)
{
    return QStringLiteral("已从云端接收 %1: %2").arg(Word(row.m_nChangeType), PathOf(row.m_strDirPath, row.m_strFileName));
}

QString Received(const DownloadFileInfo& task)
{
    return QStringLiteral("已从云端接收 %1: %2").arg(Word(List_Download), PathOf(task.m_strDirPath, task.m_strFileName));
}

QString FolderSent(const QString& name)
{
    return QStringLiteral("已发送到云端 新建文件夹: %1").arg(name);
}

QString FolderReceived(const QString& path)
{
    return QStringLiteral("已从云端接收 新建文件夹: %1").arg(path);
}

QString UploadNotDone(const QString& folder, const QString& name)
{
    return QStringLiteral("上传未完成, 下次再试: %1").arg(PathOf(folder, name));
}

QString ConflictCopy(const QString& localPath, const QString& copyPath)
{
    return QStringLiteral("冲突: %1 的本地内容已另存为 %2").arg(localPath, copyPath);
}

} // namespace UserLogText
