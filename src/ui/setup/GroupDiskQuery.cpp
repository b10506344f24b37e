/*
 * Runs two independent request paths over one network manager: the list of groups, and a chain
 * that searches a group's disk, reads its folder listing and then releases it. Each path has its
 * own running number, noted with its replies and delayed steps; when the number has moved on, that
 * work is dropped. finishedSlot has MyDatabase parse the reply, and OnChainReply picks the next
 * step from the result. A chain counts as running until the release succeeds, a step fails for
 * good or Cancel is called.
 */
#include "ui/setup/GroupDiskQuery.h"

#include "core/ZelCodes.h"
#include "core/ZelConfig.h"
#include "core/ZelLog.h"
#include "core/ZelSettings.h"
#include "core/ZelTls.h"
#include "store/MyDatabase.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

namespace {

const char* const kFailure = "获取云盘目录失败，请稍后再试";

int Setting(const SettingKey<int>& key)
{
    return ZelSettings::current(key);
}

} // namespace

GroupDiskQuery::GroupDiskQuery(QObject* parent)
    : QObject(parent)
{
    m_pNetManager = new QNetworkAccessManager(this);
    ZelTls::watch(m_pNetManager);
    connect(m_pNetManager, &QNetworkAccessManager::finished, this, &GroupDiskQuery::finishedSlot);
}

// Raising the number makes replies and retries of an earlier groups request outdated, so only the
// newest one reports; a running chain is not touched.
void GroupDiskQuery::QueryGroups()
{
    ++m_n_GroupsFetch;
    m_n_GroupsTokenRetries = 0;
    Send(HT_Groups);
}

bool GroupDiskQuery::Start(const QString& key, const QString& groupNumber)
{
    // A second chain would overwrite the key and group number that the steps of the running one
    // still read.
    if (m_b_GroupQueryRunning)
        return false;
    m_b_GroupQueryRunning = true;
    ++m_n_Fetch;
    m_n_TokenRetries = 0;
    m_str_Key = key;
    m_str_GroupNumber = groupNumber;
    MyDatabase::instance()->ResetFolderListing();
    Send(HT_GroupTree_Search);
    return true;
}

// Nothing is aborted: a request on its way still finishes, but its number no longer matches and
// finishedSlot drops the reply. Start is accepted again at once.
void GroupDiskQuery::Cancel()
{
    m_b_GroupQueryRunning = false;
    ++m_n_Fetch;
}

void GroupDiskQuery::Send(int kind)
{
    QString path;
    QUrlQuery query;
    MyDatabase* db = MyDatabase::instance();
    switch (kind) {
    case HT_Groups:
        path = QStringLiteral("/api/v2/groups");
        break;
    case HT_GroupTree_Search:
        // The service takes the group's own number here.
        path = QStringLiteral("/api/v2/folder/content_new/0");
        query.addQueryItem(QStringLiteral("group_number"), m_str_GroupNumber);
        query.addQueryItem(QStringLiteral("disk_type"), QStringLiteral("cloud"));
        query.addQueryItem(QStringLiteral("category"), QStringLiteral("all"));
        query.addQueryItem(QStringLiteral("is_zel"), QStringLiteral("true"));
        qCDebug(lcUiSetup) << "12.2  url :" << path << m_str_GroupNumber;
        break;
    default: {
        const QString number = db->Listing()->GroupSearchNumber(m_str_Key);
        if (number.isEmpty()) {
            qCWarning(lcUiSetup).noquote()
                << (kind == HT_GroupTree_Next
                        ? QStringLiteral("12.2  获得群组 目录结构 第二步 严重错误 m_str_UserGroupId:")
                        : QStringLiteral("12.2 重大错误   获取群盘结构 重大错误 第三步  m_str_UserGroupId: "))
                << m_str_Key;
            EndChain(QString::fromUtf8(kFailure));
            return;
        }
        path = kind == HT_GroupTree_Next ? QStringLiteral("/api/v2/folder/content_file/get")
                                         : QStringLiteral("/api/v2/folder/content_file/delete");
        // The service's number travels as one encoded query value.
        query.addQueryItem(QStringLiteral("search_file_number"), QString::fromLatin1(QUrl::toPercentEncoding(number)));
        break;
    }
    }
    QUrl url(Api_BaseUrl() + path);
    url.setQuery(query);
    QNetworkRequest request = ZelTls::request(url, Tls_CaFile());
    request.setRawHeader("X-auth-token", db->GetXToken().toLatin1());
    QNetworkReply* reply = m_pNetManager->get(request);
    // The current number is noted with the reply, because the counter may have moved on by the
    // time it finishes.
    m_map_ReplyType.insert(reply, kind);
    m_map_ReplyFetch.insert(reply, kind == HT_Groups ? m_n_GroupsFetch : m_n_Fetch);
}

void GroupDiskQuery::SendAgain(int kind, int delayMs)
{
    const bool groups = kind == HT_Groups;
    // Taken now and compared when the timer fires: a step scheduled at 4 does nothing if Cancel
    // has since made the counter 5. With this as its context, the timer also does nothing once the
    // object is gone.
    const int fetch = groups ? m_n_GroupsFetch : m_n_Fetch;
    QTimer::singleShot(delayMs, this, [this, kind, fetch, groups] {
        if (fetch == (groups ? m_n_GroupsFetch : m_n_Fetch))
            Send(kind);
    });
}

