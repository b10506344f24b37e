#pragma once
// What a move-and-rename request (HttpType 35) carries to its reply handler.

#include <QString>

class Sync_MoveRenameInfo
{
public:
    int m_nKind = 0;          // 1 folder, otherwise file
    int m_nGroupNum = 0;
    QString m_strAction;      // "move_rename_file" or "move_rename_folder"
    QString m_strTarget;      // target folder number
    QString m_strDiskType = QStringLiteral("cloud");
    QString m_strItemNumber;  // number of the item
    QString m_strTypeWord;    // "file" or "folder"
    QString m_strNewName;
};
