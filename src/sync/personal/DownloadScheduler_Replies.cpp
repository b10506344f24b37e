// The replies of the download-address requests (/api/v2/download_new).
//
// Four kinds of request share one reply form: the download queue's list
// (24), one new (25) or changed (26) server file of a cycle, and the retry
// of a failed download (27). Their handlers read the reply into one record
// per file and turn it into a task for a download worker. Download
// addresses are signed: what reaches the log is the address without its
// query.

#include "sync/personal/DownloadScheduler.h"
#include "sync/personal/MySyncThread.h"

#include "core/SecretMask.h"
#include "store/SyncStoreRules.h"
#include "sync/common/StoCRules.h"
#include "sync/common/DownUrlReply.h"
#include "sync/common/SyncReplyStatus.h"
#include "transfer/MyThreadDownFile_Sync.h"

#include <QDebug>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <cmath>

// An empty address and the "error 404" kind of text that ReadDownUrlReply writes in place of an
// address are not URLs, so they reach the log unchanged. Everything else goes through the mask.
QString DownloadScheduler::DownUrlForLog(const QString& url)
{
    if (url.isEmpty() || url.startsWith(QLatin1String("error ")))
        return url;
    return SecretMask::urlForLog(QUrl(url));
}

QString DownloadScheduler::DownFilesBody(const QStringList& numbers)
{
    qCDebug(lcPersonalSync) << "myWindow  65";
    const QString body = DownUrlReply::ListBody(numbers);
    // An empty list still gets its body from ListBody; it is just not written to the log.
    if (!numbers.isEmpty())
        qCDebug(lcPersonalSync).noquote() << "downFileBody: \n " << body;
    return body;
}

// Parses the body into a list, then keys the records by file number so that the handlers can look
// up the file they asked for. It returns false only when the body itself could not be read. A file
// the service refused still counts as read: it is in the map with valid set to false. The map is
// not cleared here, so callers pass an empty one.
bool DownloadScheduler::ReadDownUrlReply(const QString& body, QString& errorText, HttpType type, int& result,
                                    QMap<QString, DownUrl_Info>& members)
{
    qCDebug(lcPersonalSync) << "到底读了几次";
    QList<DownUrlMember> read;
    if (!DownUrlReply::Read(body, errorText, result, read)) {
        // The request type only chooses the log line; result goes back to the handler as the
        // reader set it.
        if (result == Reply_NotJson) {
            if (type == HT_DownUrl_NewFile)
                qCDebug(lcPersonalSync) << "解析json文件错误！   333";
            else if (type == HT_DownUrl_ChangedFile)
                qCDebug(lcPersonalSync) << "解析json文件错误！ 222";
            else
                qCDebug(lcPersonalSync) << "解析json文件错误！";
        }
        return false;
    }

    // Requests of types 25 and 26 report a refused file through result. The queue and the retry
    // report it inside the record, because one refused file must not fail a whole list.
    const bool oneFileRequest = type == HT_DownUrl_NewFile || type == HT_DownUrl_ChangedFile;
    for (const DownUrlMember& r : qAsConst(read)) {
        DownUrl_Info m;
        m.url = r.url;
        m.name = r.name;
        m.version = r.version;
        m.number = r.number;
        m.size = r.size;
        m.digest = r.digest;
        m.code = r.code;
        m.valid = m.code == 200;
        if (!m.valid) {
            if (oneFileRequest) {
                // Every code other than 200 gives this result, so a 404 and a 410 look the same in
                // it. The exact code stays in m.code, where OneFileDownloadTask tells them apart.
                result = Reply_Status410;
                const QString line = QStringLiteral("获取下载资源出错 返回值code , fileId , file_name:%1,%2,%3")
                                         .arg(m.code)
                                         .arg(m.number, m.name);
                emit m_engine.sig_Log_From_mySync(line);
                qCDebug(lcPersonalSync).noquote() << "4.27 " + line;
            } else {
                // The code travels in the address field: 404 becomes "error 404", which the queue
                // and the retry then copy into their own records.
                m.url = QStringLiteral("error %1").arg(m.code);
                qCDebug(lcPersonalSync) << "下载资源出错: " << m.url << "  " << m.name;
            }
        }
        // A second entry with the same number replaces the first, so the size check below counts
        // distinct files.
        members.insert(m.number, m);
    }
    // Extra files are only logged. The handlers look up by file number, so an additional entry
    // does not disturb them.
    if (members.size() > 1) {
        if (oneFileRequest) {
            qCDebug(lcPersonalSync) << " Sync  Get  File  Link  出错  -- ";
            qCDebug(lcPersonalSync) << " 4.27 出错 , 只申请了一个 fileLink 1";
        } else if (type == HT_DownUrl_Retry) {
            qCDebug(lcPersonalSync) << "4.22 严重错误，只申请了一个文件的地址:";
        }
    }
    return true;
}

