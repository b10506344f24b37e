// The upload-address replies of the group chain and the conflicts they report.

#include "sync/group/GroupCtoSUploads.h"

#include "core/ZelCodes.h"
#include "store/BestEffort.h"
#include "sync/common/ConflictFolder.h"
#include "sync/common/CtoSReplyReader.h"
#include "sync/common/LocalContentMatch.h"
#include "sync/common/SyncSpace.h"
#include "sync/group/GroupCtoSChain.h"
#include "sync/group/GroupCtoSContext.h"
#include "sync/group/GroupLocalPaths.h"
#include "sync/group/GroupSyncStore.h"
#include "transfer/MyHttpUpload_Files.h"

#include <QDebug>
#include <QFileInfo>
#include <QJsonObject>

namespace {

// The same text as the mark in GroupCtoSScan.cpp; the two have to stay equal.
const QString kTempFileIdMark = QStringLiteral("client_temp_FileId");
constexpr int kMaxNumberedNames = 9999;

// name(n): the number goes before the extension (a leading dot is no
// extension).
QString NumberedName(const QString& name, int n)
{
    // "report.txt" with 2 gives "report(2).txt" and "a.tar.gz" gives "a.tar(2).gz", as only the
    // last dot counts. ".env" has its dot at 0 and becomes ".env(2)".
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0)
        return QStringLiteral("%1(%2)").arg(name).arg(n);
    return QStringLiteral("%1(%2)%3").arg(name.left(dot)).arg(n).arg(name.mid(dot));
}

} // namespace

GroupCtoSUploads::GroupCtoSUploads(GroupCtoSContext& context)
    : m_ctx(context)
{
}

// User, group and root come from the context's space, the rest from the caller. m_nHttpNum is not
// set here, though Handle_UploadUrl copies it into the upload task, so it has to be filled in on
// the way. A new file has server version 0 whatever is passed in.
Sync_UpFileInfo GroupCtoSUploads::UploadRecordOf(bool newFile, const QString& fileId, const QString& parentId,
                                                 const QString& name, qint64 size, int localVersion,
                                                 int serverVersion, int modifyTime, int sn) const
{
    Sync_UpFileInfo info;
    info.m_bNewFile = newFile;
    info.m_nLocalVersion = localVersion;
    info.m_nServerVersion = newFile ? 0 : serverVersion;
    info.m_strParentId = parentId;
    info.m_strFileId = fileId;
    info.m_nGroupNum = m_ctx.space.group;
    info.m_strUserNum = m_ctx.space.user;
    info.m_strLocalName = name;
    info.m_nFileSize = size;
    info.m_strSyncRoot = m_ctx.space.root;
    info.m_nModifyTime = modifyTime;
    info.m_nSn = sn;
    return info;
}

// Sorts the reply into three outcomes: a reply that cannot be used returns its own code, a
// conflict is settled on disk and in the records, and a grant becomes a task for the uploader.
// Only the last returns Reply_Success, and that means the task was queued, not that the file has
// been uploaded.
int GroupCtoSUploads::Handle_UploadUrl(const QString& body, QString& errorText, const Sync_UpFileInfo& info)
{
    CtoSReply reply;
    if (!CtoSReplyReader::Read(body, "标识4  %1  %2", reply, errorText)) {
        qCDebug(lcGroupCtoS) << "11.22 申请上传地址,出现错误: " << reply.result;
        return reply.result;
    }
    const QString user = m_ctx.space.user;
    const int group = m_ctx.space.group;
    // A refused edit is first compared with the service's content, and only when that does not
    // settle it is the local copy moved away. The staging row is dropped in every case, because
    // the conflict handlers work on the file's main record.
    if (reply.result == Reply_Conflict) {
        if (info.m_bNewFile)
            HandleNewFileConflict(info);
        else if (!SettleRefusedEdit(info, reply.entity))
            HandleEditConflict(info);
        // A staging row left behind is taken again next cycle.
        bestEffort(m_ctx.store.staging().Delete_TSync_file_tempForClient_CtoS_By_file_id(info.m_strFileId, user, group));
        qCDebug(lcGroupCtoS) << "11.22 上传文件冲突";
        return Reply_Conflict;
    }
    qCDebug(lcGroupCtoS) << "9.17 上传文件 中  ";
    UpLoadFile_Info task;
    task.m_mapPartUrl =
        CtoSReplyReader::ParseUploadParts(reply.entity.value(QStringLiteral("upload_params")).toArray(), task.m_nPartCount);
    // The path is worked out again from parent and name, since the file may have been moved or
    // deleted while the request was under way.
    const QString path = m_ctx.paths.LocalItemPath(info.m_strParentId, info.m_strLocalName);
    if (path.isEmpty() || !QFileInfo(path).isFile()) {
        // Nothing to send from here: the file stays staged for a later cycle.
        qCDebug(lcGroupCtoS) << "未找到文件路径";
        errorText = QStringLiteral("the file to upload is not in its folder");
        return Reply_OtherFailure;
    }
    task.m_strFilePath = path;
    task.m_nFileSize = info.m_nFileSize;
    task.m_strUploadToken = reply.entity.value(QStringLiteral("upload_token")).toString();
    task.m_nHttpNum = info.m_nHttpNum;
    task.m_strRootPath = info.m_strSyncRoot;
    task.m_bNewFile = info.m_bNewFile;
    task.m_nVersion = info.m_nLocalVersion;
    task.m_nGroupNum = info.m_nGroupNum;
    task.m_strFileId = info.m_strFileId;
    task.m_strUserNum = info.m_strUserNum;
    task.m_strFileName = info.m_strLocalName;
    task.m_strParentNumber = info.m_strParentId;
    task.m_nModifyTime = info.m_nModifyTime;
    task.m_nClientSn = info.m_nSn;
    // A missing time or change number is only logged; the upload still goes ahead.
    if (info.m_nModifyTime < 1)
        qCDebug(lcGroupCtoS) << "11.15 upLoadFile  last_modify_time 出错";
    if (info.m_nSn < 1)
        qCDebug(lcGroupCtoS) << "11.15 upLoadFile  c_sn 出错";
    // The uploader is handed over separately through UseUploader, so it can still be null when a
    // reply arrives.
    if (!m_pUploader) {
        errorText = QStringLiteral("no uploader");
        return Reply_OtherFailure;
    }
    m_pUploader->Add_UpLoadFile_Task(task);
    return Reply_Success;
}

