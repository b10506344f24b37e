#pragma once
// One earlier version of a file, from a version-list reply.

#include <QMetaType>
#include <QString>

class FileVersion_Info
{
public:
    QString m_strUserNum;      // user number of the request
    QString m_strGroupNum;     // group number of the request
    QString m_strEditTime;     // edit_time
    QString m_strEditUserName; // edit_user_name
    QString m_strFileId;       // file_id
    int m_nId = 0;             // id
    int m_nVersion = 0;        // version
    qint64 m_nFileSize = 0;    // file_size
};

Q_DECLARE_METATYPE(FileVersion_Info)
