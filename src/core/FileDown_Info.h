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
    QString m_strMd5;             // expected part digest of a program file (Get_Parts_Md5 form)
    qint64 m_nFileSize = -1;      // expected size of a program file; -1 unknown
};

Q_DECLARE_METATYPE(FileDown_Info)
