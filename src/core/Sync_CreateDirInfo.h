#pragma once
// What a folder-creation request (HttpType 37) carries to its reply handler.

#include <QString>

class Sync_CreateDirInfo
{
public:
    QString m_strParentNumber; // the local parent id sent as "number"
    QString m_strName;         // the local name sent in "paramslist"
    QString m_strTempId;       // the folder's temporary id
};
