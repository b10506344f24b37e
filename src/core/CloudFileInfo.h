#pragma once
// One file or folder of a server folder listing; also one row of the download
// queue table TDownFiles.

#include <QMetaType>
#include <QString>

class CloudFileInfo
{
public:
    QString m_strType;             // "file" or "folder" (type)
    QString m_strName;             // name
    QString m_strNumber;           // server number of the item
    QString m_strParentNumber;     // parent_number
    QString m_strParentPathNumber; // parent_path_number
    QString m_strDiskType;         // "cloud" or "backup"
    QString m_strHash;             // the service's digest (Get_File_Md5 form)
    QString m_strFileExt;          // file_ext / File_Ext
    QString m_strFileType;         // file_type / File_Type
    qint64 m_nBytes = 0;           // bytes / Bytes
    int m_nVersion = -1;           // version; -1 when the listing has none
    qint64 m_nTotalBytes = 0;      // folder: bytes of all files at any depth below it
    qint64 m_nDirBytes = 0;        // folder: bytes of the files directly inside it
    QString m_strDownSName;        // Down_s_name
    bool m_bDownLoadBegin = false; // DownLoad_Begin (stored 11 true, 10 false)
    QString m_strUserNum;          // user_number
    int m_nGroupNum = 0;           // group_number
    QString m_strRootPath;         // personal cloud folder when the listing was read
    int m_nDownTaskNum = 0;        // downTask_number
    QString m_strKey;              // sort key in the folder and file maps
    QString m_strAllUpdateCMd5 = QStringLiteral(""); // AllUpdate_c_md5
    QString m_strAllUpdateSMd5 = QStringLiteral(""); // AllUpdate_s_md5

    // Working fields of the sync engines (not stored in TDownFiles).
    QString m_strURL;              // download address from the download-list answer
    int m_nDownKey = 0;            // download-list key of the request that brought the address
    bool m_bCompareExisting = true;
    QString m_strLocalName;        // full-sync match: local name with its extension
    QString m_strLocalRoot;        // full-sync match: local cloud folder
    QString m_strCMd5;             // full-sync match: local digest
    QString m_strSMd5;             // full-sync match: service digest
};

Q_DECLARE_METATYPE(CloudFileInfo)
