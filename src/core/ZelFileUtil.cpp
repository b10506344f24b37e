#include "ZelFileUtil.h"

#include <QFile>

QString Make_Dir_Path(const QString& path) { return path; }
QString Get_Parts_Md5(QFile& file) { Q_UNUSED(file); return QString(); }
int Get_File_Md5(const QString& path, qint64 expectedSize, QString& digest)
{
    Q_UNUSED(path); Q_UNUSED(expectedSize); Q_UNUSED(digest);
    return FileMd5_ReadError;
}
