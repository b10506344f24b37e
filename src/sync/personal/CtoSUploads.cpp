// The upload-address request and its reply. A staged row is sent as the
// file's record now stands; the reply hands the parts to the engine's
// uploader, or settles the service's refusal.

#include "sync/personal/CtoSUploads.h"

#include "store/CheckedByTransaction.h"
#include "store/SafeName.h"
#include "store/SqlTransaction.h"
#include "sync/common/SyncSpace.h"
#include "sync/personal/MySyncThread.h"
#include "sync/personal/OwnWrites.h"
#include "sync/personal/PersonalSyncStore.h"
#include "sync/personal/ServiceContentMatch.h"
#include "sync/common/CtoSReplyReader.h"
#include "sync/common/CtoSRequestBodies.h"
#include "sync/common/SyncReplyStatus.h"
#include "transfer/MyHttpUpload_Files.h"

#include <QDebug>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

namespace {
const QString kTempDirIdMark = QStringLiteral("client_temp_DirId");
const QString kTempFileIdMark = QStringLiteral("client_temp_FileId");
constexpr int kStatusMalformed = 400;

} // namespace

CtoSUploads::CtoSUploads(PersonalSyncStore& store, const SyncSpace& space, ServiceContentMatch& content,
                         MySyncThread& engine)
    : m_store(store), m_space(space), m_content(content), m_engine(engine)
{
}

Sync_UpFileInfo CtoSUploads::UploadRecordOf(const CtoS_FileRow& row, bool newFile) const
{
    Sync_UpFileInfo info;
    info.m_bNewFile = newFile;
    info.m_nLocalVersion = row.c_version;
    // A new file has no version on the service yet.
    info.m_nServerVersion = newFile ? 0 : row.s_version;
    info.m_strParentId = row.c_pid;
    info.m_strFileId = row.file_id;
    info.m_nGroupNum = m_space.group;
    info.m_strUserNum = m_space.user;
    info.m_strLocalName = row.c_name;
    info.m_nFileSize = row.file_size;
    info.m_strSyncRoot = m_space.root;
    info.m_nModifyTime = row.c_last_modify_time;
    info.m_nSn = row.c_sn;
    return info;
}

void CtoSUploads::HttpGetUploadUrl(const Sync_UpFileInfo& info, SyncRequestChannel::ReplyHandler onReply)
{
    const QString path = CtoSRequestBodies::UploadUrlPath(info);
    Sync_HttpInfo request = m_engine.Parts().Channel().NewHttpInfo(HT_Upload_Url, path, QString());
    request.m_UploadInfo = info;
    request.m_UploadInfo.m_nHttpNum = request.m_nHttpNum;
    m_engine.Parts().Channel().SendHttp(request, std::move(onReply));
}

QMap<int, UpLoadPart_Info> CtoSUploads::ParseUploadParts(const QJsonArray& params, qint64& partCount)
{
    return CtoSReplyReader::ParseUploadParts(params, partCount);
}

