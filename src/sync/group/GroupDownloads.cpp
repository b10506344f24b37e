// The workers and the single files of a cycle (see GroupDownloads.h).

#include "sync/group/GroupDownloads.h"

#include "core/SecretMask.h"
#include "core/ZelLog.h"
#include "store/SafeName.h"
#include "store/SyncStoreRules.h"
#include "sync/common/DownUrlReply.h"
#include "sync/common/SyncRequestChannel.h"
#include "sync/group/GroupLocalPaths.h"
#include "sync/group/GroupSyncStore.h"
#include "transfer/MyThreadDownFile_Sync.h"

#include <QDateTime>
#include <QFileInfo>
#include "transfer/MyThreadDownloadFile.h"

#include <QDebug>
#include <QDateTime>
#include <QFileInfo>
#include <QObject>
#include <QUrl>

namespace {

// Log lines get the address through SecretMask; an empty one stays empty, so the log shows that
// none came.
QString UrlForLog(const QString& url)
{
    return url.isEmpty() ? url : SecretMask::urlForLog(QUrl(url));
}

// A file the service says it no longer has: nothing to ask for again.
bool FileGone(int code)
{
    return code == 404 || code == 410;
}

} // namespace

// The store, channel, space, context and paths are kept as references, so they must outlive this
// object; the hooks are owned here.
GroupDownloads::GroupDownloads(GroupSyncStore& store, SyncRequestChannel& channel, const SyncSpace& space,
                               const EngineContext& context, const GroupLocalPaths& paths, Hooks hooks)
    : m_store(store), m_channel(channel), m_space(space), m_context(context), m_paths(paths), m_hooks(std::move(hooks))
{
}

GroupDownloads::~GroupDownloads()
{
    // Nothing the workers say while they end reaches the engine.
    if (m_pDownSync)
        QObject::disconnect(m_pDownSync.get(), nullptr, nullptr, nullptr);
    if (m_pDownFile)
        QObject::disconnect(m_pDownFile.get(), nullptr, nullptr, nullptr);
}

// ---- the workers -----------------------------------------------------------------------

void GroupDownloads::StartWorkers(QObject* receiver)
{
    // A second call changes nothing: the workers and the receiver of the first call stay.
    if (m_pDownSync)
        return;
    // The engine's context: its store is the group database, so a replaced
    // file's c_edit_down mark lands there.
    m_pDownSync = std::make_unique<MyThreadDownFile_Sync>(m_context);
    m_pDownFile = std::make_unique<MyThreadDownloadFile>(m_context);
    if (!m_space.conflictDir.isEmpty()) {
        m_pDownSync->setConflictFolder(m_space.conflictDir);
        m_pDownFile->setConflictFolder(m_space.conflictDir);
    }
    // The receiver is the connections' context, so they end with it. The lambdas also hold this,
    // which is why the destructor cuts the connections before the workers go.
    QObject::connect(m_pDownSync.get(), &MyThreadDownFile_Sync::EndLoadState, receiver,
                     [this](int taskNum, DownLoadType result, bool, const QString&) { DownFile_Result(taskNum, result); });
    QObject::connect(m_pDownFile.get(), &MyThreadDownloadFile::EndLoadState, receiver,
                     [this](int taskNum, DownLoadType result) { DownLoadFiles(taskNum, result); });
    QObject::connect(m_pDownFile.get(), &MyThreadDownloadFile::sig_DownFile_SaveSql, receiver,
                     [this](const DownloadFileInfo& task, int state) { DownFile_SaveSql(task, state); });
}

