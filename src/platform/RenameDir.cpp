#include "platform/RenameDir.h"
#include "core/ZelLog.h"

#include "platform/FileMover.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>

bool RenameDir_TwoAttempts(const QString& source, const QString& target)
{
    if (!QFileInfo(source).isDir()) {
        qCDebug(lcPlatform) << "3.8 源文件夹不存在:" << source;
        return false;
    }
    // First attempt: one rename that refuses an existing target.
    if (FileMover::renameNoReplace(source, target) == 0) {
        qCDebug(lcPlatform) << "11.3 修改文件夹名 第一次  成功  -------";
        return true;
    }
    qCDebug(lcPlatform) << "11.3 修改文件夹名 第一次 失败  -------";
    const QFileInfo targetInfo(target);
    if (targetInfo.exists() || targetInfo.isSymLink()) {
        qCDebug(lcPlatform) << "3.7 目标目录存在";
        return false;
    }
    const int slash = target.lastIndexOf(QLatin1Char('/'));
    const QString parent = slash > 0 ? target.left(slash) : QStringLiteral("/");
    if (!QFileInfo(parent).isDir()) {
        qCDebug(lcPlatform) << "3.7 目标目录 父目录里不存在";
        return false;
    }
    // Second attempt: a move that copies across file systems, checks the
    // copy and only then removes the source.
    qCDebug(lcPlatform) << "preFolder: " << source;
    qCDebug(lcPlatform) << "curFolder: " << target;
    QString error;
    if (!FileMover::movePath(source, target, &error)) {
        qCDebug(lcPlatform) << "11.3 修改文件夹名 第二次 失败  -------" << error;
        return false;
    }
    qCDebug(lcPlatform) << "11.3 修改文件夹名 第二次 成功  -------";
    return true;
}
