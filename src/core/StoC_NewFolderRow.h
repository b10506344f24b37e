#pragma once
// A folder new to this client, as the server-to-client new-folder pass reads
// it from the staged folders.

#include <QString>

struct StoC_NewFolderRow
{
    QString f_id;
    QString name;
    QString pid;
    QString path;
    int status = 0;
};
