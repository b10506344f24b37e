// New files, smallest first, one at a time: the upload address, the
// uploader's completion, the next file.
//
// A staged row is sent as the file's record now stands (a local rename or
// edit recorded since the staging is what goes up). A row that can no
// longer be sent is dropped from the staging instead of being tried in
// every cycle: its record is gone (the file was deleted here), its local
// file is gone, or the file is empty (the uploader sends no empty file; the
// file goes up once it has content, which stages it again). A new file
// whose name the service refuses is told to the user once and marked so;
// it is staged again only when the user renames or changes it.

#include "sync/personal/CtoSNewFiles.h"

#include "core/UserLogText.h"
#include "store/SafeName.h"
#include "store/SqlTransaction.h"
#include "sync/common/SyncSpace.h"
#include "sync/personal/CtoSDeletedFolders.h"
#include "sync/personal/CtoSNameSettling.h"
#include "sync/personal/CtoSUploads.h"
#include "sync/personal/MySyncThread.h"
#include "sync/personal/PersonalSyncStore.h"

#include <QDateTime>
#include <QDebug>
#include <QFileInfo>

#include <algorithm>

namespace {
const QString kTempDirIdMark = QStringLiteral("client_temp_DirId");
} // namespace

CtoSNewFiles::CtoSNewFiles(PersonalSyncStore& store, const SyncSpace& space, CtoSUploads& uploads,
                           CtoSNameSettling& naming, CtoSDeletedFolders& next, MySyncThread& engine)
    : m_store(store), m_space(space), m_uploads(uploads), m_naming(naming), m_next(next), m_engine(engine)
{
}

void CtoSNewFiles::Sync3CtoS_2_two(const QString& userNum, int groupNum)
{
    m_engine.SetCtoSStatus(QStringLiteral("同步 Step3    3CtoS_2_two  "));
    // After a failed read the pass goes on with nothing: the rows wait in
    // their table for the next cycle.
    if (!m_store.upload().Load_CtoS_NewFiles(m_vec_AddFile_CtoS, userNum, groupNum))
        qCWarning(lcPersonalSync) << "new files to upload could not be read; they wait for the next cycle";
    // Kept last-first: the file sent next is taken from the back, so taking
    // one does not move all the others (a first sync stages thousands).
    std::reverse(m_vec_AddFile_CtoS.begin(), m_vec_AddFile_CtoS.end());
    Sync3CtoS_2_two_Next();
}

bool CtoSNewFiles::NewFileSendable(CtoS_NewFileRow& row)
{
    const QString user = m_space.user;
    const int group = m_space.group;
    SyncFile_Info cur;
    bool found = false;
    if (!m_store.files().Select_TSyncFiles_Row(cur, found, row.file_id, user, group)) {
        qCWarning(lcPersonalSync) << "record of a new file not readable, tried again next cycle:" << row.file_id;
        return false;
    }
    if (!found || cur.c_status != 1) {
        qCDebug(lcPersonalSync) << "新增文件的记录已不存在, 不再上传:" << row.file_id << row.c_name;
        // A staging row left behind is taken again next cycle.
        bestEffort(m_store.staging().Delete_TSync_file_tempForClient_CtoS_By_file_id(row.file_id, user, group));
        return false;
    }
    row.c_name = cur.c_name;
    row.c_pid = cur.c_pid;
    row.c_version = cur.c_version;
    row.file_size = cur.s_file_size;
    row.c_sn = cur.c_sn;
    row.c_last_modify_time = cur.c_last_modify_time;
    if (row.c_pid.contains(kTempDirIdMark))
        return false;
    if (!SafeName::isSafeComponent(row.c_name)) {
        // A name the service takes from no one: not asked for at all.
        m_uploads.SetRefusedNewFileAside(m_uploads.UploadRecordOf(row, true),
                                         QStringLiteral("名称中含有云端不接受的字符（\\ 或控制字符）"));
        return false;
    }
    QString path;
    if (!m_store.folderMap().Get_File_LocalPath(path, row.c_pid, row.c_name, user, group)) {
        // No stored path of its folder, or it could not be read: nothing to
        // read the file from now, and nothing says it is gone.
        qCDebug(lcPersonalSync) << "未找到文件路径, 下次再试:" << row.file_id << row.c_pid;
        return false;
    }
    if (!QFileInfo(path).isFile()) {
        qCDebug(lcPersonalSync) << "新增文件在上传前已不存在, 不再上传:" << path;
        // A staging row left behind is taken again next cycle.
        bestEffort(m_store.staging().Delete_TSync_file_tempForClient_CtoS_By_file_id(row.file_id, user, group));
        return false;
    }
    if (row.file_size <= 0) {
        qCDebug(lcPersonalSync) << "空文件不上传, 有内容后再上传:" << path;
        // A staging row left behind is taken again next cycle.
        bestEffort(m_store.staging().Delete_TSync_file_tempForClient_CtoS_By_file_id(row.file_id, user, group));
        return false;
    }
    return true;
}

