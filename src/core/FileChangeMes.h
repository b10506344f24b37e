#pragma once
// One change in a watched local folder, as a watcher reports it and a sync
// engine records it.

#include "core/ZelCodes.h"

#include <QMetaType>
#include <QString>

class FileChangeMes
{
public:
    FileObjectType m_FileType = FileObject_None;
    FileChangeType m_FileChangeType = FileChange_None;
    QString m_strDirPath;    // folder of the item after the change
    QString m_strName;       // name of the item after the change
    QString m_strOldDirPath; // folder before a move or rename
    QString m_strOldName;    // name before a move or rename
    QString m_strUserNum;    // user number of the space
    int m_nGroupNum = 0;     // group number of the space
    QString m_strRootPath;   // sync root the engine set when it took the change in
    qint64 m_nTime = 0;      // time of the change, seconds since the epoch

    void setValue(FileObjectType type, FileChangeType changeType, const QString& dirPath,
                  const QString& name, const QString& oldDirPath, const QString& oldName)
    {
        m_FileType = type;
        m_FileChangeType = changeType;
        m_strDirPath = dirPath;
        m_strName = name;
        m_strOldDirPath = oldDirPath;
        m_strOldName = oldName;
    }
};

Q_DECLARE_METATYPE(FileChangeMes)