void GroupDownloads::EndSession()
{
    // Single files that never left: their rows are taken again by the
    // next cycle, as if they had not landed.
    const QList<Sync_HttpInfo> waiting = std::move(m_waitingFiles);
    // A moved-from list is not relied on to be empty, so it is cleared; the ids go with it, or
    // FileDownloadUnderWay would go on reporting these files.
    m_waitingFiles.clear();
    m_waitingIds.clear();
    for (const Sync_HttpInfo& info : waiting)
        Restage(info, "session ended before it was asked for");
    // Read before the flag is reset below, so onQueueDone is called at the end just when a queue
    // was really dropped.
    const bool queueWasActive = m_bQueueActive;
    ++m_nQueueGeneration;
    m_map_DownListHttp.clear();
    m_list_DownListQueue.clear();
    m_map_DownBatch.clear();
    m_set_TasksInFlight.clear();
    m_map_Tasks.clear();
    m_bQueueActive = false;
    if (m_pDownSync)
        m_pDownSync->endSession();
    if (m_pDownFile)
        m_pDownFile->endSession();
    // The queue's files stay in the queue table for the next resume; what
    // waited for the queue waits no longer.
    if (queueWasActive && m_hooks.onQueueDone)
        m_hooks.onQueueDone();
}

bool GroupDownloads::IsRunning() const
{
    // Covers the queue and busy workers. An address request still without its reply, or a file
    // waiting for its turn, does not count here; FilesUnderWay and FilesWaiting tell of those.
    return m_bQueueActive || (m_pDownSync && m_pDownSync->isBusy()) || (m_pDownFile && m_pDownFile->isBusy());
}

QString GroupDownloads::TempDir() const
{
    // The space's own folder comes first, then the session's; without either the result is empty.
    if (!m_space.tempDir.isEmpty())
        return m_space.tempDir;
    return m_context.session ? m_context.session->folders().m_strTemp : QString();
}

// ---- address requests of single files --------------------------------------------------

void GroupDownloads::HttpGetDownUrl_NewFile(const StoC_NewFileRow& row)
{
    // The check is on the name the file will have on disk, which is the temporary one when the row
    // asks for it.
    if (!SafeName::isSafeComponent(row.use_temp_name ? row.temp_name : row.name)) {
        // Never a file of the group folder: not asked for, not staged again.
        qCWarning(lcSyncGroup) << "new file with an unusable name not downloaded:" << row.f_id;
        return;
    }
    Sync_HttpInfo info;
    info.m_nHttpType = HT_DownUrl_NewFile;
    info.m_nDownRequestKind = 1;
    info.m_NewFileRow = row;
    SendFileRequest(std::move(info));
}

void GroupDownloads::HttpGetDownUrl_ChangedFile(const StoC_FileJoinRow& row)
{
    // The local name is checked here, not the service's, because the local file is the one to be
    // replaced.
    if (!SafeName::isSafeComponent(row.c_name)) {
        qCWarning(lcSyncGroup) << "changed file with an unusable name not downloaded:" << row.f_id;
        return;
    }
    Sync_HttpInfo info;
    info.m_nHttpType = HT_DownUrl_ChangedFile;
    info.m_nDownRequestKind = 2;
    info.m_FileJoinRow = row;
    SendFileRequest(std::move(info));
}

int GroupDownloads::FilesUnderWay() const
{
    int n = 0;
    // Used as a counter: the callback returns false so that the walk goes on to the next request.
    // A request stays pending until Forget, so a file whose address came and whose data is still
    // loading counts too.
    m_channel.AnyPending([&n](const Sync_HttpInfo& request) {
        if (request.m_nDownRequestKind == 1 || request.m_nDownRequestKind == 2)
            ++n;
        return false;
    });
    return n;
}

void GroupDownloads::SendFileRequest(Sync_HttpInfo info)
{
    // The test for an empty waiting list keeps the order: without it a new file could take a freed
    // place ahead of those that came earlier. With 8 files under way the ninth waits, and the
    // tenth goes behind it.
    if (m_waitingFiles.isEmpty() && FilesUnderWay() < kFilesUnderWay) {
        SendNow(std::move(info));
        return;
    }
    // The id set mirrors the waiting list, so FileDownloadUnderWay need not search it; both must
    // change together.
    m_waitingIds.insert(info.m_nDownRequestKind == 1 ? info.m_NewFileRow.f_id : info.m_FileJoinRow.f_id);
    m_waitingFiles.append(std::move(info));
}

