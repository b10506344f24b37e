#pragma once
// What an upload-address request (HttpType 32) carries to its reply handler.

#include <QString>

class Sync_UpFileInfo
{
public:
    bool m_bNewFile = false;
    int m_nLocalVersion = 0;  // c_version
    int m_nServerVersion = 0; // s_version (known files)
    QString m_strParentId;
    QString m_strFileId;
    int m_nGroupNum = 0;
    QString m_strUserNum;
    QString m_strLocalName;
    qint64 m_nFileSize = 0;
    QString m_strSpare;
    QString m_strSyncRoot;
    int m_nModifyTime = 0;    // c_last_modify_time
    int m_nSn = 0;            // c_sn
    int m_nHttpNum = 0;       // set when the request is sent
};
