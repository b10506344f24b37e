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
    Sync_CreateDirInfo m_CreateDirInfo;     // 37
    Sync_RenameInfo m_RenameInfo;           // 33
    Sync_FileOpInfo m_FileOpInfo;           // 34
    QString m_strDelFolderNumber;           // 36
    Sync_MoveRenameInfo m_MoveRenameInfo;   // 35
    Sync_UpFileInfo m_UploadInfo;           // 32
    StoC_NewFileRow m_NewFileRow;           // 25
    StoC_FileJoinRow m_FileJoinRow;         // 26
    int m_nDownRequestKind = 0;             // 1 new file (25), 2 changed file (26)
    int m_nDownKey = 0;                     // download batch of a download-list request (24)
    // Sends after an empty reply or a time-out (bounded by the engine).
    int m_nEmptyReplyCount = 0;
};

Q_DECLARE_METATYPE(Sync_HttpInfo)
