#pragma once
// The service's answer to a completed upload of an edited file (or a failure mark).

#include <QMetaType>
#include <QString>

class UpEditFile_BackInfo
{
public:
    QString m_strFileId;       // file id
    int m_nVersion = 0;        // version
    QString m_strUserNum;      // user number
    int m_nGroupNum = 0;       // group number
    QString m_strFileName;     // file name recorded by the engine
    QString m_strParentNumber; // parent folder id
    QString m_strDirPath;      // local folder of the file
    bool m_bFailed = false;    // the upload failed
    int m_nSpare = -1;         // spare
    QString m_strMd5;          // local digest computed by the uploader
    QString m_strHash;         // hash reported with the task
    QString m_strBackHash;     // hash from the reply
};

Q_DECLARE_METATYPE(UpEditFile_BackInfo)
