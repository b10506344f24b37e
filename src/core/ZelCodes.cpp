/*
 * Maps a download result code to the Chinese reason for its failure.
 */
#include "ZelCodes.h"

QString DownLoadTypeReason(int type)
{
    switch (type) {
    case Down_Unknown: return QStringLiteral("未知原因");
    case Down_NoUrl: return QStringLiteral("无法获取URL");
    case Down_InvalidUrl: return QStringLiteral("无效的URL");
    case Down_NoTargetDir: return QStringLiteral("目标目录不存在");
    case Down_FileExists: return QStringLiteral("已存在文件");
    case Down_OpenFail: return QStringLiteral("文件打开失败");
    case Down_TempDeleteFail: return QStringLiteral("临时文件删除失败");
    case Down_TooManyTries: return QStringLiteral("下载文件失败次数过多");
    case Down_TimeOut: return QStringLiteral("下载文件超时");
    // Success, a file already up to date and unlisted numbers get a null string, so callers can
    // test it with isEmpty().
    default: return QString();
    }
}
