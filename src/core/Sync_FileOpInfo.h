#pragma once
// What a move or delete request (HttpType 34) carries to its reply handler.
// The local root is the personal cloud folder at the time the request is
// built; whoever builds one passes it (the engine's own copy of the folder).

#include <QString>

class Sync_FileOpInfo
{
public:
    Sync_FileOpInfo() = default;
    explicit Sync_FileOpInfo(const QString& localRoot) : m_strLocalRoot(localRoot) {}

    QString m_strAction;                          // "delete" or "move"
    QString m_strTargetNumber;                    // target folder number
    QString m_strSpare = QStringLiteral("");
    QString m_strDiskType = QStringLiteral("cloud");
    QString m_strItemNumber;                      // number of the item
    QString m_strLocalRoot;                       // the personal cloud folder
    int m_nKind = 0;                              // 0 file, 1 folder
    QString m_strName;
    QString m_strOldParent;
    QString m_strParent;
    int m_nSpare = 0;
};
