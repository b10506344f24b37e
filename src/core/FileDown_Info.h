#pragma once
// One plain download of the old-version downloader: an earlier version of a
// file, or a program file of the updater.

#include <QMetaType>
#include <QString>

class FileDown_Info
{
public:
    QString m_strURL;             // download address
    QString m_strDirPath;         // target folder
    QString m_strFileName;        // target file name
    bool m_bMoveIntoPlace = false;// download into m_strTempDir, then rename into place
    QString m_strTempDir;         // folder of the temporary file
    int m_nType = 0;              // 2: program file of the updater; 3: earlier version of a file
    int m_nTaskNum = 0;           // task number
};

Q_DECLARE_METATYPE(FileDown_Info)