// ---- download queue (24) -------------------------------------------------------

int DownloadScheduler::Handle_FilesDownList(const QString& body, QString& errorText, int downKey,
                                       QMap<int, QVector<CloudFileInfo>>& downLists)
{
    // This value is what the caller gets if the reader fails without setting a more exact one.
    int result = Reply_OtherFailure;
    QMap<QString, DownUrl_Info> members;
    if (!ReadDownUrlReply(body, errorText, HT_PersonalDownList, result, members))
        return result;
    // Looked up with find, so an unknown key does not add an empty list to the map.
    auto list = downLists.find(downKey);
    if (list == downLists.end()) {
        qCDebug(lcPersonalSync) << "10.22 出现重大错误，找不到 DownFiles_Key: " << downKey;
        return result;
    }
    // Files are matched by number and changed in place, so the order of the reply does not matter.
    // A file the reply leaves out is named in errorText and keeps its earlier values, while the
    // rest of the list is still filled.
    for (CloudFileInfo& file : *list) {
        const auto m = members.constFind(file.m_strNumber);
        if (m == members.constEnd()) {
            errorText += QStringLiteral("没有该文件地址: %1").arg(file.m_strName);
            continue;
        }
        qCDebug(lcPersonalSync) << "这里有更改值1";
        // For a refused file this is the "error" text with its code, and the fields below are
        // copied all the same.
        file.m_strURL = m->url;
        file.m_nVersion = m->version;
        file.m_strDownSName = m->name;
        file.m_nBytes = m->size;
        file.m_strHash = m->digest;
        file.m_nDownKey = downKey;
        qCDebug(lcPersonalSync) << file.m_strNumber << " :" << DownUrlForLog(m->url);
    }
    return result;
}

int DownloadScheduler::Handle_FilesDownList(const QString& body, QString& errorText, int downKey)
{
    // Works on the scheduler's own lists; the longer overload takes the map as a parameter.
    return Handle_FilesDownList(body, errorText, downKey, m_map_DownFiles);
}

// ---- one file of a cycle (25, 26) -------------------------------------------------

void DownloadScheduler::AddCycleTask(const DownloadFileInfo& task, int httpNum)
{
    // The worker gets a task whose number is the request number, and the request is not forgotten
    // on this path. Its row stays available under that number while the file downloads.
    if (m_pDownFileSync)
        m_pDownFileSync->Add_DownFile_Task(task);
    else
        DropDownUrlRequest(httpNum); // no worker to report: the next cycle asks again
}

void DownloadScheduler::DropDownUrlRequest(int httpNum)
{
    m_engine.Parts().Channel().Forget(httpNum);
}

bool DownloadScheduler::CycleDownloadUnderWay(const QString& fileId) const
{
    // The kind decides which of the two rows belongs to the request, so it is tested before the
    // id: kind 1 goes with the new-file row, kind 2 with the changed-file row. Requests of any
    // other kind do not count, even for the same file.
    return m_engine.Parts().Channel().AnyPending([&fileId](const Sync_HttpInfo& request) {
        return (request.m_nDownRequestKind == 1 && request.m_NewFileRow.f_id == fileId)
               || (request.m_nDownRequestKind == 2 && request.m_FileJoinRow.f_id == fileId);
    });
}

