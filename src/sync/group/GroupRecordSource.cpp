/*
 * Joins session folder locations, account name and group record into local paths, and turns a
 * record into the SyncSpace of a cycle. Paths are worked out on each Current() call and not
 * stored, so a moved root shows up in the next call. SpaceOf() maps only what a record holds;
 * AddSideFolders() adds the folders that come from the session.
 */
#include "sync/group/GroupRecordSource.h"

#include "core/ZelSession.h"
#include "store/SafeName.h"

#include <QDir>

namespace {

QString withoutTrailingSlash(QString path)
{
    // The size check keeps a lone "/" from becoming empty; "/data/sync//" becomes "/data/sync".
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

} // namespace

GroupRecordSource::GroupRecordSource(const ZelGroupsInfo& record, const ZelSession* session)
    : m_record(record)
    , m_session(session)
{
}

QString GroupRecordSource::GroupFolder(const QString& root, const QString& displayName, const QString& groupName)
{
    if (root.isEmpty() || !SafeName::isSafeComponent(displayName) || !SafeName::isSafeComponent(groupName))
        return QString();
    return withoutTrailingSlash(root) + QLatin1Char('/') + displayName + QStringLiteral("的群盘_") + groupName;
}

ZelGroupsInfo GroupRecordSource::Current() const
{
    // Works on a copy, so the folder in m_record remains the fallback when none can be derived.
    ZelGroupsInfo record = m_record;
    if (!m_session)
        return record;
    const SessionFolders folders = m_session->folders();
    const QString folder = GroupFolder(folders.m_strRoot, m_session->account().m_strName, record.m_strGroupName);
    if (!folder.isEmpty())
        record.m_strGroupDir = folder;
    if (!folders.m_strTemp.isEmpty() && SafeName::isSafeComponent(record.m_strKey))
        record.m_strGroupTempDir = withoutTrailingSlash(folders.m_strTemp) + QLatin1Char('/') + record.m_strKey;
    return record;
}

SyncSpace GroupRecordSource::SpaceOf(const ZelGroupsInfo& record)
{
    SyncSpace space;
    space.user = record.m_strUserNum;
    // toInt() also gives 0 for digits beyond the int range.
    space.group = SafeName::isDigits(record.m_strGroupNum) ? record.m_strGroupNum.toInt() : 0;
    space.root = record.m_strGroupDir.isEmpty() ? QString() : withoutTrailingSlash(QDir::cleanPath(record.m_strGroupDir));
    space.tempDir = record.m_strGroupTempDir;
    space.isGroup = true;
    return space;
}

void GroupRecordSource::AddSideFolders(SyncSpace& space) const
{
    if (!m_session)
        return;
    const SessionFolders folders = m_session->folders();
    space.recycleDir = folders.m_strRecycle;
    space.conflictDir = folders.m_strConflict;
}
