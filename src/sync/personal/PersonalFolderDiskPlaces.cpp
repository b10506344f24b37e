/*
 * Carries out on disk what the shared folder steps ask for in the personal space. Callers mostly
 * give a parent's relative path and a name, which are turned into full paths through StoCPlaces;
 * questions are then answered from the disk as it is at that moment. A failed move or creation is
 * logged and returned as false, leaving it to the caller how to go on.
 */
#include "sync/personal/PersonalFolderDiskPlaces.h"

#include "core/RandInt.h"
#include "core/UserLogText.h"
#include "platform/RenameDir.h"
#include "sync/common/LocalPaths.h"
#include "sync/personal/MySyncThread.h"
#include "sync/common/StoCRules.h"
#include "sync/personal/OwnWrites.h"
#include "sync/personal/PersonalSyncStore.h"
#include "sync/personal/StoCPlaces.h"

#include <QDebug>
#include <QFileInfo>

using StoCRules::JoinPath;

PersonalFolderDiskPlaces::PersonalFolderDiskPlaces(PersonalSyncStore& store, StoCPlaces& places, LocalPaths& paths,
                                                   OwnWrites& writes, MySyncThread& engine)
    : m_store(store), m_places(places), m_paths(paths), m_writes(writes), m_engine(engine)
{
}

QString PersonalFolderDiskPlaces::FolderPath(const QString& folderId, const QString& rel) const
{
    Q_UNUSED(folderId)
    return m_places.StoCFull(rel);
}

// Expects a full path, such as FolderPath returns. A plain file at that path gives false, just
// like a missing one.
bool PersonalFolderDiskPlaces::FolderOnDisk(const QString& path) const
{
    return QFileInfo(path).isDir();
}

QString PersonalFolderDiskPlaces::ItemPath(const QString& parentId, const QString& parentRel,
                                           const QString& name) const
{
    Q_UNUSED(parentId)
    return m_places.StoCFull(JoinPath(parentRel, name));
}

bool PersonalFolderDiskPlaces::NameTakenOnDisk(const QString& parentId, const QString& parentRel,
                                               const QString& name) const
{
    return StoCRules::ExistsAt(ItemPath(parentId, parentRel, name));
}

// Draws until the suffix is free both beside the source and in the target parent, so the parked
// name can be used in either place. Draws of 123 and 45 give 123 * 1000 + 45, so temp_123045;
// starting at 100 keeps the number at six digits. Only the suffix is returned, and the caller
// appends it.
bool PersonalFolderDiskPlaces::FreeParkingSuffix(const QString& parentId, const QString& parentRel,
                                                 const QString& name, const QString& source, QString& suffix) const
{
    QString t;
    do {
        t = QStringLiteral("temp_%1").arg(RandInt(100, 999) * 1000 + RandInt(0, 999));
    } while (StoCRules::ExistsAt(source + t) || NameTakenOnDisk(parentId, parentRel, name + t));
    suffix = t;
    return true;
}

// Reports no result; a caller that depends on the folder can ask FolderOnDisk afterwards.
void PersonalFolderDiskPlaces::EnsureFolder(const QString& parentId, const QString& parentRel)
{
    Q_UNUSED(parentId)
    const QString full = m_places.StoCFull(parentRel);
    if (!QFileInfo(full).isDir())
        m_store.folders().EnsureSyncDir(full);
}

bool PersonalFolderDiskPlaces::MoveFolder(const QString& source, const QString& target)
{
    if (!RenameDir_TwoAttempts(source, target)) {
        qCDebug(lcPersonalSync) << "提示8.5    10.8    剪切文件夹出错" << source << target;
        emit m_engine.sig_Log_From_mySync(QStringLiteral("Error 文件夹移动失败, 下次再试: ") + source);
        return false;
    }
    // Noted only after the rename succeeded: a note for a move that never happened could hide a
    // later change by the user.
    m_writes.NoteOwnRename(source, target);
    return true;
}

// The only answer here that depends on the parent's number; the others work from the relative
// path.
bool PersonalFolderDiskPlaces::FreeTempName(const QString& parentId, const QString& name, QString& tempName) const
{
    m_paths.FreeTempDirName(parentId, name, tempName);
    return true;
}

// The folder is made from parentRel and name; target serves only the message to the user.
bool PersonalFolderDiskPlaces::MakeFolder(const QString& parentId, const QString& parentRel, const QString& name,
                                          const QString& target)
{
    Q_UNUSED(parentId)
    if (m_places.StoCMakeFolder(parentRel, name))
        return true;
    qCDebug(lcPersonalSync) << "提示8.9" << "创建文件夹失败, 下次再试:" << JoinPath(parentRel, name);
    emit m_engine.sig_Log_From_mySync(QStringLiteral("Error 新增文件夹 创建失败, 下次再试: ") + target);
    return false;
}

// Takes the same parentRel and name that MakeFolder was given; target plays no part.
void PersonalFolderDiskPlaces::UnmakeFolder(const QString& parentId, const QString& parentRel, const QString& name,
                                            const QString& target)
{
    Q_UNUSED(parentId)
    Q_UNUSED(target)
    m_places.StoCUnmakeFolder(parentRel, name);
}

void PersonalFolderDiskPlaces::FolderMade(const QString& target)
{
    // Only logs. noquote keeps Qt from putting quotation marks and escapes into the finished
    // sentence.
    qCInfo(lcPersonalSync).noquote() << UserLogText::FolderReceived(target);
}
