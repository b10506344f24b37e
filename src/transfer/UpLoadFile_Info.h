#pragma once
// One upload task of MyHttpUpload_Files, filled by a sync engine from its
// upload-address reply.

#include <QMap>
#include <QMetaType>
#include <QString>

#include "transfer/UpLoadPart_Info.h"

class UpLoadFile_Info
{
public:
    QMap<int, UpLoadPart_Info> m_mapPartUrl; // part number (from 1) -> part
    QString m_strFilePath;       // absolute local path
    qint64 m_nFileSize = 0;      // size recorded when the change was taken in
    qint64 m_nPartCount = 0;     // highest part number of the address list
    QString m_strUploadToken;    // issued by the service; never logged
    int m_nHttpNum = 0;          // engine's request number, handed back at the end
    QString m_strRootPath;       // engine's sync root (carried for the engine)
    bool m_bNewFile = true;      // true: file/complete; false: file/edit_complete
    int m_nVersion = 0;          // version sent with edit_complete
    int m_nGroupNum = 0;
    QString m_strFileId;         // server number, or the temporary id of a new file
    QString m_strUserNum;
    QString m_strFileName;       // name as the engine recorded it
    QString m_strParentNumber;   // parent folder id
    int m_nHttpKind = 0;         // 0 task, 1 part PUT, 2 complete, 3 edit_complete, 4 batch delete
    int m_nModifyTime = -1;      // recorded modification time (s since the epoch, UTC)
    int m_nClientSn = -1;        // c_sn of the change being uploaded
    int m_nPartRetries = 3;      // retries left for the current part
    int m_nCompleteRetries = 3;  // retries left for the completion request
    int m_nUploadedParts = 0;    // parts to delete, set just before a batch delete
    QString m_strMd5;            // Get_File_Md5 form
    QString m_strHash;           // m_strMd5, or "Unknown" above 1 GiB
};

Q_DECLARE_METATYPE(UpLoadFile_Info)
