#pragma once
// One changed server file of the changed-file pass: the staged listing item
// joined with the file's record; carried by a download-address request (26).

#include <QString>

class StoC_FileJoinRow
{
public:
    QString type = QStringLiteral("file");
    QString f_id;
    QString name;
    QString pid;
    QString path;
    qint32 status = 0;   // 2 deleted
    qint32 version = 0;
    qint64 file_size = 0;
    QString hash;
    QString c_name;
    QString c_pid;
    qint32 c_status = 0;
    qint32 c_version = 0;
    QString s_name;
    QString s_pid;
    qint32 s_status = 0;
    qint32 s_version = 0;
    QString user_number;
    qint32 group_number = 0;
    // The local copy found in step with its record (size, modification time
    // in seconds), handed to the download that replaces it; -1/0 for none.
    qint64 in_step_size = -1;
    qint64 in_step_time = 0;
};
