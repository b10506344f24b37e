#pragma once
// One whole row of a sync space's folder table: what the passes write whole
// and what the row reader fills (it leaves folder_id, c_sn and s_level alone).

#include <QString>

class SyncFolder_Info
{
public:
    QString folder_id;
    QString c_name;
    QString c_pid;
    int c_status = 0;
    QString s_name;
    QString s_pid;
    int s_status = 0;
    int c_sn = 0;
    int s_level = 0;
};

// The name the upload side uses for the same whole-row record.
using SyncFolderRow_Info = SyncFolder_Info;
