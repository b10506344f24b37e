#pragma once
// One recorded file of a sync space, as the offline-change check needs it.

#include <QMetaType>
#include <QString>

class SyncFile_IdRow
{
public:
    QString file_id;
    QString c_name;
    QString c_pid;
    int c_edit = 0;                // 1 local edit not yet uploaded, 2 none
    qint64 s_file_size = 0;
    int c_last_modify_time = 0;    // seconds since the epoch, UTC
};

Q_DECLARE_METATYPE(SyncFile_IdRow)
