#pragma once
// One staged change of a file the service already knows, as the changed-
// files step of the client-to-server pass reads it from the staging table.

#include <QString>

struct CtoS_EditFileRow
{
    QString file_id;           // a server number
    QString c_name;
    QString c_pid;
    int c_status = 0;          // 1 present, 2 deleted
    int c_version = 0;
    QString s_name;
    QString s_pid;             // empty: rename or move confirmed, content still to send
    int s_status = 0;
    int s_version = 0;
    qint64 file_size = 0;
    int level = 0;
    int c_sn = 0;
    int state = 0;
    int c_edit = 0;            // 1: local content not uploaded yet
    bool requestSent = false;  // a rename or move went out for it in this pass
    int c_last_modify_time = 0;
};