void CtoSNewFiles::Sync3CtoS_2_two_Next()
{
    m_engine.SetCtoSStatus(QStringLiteral("11.5  ----- vec_AddFile_CtoS size:"), false);
    qCDebug(lcPersonalSync) << "11.5  ----- vec_AddFile_CtoS size: " << m_vec_AddFile_CtoS.size();
    const QString user = m_space.user;
    const int group = m_space.group;
    // The rows are stored last-first: the scan runs from the back.
    for (int i = m_vec_AddFile_CtoS.size() - 1; i >= 0;) {
        CtoS_NewFileRow& row = m_vec_AddFile_CtoS[i];
        if (row.c_pid.contains(kTempDirIdMark) && !row.waitsForFolder) {
            // The new-folders sub-pass, which ran before this one, gives the
            // record the folder's number.
            QString parent;
            if (m_store.files().Select_TSyncFiles_c_pid_By_file_id(parent, row.file_id, user, group))
                row.c_pid = parent;
            // Still without it, the folder is not made in this pass: the
            // record is not read again at every later file.
            row.waitsForFolder = row.c_pid.contains(kTempDirIdMark);
        }
        if (row.c_pid.contains(kTempDirIdMark)) {
            // Its folder is not on the service yet: it stays staged.
            --i;
            continue;
        }
        CtoS_NewFileRow taken = row;
        // Only the rows still waiting for their folder move down.
        m_vec_AddFile_CtoS.removeAt(i);
        --i;
        if (!NewFileSendable(taken))
            continue;
        qCDebug(lcPersonalSync) << "11.5  ----- vec_AddFile_CtoS up file name : " << taken.c_name
                                << "left:" << m_vec_AddFile_CtoS.size();
        m_uploads.HttpGetUploadUrl(m_uploads.UploadRecordOf(taken, true), Replies());
        return;
    }
    m_next.Sync3CtoS_3(user, group);
}

void CtoSNewFiles::RestageNewFile(const QString& fileId, const QString& user, int group)
{
    SyncFile_Info cur;
    bool found = false;
    if (!m_store.files().Select_TSyncFiles_Row(cur, found, fileId, user, group))
        return;
    // A file whose folder path cannot be read now counts as still there.
    QString path;
    if (!found || cur.c_status != 1
        || (m_store.folderMap().Get_File_LocalPath(path, cur.c_pid, cur.c_name, user, group) && !QFileInfo(path).isFile())) {
        // Nothing left here to send: no staging waits for it.
        qCDebug(lcPersonalSync) << "上传失败的新增文件已不存在, 不再上传:" << fileId;
        // A staging row left behind is taken again next cycle.
        bestEffort(m_store.staging().Delete_TSync_file_tempForClient_CtoS_By_file_id(fileId, user, group));
        return;
    }
    if (m_store.staging().Exists_TSync_file_tempForClient_CtoS(fileId, user, group))
        return; // read again by the next cycle
    // The uploader gave the staging up: a new change number stages it again.
    const int sn = m_store.serials().NextClientSnOf(user, group);
    if (sn == PersonalSyncStore::NoClientSn || !m_store.files().Update_TSyncFiles_c_edit_c_sn(cur.c_edit, sn, fileId, user, group))
        qCWarning(lcPersonalSync) << "a new file not staged again, it goes up with its next change:" << fileId;
}