// The part shared by new and changed files: read the reply, find the file, compare versions, check
// the code, then resolve the local folder. True means member and task are filled, and the caller
// adds name, size and hash before AddCycleTask. On false both are untouched and no task may be
// started; dropRow then tells the caller whether the staged row is out of date.
bool DownloadScheduler::OneFileDownloadTask(const QString& body, QString& errorText, HttpType type,
                                       const QString& fileId, const QString& parentId, int listedVersion,
                                       int httpNum, int& result, bool& dropRow, DownUrl_Info& member,
                                       DownloadFileInfo& task)
{
    // Both outputs are set before the first return, so the caller never reads a value left from an
    // earlier reply.
    dropRow = false;
    result = Reply_OtherFailure;
    QMap<QString, DownUrl_Info> members;
    const bool read = ReadDownUrlReply(body, errorText, type, result, members);
    // Unless a task is handed on, nothing uses the request any more (a
    // refused token sends it again).
    if (!read) {
        if (result != Reply_TokenExpired)
            DropDownUrlRequest(httpNum);
        return false;
    }
    const auto m = members.constFind(fileId);
    if (m == members.constEnd()) {
        qCDebug(lcPersonalSync) << "4.27 错误 请求file url, 结果没有该file:" << fileId;
        DropDownUrlRequest(httpNum);
        // Replaces the result of a reply that was read well but lacks the file. dropRow stays
        // false, so the staged row is kept.
        result = Reply_Status410;
        return false;
    }
    // A listed version of -1, as the new-file handler passes, switches this check off. For a
    // changed file listed at version 5, a reply with version 6 starts no download and gives up the
    // row.
    if (listedVersion >= 0 && m->version != listedVersion) {
        // The service has moved on since the listing: the next one brings it.
        qCDebug(lcPersonalSync).noquote()
            << QStringLiteral("4.27 下载编辑文件 版本不一致 diff_v , getURL_v:%1,%2").arg(listedVersion).arg(m->version);
        dropRow = true;
        DropDownUrlRequest(httpNum);
        return false;
    }
    if (!m->valid) {
        qCDebug(lcPersonalSync) << "4.27 获取url不正确 ,code 不等于200 " << fileId;
        // Only 410 gives up the staged row. With a code such as 500 the row stays, although result
        // is Reply_Status410 in both cases.
        if (m->code == 410) {
            qCDebug(lcPersonalSync) << "文件已 不存在";
            dropRow = true;
        }
        DropDownUrlRequest(httpNum);
        return false;
    }
    QString rel;
    if (!m_engine.Parts().Places().StoCRelPath(parentId, rel)) {
        // The path was known when the request left: a folder gone since or
        // a failed read. The staged row stays, the next cycle decides again.
        qCDebug(lcPersonalSync) << "4.27 找不到父目录相对路径:" << parentId;
        DropDownUrlRequest(httpNum);
        return false;
    }
    // Copied by value because the map that m points into ends with this function.
    member = *m;
    // Starts from a fresh object, so fields that a handler does not set hold their defaults.
    task = DownloadFileInfo();
    task.m_strURL = m->url;
    task.m_strDirPath = StoCRules::JoinPath(m_space.root, rel);
    task.m_strTempDir = m_space.tempDir;
    // The request number doubles as the task number, which ties the download to the pending
    // request and the row kept in it.
    task.m_nTaskNum = httpNum;
    return true;
}

int DownloadScheduler::Handle_DownUrl_ChangedFile(const QString& body, QString& errorText, const StoC_FileJoinRow& row,
                                             int httpNum, bool& dropRow)
{
    int result = Reply_OtherFailure;
    DownUrl_Info member;
    DownloadFileInfo task;
    // Passing the row's version means that the size and hash comparisons below are between two
    // descriptions of the same version.
    if (!OneFileDownloadTask(body, errorText, HT_DownUrl_ChangedFile, row.f_id, row.c_pid, row.version, httpNum,
                             result, dropRow, member, task))
        return result;
    const DownUrl_Info* m = &member;
    task.m_strFileName = row.c_name;
    task.m_nDownKind = 1;
    task.m_strFileId = row.f_id;
    task.m_nFileSize = row.file_size;
    task.m_strMd5 = row.hash;
    task.m_strUserNum = row.user_number;
    task.m_nGroupNum = row.group_number;
    task.m_nInStepSize = row.in_step_size;
    task.m_nInStepTime = row.in_step_time;
    // The row parameter is const; the copy to correct is the one in the pending request. It may be
    // gone, and then only the task is corrected.
    Sync_HttpInfo* kept = m_engine.Parts().Channel().Pending(httpNum);
    // The reply wins over the listing. With 1000 bytes in the row and 1200 in the reply, both the
    // task and the kept row go on with 1200, so the download and the later record agree.
    if (m->size != row.file_size) {
        qCDebug(lcPersonalSync).noquote()
            << QStringLiteral("4.27 错误 下载edit文件 , 同版本下 file_size不符 file_id, version, recordSize , "
                              "getUrlSize:%1, %2,%3 %4")
                   .arg(row.f_id)
                   .arg(row.version)
                   .arg(row.file_size)
                   .arg(m->size);
        task.m_nFileSize = m->size;
        if (kept)
            kept->m_FileJoinRow.file_size = m->size;
    }
    // Tested apart from the size, since different contents can have the same length.
    if (m->digest != row.hash) {
        qCDebug(lcPersonalSync).noquote()
            << QStringLiteral("4.27 错误 下载edit文件 , 同版本下 hash不符 file_id, version, record_hash , "
                              "getUrl_hash:%1, %2,%3 %4")
                   .arg(row.f_id)
                   .arg(row.version)
                   .arg(row.hash, m->digest);
        task.m_strMd5 = m->digest;
        if (kept)
            kept->m_FileJoinRow.hash = m->digest;
    }
    // Comes last: the task must carry the corrected size and hash, and without a worker this call
    // forgets the request, so kept is not used after it.
    AddCycleTask(task, httpNum);
    return result;
}

