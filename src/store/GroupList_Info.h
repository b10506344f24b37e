#pragma once
// One group space of the user's group list (MyDatabase::ParseGroupList).

#include <QMetaType>
#include <QString>

class GroupList_Info
{
public:
    QString m_strUserNum;   // the signed-in user's number when the list was read
    QString m_strGroupName; // group_name
    QString m_strGroupNum;  // group_number
};

Q_DECLARE_METATYPE(GroupList_Info)
