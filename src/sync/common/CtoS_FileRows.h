#pragma once
// One staged file of the client-to-server pass, as the staging reads hand it
// to the engine: the whole row of the file staging table. The new-files step
// gets the rows of files still known by a temporary id, the changed-files
// step those of files the service already knows.

#include <QString>

struct CtoS_FileRow
{
    QString file_id;           // a server number, or "client_temp_FileId_" and a number
    QString c_name;
    QString c_pid;             // a server number, "0" for the root, or the temporary id of a new folder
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
    bool requestSent = false;  // a rename or move went out for it in this pass (not stored)
    bool waitsForFolder = false; // its folder has no number in this pass (not stored)
    int c_last_modify_time = 0;
};

// The names the two steps use for it.
using CtoS_NewFileRow = CtoS_FileRow;
using CtoS_EditFileRow = CtoS_FileRow;
