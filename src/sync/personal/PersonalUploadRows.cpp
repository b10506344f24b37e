#include "sync/personal/PersonalUploadRows.h"

bool PersonalUploadRows::Insert_TSyncUpFileFailRecord(const QString& user, int group, int fileType,
                                                     const QString& filePath, const QString& upTime)
{
    return m_core.Write("错误 1.25  插入 TSyncUpFileFailRecord 表 失败",
                 QStringLiteral("INSERT INTO TSyncUpFileFailRecord (user_number, group_number, FileType, FilePath, "
                                "UpTime) VALUES (?, ?, ?, ?, ?)"),
                 { user, group, fileType, filePath, upTime });
}
