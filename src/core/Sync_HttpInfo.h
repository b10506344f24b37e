#pragma once
// One request of a sync engine, with the payload of the pass that built it.
// A value type, copied freely; the engine keeps it by request number and by
// pending reply until the reply has been handled.

#include "core/StoC_FileJoinRow.h"
#include "core/StoC_NewFileRow.h"
#include "core/Sync_CreateDirInfo.h"
#include "core/Sync_FileOpInfo.h"
#include "core/Sync_MoveRenameInfo.h"
#include "core/Sync_RenameInfo.h"
#include "core/Sync_UpFileInfo.h"
#include "core/ZelCodes.h"

#include <QMap>
#include <QMetaType>
#include <QString>
#include <QVariant>

class Sync_HttpInfo
{
public:
    int m_nMethod = 0;                      // 1 with a JSON body, 0 GET
    HttpType m_nHttpType = HT_NoReply;
    QMap<QString, QString> m_mapHeaders;    // raw headers ("X-auth-token", "Content-Type")
    QMap<QString, QString> m_mapExtra1;
    QMap<QString, QVariant> m_mapExtra2;
    QString m_strURL;                       // Api_BaseUrl + path
    QString m_strBody;                      // JSON body, sent as UTF-8
    int m_nHttpNum = 0;                     // request number
    int m_nSendCount = 0;                   // sends after a token refresh
    qint64 m_nSendTime = 0;                 // last send, seconds since the epoch
    bool m_bOverTimeSkip = false;
    bool m_bResend = false;                 // send again after the token refresh
    Sync_CreateDirInfo m_CreateDirInfo;     // HT_CreateFolder: the folder to create
    Sync_RenameInfo m_RenameInfo;           // HT_Rename: the rename
    Sync_FileOpInfo m_FileOpInfo;           // HT_MoveDelete: the delete or move
    QString m_strDelFolderNumber;           // HT_DelEmptyFolder: the folder's number
    Sync_MoveRenameInfo m_MoveRenameInfo;   // HT_MoveRename: the move with its new name
    Sync_UpFileInfo m_UploadInfo;           // HT_Upload_Url: the file to upload
    StoC_NewFileRow m_NewFileRow;           // HT_DownUrl_NewFile: the new server file
    StoC_FileJoinRow m_FileJoinRow;         // HT_DownUrl_ChangedFile: the changed server file
    int m_nDownRequestKind = 0;             // 1 new file (HT_DownUrl_NewFile), 2 changed file (HT_DownUrl_ChangedFile)
    int m_nDownKey = 0;                     // download batch of a download-list request (HT_PersonalDownList)
    // Sends after an empty reply or a time-out (bounded by the engine).
    int m_nEmptyReplyCount = 0;
};

Q_DECLARE_METATYPE(Sync_HttpInfo)