int DownloadScheduler::Handle_DownUrl_NewFile(const QString& body, QString& errorText, const StoC_NewFileRow& row,
                                         int httpNum, bool& dropRow)
{
    int result = Reply_OtherFailure;
    DownUrl_Info member;
    DownloadFileInfo task;
    // With -1 a newer version does not stop the download: a file not yet held locally can start at
    // whatever version the service now has.
    if (!OneFileDownloadTask(body, errorText, HT_DownUrl_NewFile, row.f_id, row.pid, -1, httpNum, result, dropRow,
                             member, task))
        return result;
    const DownUrl_Info* m = &member;
    // The row can ask for a substitute local name; the name in the reply is not used here.
    task.m_strFileName = row.use_temp_name ? row.temp_name : row.name;
    task.m_nDownKind = 0;
    // Size and hash come straight from the reply, whether or not the row agrees, because the
    // address belongs to that version.
    task.m_nFileSize = m->size;
    task.m_strMd5 = m->digest;
    Sync_HttpInfo* kept = m_engine.Parts().Channel().Pending(httpNum);
    // At the same version a difference is unexpected, so each field is compared, logged and
    // corrected by itself.
    if (m->version == row.version) {
        if (m->size != row.file_size) {
            qCDebug(lcPersonalSync).noquote()
                << QStringLiteral("4.27 error ,相同version下 file大小不同 ， fileid,version,RecordSize , "
                                  "GetUrlSize:%1,%2,%3,%4")
                       .arg(row.f_id)
                       .arg(row.version)
                       .arg(row.file_size)
                       .arg(m->size);
            if (kept)
                kept->m_NewFileRow.file_size = m->size;
        }
        if (m->digest != row.hash) {
            qCDebug(lcPersonalSync).noquote()
                << QStringLiteral("4.27 error ,相同version下 filehash不同 ， fileid,version,Record_hash , "
                                  "GetUrl_hash:%1,%2,%3,%4")
                       .arg(row.f_id)
                       .arg(row.version)
                       .arg(row.hash, m->digest);
            if (kept)
                kept->m_NewFileRow.hash = m->digest;
        }
    } else if (kept) {
        // Version, size and hash change together. If the row says 3 and the reply says 5, the kept
        // row must describe version 5 throughout and not mix the two.
        kept->m_NewFileRow.version = m->version;
        kept->m_NewFileRow.file_size = m->size;
        kept->m_NewFileRow.hash = m->digest;
    }
    AddCycleTask(task, httpNum);
    return result;
}

// ---- the retry of a failed download (27) -------------------------------------------

int DownloadScheduler::Handle_DownUrl_RetryFile(const QString& body, QString& errorText)
{
    int result = Reply_OtherFailure;
    QMap<QString, DownUrl_Info> members;
    if (!ReadDownUrlReply(body, errorText, HT_DownUrl_Retry, result, members))
        return result;
    // A reference to the stored retry record, so the changes below last after the call. The record
    // must already hold the file id, and it stays as it was when the reply cannot be read or lacks
    // the file.
    DownloadFileInfo& task = m_RetryDownFileInfo;
    const auto m = members.constFind(task.m_strFileId);
    if (m == members.constEnd()) {
        qCDebug(lcPersonalSync) << "4.24 严重错误, 请求url fileid不符:" << task.m_strFileId;
        return result;
    }
    // Equal versions should mean equal size and hash; where they differ the values of the reply
    // are taken, as for the files of a cycle.
    if (m->version == task.m_nVersion) {
        if (m->size != task.m_nFileSize) {
            qCDebug(lcPersonalSync).noquote()
                << QStringLiteral("4.27 错误, 版本一致, file_size不符 record now:%1,%2").arg(task.m_nFileSize).arg(m->size);
            task.m_nFileSize = m->size;
        }
        if (m->digest != task.m_strMd5) {
            qCDebug(lcPersonalSync).noquote()
                << QStringLiteral("4.27 错误 版本一致, file_hash不符 record now:%1,%2").arg(task.m_strMd5, m->digest);
            task.m_strMd5 = m->digest;
        }
    } else {
        qCDebug(lcPersonalSync).noquote()
            << QStringLiteral("4.27 retry_DownFailFile Version 不一致 record , now:%1,%2").arg(task.m_nVersion).arg(m->version);
        // The three values are replaced as one set, so the retry is measured against the version
        // it will fetch.
        task.m_nVersion = m->version;
        task.m_nFileSize = m->size;
        task.m_strMd5 = m->digest;
    }
    // A refused file does not change the name; only a valid reply may rename the retry.
    if (m->valid && m->name != task.m_strFileName) {
        qCDebug(lcPersonalSync) << "4.24 下载文件名 不符:" << task.m_strFileName << m->name;
        task.m_strFileName = m->name;
    }
    // Set for a refused file too, and then it holds the "error" text. result is not changed by the
    // refusal, so this field is where it shows.
    task.m_strURL = m->url;
    return result;
}
