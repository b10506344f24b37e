/*
 * Sends HTTP requests and routes each reply to the handler given with it. Send files a request by
 * number and, once it is on the network, by reply; ListenBackHttp takes it out by reply and then
 * runs the handler, schedules a resend or gives up. The two maps hold separate copies of a
 * request. Delayed work sits in single-shot timers, which compare the request epoch or look in the
 * reply map before they act. Handlers run synchronously and may call back into the channel, so
 * records are copied first and looked up again afterwards.
 */
#include "sync/common/SyncRequestChannel.h"

#include "core/ReplySizeLimit.h"
#include "core/ZelSettings.h"
#include "core/ZelTls.h"
#include "store/EngineContext.h"
#include "sync/common/SyncRequestKinds.h"

#include <QDateTime>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

#include <algorithm>

Q_LOGGING_CATEGORY(lcSyncRequests, "zel.sync.requests", QtInfoMsg)

namespace {
const char* const kOwnerKey = "owner_user";
}

SyncRequestChannel::SyncRequestChannel(const EngineContext& context, NumberSource numbers,
                                       QNetworkAccessManager* network, QObject* parent)
    : QObject(parent), m_context(context), m_numbers(std::move(numbers)), m_network(network)
{
}

SyncRequestChannel::~SyncRequestChannel() = default;

int SyncRequestChannel::Setting(const SettingKey<int>& key) const
{
    return m_context.settings.value(key);
}

