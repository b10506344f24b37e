// New folders on the service: the folders created locally since the last
// pass are created there one at a time, parents first. A reply gives the
// folder its server number, which replaces the temporary id everywhere; a
// name the service chose instead of ours is recorded as the service's, and
// the next cycle asks for ours again.

#include "sync/personal/CtoSNewFolders.h"

#include "core/UserLogText.h"
#include "store/CheckedByTransaction.h"
#include "store/SqlTransaction.h"
#include "store/SyncStoreRules.h"
#include "sync/common/SyncSpace.h"
#include "sync/personal/CtoSChangedFolders.h"
#include "sync/personal/CtoSNameSettling.h"
#include "sync/personal/CtoSRequests.h"
#include "sync/personal/MySyncThread.h"
#include "sync/common/StoCRules.h"
#include "sync/personal/PersonalSyncStore.h"
#include "sync/common/SyncReplyStatus.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

const QString kTempDirId = QStringLiteral("client_temp_DirId");
const QString kTempFileId = QStringLiteral("client_temp_FileId");

// A key of the reply as text (the service sends strings; a number is read
// as its decimal text).
QString ReplyText(const QJsonObject& o, const char* key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isString())
        return v.toString();
    if (v.isDouble())
        return QString::number(qint64(v.toDouble()));
    return QString();
}

} // namespace

CtoSNewFolders::CtoSNewFolders(PersonalSyncStore& store, const SyncSpace& space, CtoSRequests& requests,
                               CtoSNameSettling& naming, CtoSChangedFolders& next, MySyncThread& engine)
    : m_store(store), m_space(space), m_requests(requests), m_naming(naming), m_next(next), m_engine(engine),
      m_adoption(store.Runner(), store.staging(), store.folders(),
                 [&store](const QString& number, const QString& tempId, const QString& user, int group) {
                     return store.Rekey_TempFolderId(number, tempId, user, group);
                 })
{
}

void CtoSNewFolders::Sync3CtoS_1_one(const QString& userNum, int groupNum)
{
    m_list_CtoS_NewFolders.clear();
    m_engine.SetCtoSStatus(QStringLiteral("同步 Step3  3CtoS_1_one  "));
    // A failed read leaves the queue empty: the rows stay staged for the
    // next cycle and the pass goes on.
    bestEffort(m_store.upload().Load_CtoS_NewFolders(m_list_CtoS_NewFolders, userNum, groupNum));
    Sync3CtoS_1_one_Next();
}

void CtoSNewFolders::Sync3CtoS_1_one_Next()
{
    // The first folder whose parent the service knows; each call scans from
    // the start, so the queue is served in level order.
    for (int i = 0; i < m_list_CtoS_NewFolders.size(); ++i) {
        const CtoS_NewFolderRow row = m_list_CtoS_NewFolders.at(i);
        if (row.c_pid.contains(kTempDirId) || row.c_status != 1 || m_map_KeptFolderAnswers.contains(row.folder_id))
            continue;
        m_list_CtoS_NewFolders.removeAt(i);
        // A name the service refuses waits for the user's rename, and so
        // does everything inside: its rows name no folder the service has.
        if (m_requests.SetAsideIfNameRefused(true, row.folder_id, row.c_pid, row.c_name)) {
            --i;
            continue;
        }
        // Until its answer is read the service may hold the folder: a lost
        // answer then leads to taking that folder over, not to a second one.
        m_adoption.NoteSent(row.folder_id, row.c_name, row.c_pid, m_space.user, m_space.group);
        m_requests.HttpCreateFolder(row.c_pid, row.c_name, row.folder_id, Replies());
        return;
    }
    // Rows left wait for the next cycle (their parent was not created, or
    // its name waits for the user).
    m_next.Sync3CtoS_1_two(m_space.user, m_space.group);
}