void GroupDownloads::SendWaiting()
{
    // Lowered first, so that a file ending during the sends below can arm another call.
    m_bSendLaterArmed = false;
    // The count is taken anew in each round, since a sent request takes a place: with 6 under way
    // and 5 waiting, two go and three stay.
    while (!m_waitingFiles.isEmpty() && FilesUnderWay() < kFilesUnderWay) {
        Sync_HttpInfo info = m_waitingFiles.takeFirst();
        const QString id = info.m_nDownRequestKind == 1 ? info.m_NewFileRow.f_id : info.m_FileJoinRow.f_id;
        m_waitingIds.remove(id);
        SendNow(std::move(info));
    }
}

void GroupDownloads::SendWaitingLater()
{
    // One armed call is enough for several files ending in the same turn, since SendWaiting fills
    // as many places as are free.
    if (m_waitingFiles.isEmpty() || m_bSendLaterArmed)
        return;
    // Not from inside the channel's handling of a reply: from the event loop.
    QObject* context = m_pDownSync ? static_cast<QObject*>(m_pDownSync.get()) : nullptr;
    // Without a worker there is no object to post the call to, so the sends happen directly.
    if (!context) {
        SendWaiting();
        return;
    }
    m_bSendLaterArmed = true;
    // The queued call is tied to the worker object, and Qt discards it if that object is destroyed
    // first; so it does not run on a GroupDownloads that is gone.
    QMetaObject::invokeMethod(context, [this] { SendWaiting(); }, Qt::QueuedConnection);
}

// Builds the real request from a waiting entry, which carries just the kind and the row; the
// number that later names the task comes from the channel here.
void GroupDownloads::SendNow(Sync_HttpInfo waiting)
{
    const bool isNew = waiting.m_nDownRequestKind == 1;
    // The id is read for the body before the rows are moved out of the waiting entry below.
    Sync_HttpInfo info = m_channel.NewHttpInfo(
        isNew ? HT_DownUrl_NewFile : HT_DownUrl_ChangedFile, QStringLiteral("/api/v2/download"),
        DownUrlReply::FileBody(isNew ? waiting.m_NewFileRow.f_id : waiting.m_FileJoinRow.f_id));
    info.m_nDownRequestKind = waiting.m_nDownRequestKind;
    info.m_NewFileRow = std::move(waiting.m_NewFileRow);
    info.m_FileJoinRow = std::move(waiting.m_FileJoinRow);
    // The first callback handles a reply, the second a request that got none. Both work on the
    // sent request they are given, so nothing of the row is captured.
    m_channel.SendHttp(
        std::move(info),
        [this](const Sync_HttpInfo& sent, const QString& body, QString& errorText) {
            const int result = sent.m_nDownRequestKind == 1
                                   ? Handle_DownUrl_NewFile(body, errorText, sent.m_NewFileRow, sent.m_nHttpNum)
                                   : Handle_DownUrl_ChangedFile(body, errorText, sent.m_FileJoinRow, sent.m_nHttpNum);
            // A reply that ended the file makes room once the channel is done with it.
            SendWaitingLater();
            return result;
        },
        [this](const Sync_HttpInfo& sent) {
            FileNotLanded(sent, "address request unanswered");
            SendWaitingLater();
        });
}

