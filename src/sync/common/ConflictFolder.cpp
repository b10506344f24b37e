/*
 * Moves a local file into the conflict folder under a cleaned, unused name. Checks on the folder
 * come before the move, so a refusal there leaves the file in place.
 */
#include "sync/common/ConflictFolder.h"

#include "core/ZelFileUtil.h"
#include "platform/FileMover.h"
#include "store/SafeName.h"
#include "sync/common/LocalPaths.h"

#include <QDir>
#include <QFileInfo>

QString ConflictFolder::PlainName(const QString& name)
{
    if (SafeName::isSafeComponent(name))
        return name;
    QString out;
    for (const QChar c : name) {
        const ushort u = c.unicode();
        // Each such character becomes one "_", so "a/b" turns into "a_b" and the length is kept.
        const bool separatorOrControl =
            u < 0x20 || u == 0x7f || u == '/' || u == '\\' || c.category() == QChar::Other_Control;
        out += separatorOrControl ? QChar(QLatin1Char('_')) : c;
    }
    // Dots pass the loop unchanged, so these names, which mean a directory, are replaced whole.
    if (out.isEmpty() || out == QLatin1String(".") || out == QLatin1String(".."))
        out = QStringLiteral("_");
    return out;
}

bool ConflictFolder::MoveAside(const QString& conflictDir, const QString& localPath, const QString& name,
                               QString* target, QString* error)
{
    QString why;
    // Gives the steps below a valid place for the reason even when the caller passes no error.
    QString* reason = error ? error : &why;
    if (conflictDir.isEmpty() || !QDir::isAbsolutePath(conflictDir)) {
        *reason = QStringLiteral("no conflict folder");
        return false;
    }
    if (!QFileInfo(conflictDir).isDir())
        Make_Dir_Path(conflictDir);
    // Looks again because the result of making the folder is not taken; isDir() follows links,
    // hence the separate link test.
    if (!QFileInfo(conflictDir).isDir() || QFileInfo(conflictDir).isSymLink()) {
        *reason = QStringLiteral("the conflict folder cannot be made: ") + conflictDir;
        return false;
    }
    const QString to = LocalPaths::UniqueLocalName(conflictDir + QLatin1Char('/') + PlainName(name));
    if (!FileMover::movePath(localPath, to, reason))
        return false;
    if (target)
        *target = to;
    return true;
}
