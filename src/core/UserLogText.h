#pragma once
// The texts of the user's log (qlog.txt) for what the sync did with an item:
// a change sent to the service or received from it, and a conflict copy.
// Engines log them at info level; see MyLogger for how they reach the file.

#include <QString>

class DownloadFileInfo;
class listItemMes;

namespace UserLogText {

// "已发送到云端 上传新文件: /folder/name", "已发送到云端 重命名: ..." (by the row's ListChangeType).
QString Sent(const listItemMes& row);
// "已从云端接收 下载: /folder/name", "已从云端接收 删除: ...".
QString Received(const listItemMes& row);
QString Received(const DownloadFileInfo& task);
// "已发送到云端 新建文件夹: name" and "已从云端接收 新建文件夹: /folder/name".
QString FolderSent(const QString& name);
QString FolderReceived(const QString& path);
// "上传未完成, 下次再试: /folder/name" (the uploader gave the file up; it is sent again).
QString UploadNotDone(const QString& folder, const QString& name);
// "冲突: /folder/name 的本地内容已另存为 /conflict/name(1)".
QString ConflictCopy(const QString& localPath, const QString& copyPath);

} // namespace UserLogText