// Turns an address reply into a worker task: reads the members, checks the one for this file,
// resolves the local folder and fills in the task. On false the caller hands result back to the
// channel. By then a pending request has been forgotten, except after a refused token, where it
// must stay for the repeat.
bool GroupDownloads::FileTask(const QString& body, QString& errorText, HttpType type, const QString& fileId,
                              const QString& parentId, const QString& fileName, int httpNum, int& result,
                              DownloadFileInfo& task)
{
    qCDebug(lcSyncGroup) << "到底读了几次";
    QList<DownUrlMember> members;
    const bool read = DownUrlReply::Read(body, errorText, result, members);
    const Sync_HttpInfo* pending = m_channel.Pending(httpNum);
    // A copy, because the failure paths below forget the request and still need its row; after
    // this the pointer is just tested for null.
    const Sync_HttpInfo info = pending ? *pending : Sync_HttpInfo();
    if (!read) {
        if (result == Reply_NotJson)
            qCDebug(lcSyncGroup) << (type == HT_DownUrl_NewFile ? "解析json文件错误！   333" : "解析json文件错误！ 222");
        // A refused token sends the request again; anything else is asked
        // again by the next cycle.
        if (result != Reply_TokenExpired && pending)
            FileNotLanded(info, "address refused");
        return false;
    }
    if (members.size() != 1)
        qCDebug(lcSyncGroup) << " Sync  Get  File  Link  出错  -- ";
    const DownUrlMember* member = DownUrlReply::Find(members, fileId);
    if (!member && !members.isEmpty())
        member = &members.last();
    if (!member || !member->valid) {
        if (member && FileGone(member->code)) {
            // The listing that follows brings the deletion.
            qCDebug(lcSyncGroup) << "file no longer on the service, not asked again:" << fileId;
            // The row is dropped, not staged again, or each cycle would ask for a file the service
            // no longer has.
            if (pending)
                DropAnsweredRow(info);
            m_channel.Forget(httpNum);
        } else if (pending) {
            FileNotLanded(info, "no address in the reply");
        }
        return false;
    }
    // The folder must be known (the group folder for "0") and the name
    // plain: the target never lies outside the group folder.
    QString relative;
    // Just the success of the lookup matters here; the path it finds is not used, since
    // LocalItemPath builds the target from the folder id.
    const bool knownFolder =
        parentId == QLatin1String("0")
        || m_store.folderMap().Select_TSync_Folder_IdPath_Map_path_By_folder_id(relative, parentId, m_space.user,
                                                                                m_space.group);
    const QString target = knownFolder ? m_paths.LocalItemPath(parentId, fileName) : QString();
    if (target.isEmpty()) {
        qCDebug(lcSyncGroup) << (type == HT_DownUrl_NewFile ? "9.28  未找到  parent path" : "9.29  未找到  parent path  3369")
                             << parentId;
        if (pending)
            FileNotLanded(info, "no usable local path");
        return false;
    }
    task = DownloadFileInfo();
    task.m_strURL = member->url;
    // The directory is taken from the resolved target and the name is passed beside it:
    // "D:/G/a/x.txt" gives "D:/G/a" and "x.txt".
    task.m_strDirPath = QFileInfo(target).path();
    task.m_strFileName = fileName;
    task.m_strTempDir = TempDir();
    task.m_nFileSize = member->size;
    task.m_strMd5 = member->digest;
    task.m_strFileId = fileId;
    task.m_strUserNum = m_space.user;
    task.m_nGroupNum = m_space.group;
    task.m_nVersion = member->version;
    task.m_strParentNumber = parentId;
    // The task carries the number of its address request; DownFile_Result uses it to find the
    // request and its row again.
    task.m_nTaskNum = httpNum;
    qCDebug(lcSyncGroup) << "download address of" << fileId << ":" << UrlForLog(member->url);
    return true;
}

