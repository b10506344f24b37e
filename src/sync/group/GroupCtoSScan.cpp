/*
 * Picks the next request of the group client-to-server chain from rows that hold both the client's
 * and the service's view of an item. The scans keep no state and change nothing, so the same rows
 * give the same answer: the caller has to update or drop a row before asking again. A changed item
 * is classed by two comparisons, name and parent, and the kinds are tried in a fixed order, so
 * list position only decides between rows of one kind.
 */
#include "sync/group/GroupCtoSScan.h"

namespace {

const QString kTempDirIdMark = QStringLiteral("client_temp_DirId");
const QString kTempFileIdMark = QStringLiteral("client_temp_FileId");

// A temporary number means nothing to the service, so neither the folder nor its new parent may
// still carry one.
bool FolderWaits(const CtoS_FolderRow& r)
{
    return GroupCtoSScan::IsTempFolderId(r.folder_id) || GroupCtoSScan::IsTempFolderId(r.c_pid);
}

bool FileWaits(const CtoS_EditFileRow& r)
{
    return GroupCtoSScan::IsTempFileId(r.file_id) || GroupCtoSScan::IsTempFolderId(r.c_pid);
}

// The first folder row whose name and place differ from the service's as
// asked; a rename alone only between rows of the same status.
int FirstFolder(const QList<CtoS_FolderRow>& rows, bool renamed, bool moved)
{
    for (int i = 0; i < rows.size(); ++i) {
        const CtoS_FolderRow& r = rows.at(i);
        // Both differences must match exactly: name "A" to "B" under the same parent fits only
        // (true, false), and with a new parent as well only (true, true).
        if ((r.c_name != r.s_name) != renamed || (r.c_pid != r.s_pid) != moved)
            continue;
        if (renamed && !moved && r.c_status != r.s_status)
            continue;
        if (r.c_status == 2 && r.s_status == 1)
            continue; // set aside for deletion
        if (FolderWaits(r))
            continue;
        return i;
    }
    return -1;
}

int FirstFile(const QVector<CtoS_EditFileRow>& rows, bool renamed, bool moved)
{
    for (int i = 0; i < rows.size(); ++i) {
        const CtoS_EditFileRow& r = rows.at(i);
        // requestSent keeps a file from being picked twice in one pass.
        if (r.c_status != 1 || r.requestSent || FileWaits(r) || r.s_pid.isEmpty())
            continue;
        if ((r.c_name != r.s_name) == renamed && (r.c_pid != r.s_pid) == moved)
            return i;
    }
    return -1;
}

} // namespace

bool GroupCtoSScan::IsTempFolderId(const QString& id)
{
    return id.contains(kTempDirIdMark);
}

bool GroupCtoSScan::IsTempFileId(const QString& id)
{
    return id.contains(kTempFileIdMark);
}

CtoSNextRequest GroupCtoSScan::NextNewFolder(const QList<CtoS_NewFolderRow>& rows)
{
    for (int i = 0; i < rows.size(); ++i) {
        const CtoS_NewFolderRow& r = rows.at(i);
        if (r.c_status == 1 && !IsTempFolderId(r.c_pid))
            return { CtoSRequestKind::Create, i };
    }
    return {};
}

QList<int> GroupCtoSScan::DeletedFolders(const QList<CtoS_FolderRow>& rows)
{
    QList<int> out;
    for (int i = 0; i < rows.size(); ++i) {
        if (rows.at(i).c_status == 2 && rows.at(i).s_status == 1)
            out << i;
    }
    return out;
}

CtoSNextRequest GroupCtoSScan::NextChangedFolder(const QList<CtoS_FolderRow>& rows)
{
    int at = FirstFolder(rows, true, false);
    if (at >= 0)
        return { CtoSRequestKind::Rename, at };
    at = FirstFolder(rows, false, true);
    if (at >= 0)
        return { CtoSRequestKind::Move, at };
    at = FirstFolder(rows, true, true);
    if (at >= 0)
        return { CtoSRequestKind::MoveRename, at };
    return {};
}

CtoSNextRequest GroupCtoSScan::NextChangedFile(const QVector<CtoS_EditFileRow>& rows)
{
    // Deletions go before anything else. Only the file's own id is checked, as a temporary parent
    // does not matter for a delete.
    for (int i = 0; i < rows.size(); ++i) {
        const CtoS_EditFileRow& r = rows.at(i);
        if (r.c_status == 2 && r.s_status == 1 && !IsTempFileId(r.file_id))
            return { CtoSRequestKind::Delete, i };
    }
    int at = FirstFile(rows, true, false);
    if (at >= 0)
        return { CtoSRequestKind::Rename, at };
    at = FirstFile(rows, false, true);
    if (at >= 0)
        return { CtoSRequestKind::Move, at };
    at = FirstFile(rows, true, true);
    if (at >= 0)
        return { CtoSRequestKind::MoveRename, at };
    // requestSent is not looked at here, so a file whose rename or move has gone out can still
    // have its content picked.
    for (int i = 0; i < rows.size(); ++i) {
        const CtoS_EditFileRow& r = rows.at(i);
        if (r.c_edit == 1 && r.c_status == 1 && !FileWaits(r))
            return { CtoSRequestKind::Content, i };
    }
    return {};
}
