#pragma once
// One staged new file of the client-to-server pass, still known by its
// temporary id.

#include <QString>

struct CtoS_NewFileRow
{
    QString file_id;           // "client_temp_FileId_" and a number
    QString c_name;
    QString c_pid;             // a server number, "0" for the root, or the temporary id of a new folder
    int c_status = 0;
    int c_version = 0;
    qint64 file_size = 0;
    int level = 0;
    int c_sn = 0;
    int state = 0;
    int c_edit = 0;
    int c_last_modify_time = 0;
};