// Builds the record only; nothing is stored or sent until SendHttp. The headers put in
// m_mapHeaders are not copied onto the network request: Send sets the token and content type there
// itself, so a header added only here would not go out.
Sync_HttpInfo SyncRequestChannel::NewHttpInfo(HttpType type, const QString& path, const QString& body)
{
    Sync_HttpInfo info;
    info.m_nHttpType = type;
    info.m_nMethod = SyncRequestKinds::IsPost(type) ? 1 : 0;
    info.m_strURL = m_context.settings.value(ZelKeys::ApiBaseUrl) + path;
    info.m_strBody = body;
    info.m_nHttpNum = m_numbers();
    if (m_context.session)
        info.m_mapHeaders.insert(QStringLiteral("X-auth-token"), m_context.session->accessToken());
    if (info.m_nMethod == 1)
        info.m_mapHeaders.insert(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
    return info;
}

void SyncRequestChannel::SendHttp(Sync_HttpInfo info, ReplyHandler onReply, GiveUpHandler onGiveUp)
{
    Send(Request{ std::move(info), std::move(onReply), std::move(onGiveUp) });
}

void SyncRequestChannel::Send(Request request)
{
    Sync_HttpInfo& info = request.info;
    // A request belongs to the user who was signed in when it was first
    // sent; it never leaves with another user's token.
    const QString user = m_context.session ? m_context.session->userNum() : QString();
    // Read before the insert below, so on a first send owner is empty and the mismatch test is
    // skipped. On a resend it holds the first user: a request first sent for user 7 is dropped
    // once user 8 is signed in, and neither of its handlers runs.
    const QString owner = info.m_mapExtra1.value(QString::fromLatin1(kOwnerKey));
    if (owner.isEmpty())
        info.m_mapExtra1.insert(QString::fromLatin1(kOwnerKey), user);
    if (user.isEmpty() || (!owner.isEmpty() && owner != user)) {
        qCWarning(lcSyncRequests) << "request of another session dropped, number" << info.m_nHttpNum << "type"
                                  << info.m_nHttpType;
        m_map_HttpInfo_ByNum.remove(info.m_nHttpNum);
        return;
    }

    // Recorded before the test below, so that kinds which are not sent, and requests made while
    // there is no network manager, still count as pending.
    m_map_HttpInfo_ByNum.insert(info.m_nHttpNum, request);
    if (!SyncRequestKinds::IsSent(info.m_nHttpType) || !m_network)
        return;

    QNetworkRequest sent = ZelTls::request(QUrl(info.m_strURL), m_context.settings.value(ZelKeys::TlsCaFile));
    // The current token of the same user: a token refreshed since the
    // record was built is the one the service accepts.
    const QString token = m_context.session ? m_context.session->accessToken() : QString();
    info.m_mapHeaders.insert(QStringLiteral("X-auth-token"), token);
    sent.setRawHeader("X-auth-token", token.toUtf8());
    // Every request ends: a service that stops answering ends it as an
    // empty reply, which takes the resend path of ListenBackHttp.
    const bool ownDeadline = SyncRequestKinds::HasOwnDeadline(info.m_nHttpType);
    if (!ownDeadline)
        sent.setTransferTimeout(Setting(ZelKeys::SyncRequestTimeoutMs));
    QNetworkReply* reply = nullptr;
    if (SyncRequestKinds::IsPost(info.m_nHttpType)) {
        sent.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        reply = m_network->post(sent, info.m_strBody.toUtf8());
    } else {
        reply = m_network->get(sent);
    }
    ReplySizeLimit::apply(reply, m_context.settings);
    info.m_nSendTime = QDateTime::currentSecsSinceEpoch();
    // Replaces the record inserted above, because info refers into request and now carries the
    // current token and send time. The reply map gets its own copy, so a later change made through
    // Pending does not reach the handler of this reply.
    m_map_HttpInfo_ByNum.insert(info.m_nHttpNum, request);
    m_map_HttpInfo_ByReply.insert(reply, request);
    if (ownDeadline)
        StartDeadline(reply, info.m_nHttpNum);
}

// Runs a one-shot timer beside the request. An answer in time takes the reply out of the map, and
// the reply may be deleted by then; the guard and the map lookup cover both cases, so the timer
// then does nothing.
void SyncRequestChannel::StartDeadline(QNetworkReply* reply, int number)
{
    QPointer<QNetworkReply> guard(reply);
    QTimer::singleShot(Setting(ZelKeys::SyncDownListTimeoutMs), this, [this, guard, number] {
        if (!guard || !m_map_HttpInfo_ByReply.contains(guard.data())) {
            qCDebug(lcSyncRequests) << "1.18 正常获得地址";
            return;
        }
        qCDebug(lcSyncRequests) << "1.18 无法获得地址";
        QNetworkReply* late = guard.data();
        // Taken out of the map before abort, which makes the reply finish: IsChannelReply is then
        // already false for it, and the aborted reply does not enter the resend path as an empty
        // one.
        const Request request = m_map_HttpInfo_ByReply.take(late);
        late->abort();
        late->deleteLater();
        qCDebug(lcSyncRequests) << "12.27  未成功，进行下一组";
        EndUnanswered(request);
        m_map_HttpInfo_ByNum.remove(number);
    });
}

// Expects a reply for which IsChannelReply holds; for another one, take would yield an empty
// request. Only the body and the security check decide what follows, so an error reply that has a
// body goes to the handler like any other.
void SyncRequestChannel::ListenBackHttp(QNetworkReply* reply)
{
    const Request request = m_map_HttpInfo_ByReply.take(reply);
    const Sync_HttpInfo& info = request.info;
    qCDebug(lcSyncRequests) << " 接收到str 编码 : " << info.m_nHttpNum << "  类型 :" << info.m_nHttpType;
    const QString body = QString::fromUtf8(reply->readAll());
    // A certificate that is not accepted (or a redirect to plain http) is
    // told to the user as such; sending again would meet the same refusal.
    const ZelTls::Failure refused = ZelTls::check(reply, m_context.session);
    reply->deleteLater();
    if (refused != ZelTls::Failure::None) {
        GiveUpRequest(request, "connection refused for its security");
        return;
    }

    if (body.isEmpty()) {
        qCDebug(lcSyncRequests) << "4.1 reply 出现空串, 可能是网络连接断开";
        // From here until the resend the request is in neither map, only in the timer's copy.
        // PendingRequests, AnyPending and Forget do not see it during the pause, and
        // DropAllRequests reaches it through the epoch.
        m_map_HttpInfo_ByNum.remove(info.m_nHttpNum);
        Request again = request;
        const int tries = ++again.info.m_nEmptyReplyCount;
        const int cap = SyncRequestKinds::ChangesService(info.m_nHttpType) ? Setting(ZelKeys::SyncUnsafeMaxResends)
                                                                           : Setting(ZelKeys::SyncEmptyReplyMaxResends);
        if (SyncRequestKinds::RepeatsWhenResent(info.m_nHttpType)) {
            // The service may have carried it out: its sender decides.
            GiveUpRequest(again, "no answer to a request that is never sent twice");
            return;
        }
        // The cap counts resends, not sends: with a cap of 3, empty replies 1 to 3 each schedule a
        // resend and the fourth gives up.
        if (tries > cap) {
            GiveUpRequest(again, "no answer after its resends");
            return;
        }
        // The resend pause, then twice as long after every further empty
        // reply, up to the longest pause.
        const int base = Setting(ZelKeys::SyncResendDelayMs);
        // With a base of 1000 ms and a longest pause of 8000 ms the pauses are 1000, 2000, 4000,
        // 8000 and then 8000 again. The shift stops at 16 so that a large cap cannot shift the
        // value out of range.
        const int shift = std::min(tries - 1, 16);
        const qint64 delay = std::min<qint64>(qint64(base) << shift, Setting(ZelKeys::SyncResendMaxDelayMs));
        // When the longest pause is set below the base, the base wins, so the pause never falls
        // under the normal resend delay.
        ScheduleResend(again, int(std::max<qint64>(delay, base)));
        return;
    }
    qCDebug(lcSyncRequests) << "ListenBackHttp";
    RunHandler(request, body);
}

void SyncRequestChannel::RunHandler(const Request& request, const QString& body)
{
    // The handler may send, forget or drop requests: it runs from a copy,
    // and the books below look the record up again.
    if (!request.onReply)
        return;
    const Sync_HttpInfo& info = request.info;
    const HttpType type = info.m_nHttpType;
    QString errorText;
    const int result = request.onReply(info, body, errorText);
    if (!errorText.isEmpty())
        qCDebug(lcSyncRequests) << "reply of request" << info.m_nHttpNum << ":" << errorText;

    // Any result not named in these branches leaves the record pending, unless its kind is dropped
    // after a failure.
    if (result == Reply_Success || result == Reply_Conflict) {
        if (!SyncRequestKinds::KeptUntilDownloadEnds(type))
            m_map_HttpInfo_ByNum.remove(info.m_nHttpNum);
    } else if (result == Reply_TokenExpired) {
        // The handler may have forgotten the record, in which case nothing is left to mark, yet
        // the token wait still starts. Marking comes before the signal so that a slot that calls
        // TokenArrived directly finds the record ready to resend.
        auto it = m_map_HttpInfo_ByNum.find(info.m_nHttpNum);
        if (it != m_map_HttpInfo_ByNum.end())
            it->info.m_bResend = true;
        NoteTokenExpired();
    } else if (SyncRequestKinds::DroppedAfterFailure(type)) {
        m_map_HttpInfo_ByNum.remove(info.m_nHttpNum);
    }
}

// The record goes before the sender is told, so its handler no longer sees the request as pending
// and an expired-token result finds nothing to mark. The second removal clears a record that the
// handler put back under the same number.
void SyncRequestChannel::GiveUpRequest(const Request& request, const char* why)
{
    const Sync_HttpInfo& info = request.info;
    qCWarning(lcSyncRequests) << "request given up:" << why << "number" << info.m_nHttpNum << "type"
                              << info.m_nHttpType;
    emit sig_Log(QStringLiteral("Sync 请求放弃 类型: %1").arg(int(info.m_nHttpType)));
    m_map_HttpInfo_ByNum.remove(info.m_nHttpNum);
    EndUnanswered(request);
    m_map_HttpInfo_ByNum.remove(info.m_nHttpNum);
}

// Exactly one of the two handlers is called: onGiveUp when the sender gave one, otherwise onReply
// through RunHandler, whose result then also updates the books.
void SyncRequestChannel::EndUnanswered(const Request& request)
{
    if (request.onGiveUp) {
        request.onGiveUp(request.info);
        return;
    }
    // The handler reads an empty body as a failure; its pass goes on.
    RunHandler(request, QString());
}

// The epoch is captured by value. If it is 3 now and DropAllRequests raises it to 4 during the
// pause, the timer fires without sending.
void SyncRequestChannel::ScheduleResend(const Request& request, int delayMs)
{
    const int epoch = m_nRequestEpoch;
    QTimer::singleShot(delayMs, this, [this, request, epoch] {
        if (epoch == m_nRequestEpoch)
            ResendHttp(request);
    });
}

void SyncRequestChannel::ResendHttp(const Request& request)
{
    // Nothing goes while the network is known to be down.
    if (!m_context.netState || m_context.netState->Get() == 1) {
        qCDebug(lcSyncRequests) << "4.1 重新发送";
        Send(request);
        return;
    }
    // Waiting for the network uses the plain resend delay and leaves the empty-reply count alone,
    // so a long outage does not use up the tries.
    ScheduleResend(request, Setting(ZelKeys::SyncResendDelayMs));
}

void SyncRequestChannel::ResendPendingHttp()
{
    // Works on a snapshot of the numbers, since Send adds records and a give-up handler may remove
    // some. Each number is looked up again, and requests sent again in this loop are not visited
    // twice.
    const QList<int> numbers = m_map_HttpInfo_ByNum.keys();
    for (int number : numbers) {
        auto it = m_map_HttpInfo_ByNum.find(number);
        if (it == m_map_HttpInfo_ByNum.end() || !it->info.m_bResend)
            continue;
        Request copy = *it;
        m_map_HttpInfo_ByNum.erase(it);
        Sync_HttpInfo& info = copy.info;
        ++info.m_nSendCount;
        info.m_nHttpNum = m_numbers();
        info.m_bResend = false;
        // With a bound of 20, the resends counted 1 to 20 go out and the 21st gives up. The count
        // is kept in the record across its new numbers.
        if (info.m_nSendCount > Setting(ZelKeys::SyncTokenResendMax)) {
            qCDebug(lcSyncRequests) << "有http发送超过20次 9.26";
            qCDebug(lcSyncRequests) << info.m_strURL.section(QLatin1Char('?'), 0, 0);
            qCDebug(lcSyncRequests) << "有http发送超过20次 9.26";
            GiveUpRequest(copy, "refused after too many token refreshes");
            continue;
        }
        Send(copy);
    }
}

void SyncRequestChannel::DropAllRequests()
{
    // Raising the epoch voids the resends that wait in timers. The maps are emptied before the
    // aborts, so the replies that finish because of them are no longer the channel's, and no
    // handler runs for a dropped request.
    ++m_nRequestEpoch;
    const QList<QNetworkReply*> replies = m_map_HttpInfo_ByReply.keys();
    m_map_HttpInfo_ByReply.clear();
    m_map_HttpInfo_ByNum.clear();
    for (QNetworkReply* reply : replies) {
        reply->abort();
        reply->deleteLater();
    }
}

// Several requests can be refused for the same old token; the flag lets only the first of them
// emit the signal until TokenArrived or TokenRefused clears it.
void SyncRequestChannel::NoteTokenExpired()
{
    if (m_bWaitTokenRefresh)
        return;
    m_bWaitTokenRefresh = true;
    emit sig_TokenExpired();
}

void SyncRequestChannel::TokenArrived()
{
    // Cleared before the resends, because a request given up there may report an expired token
    // again and start a new wait, which a later reset would wipe out.
    m_bWaitTokenRefresh = false;
    ResendPendingHttp();
}

QList<Sync_HttpInfo> SyncRequestChannel::PendingRequests() const
{
    QList<Sync_HttpInfo> out;
    out.reserve(m_map_HttpInfo_ByNum.size());
    for (const Request& request : m_map_HttpInfo_ByNum)
        out.append(request.info);
    return out;
}

bool SyncRequestChannel::AnyPending(const std::function<bool(const Sync_HttpInfo&)>& test) const
{
    for (const Request& request : m_map_HttpInfo_ByNum)
        if (test(request.info))
            return true;
    return false;
}

// The pointer leads to the copy filed by number. ResendPendingHttp sends from that copy, so a
// change made here goes along with a resend after a token refresh.
Sync_HttpInfo* SyncRequestChannel::Pending(int number)
{
    auto it = m_map_HttpInfo_ByNum.find(number);
    return it == m_map_HttpInfo_ByNum.end() ? nullptr : &it->info;
}

// Removes only the record by number. A reply still in flight keeps its own copy and reaches its
// handler, and a scheduled resend still goes out.
int SyncRequestChannel::Forget(int number)
{
    return m_map_HttpInfo_ByNum.remove(number);
}
