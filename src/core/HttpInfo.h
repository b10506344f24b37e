#pragma once
// One request of the main window, handed to the request sender and kept by
// the window until its reply arrives.

#include "core/ZelCodes.h"

#include <QMap>
#include <QMetaType>
#include <QString>

class HttpInfo
{
public:
    int m_nMethod = 0;                     // 1: POST with m_strBody as JSON; 0: GET
    HttpType m_nHttpType = HT_RefreshToken_Start;
    QMap<QString, QString> m_mapHeaders;   // raw headers, name -> value
    QString m_strURL;                      // Api_BaseUrl() + path + query
    QString m_strBody;                     // JSON body of a POST
    int m_nHttpNum = 0;                    // GlobalData::NextNumber()
    int m_nSendCount = 0;                  // times sent again after a token refresh
    qint64 m_nSendTime = 0;                // seconds since the epoch, set when sent
    bool m_bOverTimeSkip = false;          // the overdue check skips it
    int m_nDownKey = 0;                    // key of a download-list request (type 22)
    QString m_strFileId;                   // file-history request (type 28)
    QString m_strUserNum;                  // file-history request (type 28)
    QString m_strGroupNum;                 // file-history request (type 28)
    int m_nMarkList = 0;                   // mark of a version-list request (type 28)
    int m_nMarkDelete = 0;                 // mark of a delete-version request (type 29)
    int m_nMarkSwitch = 0;                 // mark of a switch-version request (type 30)
    QString m_strDirPath;                  // target folder of a version download (type 31)
    QString m_strFileName;                 // target file name of a version download (type 31)
    bool m_bResend = false;                // send again after the next token refresh
};

Q_DECLARE_METATYPE(HttpInfo)
