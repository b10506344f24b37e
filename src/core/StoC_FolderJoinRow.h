#pragma once
// A known folder in the server-to-client pass of changed folders: its staged
// columns, then its record's columns.

#include <QString>

struct StoC_FolderJoinRow
{
    QString type;
    QString f_id;
    QString name;
    QString pid;
    QString path;
    int status = 0;
    QString c_name;
    QString c_pid;
    int c_status = 0;
    QString s_name;
    QString s_pid;
    int s_status = 0;
};