int GroupDownloads::Handle_DownUrl_NewFile(const QString& body, QString& errorText, const StoC_NewFileRow& row,
                                           int httpNum)
{
    int result = Reply_OtherFailure;
    DownloadFileInfo task;
    const QString name = row.use_temp_name ? row.temp_name : row.name;
    if (!FileTask(body, errorText, HT_DownUrl_NewFile, row.f_id, row.pid, name, httpNum, result, task))
        return result;
    task.m_nDownKind = 0;
    // Looked up again by number, since the row passed in is const and the channel's entry is the
    // one DownFile_Result reads. With version 3 listed and 5 in the reply, the file is recorded as
    // 5.
    if (Sync_HttpInfo* kept = m_channel.Pending(httpNum)) {
        // Recorded with what is downloaded.
        kept->m_NewFileRow.version = task.m_nVersion;
        kept->m_NewFileRow.file_size = task.m_nFileSize;
    }
    // The request stays pending while the worker loads the file; without a worker no end would
    // ever come, so it is given up at once.
    if (m_pDownSync)
        m_pDownSync->Add_DownFile_Task(task);
    else if (const Sync_HttpInfo* kept = m_channel.Pending(httpNum))
        FileNotLanded(*kept, "no download worker");
    return result;
}

int GroupDownloads::Handle_DownUrl_ChangedFile(const QString& body, QString& errorText, const StoC_FileJoinRow& row,
                                               int httpNum)
{
    int result = Reply_OtherFailure;
    DownloadFileInfo task;
    if (!FileTask(body, errorText, HT_DownUrl_ChangedFile, row.f_id, row.c_pid, row.c_name, httpNum, result, task))
        return result;
    // Replaces the recorded copy; the worker marks the row first.
    task.m_nDownKind = 1;
    task.m_nInStepSize = row.in_step_size;
    task.m_nInStepTime = row.in_step_time;
    // The entry takes the version and size of the reply, so the record and the removal of the
    // staged row both go by what was really loaded.
    if (Sync_HttpInfo* kept = m_channel.Pending(httpNum)) {
        kept->m_FileJoinRow.version = task.m_nVersion;
        kept->m_FileJoinRow.file_size = task.m_nFileSize;
    }
    if (m_pDownSync)
        m_pDownSync->Add_DownFile_Task(task);
    else if (const Sync_HttpInfo* kept = m_channel.Pending(httpNum))
        FileNotLanded(*kept, "no download worker");
    return result;
}

bool GroupDownloads::FileDownloadUnderWay(const QString& fileId) const
{
    // A file is in the waiting set or among the channel's requests, so both places are asked;
    // single files have kind 1 or 2.
    if (m_waitingIds.contains(fileId))
        return true;
    return m_channel.AnyPending([&fileId](const Sync_HttpInfo& request) {
        return (request.m_nDownRequestKind == 1 && request.m_NewFileRow.f_id == fileId)
               || (request.m_nDownRequestKind == 2 && request.m_FileJoinRow.f_id == fileId);
    });
}

void GroupDownloads::FileNotLanded(const Sync_HttpInfo& info, const char* why)
{
    // Staging comes before Forget: the handlers pass the channel's own entry here, and its row
    // must be read while it still exists.
    Restage(info, why);
    m_channel.Forget(info.m_nHttpNum);
}

// Rebuilds the listing row from the request, so that the next cycle finds the file as if it had
// just been listed. A request of another kind has no such row and gives false.
bool GroupDownloads::Restage(const Sync_HttpInfo& info, const char* why)
{
    StoC_FileListRow row;
    row.type = QStringLiteral("file");
    if (info.m_nDownRequestKind == 1) {
        const StoC_NewFileRow& r = info.m_NewFileRow;
        row.number = r.f_id;
        // The service's name goes back, not the temporary one, since the row stands for what the
        // service listed.
        row.name = r.name;
        row.parent_number = r.pid;
        row.path = r.path;
        row.status = r.status;
        row.version = r.version;
        row.file_size = r.file_size;
    } else if (info.m_nDownRequestKind == 2) {
        const StoC_FileJoinRow& r = info.m_FileJoinRow;
        row.number = r.f_id;
        // Likewise the service's name and parent, not the local c_name and c_pid.
        row.name = r.name;
        row.parent_number = r.pid;
        row.path = r.path;
        row.status = r.status;
        row.version = r.version;
        row.file_size = r.file_size;
    } else {
        return false;
    }
    // The level is worked out from the path, as the request's row is not asked for one.
    row.level = Path_Level(row.path);
    qCInfo(lcSyncGroup) << "download of" << row.number << "did not land (" << why << "), asked again next cycle";
    if (!m_store.staging().Restage_TSyncfile_tempStoC(row)) {
        qCWarning(lcSyncGroup) << "file could not be staged again:" << row.number;
        return false;
    }
    return true;
}