int CtoSUploads::Handle_UploadUrl(const QString& body, QString& errorText, const Sync_UpFileInfo& info)
{
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(body.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject()) {
        const int code = parseError.error == QJsonParseError::NoError ? int(QJsonParseError::IllegalValue)
                                                                       : int(parseError.error);
        errorText = QStringLiteral("标识4  %1  %2").arg(code).arg(QStringLiteral("解析json文件错误！"));
        qCDebug(lcPersonalSync).noquote() << errorText;
        return Reply_NotJson;
    }
    const QJsonObject reply = doc.object();
    const int status = reply.value(QStringLiteral("status_code")).toInt();
    int result = Reply_OtherFailure;
    if (!CheckSyncReplyStatus(status, result, reply, errorText)) {
        qCDebug(lcPersonalSync) << "11.22 申请上传地址,出现错误: " << status;
        // The only free text of a new file's request is its name: a request
        // refused as malformed refuses the name.
        if (info.m_bNewFile && status == kStatusMalformed)
            SetRefusedNewFileAside(info, reply.value(QStringLiteral("message")).toString());
        return result;
    }
    const QJsonObject entity = reply.value(QStringLiteral("entity")).toObject();
    const QString token = entity.value(QStringLiteral("upload_token")).toString();
    if (result == Reply_Conflict) {
        HandleUploadConflict(info, entity);
        return Reply_Conflict;
    }
    qCDebug(lcPersonalSync) << "9.17 上传文件 中  ";
    UpLoadFile_Info task;
    task.m_mapPartUrl = ParseUploadParts(entity.value(QStringLiteral("upload_params")).toArray(), task.m_nPartCount);
    const QString path = m_engine.Parts().Paths().LocalItemPath(info.m_strParentId, info.m_strLocalName);
    if (path.isEmpty())
        qCDebug(lcPersonalSync) << "未找到文件路径";
    task.m_strFilePath = path;
    task.m_nFileSize = info.m_nFileSize;
    task.m_strUploadToken = token;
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
    if (info.m_nModifyTime < 1)
        qCDebug(lcPersonalSync) << "11.15 upLoadFile  last_modify_time 出错";
    if (info.m_nSn < 1)
        qCDebug(lcPersonalSync) << "11.15 upLoadFile  c_sn 出错";
    if (!m_pUploader) {
        errorText = QStringLiteral("no uploader");
        return Reply_OtherFailure;
    }
    m_pUploader->Add_UpLoadFile_Task(task);
    return Reply_Success;
}

void CtoSUploads::SetRefusedNewFileAside(const Sync_UpFileInfo& info, const QString& reason)
{
    const QString user = m_space.user;
    const int group = m_space.group;
    SyncFile_Info cur;
    bool found = false;
    if (!m_store.files().Select_TSyncFiles_Row(cur, found, info.m_strFileId, user, group))
        return; // not readable: the staging stays and the request goes again
    // The end of the staged row and the mark go together; when a statement
    // fails both stay and the request goes again next cycle.
    SqlTransaction tx(m_store.Runner());
    if (tx.isActive()) {
        checkedByTransaction(m_store.staging().Delete_TSync_file_tempForClient_CtoS_By_file_id(info.m_strFileId, user,
                                                                                                group));
        // Renamed or changed since the request went: the new state is
        // staged by its own change number and tried as it is.
        if (found && cur.c_sn == info.m_nSn && cur.c_name == info.m_strLocalName)
            checkedByTransaction(m_store.files().Update_TSyncFiles_c_edit_c_sn(PersonalSyncStore::EditNameRefused,
                                                                               cur.c_sn, info.m_strFileId, user, group));
    }
    if (!tx.commitIfAllSucceeded()) {
        qCWarning(lcPersonalSync) << "a refused name not recorded, sent again next cycle:" << info.m_strLocalName;
        return;
    }
    if (!found)
        return;
    qCWarning(lcPersonalSync) << "the service refused the name of a new file, it waits for the user:"
                              << info.m_strLocalName << reason;
    m_engine.QueueRefusedNameRow(info.m_strParentId, info.m_strLocalName,
                        reason.isEmpty() ? QStringLiteral("云端拒绝了此名称") : reason);
}

void CtoSUploads::HandleUploadConflict(const Sync_UpFileInfo& info, const QJsonObject& entity)
{
    if (info.m_bNewFile) {
        qCDebug(lcPersonalSync) << "出错8.24  ， 上传文件 发生冲突 ，但不是 编辑上传";
        KeepNewFileForLaterUpload(info);
        return;
    }
    if (info.m_strFileId.contains(kTempFileIdMark))
        qCDebug(lcPersonalSync) << "11.22 上传编辑文件 id 包含 client_temp_FileId , 这是不可能的";
    // The service holds a newer version: the local one is kept in the
    // conflict folder and the service's comes down with the next listing.
    const QString oldPath = m_engine.Parts().Paths().LocalItemPath(info.m_strParentId, info.m_strLocalName);
    if (oldPath.isEmpty() || !QFileInfo::exists(oldPath)) {
        qCDebug(lcPersonalSync) << "移动冲突文件夹 出错  111" << "本地文件不存在:" << oldPath;
        return;
    }
    // The same content as the service's needs no conflict copy.
    if (m_content.SettleRefusedEdit(info, oldPath, entity) != SameContent::Differs)
        return;
    const bool moved = m_engine.Parts().FilePass().MoveToConflictFolder(oldPath, info.m_strLocalName, info.m_strFileId);
    qCDebug(lcPersonalSync) << (moved ? "移动冲突文件夹 成功  111" : "移动冲突文件夹 出错  111");
    qCDebug(lcPersonalSync) << "9.17 fileOldPath:  " << oldPath;
    if (!moved)
        emit m_engine.sig_Log_From_mySync(QStringLiteral("Error 冲突文件无法移到冲突文件夹, 下次再试: ")
                                          + oldPath);
}