int CtoSNewFolders::Handle_CreateFolder(const QString& body, QString& errorText, const Sync_CreateDirInfo& info)
{
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(body.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject()) {
        errorText = QStringLiteral("标识7  %1  %2").arg(int(parseError.error)).arg(QStringLiteral("解析json文件错误！"));
        qCDebug(lcPersonalSync) << errorText;
        return Reply_NotJson;
    }
    const QJsonObject reply = doc.object();
    int result = Reply_OtherFailure;
    if (!CheckSyncReplyStatus(reply.value(QStringLiteral("status_code")).toInt(), result, reply, errorText)) {
        // Refused: nothing was made (an expired token's refusal is sent
        // again as it is).
        if (result != Reply_TokenExpired)
            m_adoption.NoteRefused(info.m_strTempId, info.m_strName, info.m_strParentNumber, m_space.user,
                                   m_space.group);
        return result;
    }

    const QString user = m_space.user;
    const int group = m_space.group;
    const QJsonArray entity = reply.value(QStringLiteral("entity")).toArray();
    if (!entity.isEmpty()) {
        const QJsonObject first = entity.at(0).toObject();
        const QString number = ReplyText(first, "number");
        const QString newName = ReplyText(first, "new_name");
        QString parentNumber = ReplyText(first, "parent_number");
        // What the service answers becomes an id and a name on disk: a
        // number that is no id, or a name that is not one plain path
        // component, fails the reply and the folder stays staged.
        if (number.isEmpty() || number.contains(kTempDirId) || number.contains(kTempFileId)) {
            errorText = QStringLiteral("folder/tree: no usable number for ") + info.m_strName;
            qCWarning(lcPersonalSync) << errorText;
            return Reply_OtherFailure;
        }
        if (!StoCRules::IsSafeName(newName)) {
            errorText = QStringLiteral("folder/tree: the service's name cannot be a local name: ") + newName;
            qCWarning(lcPersonalSync) << errorText;
            emit m_engine.sig_Log_From_mySync(QStringLiteral("Error 新建文件夹 云端名称不能用作本地名称: ") + newName);
            return Reply_OtherFailure;
        }
        if (parentNumber.isEmpty())
            parentNumber = info.m_strParentNumber;

        SyncFolder_Info row;
        const qint64 failedBefore = SqlRunner::failedStatementsOnThisThread();
        const bool rowExists = m_store.folders().Select_TSyncFolders_Row(row, info.m_strTempId, user, group);
        if (!rowExists && SqlRunner::failedStatementsOnThisThread() != failedBefore) {
            // Not read is not gone: the answer waits for the next cycle.
            errorText = QStringLiteral("folder/tree: the folder's record could not be read: ") + info.m_strTempId;
            qCWarning(lcPersonalSync) << errorText;
            m_map_KeptFolderAnswers.insert(info.m_strTempId, KeptFolderAnswer{ user, group, info, body });
            return Reply_OtherFailure;
        }
        // The service has made the folder: sending it again would make a
        // second one. Its number, names and staged rows are recorded in one
        // transaction; when that fails nothing of it is kept and the answer
        // is recorded next cycle.
        const bool gone = !rowExists || row.c_status != 1;
        SqlTransaction tx(m_store.Runner());
        const bool recorded = tx.isActive()
            && (gone ? RecordCreatedButGone(number, info.m_strTempId, newName, parentNumber, rowExists)
                     : RecordCreated(number, info, newName, parentNumber, row))
            && tx.commitIfAllSucceeded();
        if (!recorded) {
            errorText = QStringLiteral("folder/tree: temporary id not replaced: ") + info.m_strTempId;
            qCWarning(lcPersonalSync) << errorText;
            m_map_KeptFolderAnswers.insert(info.m_strTempId, KeptFolderAnswer{ user, group, info, body });
            return Reply_OtherFailure;
        }
        if (!gone) {
            qCInfo(lcPersonalSync).noquote() << UserLogText::FolderSent(newName);
            for (CtoS_NewFolderRow& queued : m_list_CtoS_NewFolders) {
                if (queued.c_pid == info.m_strTempId) {
                    queued.c_pid = number;
                    qCDebug(lcPersonalSync) << "11.4 enter " << number << " " << info.m_strTempId;
                }
            }
        }
    }
    qCDebug(lcPersonalSync) << "上传文件夹返回的信息";
    qCDebug(lcPersonalSync) << body;
    qCDebug(lcPersonalSync) << "上传文件夹返回的信息";
    return result;
}