// ---- the end of a single file ---------------------------------------------------------

void GroupDownloads::DownFile_Result(int taskNum, DownLoadType result)
{
    // An end whose request is already forgotten comes to nothing, so a file is not recorded twice.
    const Sync_HttpInfo* found = m_channel.Pending(taskNum);
    if (!found)
        return;
    // Copied, because Forget at the end removes the entry while its row is still in use here.
    const Sync_HttpInfo info = *found;
    const int kind = info.m_nDownRequestKind;
    if (kind != 1 && kind != 2)
        return;
    // The next waiting file goes once this one is forgotten.
    SendWaitingLater();
    if (result != Down_Success && result != Equal_NoDown) {
        // The text made by qPrintable lives until the end of this statement, long enough for the
        // call, which must not keep the pointer.
        FileNotLanded(info, qPrintable(DownLoadTypeReason(result)));
        return;
    }
    // An identical copy found in place is recorded like a download: the
    // file is the service's and is never sent again as a new one.
    const bool changedOnDisk = result == Down_Success;
    const bool recorded = kind == 1 ? RecordNewFile(info.m_NewFileRow, changedOnDisk)
                                    : RecordChangedFile(info.m_FileJoinRow, changedOnDisk);
    // The listing row the download answered goes with its record; one of a
    // newer version listed meanwhile stays. Unrecorded, it is taken again.
    if (recorded)
        DropAnsweredRow(info);
    // Forgotten even when the record failed: the staged row is still there, and as long as the
    // request were pending the file would count as under way.
    m_channel.Forget(taskNum);
}

void GroupDownloads::DropAnsweredRow(const Sync_HttpInfo& info)
{
    const bool isNew = info.m_nDownRequestKind == 1;
    const QString fileId = isNew ? info.m_NewFileRow.f_id : info.m_FileJoinRow.f_id;
    const int version = isNew ? info.m_NewFileRow.version : info.m_FileJoinRow.version;
    // The version bound protects a newer listing: after loading version 5, staged rows up to 5 go
    // and a row of version 6 stays. For a file that is gone no reply raised the version, so the
    // listed one is the bound.
    if (!m_store.Runner().ExecSql(QStringLiteral("DELETE FROM TSyncfile_tempStoC WHERE user_number = ? AND "
                                                 "group_number = ? AND f_id = ? AND version <= ?"),
                                  { m_space.user, m_space.group, fileId, version }))
        qCWarning(lcSyncGroup) << "staged row of a file kept, taken again next cycle:" << fileId;
}

