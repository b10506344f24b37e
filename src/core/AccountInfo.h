#pragma once
// The signed-in user's account as the session holds it and the account tables store it.

#include <QMetaType>
#include <QString>

class AccountInfo
{
public:
    QString m_strUserNum;       // user_number
    QString m_strUserName;      // username (login name)
    QString m_strName;          // name (display name; the cloud folder is named after it)
    QString m_strAvatar;        // avatar URL
    QString m_strEmail;         // email
    QString m_strXToken;        // access token (x_auth_token)
    QString m_strRefreshToken;  // refresh token (refresh_token)
    QString m_strAvatarPath = QStringLiteral(""); // local file of the downloaded avatar
    int m_bSyncPersonal = 1;    // isSync_Personal, used as a flag
    int m_nUserGroupId = 0;     // user_group_number
    QString m_strUserKey;       // user number followed by the decimal group number
    int m_nUserType = 0;        // user_type
};

Q_DECLARE_METATYPE(AccountInfo)
