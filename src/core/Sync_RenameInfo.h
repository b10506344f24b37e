#pragma once
// What a rename request (HttpType 33) carries to its reply handler.

#include <QString>

class Sync_RenameInfo
{
public:
    QString m_strName;   // the new local name
    QString m_strNumber; // the item's server number
    int m_nKind = 0;     // 0 file, 1 folder
    QString m_strParent; // the item's local parent id
    int m_nSpare = 0;
};