void CtoSNewFolders::RecordKeptFolderAnswers()
{
    const QMap<QString, KeptFolderAnswer> kept = m_map_KeptFolderAnswers;
    for (auto it = kept.cbegin(); it != kept.cend(); ++it) {
        m_map_KeptFolderAnswers.remove(it.key());
        // Answers of another signed-in user are not this user's folders.
        if (it->user != m_space.user || it->group != m_space.group)
            continue;
        QString errorText;
        if (Handle_CreateFolder(it->body, errorText, it->info) != Reply_Success)
            qCWarning(lcPersonalSync) << "kept folder answer not recorded yet:" << errorText;
    }
}

bool CtoSNewFolders::RecordCreated(const QString& number, const Sync_CreateDirInfo& info, const QString& newName,
                                   const QString& parentNumber, const SyncFolder_Info& row)
{
    const QString user = m_space.user;
    const int group = m_space.group;
    if (!m_store.Rekey_TempFolderId(number, info.m_strTempId, user, group))
        return false;
    // Changes staged inside the new folder (an item moved into it) now name
    // it by its number, so they can be sent.
    checkedByTransaction(m_store.staging().Update_CtoS_Staging_c_pid(number, info.m_strTempId, user, group));
    if (parentNumber != info.m_strParentNumber)
        qCDebug(lcPersonalSync) << "父目录编号不一样";
    // A folder renamed or moved locally meanwhile keeps its local name; its
    // own change sends that name later.
    if (newName != info.m_strName && row.c_name == info.m_strName && row.c_pid == info.m_strParentNumber)
        m_naming.KeepOwnFolderName(number, info.m_strName);
    checkedByTransaction(m_store.folders().Update_TSyncFolders_s_name_s_pid_s_status(newName, parentNumber, 1, number));
    checkedByTransaction(
        m_store.staging().Delete_TSync_folder_tempForClient_CtoS_By_folder_id(info.m_strTempId, user, group));
    return true;
}

bool CtoSNewFolders::RecordCreatedButGone(const QString& number, const QString& tempId, const QString& name,
                                          const QString& parentNumber, bool rowExists)
{
    const QString user = m_space.user;
    const int group = m_space.group;
    int level = 0;
    if (!m_store.staging().Select_TSync_folder_tempForClient_CtoS_level(level, tempId, user, group))
        return false;
    qCDebug(lcPersonalSync) << "新建的文件夹已在本地删除, 云端也删除:" << number << name;
    if (rowExists) {
        if (!m_store.Rekey_TempFolderId(number, tempId, user, group))
            return false;
        checkedByTransaction(m_store.folders().Update_TSyncFolders_s_name_s_pid_s_status(name, parentNumber, 1, number));
    } else {
        // Recorded as present on the service and deleted here, so that the
        // service's folder is never brought back by a later listing.
        checkedByTransaction(m_store.folders().Replace_TSyncFolders(
            ServerFolderRow(number, name, name, parentNumber, level, 2), user, group));
    }
    // Deleted on the service at the end of this cycle (and retried until
    // the service confirms it).
    checkedByTransaction(m_store.staging().Replace_TSync_folder_del_tempforclient_CtoS(number, level, user, group));
    checkedByTransaction(m_store.staging().Delete_TSync_folder_tempForClient_CtoS_By_folder_id(tempId, user, group));
    return true;
}

int CtoSNewFolders::Reply(const Sync_HttpInfo& info, const QString& body, QString& errorText)
{
    const int result = Handle_CreateFolder(body, errorText, info.m_CreateDirInfo);
    // An expired token stops the pass: the reply of the request sent again
    // after the refresh continues it, once.
    if (result != Reply_TokenExpired)
        Sync3CtoS_1_one_Next();
    return result;
}

SyncRequestChannel::ReplyHandler CtoSNewFolders::Replies()
{
    return [this](const Sync_HttpInfo& info, const QString& body, QString& errorText) {
        return Reply(info, body, errorText);
    };
}
