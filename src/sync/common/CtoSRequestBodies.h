#pragma once
// The wire form of the client-to-server requests both engines send: the
// path and JSON body of a rename (33), a move or delete (34), a move with a
// new name (35), the deletion of an emptied folder (36), the creation of a
// folder (37), and the path of an upload-address request (32). Pure: the
// engines' request parts fill the records and send what is built here.
//
// The group number is written as the space asks for it: the rename and the
// move with rename carry the number as text, the emptied-folder deletion as
// a bare number, and a move, delete or folder creation carries `groupWord`
// (empty for the personal space, the group's number for a group space, whose
// folders the service does not find in the personal space).

#include "core/Sync_FileOpInfo.h"
#include "core/Sync_MoveRenameInfo.h"
#include "core/Sync_RenameInfo.h"
#include "core/Sync_UpFileInfo.h"
#include "core/ZelCodes.h"

#include <QString>

struct CtoSRequestText
{
    HttpType type = HT_NoReply;
    QString path;
    QString body;
};

class CtoSRequestBodies
{
public:
    // POST /api/v2/rename (folders, with the type word) or /api/v2/rename_ext (files).
    static CtoSRequestText Rename(const Sync_RenameInfo& info, int group);
    // POST /api/v2/operationFileOrFolder: "move" or "delete" of one item.
    static CtoSRequestText MoveDelete(const Sync_FileOpInfo& info, const QString& groupWord);
    // POST /api/v2/operationFileOrFolder: a move with a new name, as one request.
    static CtoSRequestText MoveRename(const Sync_MoveRenameInfo& info);
    // POST /api/v2/folder/del_empty_folder.
    static CtoSRequestText DelEmptyFolder(const QString& folderId, int group);
    // POST /api/v2/folder/tree for one folder.
    static CtoSRequestText CreateFolder(const QString& parentId, const QString& name, const QString& groupWord);
    // GET /api/v2/file/<parent>?... with every value percent-encoded; a new
    // file sends file number "0" and version 0. A non-empty groupWord adds
    // the group's number (the service places a new file of a group's top
    // folder by it).
    static QString UploadUrlPath(const Sync_UpFileInfo& info, const QString& groupWord = QString());
};
