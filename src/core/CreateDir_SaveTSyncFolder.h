#pragma once
// A folder created locally (folder number, parent number, name, user, group).

#include <QMetaType>
#include <QString>

class CreateDir_SaveTSyncFolder
{
public:
    QString m_strFolderId;
    QString m_strParentId;
    QString m_strName;
    QString m_strDirPath;
    QString m_strUserNum;
    int m_nGroupNum = 0;
};

Q_DECLARE_METATYPE(CreateDir_SaveTSyncFolder)
