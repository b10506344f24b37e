#pragma once
// The request channel of a sync engine: every request of the engine's passes
// leaves through it and its reply comes back through it to whoever sent it.
//
// It owns the pending requests, by number (from the send until the pass is
// done with the record) and by reply (from the send until the reply has been
// read), and with each the handler its sender gave. It sends with the
// current token of the user the request belongs to (never another user's),
// sends again after an empty reply with a growing pause and gives up after a
// bounded number of tries (a folder creation at once: see RepeatsWhenResent), keeps requests the service refused for an
// expired token until a new token arrives (the token wait), and drops
// everything at a sign-out or a change of user. Every request is secured by
// ZelTls; a connection refused for its security is told to the user through
// the session and ends the request.
//
// What follows a reply is the sender's business: its handler reads the body
// and returns the reply's ReplyResultCode; the channel then only keeps its
// own books (the record goes on success or conflict, waits for the new token
// on an expired one, goes on a failure its pass has moved past).
//
// Lives on the engine's thread, as a child of the engine; the engine routes
// the finished replies of its network access manager here first.

#include "core/Sync_HttpInfo.h"
#include "core/ZelCodes.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include <functional>

struct EngineContext;
class QNetworkAccessManager;
class QNetworkReply;
template <typename T>
struct SettingKey;

class SyncRequestChannel : public QObject
{
    Q_OBJECT
public:
    // Reads a reply's body (empty when the request was given up) and returns
    // its ReplyResultCode; errorText, when set, is logged with the request.
    using ReplyHandler = std::function<int(const Sync_HttpInfo& info, const QString& body, QString& errorText)>;
    // A request that ended without an answer: given up, or past its own
    // deadline. Without one, the reply handler runs with an empty body.
    using GiveUpHandler = std::function<void(const Sync_HttpInfo& info)>;
    // Hands out request numbers (never the same twice in the process).
    using NumberSource = std::function<int()>;

    // context: the session (user and token), the settings (API address, TLS
    // authority file, time-outs, resend bounds) and the network state; it
    // must outlive the channel. network may be null until the engine has set
    // it up: requests are then recorded and not sent.
    SyncRequestChannel(const EngineContext& context, NumberSource numbers, QNetworkAccessManager* network = nullptr,
                       QObject* parent = nullptr);
    ~SyncRequestChannel() override;

    void UseNetwork(QNetworkAccessManager* network) { m_network = network; }

    // A fresh record with a new number, the API address + path, the body and
    // the current token.
    Sync_HttpInfo NewHttpInfo(HttpType type, const QString& path, const QString& body = QString());
    // Sends the request (a kind that is never sent is only recorded by its
    // number). Its reply goes to onReply; onReply and onGiveUp stay with the
    // request across its resends.
    void SendHttp(Sync_HttpInfo info, ReplyHandler onReply, GiveUpHandler onGiveUp = GiveUpHandler());

    // Whether a finished reply is one of the channel's.
    bool IsChannelReply(QNetworkReply* reply) const { return m_map_HttpInfo_ByReply.contains(reply); }
    // Reads a finished reply of the channel and hands it to its sender.
    void ListenBackHttp(QNetworkReply* reply);
    // Sends again, under new numbers, the requests marked for the new token.
    void ResendPendingHttp();
    // Drops every pending request; resends scheduled before are void.
    void DropAllRequests();

    // ---- the token wait ------------------------------------------------------
    // A reply said the token expired: the wait starts (sig_TokenExpired once
    // per wait).
    void NoteTokenExpired();
    bool IsWaitingForToken() const { return m_bWaitTokenRefresh; }
    // A new token arrived: the wait ends and the marked requests go again.
    void TokenArrived();
    // No new token came: the wait ends, the marked requests stay marked for
    // the next new token, and the next expiry starts a wait again.
    void TokenRefused() { m_bWaitTokenRefresh = false; }

    // ---- pending records -----------------------------------------------------
    int PendingCount() const { return m_map_HttpInfo_ByNum.size(); }
    int InFlightCount() const { return m_map_HttpInfo_ByReply.size(); }
    // In ascending number.
    QList<Sync_HttpInfo> PendingRequests() const;
    bool AnyPending(const std::function<bool(const Sync_HttpInfo&)>& test) const;
    // The record of a pending request (null when there is none); valid until
    // the channel is next used.
    Sync_HttpInfo* Pending(int number);
    // Forgets a pending request; 1 when there was one, else 0.
    int Forget(int number);

signals:
    void sig_TokenExpired();
    // A line for the user's sync log.
    void sig_Log(QString line);

private:
    struct Request
    {
        Sync_HttpInfo info;
        ReplyHandler onReply;
        GiveUpHandler onGiveUp;
    };
    void Send(Request request);
    void ResendHttp(const Request& request);
    void ScheduleResend(const Request& request, int delayMs);
    void RunHandler(const Request& request, const QString& body);
    // A request given up after its resends: its sender goes on as after a
    // failed reply.
    void GiveUpRequest(const Request& request, const char* why);
    void EndUnanswered(const Request& request);
    void StartDeadline(QNetworkReply* reply, int number);
    int Setting(const SettingKey<int>& key) const;

    const EngineContext& m_context;
    NumberSource m_numbers;
    QNetworkAccessManager* m_network = nullptr;
    QMap<int, Request> m_map_HttpInfo_ByNum;
    QMap<QNetworkReply*, Request> m_map_HttpInfo_ByReply;
    // Raised by DropAllRequests: resends scheduled before it are void.
    int m_nRequestEpoch = 0;
    bool m_bWaitTokenRefresh = false;
};
