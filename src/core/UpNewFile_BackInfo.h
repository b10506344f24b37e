#pragma once
// The service's answer to a completed upload of a new file (or a failure mark).

#include <QMetaType>
#include <QString>

class UpNewFile_BackInfo
{
public:
    QString m_strFileId;       // file id as the engine knew it (the temporary id)
    QString m_strNumber;       // the service's number of the file
    int m_nVersion = 0;        // version
    QString m_strFileName;     // file name recorded by the engine
    QString m_strParentNumber; // parent folder id
    QString m_strSName;        // name on the service (file_name [+ "." + file_ext])
    QString m_strUserNum;      // user number
    int m_nGroupNum = 0;       // group number
    QString m_strDirPath;      // local folder of the file
    bool m_bFailed = false;    // the upload failed
    int m_nSpare = -1;         // spare
    QString m_strMd5;          // local digest computed by the uploader
    QString m_strHash;         // hash reported with the task
    QString m_strBackHash;     // hash from the reply
};

Q_DECLARE_METATYPE(UpNewFile_BackInfo)
