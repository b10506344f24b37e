#pragma once
// Rows of the client-to-server folder passes, as the staging reads hand
// them to the engine.

#include "core/SyncFolder_Info.h"

#include <QString>

// One staged new folder, still known by its temporary id.
struct CtoS_NewFolderRow
{
    QString folder_id; // "client_temp_DirId_" and a number
    QString c_name;
    QString c_pid;     // a server number, "0" for the root, or the temporary id of a new parent
    int c_status = 0;  // 1 present, 2 deleted
};

// One staged folder that the service already knows: the folder's whole row
// as it was staged (s_level holds the staging row's level).
using CtoS_FolderRow = SyncFolder_Info;

// One folder set aside for deletion on the service.
struct CtoS_DeletedFolder
{
    QString folder_id;
    int level = 0;
};