void CtoSUploads::KeepNewFileForLaterUpload(const Sync_UpFileInfo& info)
{
    // The only copy of the file stays in the cloud folder. The service has
    // an item of this name here: unless that item is deleted here, the
    // local file steps aside to a free
    // numbered name, which the next cycle uploads; the service's file then
    // comes down under its own name.
    const QString user = m_space.user;
    const int group = m_space.group;
    SyncFile_Info cur;
    bool found = false;
    if (!m_store.files().Select_TSyncFiles_Row(cur, found, info.m_strFileId, user, group) || !found)
        return;
    const int sn = m_store.serials().NextClientSn();
    if (sn == PersonalSyncStore::NoClientSn)
        return;
    if (m_store.upload().ServiceNameHeldByLocalDeletion(cur.c_pid, cur.c_name, user, group)) {
        // The item that holds the name there is deleted here, and its
        // deletion goes out later in this cycle: the file keeps its name
        // and goes up next cycle.
        qCDebug(lcPersonalSync) << "new file waits for the deletion of the item holding its name:" << cur.c_name;
        RestageNewFile(cur.c_edit, sn, info.m_strFileId);
        return;
    }
    QString parentRel;
    QString aside;
    OwnWrites& writes = m_engine.Parts().Writes();
    const OwnWrites::Mark mark = writes.NoteMark();
    if (m_engine.Parts().Places().StoCRelPath(cur.c_pid, parentRel)) {
        aside = m_engine.Parts().ParkedNames().FreeNumberedName(cur.c_pid, parentRel, cur.c_name);
        if (!m_engine.Parts().Paths().Rename_Local_File(cur.c_pid, cur.c_name, aside))
            aside.clear();
    }
    if (aside.isEmpty()) {
        qCDebug(lcPersonalSync) << "冲突的新增文件保留原名, 下次再上传:" << cur.c_name;
        RestageNewFile(cur.c_edit, sn, info.m_strFileId);
        return;
    }
    qCDebug(lcPersonalSync) << "冲突的新增文件改名, 下次上传:" << cur.c_name << "->" << aside;
    m_engine.QueueOwnRenameRow(cur.c_pid, cur.c_name, aside, QStringLiteral("-1"),
                      QStringLiteral("云端已有同名的文件，本地文件改名后上传"));
    if (!m_store.files().Update_TSyncFiles_c_name_c_sn(aside, sn, info.m_strFileId, user, group)) {
        // The record keeps the old name, and so does the disk (the rename
        // is undone); the upload is tried again next cycle.
        writes.UndoRenamesSince(mark);
        qCWarning(lcPersonalSync) << "a new file set aside not recorded, tried again next cycle:" << aside;
    }
}

void CtoSUploads::RestageNewFile(int c_edit, int sn, const QString& fileId)
{
    if (!m_store.files().Update_TSyncFiles_c_edit_c_sn(c_edit, sn, fileId, m_space.user, m_space.group))
        qCWarning(lcPersonalSync) << "a new file not staged again, it goes up with its next change:" << fileId;
}

void CtoSUploads::AfterUploadRefused(const Sync_UpFileInfo& info, int result)
{
    if (result == Reply_Conflict) {
        // A staging row left behind is taken again next cycle.
        bestEffort(m_store.staging().Delete_TSync_file_tempForClient_CtoS_By_file_id(info.m_strFileId, info.m_strUserNum,
                                                                          info.m_nGroupNum));
        qCDebug(lcPersonalSync) << "11.22 上传文件冲突";
    } else {
        qCDebug(lcPersonalSync) << "11.22 上传文件错误 ，可能过期 ，可能其它原因";
    }
}
