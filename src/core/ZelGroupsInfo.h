#pragma once
// One group space: what the group engine and its watcher need to know.

#include <QMetaType>
#include <QString>

class ZelGroupsInfo
{
public:
    QString m_strUserNum;      // user number
    QString m_strGroupNum;     // group number
    QString m_strGroupName;    // group name
    QString m_strDbName;       // db_name column
    QString m_strDbPath;       // group database file: <group number>.db in the data folder
    QString m_strGroupDir;     // local group folder: root + "/" + display name + "的群盘_" + group name
    QString m_strGroupTempDir; // personal temporary folder + "/" + m_strKey
    QString m_strKey;          // user number followed by group number
};

Q_DECLARE_METATYPE(ZelGroupsInfo)
