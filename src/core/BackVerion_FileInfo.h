#pragma once
// Three texts describing an earlier version of a file.

#include <QMetaType>
#include <QString>

class BackVerion_FileInfo
{
public:
    QString m_strFileId;
    QString m_strFileName;
    QString m_strDirPath;
};

Q_DECLARE_METATYPE(BackVerion_FileInfo)