// Hashes the local file and compares it with the hash in the refusal. On a match only the record
// is brought up to date and the file on disk is left alone. Every false sends the caller on to
// HandleEditConflict, so nothing may be changed before a false is returned.
bool GroupCtoSUploads::SettleRefusedEdit(const Sync_UpFileInfo& info, const QJsonObject& entity)
{
    // The refusal's own account of the service's current version.
    const QString hash = entity.value(QStringLiteral("hash")).toString();
    // A version that is missing or not a number reads as -1 and fails the check below.
    const int version = entity.value(QStringLiteral("version")).toInt(-1);
    // Going through QVariant gives text whether the number comes as a JSON string or as a JSON
    // number.
    const QString number = entity.value(QStringLiteral("file_number")).toVariant().toString();
    // A missing file number is accepted, but one that names another file is not: its hash says
    // nothing about this file.
    if (hash.isEmpty() || version <= 0 || (!number.isEmpty() && number != info.m_strFileId))
        return false;
    const QString path = m_ctx.paths.LocalItemPath(info.m_strParentId, info.m_strLocalName);
    ServiceContent match;
    QString digest;
    QFileInfo fi;
    // The service's version is the only candidate, so a match can only be that version. Find also
    // fills fi, whose size and time go into the record below.
    if (path.isEmpty() || !LocalContentMatch::Find(path, { { version, hash } }, match, digest, fi))
        return false;
    // Recorded as in step with that version, no edit pending; what else of
    // the file waits (a rename, a move) is still sent.
    if (!m_ctx.store.files().Update_TSyncFiles_InStep(match.version, fi.size(), int(fi.lastModified().toSecsSinceEpoch()),
                                                      false, info.m_strFileId, m_ctx.space.user, m_ctx.space.group)) {
        qCWarning(lcGroupCtoS) << "same content as the service, not recorded; kept as a conflict copy:"
                               << info.m_strFileId;
        return false;
    }
    qCInfo(lcGroupCtoS).noquote() << "refused edit already holds the service's content, recorded as in step:" << path
                                  << "version" << match.version;
    return true;
}

