#pragma once
// Where a group engine takes its identity and its local folder from: the
// group's record (ZelGroupsInfo), never the signed-in account's own group or
// the personal cloud folder. The group folder lies under the root location
// that the user chose; when the root moves, the record's folder is derived
// again from the session's current root, the display name and the group
// name, as the main window derived it when it made the folder.

#include "core/ZelGroupsInfo.h"
#include "sync/common/SyncSpace.h"

class ZelSession;

class GroupRecordSource
{
public:
    // session may be null (the record is then taken as it was given).
    GroupRecordSource(const ZelGroupsInfo& record, const ZelSession* session);

    // "<root>/<display name>的群盘_<group name>"; empty when the root is
    // empty or a name is not a plain folder name.
    static QString GroupFolder(const QString& root, const QString& displayName, const QString& groupName);

    // The record as it stands now: the folders follow the session's current
    // root location; the numbers, name and key never change.
    ZelGroupsInfo Current() const;

    // The space a cycle serves, from a record: user and group number of its
    // rows, its folder, its temporary folder; isGroup set. A group number
    // that is not a plain positive number gives group 0.
    static SyncSpace SpaceOf(const ZelGroupsInfo& record);
    // The session's recycle and conflict folders, where what the group's
    // server changes take from the group folder goes (left empty without a
    // session: nothing is then taken out of the folder).
    void AddSideFolders(SyncSpace& space) const;

private:
    ZelGroupsInfo m_record;
    const ZelSession* m_session = nullptr;
};
