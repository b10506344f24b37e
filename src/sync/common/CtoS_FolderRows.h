#pragma once
// Rows of the client-to-server folder passes, as the staging reads hand
// them to the engine.

#include "core/SyncFolder_Info.h"

#include <QString>

// One staged folder: the folder's whole row as it was staged (s_level holds
// the staging row's level). A new folder is still known by its temporary id
// ("client_temp_DirId_" and a number) and its c_pid may be the temporary id
// of a new parent; the others carry server numbers.
using CtoS_FolderRow = SyncFolder_Info;
using CtoS_NewFolderRow = SyncFolder_Info;

// One folder set aside for deletion on the service.
struct CtoS_DeletedFolder
{
    QString folder_id;
    int level = 0;
};