// Moves the losing local copy out of the synced folder in three steps: mark the record, move the
// file, take the mark back if the move failed. Errors are logged and not returned, so the caller
// reports a conflict either way.
void GroupCtoSUploads::HandleEditConflict(const Sync_UpFileInfo& info)
{
    const QString user = m_ctx.space.user;
    const int group = m_ctx.space.group;
    if (info.m_strFileId.contains(kTempFileIdMark))
        qCDebug(lcGroupCtoS) << "11.22 上传编辑文件 id 包含 client_temp_FileId , 这是不可能的";
    const QString oldPath = m_ctx.paths.LocalItemPath(info.m_strParentId, info.m_strLocalName);
    // Checked before the mark is written, so a file that is already gone leaves no mark behind.
    if (oldPath.isEmpty() || !QFileInfo(oldPath).isFile()) {
        qCDebug(lcGroupCtoS) << "移动冲突文件夹 出错  111" << oldPath;
        return;
    }
    // The move is the engine's own: the watcher's report of it is known by
    // this mark, set before the move and taken back when the move fails.
    if (!m_ctx.store.files().Update_TSyncFiles_c_edit_down(11, info.m_strFileId, user, group))
        qCDebug(lcGroupCtoS) << "11.22 update TSyncFiles c_edit_down  失败 比较严重  653218" << " fileID: "
                             << info.m_strFileId;
    // The callback is asked at each conflict, so a changed conflict folder takes effect without
    // rebuilding this object. The space's own folder serves when no callback was given.
    const QString dir = m_conflictFolder ? m_conflictFolder() : m_ctx.space.conflictDir;
    QString target;
    QString error;
    const bool moved = ConflictFolder::MoveAside(dir, oldPath, info.m_strLocalName, &target, &error);
    // The reset is reached only when the move failed. Without it the record would go on claiming a
    // move by the engine for a file that never left its place.
    if (!moved && !m_ctx.store.files().Update_TSyncFiles_c_edit_down(10, info.m_strFileId, user, group))
        qCWarning(lcGroupCtoS) << "own-write mark of a file left in place not reset:" << info.m_strFileId;
    qCDebug(lcGroupCtoS) << (moved ? "移动冲突文件夹 成功  111" : "移动冲突文件夹 出错  111") << error;
    qCDebug(lcGroupCtoS) << "9.17 fileOldPath:  " << oldPath;
    qCDebug(lcGroupCtoS) << "9.17 fileNewPath:  " << target;
}

// Both ways out write a new change number to the record, with either the new or the old name, and
// that number gets the file staged again after its staging row is dropped.
void GroupCtoSUploads::HandleNewFileConflict(const Sync_UpFileInfo& info)
{
    qCDebug(lcGroupCtoS) << "出错8.24  ， 上传文件 发生冲突 ，但不是 编辑上传";
    const QString user = m_ctx.space.user;
    const int group = m_ctx.space.group;
    // Taken before the disk is touched: without a change number the file is not renamed, as the
    // rename could not be recorded with one.
    const int sn = m_ctx.store.serials().NextClientSnOf(user, group);
    if (sn == SyncSerials::NoClientSn) {
        qCWarning(lcGroupCtoS) << "no change number, the new file is staged again later:" << info.m_strFileId;
        return;
    }
    QString aside;
    // A candidate must be free as a file, as a folder and in the records of other files. For
    // "a.txt", with "a(1).txt" on disk and "a(2).txt" recorded for another file, the third round
    // picks "a(3).txt". If all 9999 names are taken, aside stays empty and the file keeps its
    // name.
    for (int n = 1; n <= kMaxNumberedNames && aside.isEmpty(); ++n) {
        const QString candidate = NumberedName(info.m_strLocalName, n);
        if (!m_ctx.paths.LocalFileExists(info.m_strParentId, candidate)
            && !m_ctx.paths.LocalDirExists(info.m_strParentId, candidate)
            && !m_ctx.store.upload().PresentNameTakenByOther(false, info.m_strParentId, candidate, info.m_strFileId,
                                                             user, group))
            aside = candidate;
    }
    // A failed rename on disk falls through to the branch that keeps the name, so the record never
    // takes a name the disk refused.
    if (!aside.isEmpty() && m_ctx.paths.Rename_Local_File(info.m_strParentId, info.m_strLocalName, aside)) {
        qCDebug(lcGroupCtoS) << "冲突的新增文件改名, 下次上传:" << info.m_strLocalName << "->" << aside;
        // Not recorded: the watcher's report of the rename records it as a
        // local change, which stages the file again.
        if (!m_ctx.store.files().Update_TSyncFiles_c_name_c_sn(aside, sn, info.m_strFileId, user, group))
            qCWarning(lcGroupCtoS) << "new file set aside not recorded, taken in as a local change:" << aside;
        return;
    }
    // It keeps its name and goes up again next cycle.
    qCDebug(lcGroupCtoS) << "冲突的新增文件保留原名, 下次再上传:" << info.m_strLocalName;
    if (!m_ctx.store.files().Update_TSyncFiles_c_name_c_sn(info.m_strLocalName, sn, info.m_strFileId, user, group))
        qCWarning(lcGroupCtoS) << "new file not staged again, it goes up with its next change:" << info.m_strFileId;
}