void CtoSNewFiles::UploadDone(UpNewFile_BackInfo info)
{
    // The service's name as its parts give it back: a name it kept is
    // recorded as sent ("x." comes back as "x" and no extension).
    if (!info.m_strSName.isEmpty() && CtoSNameSettling::ServiceKeptName(info.m_strFileName, info.m_strSName))
        info.m_strSName = info.m_strFileName;
    const QString& user = info.m_strUserNum;
    const int group = info.m_nGroupNum;
    if (info.m_bFailed || info.m_strNumber.isEmpty()) {
        if (!info.m_bFailed)
            qCWarning(lcPersonalSync) << "completion without the service's number, counted as failed:"
                                      << info.m_strFileId;
        // A row of the failed-uploads list the user is shown; the file itself
        // is staged again below.
        bestEffort(m_store.upload().Insert_TSyncUpFileFailRecord(
            user, group, 12, info.m_strDirPath,
            QDateTime::currentDateTime().toString(QStringLiteral("yyyy.MM.dd hh:mm:ss.zzz ddd"))));
        qCDebug(lcPersonalSync) << "1.5 上传新建出错,继续下一个";
        qCWarning(lcPersonalSync).noquote() << UserLogText::UploadNotDone(info.m_strDirPath, info.m_strFileName);
        RestageNewFile(info.m_strFileId, user, group);
        Sync3CtoS_2_two_Next();
        return;
    }

    SyncFile_Info cur;
    bool found = false;
    // The record of the upload and the end of its staging are written in
    // one transaction (one commit per file instead of two), all or nothing:
    // with any statement failed the staging stays for the next cycle. A
    // transaction that cannot begin leaves them to commit one by one.
    SqlTransaction tx(m_store.Runner());
    // A record that cannot be read is updated all the same (what counts
    // when the transaction could not begin; in it the failed read takes the
    // whole completion back).
    if (!m_store.files().Select_TSyncFiles_Row(cur, found, info.m_strFileId, user, group))
        found = true;
    // Without a transaction the staging ends only once the record is written.
    bool written = true;
    if (found) {
        // An edit recorded after this cycle's staging is still to go up.
        const bool editedSince = cur.c_edit == 1 && cur.c_sn > m_store.serials().Sn(user, group).c_snNow;
        written = m_store.files().Update_TSyncFiles_UploadedNewFile(info.m_strNumber, info.m_nVersion, 1, info.m_nVersion,
                                                  editedSince ? 1 : 2, info.m_strSName, info.m_strParentNumber,
                                                  info.m_strMd5, info.m_strBackHash, info.m_strFileId, user, group);
    } else {
        // Deleted here while it went up: the service's copy is recorded as
        // deleted locally, so the next cycle deletes it there too.
        SyncFile_Info row;
        row.file_id = info.m_strNumber;
        row.c_name = info.m_strFileName;
        row.c_pid = info.m_strParentNumber;
        row.c_status = 2;
        row.c_version = info.m_nVersion;
        row.s_name = info.m_strSName;
        row.s_pid = info.m_strParentNumber;
        row.s_status = 1;
        row.s_version = info.m_nVersion;
        row.c_md5 = info.m_strMd5;
        row.s_md5 = info.m_strBackHash;
        row.c_sn = m_store.serials().NextClientSnOf(user, group);
        if (row.c_sn != PersonalSyncStore::NoClientSn)
            written = m_store.files().Replace_TSyncFiles(row, user, group);
    }
    if (written)
        written = m_store.staging().Delete_TSync_file_tempForClient_CtoS_By_file_id(info.m_strFileId, user, group);
    const bool recorded = tx.isActive() ? tx.commitIfAllSucceeded() : written;
    if (!recorded)
        qCWarning(lcPersonalSync) << "uploaded file not recorded, its staging stays:" << info.m_strFileId;

    listItemMes item;
    item.m_strFileName = info.m_strFileName;
    item.m_strDirPath = info.m_strDirPath;
    item.m_nChangeType = List_UploadNew;
    item.m_strFileId = info.m_strNumber;
    m_engine.Parts().ListRows().QueueListItemMes(item);
    qCInfo(lcPersonalSync).noquote() << UserLogText::Sent(item);

    if (found && recorded && !info.m_strSName.isEmpty() && info.m_strSName != info.m_strFileName) {
        // The service stored the file under another name: the file keeps
        // the user's name here and the next cycle asks for it again (only a
        // record that has the service's number gets there).
        CtoSNameCase c;
        c.number = info.m_strNumber;
        c.parent = info.m_strParentNumber;
        c.sent = info.m_strFileName;
        c.served = info.m_strSName;
        QString localName;
        if (m_naming.SettleFileName(c, HT_MoveRename, localName) == CtoSNameSettling::NameOutcome::Failed)
            qCDebug(lcPersonalSync) << "上传文件 本地改名失败, 名称保持不变:" << info.m_strFileName;
    }
    Sync3CtoS_2_two_Next();
}

int CtoSNewFiles::Reply(const Sync_HttpInfo& info, const QString& body, QString& errorText)
{
    const int result = m_uploads.Handle_UploadUrl(body, errorText, info.m_UploadInfo);
    if (result == Reply_Success || result == Reply_TokenExpired)
        return result;
    m_uploads.AfterUploadRefused(info.m_UploadInfo, result);
    qCDebug(lcPersonalSync) << "9.17 进入 CtoS_2_two";
    Sync3CtoS_2_two_Next();
    return result;
}

SyncRequestChannel::ReplyHandler CtoSNewFiles::Replies()
{
    return [this](const Sync_HttpInfo& info, const QString& body, QString& errorText) {
        return Reply(info, body, errorText);
    };
}
