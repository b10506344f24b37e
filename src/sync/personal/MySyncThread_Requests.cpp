// The engine's request layer: one Sync_HttpInfo per request, sent over the
// engine's network access manager, remembered by number and by reply until
// its reply has been handled, dispatched by type to the handler of the pass
// that built it, and sent again after an empty reply or a token refresh.
// Every request is secured by ZelTls; a connection refused for its security
// is reported to the user through the session and ends the request.

#include "sync/personal/MySyncThread.h"
#include "core/ReplySizeLimit.h"

#include "core/ZelTls.h"

#include <QDateTime>
#include <QDebug>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

#include <algorithm>

namespace {
const char* const kOwnerKey = "owner_user";

bool IsPostType(HttpType type)
{
    return type == HT_PersonalDownList || (type >= HT_DownUrl_NewFile && type <= HT_DownUrl_Retry)
           || (type >= HT_Rename && type <= HT_CreateFolder);
}

bool IsSentType(HttpType type)
{
    return (type >= HT_FullSync_CloudTree_Search && type <= HT_FullSync_Tree_Release) || type == HT_Upload_Url
           || IsPostType(type);
}

// Requests that change something on the service: sending one again may
// repeat the change, so they get fewer resends.
bool ChangesService(HttpType type)
{
    return type >= HT_Rename && type <= HT_CreateFolder;
}
} // namespace

