#include "sync/common/ConflictFolder.h"

#include "core/ZelFileUtil.h"
#include "platform/FileMover.h"
#include "store/SafeName.h"
#include "sync/common/LocalPaths.h"

#include <QDir>
#include <QFileInfo>

bool ConflictFolder::MoveAside(const QString& conflictDir, const QString& localPath, const QString& name,
                               QString* target, QString* error)
{
    QString why;
    QString* reason = error ? error : &why;
    if (conflictDir.isEmpty() || !QDir::isAbsolutePath(conflictDir)) {
        *reason = QStringLiteral("no conflict folder");
        return false;
    }
    if (!SafeName::isSafeComponent(name)) {
        *reason = QStringLiteral("the name is not a single plain name");
        return false;
    }
    if (!QFileInfo(conflictDir).isDir())
        Make_Dir_Path(conflictDir);
    if (!QFileInfo(conflictDir).isDir() || QFileInfo(conflictDir).isSymLink()) {
        *reason = QStringLiteral("the conflict folder cannot be made: ") + conflictDir;
        return false;
    }
    const QString to = LocalPaths::UniqueLocalName(conflictDir + QLatin1Char('/') + name);
    if (!FileMover::movePath(localPath, to, reason))
        return false;
    if (target)
        *target = to;
    return true;
}
