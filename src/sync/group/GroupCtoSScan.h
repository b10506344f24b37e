#pragma once
// The decisions of the group client-to-server sub-passes, pure: from the
// rows still listed, which request goes next. Nothing is sent or written
// here; the sub-passes act on the answer, and the tables of cases test it.
//
// Changed folders, in this order: every folder deleted here that the
// service has is set aside for deletion (all at once); then the first
// rename (name differs, same place, same status), move (place differs,
// same name) or move with a new name (both differ). Changed files: the
// first deletion, then rename, move, move with a new name (of a present
// file known on the service in a folder, not sent yet in this pass), then
// new content. A row whose id or new parent is still temporary waits for
// its number; a new folder waits for its parent's.

#include "sync/common/CtoS_FileRows.h"
#include "sync/common/CtoS_FolderRows.h"

#include <QList>
#include <QVector>

enum class CtoSRequestKind
{
    None,       // nothing left to send: the next sub-pass follows
    Create,     // folder/tree (a new folder)
    Delete,     // operationFileOrFolder "delete" (a file)
    Rename,     // rename / rename_ext
    Move,       // operationFileOrFolder "move"
    MoveRename, // operationFileOrFolder "move_rename_*", as one request
    Content     // upload address of new content
};

struct CtoSNextRequest
{
    CtoSRequestKind kind = CtoSRequestKind::None;
    int index = -1; // the row in the list
};

class GroupCtoSScan
{
public:
    static bool IsTempFolderId(const QString& id);
    static bool IsTempFileId(const QString& id);
    // The first new folder whose parent has a number and that is still here.
    static CtoSNextRequest NextNewFolder(const QList<CtoS_NewFolderRow>& rows);
    // Folders deleted here that the service still has (indexes, ascending).
    static QList<int> DeletedFolders(const QList<CtoS_FolderRow>& rows);
    // The next request of the changed folders, deletions set aside first.
    static CtoSNextRequest NextChangedFolder(const QList<CtoS_FolderRow>& rows);
    // The next request of the changed files.
    static CtoSNextRequest NextChangedFile(const QVector<CtoS_EditFileRow>& rows);
};
