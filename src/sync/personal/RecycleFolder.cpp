/*
 * Moves a local file or folder out of the cloud folder into a dated folder of the recycle folder,
 * keeping its path below the cloud folder. DeleteLocalToTrash picks both folders by kind, refuses
 * paths outside the base, then looks for a free target: the plain path first, a time-stamped one
 * when that is taken, random suffixes after that. The clock is read once per move, so the day
 * folder and the stamp agree.
 */
#include "sync/personal/RecycleFolder.h"

#include "store/EngineContext.h"
#include "sync/common/SyncSpace.h"
#include "sync/personal/MySyncThread.h"
#include "sync/personal/FullSyncPass.h"

#include "core/RandInt.h"
#include "core/ZelFileUtil.h"
#include "platform/FileMover.h"
#include "platform/RenameDir.h"
#include "sync/common/StoCRules.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>

namespace {

bool moveFile(const QString& from, const QString& to)
{
    QString error;
    if (FileMover::movePath(from, to, &error))
        return true;
    qCDebug(lcPersonalSync) << "3.9 移动到回收站失败:" << from << to << error;
    return false;
}

} // namespace

// Text without a slash comes back whole, and a lone leading slash leaves nothing: "a/b/c" gives
// "a/b", "c" gives "c", "/c" gives an empty string.
QString RecycleFolder::PathBeforeLastSlash(const QString& path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.left(slash);
}

RecycleFolder::RecycleFolder(const EngineContext& context, const SyncSpace& space, MySyncThread& engine)
    : m_context(context), m_space(space), m_engine(engine)
{
}

// Meant to be called in a loop until it returns false. Each round adds to the suffix already
// there, so a taken "x" may become "x_4" and then "x_4_7"; the loop is therefore not limited to
// nine names.
bool RecycleFolder::SuffixIfDirExists(QString& path)
{
    const int digit = RandInt(1, 9);
    if (!QFileInfo(path).isDir() && !StoCRules::ExistsAt(path))
        return false;
    path += QStringLiteral("_%1").arg(digit);
    return true;
}

void RecycleFolder::SetTrashClock(std::function<QDateTime()> clock)
{
    m_fnTrashClock = std::move(clock);
}

QDateTime RecycleFolder::TrashNow() const
{
    return m_fnTrashClock ? m_fnTrashClock() : QDateTime::currentDateTime();
}

// True only says that the kind is known. Kind 3 without a session leaves both strings empty, so
// the caller must test them before building a path.
bool RecycleFolder::TrashFolders(int kind, QString& base, QString& trash) const
{
    switch (kind) {
    case 0:
        return false;
    case 1:
        base = m_engine.Parts().FullSyncPart().UpdateSpace().root;
        trash = m_engine.Parts().FullSyncPart().UpdateSpace().recycleDir;
        return true;
    case 2:
        base = m_space.root;
        trash = m_space.recycleDir;
        return true;
    case 3:
        if (m_context.session) {
            base = m_context.session->cloudFolder();
            trash = m_context.session->recycleFolder();
        }
        return true;
    default:
        qCDebug(lcPersonalSync) << "标记509严重错误:" << kind;
        return false;
    }
}

bool RecycleFolder::DeleteLocalToTrash(const QString& path, bool isFile, int kind)
{
    QString base;
    QString trash;
    if (!TrashFolders(kind, base, trash))
        return false;
    if (base.isEmpty() || trash.isEmpty()) {
        emit m_engine.sig_Log_From_mySync(QStringLiteral("5.20 出现放入回收站错误"));
        return false;
    }
    // Only an item strictly inside the cloud folder is ever moved, and never
    // one that holds the recycle folder itself.
    const QString resolvedBase = StoCRules::ResolvedPath(QFileInfo(base).canonicalFilePath().isEmpty()
                                                             ? base
                                                             : QFileInfo(base).canonicalFilePath());
    const QString resolved = StoCRules::ResolvedPath(path);
    if (!StoCRules::IsPathUnder(path, base) || resolved == resolvedBase || StoCRules::IsPathUnder(trash, path)) {
        qCDebug(lcPersonalSync) << (isFile ? "3.9 删除文件路径出错  filePath, personalFolder : "
                            : "3.9 删除文件夹路径出错  filePath, personalFolder : ")
                 << path << "  , " << base;
        return false;
    }
    if (!StoCRules::ExistsAt(path))
        return false;
    const QDateTime now = TrashNow();
    const QString day = trash + QLatin1Char('/') + StoCRules::RecycleDayFolderName(now);
    // With the base "/u/Cloud" and the item "/u/Cloud/a/b.txt" this leaves "/a/b.txt". Cutting by
    // length works only because both paths were resolved to the same spelling first.
    const QString relative = resolved.mid(resolvedBase.size()); // begins with "/"
    QString target = day + relative;

    if (isFile) {
        if (!StoCRules::ExistsAt(target)) {
            const QString folder = PathBeforeLastSlash(target);
            if (!QFileInfo(folder).isDir())
                Make_Dir_Path(folder);
            return moveFile(path, target);
        }
        // The name is taken in its day folder: a time-stamped sibling of the
        // target's folder takes the file.
        const QString folder = PathBeforeLastSlash(target);
        const QString name = target.mid(folder.size());
        // For "day/a/b.txt" the folder is "day/a" and the name "/b.txt"; the stamp goes on the
        // folder, so the file keeps its own name.
        QString sibling = folder + StoCRules::RecycleStamp(now);
        if (!StoCRules::ExistsAt(sibling + name)) {
            if (!QFileInfo(sibling).isDir())
                Make_Dir_Path(sibling);
            return moveFile(path, sibling + name);
        }
        // Reached only when the stamped folder already holds that name. The loop ends at a path
        // where nothing stands, so the folder made next is new and can be removed again if the
        // move fails.
        while (SuffixIfDirExists(sibling)) {
        }
        qCDebug(lcPersonalSync) << "3.9 NoExist Dir:" << sibling;
        Make_Dir_Path(sibling);
        if (moveFile(path, sibling + name))
            return true;
        // Only the folder just made, and only while it is empty.
        QDir().rmdir(sibling);
        return false;
    }

    // A folder takes the stamp on its own name, not on its parent's as a file does.
    if (StoCRules::ExistsAt(target)) {
        target += StoCRules::RecycleStamp(now);
        while (SuffixIfDirExists(target)) {
        }
        qCDebug(lcPersonalSync) << "3.9 NoExist Dir:" << target;
    }
    const QString parent = PathBeforeLastSlash(target);
    if (!QFileInfo(parent).isDir())
        Make_Dir_Path(parent);
    return RenameDir_TwoAttempts(path, target);
}