void GroupDiskQuery::EndChain(const QString& failure)
{
    Cancel(); // steps still scheduled for this chain do nothing
    if (!failure.isEmpty())
        emit sig_Failed(failure);
}

void GroupDiskQuery::finishedSlot(QNetworkReply* reply)
{
    reply->deleteLater();
    if (!m_map_ReplyType.contains(reply)) {
        qCWarning(lcUiSetup) << "10.15 出现错误";
        return;
    }
    // Both entries are taken out before the number is compared, so outdated replies leave no
    // pointers behind in the maps.
    const int kind = m_map_ReplyType.take(reply);
    const int fetch = m_map_ReplyFetch.take(reply);
    // Replies of an ended chain, or of a replaced groups request, change nothing.
    if (fetch != (kind == HT_Groups ? m_n_GroupsFetch : m_n_Fetch))
        return;
    const QString body = QString::fromUtf8(reply->readAll());
    MyDatabase* db = MyDatabase::instance();
    const ZelTls::Failure tls = ZelTls::check(reply, db->Session());
    const QString failure = tls == ZelTls::Failure::None ? QString::fromUtf8(kFailure) : ZelTls::userText(tls);
    QString errorText;
    // Stays in place when the TLS check reports a failure, since the body is then not parsed at
    // all.
    int result = Reply_OtherFailure;
    if (tls == ZelTls::Failure::None) {
        switch (kind) {
        case HT_Groups:
            result = db->ParseGroupList(body, errorText);
            break;
        case HT_GroupTree_Search:
            result = db->ParseGroupSearchFileNumber(body, errorText, HT_GroupTree_Search, m_str_Key);
            break;
        case HT_GroupTree_Next:
            result = db->ParseFolderListing(body, errorText, 0);
            break;
        default:
            result = db->ParseDeleteContentFileReply(body, errorText);
            break;
        }
    }
    if (result != Reply_Success && result != Reply_TokenExpired)
        qCWarning(lcUiSetup) << "the group request" << kind << "ended with" << result << errorText;
    if (kind != HT_Groups) {
        OnChainReply(kind, result, failure);
        return;
    }
    if (result == Reply_TokenExpired) {
        emit sig_TokenExpired();
        // With a limit of 2, the first two refusals send again and the third does not; QueryGroups
        // starts the count anew.
        if (++m_n_GroupsTokenRetries <= Setting(ZelKeys::ChooserTokenRetries))
            SendAgain(HT_Groups, Setting(ZelKeys::ChooserTokenRetryMs));
        return;
    }
    if (result == Reply_Success)
        emit sig_GroupsListed();
}

void GroupDiskQuery::OnChainReply(int kind, int result, const QString& failure)
{
    MyDatabase* db = MyDatabase::instance();
    if (result == Reply_TokenExpired) {
        emit sig_TokenExpired();
        // The count covers the chain as a whole, as only Start clears it: refusals in different
        // steps add up.
        if (++m_n_TokenRetries > Setting(ZelKeys::ChooserTokenRetries)) {
            qCWarning(lcUiSetup) << "the access token stays refused; the group listing stops";
            EndChain(QStringLiteral("登录已过期，请重新登录"));
            return;
        }
        SendAgain(kind, Setting(ZelKeys::ChooserTokenRetryMs));
        return;
    }
    if ((result == Reply_Listing4017 || result == Reply_Listing203) && kind == HT_GroupTree_Next) {
        // A listing that is not ready is asked for again while the budget returned is above zero:
        // 1 still sends once more, 0 ends the chain.
        const int before = db->Listing()->TakeReadBudget();
        if (before > 0) {
            qCDebug(lcUiSetup) << "10.19 后期获取目录次数:" << before - 1;
            SendAgain(kind, Setting(ZelKeys::ListingRereadMs));
        } else {
            qCWarning(lcUiSetup) << "the group listing is still not ready; no re-polls left";
            EndChain(QString::fromUtf8(kFailure));
        }
        return;
    }
    if (result != Reply_Success) {
        EndChain(failure);
        return;
    }
    switch (kind) {
    case HT_GroupTree_Search:
        SendAgain(HT_GroupTree_Next, Setting(ZelKeys::ChooserNextMs));
        break;
    case HT_GroupTree_Next:
        // The tree is built first so that receivers of the signal find it in place. The release
        // follows after a delay, and until it is answered the chain still blocks Start.
        db->BuildGroupFolderTree(m_str_Key);
        emit sig_TreeReady(m_str_Key);
        SendAgain(HT_GroupTree_Release, Setting(ZelKeys::ListingReleaseMs));
        break;
    default:
        // The release is the last step and schedules nothing more, so clearing the flag is enough
        // and the number can stay.
        m_b_GroupQueryRunning = false;
        qCDebug(lcUiSetup) << "12.3 group 查询结束";
        break;
    }
}