Sync_HttpInfo MySyncThread::NewHttpInfo(HttpType type, const QString& path, const QString& body)
{
    Sync_HttpInfo info;
    info.m_nHttpType = type;
    info.m_nMethod = IsPostType(type) ? 1 : 0;
    info.m_strURL = m_context.settings.value(ZelKeys::ApiBaseUrl) + path;
    info.m_strBody = body;
    info.m_nHttpNum = m_shared->NextNumber();
    if (m_context.session)
        info.m_mapHeaders.insert(QStringLiteral("X-auth-token"), m_context.session->accessToken());
    if (info.m_nMethod == 1)
        info.m_mapHeaders.insert(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
    return info;
}

void MySyncThread::SendHttp(Sync_HttpInfo info)
{
    // A request belongs to the user who was signed in when it was first
    // sent; it never leaves with another user's token.
    const QString user = m_context.session ? m_context.session->userNum() : QString();
    const QString owner = info.m_mapExtra1.value(QString::fromLatin1(kOwnerKey));
    if (owner.isEmpty())
        info.m_mapExtra1.insert(QString::fromLatin1(kOwnerKey), user);
    if (user.isEmpty() || (!owner.isEmpty() && owner != user)) {
        qCWarning(lcPersonalSync) << "request of another session dropped, number" << info.m_nHttpNum << "type"
                                  << info.m_nHttpType;
        m_map_HttpInfo_ByNum.remove(info.m_nHttpNum);
        return;
    }

    m_map_HttpInfo_ByNum.insert(info.m_nHttpNum, info);
    if (!IsSentType(info.m_nHttpType) || !m_pNetManager)
        return;

    QNetworkRequest request = ZelTls::request(QUrl(info.m_strURL), m_context.settings.value(ZelKeys::TlsCaFile));
    // The current token of the same user: a token refreshed since the
    // record was built is the one the service accepts.
    const QString token = m_context.session ? m_context.session->accessToken() : QString();
    info.m_mapHeaders.insert(QStringLiteral("X-auth-token"), token);
    request.setRawHeader("X-auth-token", token.toUtf8());
    // Every request ends: a service that stops answering ends it as an
    // empty reply, which takes the resend path below.
    if (info.m_nHttpType != HT_PersonalDownList)
        request.setTransferTimeout(Setting(ZelKeys::SyncRequestTimeoutMs));
    QNetworkReply* reply = nullptr;
    if (IsPostType(info.m_nHttpType)) {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        reply = m_pNetManager->post(request, info.m_strBody.toUtf8());
    } else {
        reply = m_pNetManager->get(request);
    }
    ReplySizeLimit::apply(reply, m_context.settings);
    info.m_nSendTime = QDateTime::currentSecsSinceEpoch();
    m_map_HttpInfo_ByNum.insert(info.m_nHttpNum, info);
    m_map_HttpInfo_ByReply.insert(reply, info);

    if (info.m_nHttpType == HT_PersonalDownList) {
        QPointer<QNetworkReply> guard(reply);
        const int number = info.m_nHttpNum;
        QTimer::singleShot(Setting(ZelKeys::SyncDownListTimeoutMs), this, [this, guard, number] {
            if (!guard || !m_map_HttpInfo_ByReply.contains(guard.data())) {
                qCDebug(lcPersonalSync) << "1.18 正常获得地址";
                return;
            }
            qCDebug(lcPersonalSync) << "1.18 无法获得地址";
            QNetworkReply* late = guard.data();
            m_map_HttpInfo_ByReply.remove(late);
            late->abort();
            late->deleteLater();
            qCDebug(lcPersonalSync) << "12.27  未成功，进行下一组";
            FinishDownBatch();
            m_map_HttpInfo_ByNum.remove(number);
        });
    }
}

void MySyncThread::finishedSlot(QNetworkReply* reply)
{
    if (m_map_HttpInfo_ByReply.contains(reply)) {
        ListenBackHttp(reply);
        return;
    }
    if (m_map_ListingReply.contains(reply)) {
        Handle_DirFileDiff(reply);
        return;
    }
    // An aborted download list, or a request dropped with its session.
    reply->deleteLater();
}

void MySyncThread::ListenBackHttp(QNetworkReply* reply)
{
    Sync_HttpInfo info = m_map_HttpInfo_ByReply.value(reply);
    qCDebug(lcPersonalSync) << " 接收到str 编码 : " << info.m_nHttpNum << "  类型 :" << info.m_nHttpType;
    const QString body = QString::fromUtf8(reply->readAll());
    m_map_HttpInfo_ByReply.remove(reply);
    // A certificate that is not accepted (or a redirect to plain http) is
    // told to the user as such; sending again would meet the same refusal.
    const ZelTls::Failure refused = ZelTls::check(reply, m_context.session);
    reply->deleteLater();
    if (refused != ZelTls::Failure::None) {
        GiveUpRequest(info, "connection refused for its security");
        return;
    }

    if (body.isEmpty()) {
        qCDebug(lcPersonalSync) << "4.1 reply 出现空串, 可能是网络连接断开";
        m_map_HttpInfo_ByNum.remove(info.m_nHttpNum);
        ++info.m_nEmptyReplyCount;
        const int cap = ChangesService(info.m_nHttpType) ? Setting(ZelKeys::SyncUnsafeMaxResends)
                                                         : Setting(ZelKeys::SyncEmptyReplyMaxResends);
        if (info.m_nEmptyReplyCount > cap) {
            GiveUpRequest(info, "no answer after its resends");
            return;
        }
        // 3 s, then twice as long after every further empty reply.
        const int base = Setting(ZelKeys::SyncResendDelayMs);
        const int shift = std::min(info.m_nEmptyReplyCount - 1, 16);
        const qint64 delay = std::min<qint64>(qint64(base) << shift, Setting(ZelKeys::SyncResendMaxDelayMs));
        const int epoch = m_nRequestEpoch;
        QTimer::singleShot(int(std::max<qint64>(delay, base)), this, [this, info, epoch] {
            if (epoch == m_nRequestEpoch)
                ResendHttp(info);
        });
        return;
    }
    qCDebug(lcPersonalSync) << "ListenBackHttp";
    DispatchReply(info, body);
}

void MySyncThread::DispatchReply(const Sync_HttpInfo& info, const QString& body)
{
    QString errorText;
    int result = Reply_OtherFailure;
    bool continuesPass = true;
    const HttpType type = info.m_nHttpType;
    switch (type) {
    case HT_FullSync_CloudTree_Search:
    case HT_FullSync_BackupTree_Search:
    case HT_FullSync_CloudTree_Next:
    case HT_FullSync_BackupTree_Next:
        if (!m_bFullSyncRunning)
            break;
        result = HandleFullSyncReply(info, body, errorText);
        break;
    case HT_FullSync_Tree_Release:
        result = HandleFullSyncReply(info, body, errorText);
        break;
    case HT_PersonalDownList:
        result = Handle_FilesDownList(body, errorText, info.m_nDownKey, m_map_DownFiles);
        AfterDownListReply(info, result);
        break;
    case HT_DownUrl_NewFile:
    case HT_DownUrl_ChangedFile: {
        bool dropRow = false;
        if (type == HT_DownUrl_NewFile) {
            result = Handle_DownUrl_NewFile(body, errorText, info.m_NewFileRow, info.m_nHttpNum, dropRow);
            if (dropRow)
                // A staging row left behind is taken again next cycle.
                bestEffort(m_store.staging().Delete_TSyncfile_tempStoC_By_f_id(
                    info.m_NewFileRow.f_id, info.m_NewFileRow.user_number, info.m_NewFileRow.group_number));
        } else {
            result = Handle_DownUrl_ChangedFile(body, errorText, info.m_FileJoinRow, info.m_nHttpNum, dropRow);
            if (dropRow)
                // A staging row left behind is taken again next cycle.
                bestEffort(m_store.staging().Delete_TSyncfile_tempStoC_By_f_id(
                    info.m_FileJoinRow.f_id, info.m_FileJoinRow.user_number, info.m_FileJoinRow.group_number));
        }
        break;
    }
    case HT_DownUrl_Retry:
        result = Handle_DownUrl_RetryFile(body, errorText);
        AfterRetryUrlReply(info, result);
        break;
    case HT_Upload_Url:
        result = Handle_UploadUrl(body, errorText, info.m_UploadInfo);
        if (result == Reply_Success || result == Reply_TokenExpired)
            break;
        if (result == Reply_Conflict) {
            // A staging row left behind is taken again next cycle.
            bestEffort(m_store.staging().Delete_TSync_file_tempForClient_CtoS_By_file_id(
                info.m_UploadInfo.m_strFileId, info.m_UploadInfo.m_strUserNum, info.m_UploadInfo.m_nGroupNum));
            qCDebug(lcPersonalSync) << "11.22 上传文件冲突";
        } else {
            qCDebug(lcPersonalSync) << "11.22 上传文件错误 ，可能过期 ，可能其它原因";
        }
        // The sub-pass that sent the request goes on: the changed files
        // after new content of a known file, otherwise the new files.
        if (!info.m_UploadInfo.m_bNewFile) {
            Sync3CtoS_2_one_Next();
            break;
        }
        qCDebug(lcPersonalSync) << "9.17 进入 CtoS_2_two";
        Sync3CtoS_2_two_Next();
        break;
    case HT_Rename:
    case HT_MoveDelete:
    case HT_MoveRename: {
        int kind = 0;
        if (type == HT_Rename) {
            result = Handle_Rename(body, errorText, info.m_RenameInfo);
            kind = info.m_RenameInfo.m_nKind;
        } else if (type == HT_MoveDelete) {
            result = Handle_MoveDelete(body, errorText, info.m_FileOpInfo);
            kind = info.m_FileOpInfo.m_nKind;
        } else {
            result = Handle_MoveRename(body, errorText, info.m_MoveRenameInfo);
            kind = info.m_MoveRenameInfo.m_nKind == 1 ? 1 : 0;
        }
        // An expired token stops the pass: the reply of the request sent
        // again after the refresh continues it, once.
        continuesPass = result != Reply_TokenExpired;
        if (continuesPass) {
            if (kind == 1)
                Sync3CtoS_1_two_Next();
            else
                Sync3CtoS_2_one_Next();
        }
        break;
    }
    case HT_DelEmptyFolder:
        result = Handle_DelEmptyFolder(body, errorText, info.m_strDelFolderNumber);
        continuesPass = result != Reply_TokenExpired;
        if (continuesPass)
            Sync3CtoS_3_Next();
        break;
    case HT_CreateFolder:
        result = Handle_CreateFolder(body, errorText, info.m_CreateDirInfo);
        continuesPass = result != Reply_TokenExpired;
        if (continuesPass)
            Sync3CtoS_1_one_Next();
        break;
    default:
        return;
    }
    if (!errorText.isEmpty())
        qCDebug(lcPersonalSync) << "reply of request" << info.m_nHttpNum << ":" << errorText;

    if (result == Reply_Success || result == Reply_Conflict) {
        if (type != HT_DownUrl_NewFile && type != HT_DownUrl_ChangedFile)
            m_map_HttpInfo_ByNum.remove(info.m_nHttpNum);
    } else if (result == Reply_TokenExpired) {
        auto it = m_map_HttpInfo_ByNum.find(info.m_nHttpNum);
        if (it != m_map_HttpInfo_ByNum.end())
            it->m_bResend = true;
        NoteTokenExpired();
    } else if (type >= HT_Upload_Url || (type >= HT_FullSync_CloudTree_Search && type <= HT_FullSync_Tree_Release)) {
        // A failure its pass has already moved past: nothing will use the
        // record again.
        m_map_HttpInfo_ByNum.remove(info.m_nHttpNum);
    }
}

void MySyncThread::GiveUpRequest(const Sync_HttpInfo& info, const char* why)
{
    qCWarning(lcPersonalSync) << "request given up:" << why << "number" << info.m_nHttpNum << "type"
                              << info.m_nHttpType;
    emit sig_Log_From_mySync(QStringLiteral("Sync 请求放弃 类型: %1").arg(int(info.m_nHttpType)));
    m_map_HttpInfo_ByNum.remove(info.m_nHttpNum);
    if (info.m_nHttpType == HT_PersonalDownList) {
        FinishDownBatch();
        return;
    }
    // The handler reads an empty body as a failure; its pass goes on.
    DispatchReply(info, QString());
    m_map_HttpInfo_ByNum.remove(info.m_nHttpNum);
}

void MySyncThread::ResendHttp(Sync_HttpInfo info)
{
    if (!m_context.netState || m_context.netState->Get() == 1) {
        qCDebug(lcPersonalSync) << "4.1 重新发送";
        SendHttp(info);
        return;
    }
    const int epoch = m_nRequestEpoch;
    QTimer::singleShot(Setting(ZelKeys::SyncResendDelayMs), this, [this, info, epoch] {
        if (epoch == m_nRequestEpoch)
            ResendHttp(info);
    });
}

void MySyncThread::ResendPendingHttp()
{
    const QList<int> numbers = m_map_HttpInfo_ByNum.keys();
    for (int number : numbers) {
        auto it = m_map_HttpInfo_ByNum.find(number);
        if (it == m_map_HttpInfo_ByNum.end() || !it->m_bResend)
            continue;
        Sync_HttpInfo copy = *it;
        m_map_HttpInfo_ByNum.erase(it);
        ++copy.m_nSendCount;
        copy.m_nHttpNum = m_shared->NextNumber();
        copy.m_bResend = false;
        if (copy.m_nSendCount > Setting(ZelKeys::SyncTokenResendMax)) {
            qCDebug(lcPersonalSync) << "有http发送超过20次 9.26";
            qCDebug(lcPersonalSync) << copy.m_strURL.section(QLatin1Char('?'), 0, 0);
            qCDebug(lcPersonalSync) << "有http发送超过20次 9.26";
            GiveUpRequest(copy, "refused after too many token refreshes");
            continue;
        }
        SendHttp(copy);
    }
}

void MySyncThread::DropAllRequests()
{
    ++m_nRequestEpoch;
    const QList<QNetworkReply*> replies = m_map_HttpInfo_ByReply.keys() + m_map_ListingReply.keys();
    m_map_HttpInfo_ByReply.clear();
    m_map_ListingReply.clear();
    m_map_HttpInfo_ByNum.clear();
    for (QNetworkReply* reply : replies) {
        reply->abort();
        reply->deleteLater();
    }
}
