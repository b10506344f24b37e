#pragma once
// One download task of the sync download workers.

#include <QMetaType>
#include <QString>

class DownloadFileInfo
{
public:
    QString m_strURL;            // download address
    QString m_strDirPath;        // target folder
    QString m_strFileName;       // target file name
    QString m_strTempDir;        // folder of the temporary file
    int m_nDownKind = 0;         // 0: new file; 1: changed file replacing the local copy
    QString m_strDownSName;      // the file's name on the service
    int m_nVersion = 0;          // server version
    QString m_strFileId;         // server file number
    QString m_strParentNumber;   // server number of the parent folder
    qint64 m_nFileSize = 0;      // expected size in bytes
    QString m_strParentPathNumber;
    QString m_strClientMd5;      // digest of the local copy as the worker knows it
    QString m_strMd5;            // expected digest (Get_File_Md5 form)
    QString m_strUserNum;        // user number of the space
    int m_nGroupNum = 0;         // group number of the space
    int m_nModifyTime = -1;      // seconds since the epoch (UTC)
    int m_nTryCount = 0;         // attempts so far; fails after more than two
    bool m_bWholeFile = true;    // true: one range request (file <= 64 MiB)
    qint64 m_nSliceBegin = 0;    // first byte of the current slice
    int m_nSliceIndex = 0;       // number of the current slice
    qint64 m_nSliceSize = 0;     // length of the current request
    bool m_bCompareExisting = true;
    // The local copy the engine compared and found in step with its record,
    // which this download replaces (its old version stays in the service's
    // history): size in bytes and modification time in seconds. A size of -1
    // (or a time of 0) vouches for no local copy: whatever the worker finds
    // at the target then is the user's and is never simply dropped.
    qint64 m_nInStepSize = -1;
    qint64 m_nInStepTime = 0;
    int m_nDownKey = 0;          // download-list key carried along for the queue
    int m_nDownTaskNum = 0;      // queue task number carried along
    int m_nDownState = 0;        // DownLoadType result of the task
    int m_nTaskNum = -1;         // task number; matches the result to the task
};

Q_DECLARE_METATYPE(DownloadFileInfo)
