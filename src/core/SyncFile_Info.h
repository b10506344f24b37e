#pragma once
// One whole row of a sync space's file table, as the passes hand it to the
// store's whole-row write (personal and group store alike).

#include <QString>

class SyncFile_Info
{
public:
    QString file_id;               // the service's number or a temporary id
    QString c_name;                // local name
    QString c_pid;                 // local parent folder id ("0" the root)
    int c_status = 0;              // 1 present locally, 2 deleted locally
    int c_version = 0;
    QString s_name;
    QString s_pid;
    int s_status = 0;
    int s_version = 0;             // -1 while the service does not have it
    int c_edit = 2;                // 1 local edit pending, 2 none (always stored as 2)
    qint64 s_file_size = 0;
    qint64 c_file_size = 0;
    QString c_md5;
    QString s_md5;
    int c_sn = 0;                  // client change number of the last local change
    int c_level = 0;
    int c_last_modify_time = 0;    // seconds since the epoch, UTC
    int c_edit_down = 10;          // 11 the next local report is the engine's own doing, 10 none
};