// Writes the row of a new file with both sides equal, except under a temporary name: then c_name
// and s_name differ, the row takes a client serial number and the pair of names is stored as well.
bool GroupDownloads::RecordNewFile(const StoC_NewFileRow& r, bool changedOnDisk)
{
    const QString user = m_space.user;
    const int group = m_space.group;
    QString parentPath;
    // For the group folder itself the path stays empty. A failed lookup leaves it empty too and is
    // just logged, so the file is still recorded, with the level of the top folder.
    if (r.pid != QLatin1String("0")
        && !m_store.folderMap().Select_TSync_Folder_IdPath_Map_path_By_folder_id(parentPath, r.pid, user, group))
        qCDebug(lcSyncGroup) << "9.28  未找到  parent path";
    SyncFile_Info row;
    row.file_id = r.f_id;
    row.c_name = r.use_temp_name ? r.temp_name : r.name;
    row.s_name = r.name;
    row.c_pid = row.s_pid = r.pid;
    row.c_status = row.s_status = 1;
    row.c_version = row.s_version = r.version;
    row.c_edit = 2;
    row.s_file_size = r.file_size;
    row.c_level = Path_Level(parentPath) + 1;
    row.c_sn = -1;
    // The time is read under the local name, the one the file has on disk.
    row.c_last_modify_time = LocalTime(r.pid, row.c_name);
    row.c_edit_down = 10;
    if (r.use_temp_name) {
        // The local name goes to the service with the client's changes.
        const int sn = m_store.serials().NextClientSnOf(user, group);
        // When no serial number can be had, the row keeps the -1 of a plain download.
        row.c_sn = sn == SyncSerials::NoClientSn ? -1 : sn;
    }
    if (!m_store.files().Replace_TSyncFiles(row, user, group)) {
        qCWarning(lcSyncGroup) << "downloaded file not recorded:" << r.f_id;
        return false;
    }
    // Runs after the file row is stored, and a failure here does not make the result false: the
    // download itself is recorded.
    if (r.use_temp_name
        && !m_store.staging().Replace_TSync_Temp_FileName_StoC(r.f_id, r.pid, parentPath, user, group, r.name,
                                                                r.temp_name))
        qCWarning(lcSyncGroup) << "parked name not recorded:" << r.f_id;
    // A copy found identical moved no data, so it gets no line in the recent operations.
    if (changedOnDisk)
        QueueDownloadRow(row.c_name, r.pid, r.f_id);
    return true;
}

bool GroupDownloads::RecordChangedFile(const StoC_FileJoinRow& r, bool changedOnDisk)
{
    // c_edit 2: a local copy kept aside in the conflict folder stays there,
    // and the row no longer counts as edited.
    if (!m_store.files().Update_TSyncFiles_Downloaded(m_space.user, m_space.group, r.f_id, r.version, r.version,
                                                      r.file_size, 2)) {
        qCWarning(lcSyncGroup) << "downloaded file not recorded:" << r.f_id;
        return false;
    }
    // Without its time the next change of the service is judged without it.
    if (!m_store.files().Update_TSyncFiles_c_last_modify_time(LocalTime(r.c_pid, r.c_name), r.f_id, m_space.user,
                                                              m_space.group))
        qCDebug(lcSyncGroup) << "time of a downloaded file not recorded:" << r.f_id;
    if (changedOnDisk)
        QueueDownloadRow(r.c_name, r.c_pid, r.f_id);
    // A time that could not be stored does not count as a failure, so the caller still drops the
    // staged row.
    return true;
}

int GroupDownloads::LocalTime(const QString& folderId, const QString& name) const
{
    const QFileInfo info(m_paths.LocalItemPath(folderId, name));
    // A folder, or a path where nothing lies, gives -1, the same value a file without a known time
    // has.
    return info.isFile() ? int(info.lastModified().toSecsSinceEpoch()) : -1;
}

void GroupDownloads::QueueDownloadRow(const QString& name, const QString& folderId, const QString& fileId)
{
    if (!m_hooks.queueRow)
        return;
    QString folder = m_space.root;
    // The number "0" stands for the group folder and is answered from the space; other folders are
    // resolved by id, and one without a local path gets no row.
    if (folderId != QLatin1String("0")) {
        folder = m_paths.FolderLocalPath(folderId);
        if (folder.isEmpty())
            return;
    }
    listItemMes item;
    item.m_strFileName = name;
    item.m_strDirPath = folder;
    item.m_nChangeType = List_Download;
    item.m_nDownState = Down_Success;
    item.m_strFileId = fileId;
    m_hooks.queueRow(item);
}
