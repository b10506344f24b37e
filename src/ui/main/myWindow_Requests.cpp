// The request and reply half of the main window: every REST request the
// window sends, the dispatch of their answers, the token refresh, the version
// check with the updater refresh and launch, the cloud listing chain and the
// file-history requests.

#include "ui/main/myWindow.h"
#include "ui/common/UiState.h"
#include "core/ZelLog.h"

#include "core/GlobalData.h"
#include "core/ZelConfig.h"
#include "core/ZelSettings.h"
#include "core/ZelFileUtil.h"
#include "core/SecretMask.h"
#include "core/ZelTls.h"
#include "net/MyHttpThread.h"
#include "platform/DesktopOpener.h"
#include "platform/PlatformPaths.h"
#include "store/MyDatabase.h"
#include "ui/common/MyMessageBox.h"
#include "ui/setup/ZelFileHistoryWidget.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QUrl>

#include <functional>

namespace {

// Held as a narrow literal, so it has to be decoded as UTF-8 before it goes into a path;
// ResetUpdaterFolder does that with QString::fromUtf8.
const char* const kWarningFileName = "11A Warning  请不要在此文件夹中存储文件.txt";

// Compact form without line breaks; every JSON body sent from here is built through this helper.
QString JsonText(const QJsonObject& object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// Only web addresses are handed to the browser or the downloader.
bool IsWebUrl(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
           && !url.host().isEmpty();
}

// A range test: it relies on the version check types being numbered without a foreign type between
// Start and AfterRefresh. A type added inside that range would survive ForgetSessionRequests and
// have its failures treated like those of a version check.
bool IsVersionCheck(int type)
{
    return type >= HT_ClientInfo_Start && type <= HT_ClientInfo_AfterRefresh;
}

bool IsRefresh(int type)
{
    return type == HT_RefreshToken_Start || type == HT_RefreshToken_Expired || type == HT_RefreshToken_Sync;
}

// A request is sent again after token refreshes at most this many times.
int ResendLimit()
{
    return ZelSettings::current(ZelKeys::HttpResendLimit);
}

// What the user is told when the service did not answer at all.
QString UnreachableNotice()
{
    return QStringLiteral("无法连接服务器，请检查网络后重试");
}

// ResetUpdaterFolder and RemoveUpdaterFolder delete this folder with everything in it, so nothing
// that must last may be put here.
QString UpdaterScratchFolder()
{
    return PlatformPaths::dataFolder() + QStringLiteral("/ZelUpdate");
}

} // namespace

// ---- request layer ----------------------------------------------------------

HttpInfo myWindow::MakeHttpInfo(int method, HttpType type, const QString& pathAndQuery) const
{
    // Only fills in the record: nothing is sent or remembered until SendHttp. The callers use
    // method 1 together with a JSON body that they add afterwards, and method 0 for requests
    // without one.
    HttpInfo info;
    info.m_nMethod = method;
    info.m_nHttpType = type;
    info.m_strURL = Api_BaseUrl() + pathAndQuery;
    // The number is the request's identity: it keys both pending maps and comes back with the
    // answer, so each request needs one of its own.
    info.m_nHttpNum = GlobalData::instance()->NextNumber();
    return info;
}

void myWindow::SendHttp(HttpInfo info)
{
    // Recorded before the signal goes out, so that even the quickest answer finds its entry;
    // ListenBackHttp ignores a number it does not find here.
    qmap_unsuccessHttp.insert(info.m_nHttpNum, info);
    // Remembers which token generation was current at sending. An "expired" answer is later
    // compared with it, to tell a token that has already been replaced from one that still needs a
    // refresh.
    m_map_RequestGeneration.insert(info.m_nHttpNum, m_nTokenGeneration);
    emit sig_HttpThread(info);
}

void myWindow::ResendUnsuccessHttp()
{
    // Works on a snapshot of the keys, because ResendOne erases the old entry and inserts a new
    // one while the loop runs. Each number is looked up again, since an earlier step may have
    // removed it.
    const QList<int> numbers = qmap_unsuccessHttp.keys();
    for (int number : numbers) {
        const auto it = qmap_unsuccessHttp.constFind(number);
        if (it != qmap_unsuccessHttp.constEnd() && it->m_bResend)
            ResendOne(number);
    }
}

// Moves a pending request to a new number and sends it again. The old number is gone afterwards,
// so a late answer to the first sending is ignored as forgotten.
void myWindow::ResendOne(int number)
{
    auto it = qmap_unsuccessHttp.find(number);
    if (it == qmap_unsuccessHttp.end())
        return;
    // The copy has to be taken before the erase, which invalidates the iterator.
    HttpInfo copy = it.value();
    qmap_unsuccessHttp.erase(it);
    m_map_RequestGeneration.remove(number);
    // With a limit of 3, a request whose count is 2 goes out once more with count 3; when it comes
    // back here with 3 it is given up and its flow ended.
    const int limit = ResendLimit();
    if (copy.m_nSendCount >= limit) {
        // A request the service keeps refusing is given up instead of going
        // round the refresh for ever; whoever waits for it is told.
        qCDebug(lcUiMain) << "有http发送超过" << limit << "次, 不再发送:" << copy.m_nHttpType << SecretMask::maskBody(copy.m_strURL);
        const QString notice = EndRequestFlow(copy);
        if (!notice.isEmpty())
            ShowInfoBox(notice, QStringLiteral("提示"));
        return;
    }
    ++copy.m_nSendCount;
    copy.m_nHttpNum = GlobalData::instance()->NextNumber();
    // The copy starts unmarked. Left set, the mark would make the next successful refresh send it
    // a second time, or a failed refresh end its flow although an answer is still on its way.
    copy.m_bResend = false;
    SendHttp(copy);
}

void myWindow::ForgetSessionRequests()
{
    MyDatabase::instance()->SetTokens(QString(), QString());
    for (auto it = qmap_unsuccessHttp.begin(); it != qmap_unsuccessHttp.end();) {
        // Version checks carry no token and belong to no user.
        if (IsVersionCheck(it->m_nHttpType)) {
            ++it;
            continue;
        }
        m_map_RequestGeneration.remove(it.key());
        it = qmap_unsuccessHttp.erase(it);
    }
    // The loop above has erased the refresh's own entry, so its answer will never reach
    // HandleRefreshReply. The gate opened by RefreshToken therefore has to be closed here, as
    // failed, or whoever joined that refresh would wait on.
    if (m_nRefreshHttpNum != 0)
        MyDatabase::instance()->Session()->finishTokenRefresh(false);
    m_nRefreshHttpNum = 0;
    m_set_RefreshKinds.clear();
    // Without this user number HistoryUserMatches refuses to delete, switch or download a version
    // until a history list has been asked for again.
    m_strHistoryUserNum.clear();
    // Cancels the deferred steps of the cloud listing chain: HandleListingReply notes this number
    // when it schedules a step and drops the step if it has changed.
    ++m_nSessionGeneration;
}

// Only resets state and chooses the words; showing them is left to the caller, and an empty result
// means that no box is to appear. The request should already be out of the pending map, as it is
// at each call here.
QString myWindow::EndRequestFlow(const HttpInfo& request)
{
    const QString retry = QStringLiteral("，请稍后重试");
    QString text;
    switch (static_cast<int>(request.m_nHttpType)) {
    case HT_CloudTree_Search:
    case HT_BackupTree_Search:
    case HT_CloudTree_Next:
    case HT_BackupTree_Next:
        // The folder chooser or the wizard would have opened with the tree;
        // a new account's sign-in can be started again from the button.
        if (!m_bSelectSyncAfterTree)
            m_bWebLoginDone = false;
        text = QStringLiteral("读取云盘文件夹失败") + retry;
        break;
    case HT_Tree_Release:
        // Clean-up on the service's side; nobody waits for it.
        qCDebug(lcUiMain) << "11.17 release of a folder listing failed";
        return QString();
    case HT_Version_List:
        text = QStringLiteral("获取历史版本失败") + retry;
        break;
    case HT_Version_Delete:
        text = QStringLiteral("删除历史版本失败") + retry;
        break;
    case HT_Version_Switch:
        text = QStringLiteral("恢复历史版本失败") + retry;
        break;
    case HT_Version_Download:
        text = QStringLiteral("下载历史版本失败") + retry;
        break;
    case HT_TempToken:
        text = QStringLiteral("打开网页失败") + retry;
        break;
    // Nothing in the window waits for other types, so the failure is only logged.
    default:
        qCDebug(lcUiMain) << "11.17 request failed, type" << request.m_nHttpType;
        return QString();
    }
    return text;
}

// Asks for a temporary token; the web page itself is opened by ListenBackHttp once the answer is
// there.
void myWindow::btn_look_clicked()
{
    if (m_bLookBusy) {
        qCDebug(lcUiMain) << "3.7 wait: temp token request less than a second ago";
        return;
    }
    m_bLookBusy = true;
    // The guard is lifted by time and not by the answer, so a request that is never answered
    // cannot block the button for good. With the window as context, the timer does nothing once
    // the window is gone.
    QTimer::singleShot(1000, this, [this] { m_bLookBusy = false; });
    SendHttp(MakeHttpInfo(0, HT_TempToken, QStringLiteral("/api/v2/temp/token")));
}

// Both "add" buttons lead to the same web page as the look button and share its one-second guard:
// a click on one blocks the other two for that time.
void myWindow::btn_Personal_Add()
{
    btn_look_clicked();
}

void myWindow::btn_Group_add()
{
    btn_look_clicked();
}

// ---- reply dispatch -----------------------------------------------------------

void myWindow::ListenBackHttp(QString str, HttpType httpType, int httpNum)
{
    // These two words are no reply bodies. Both return before the lookup, so the pending entry is
    // left as it is and no flow is ended here.
    if (str == QLatin1String("HttpOverTime"))
        return;
    if (str == QLatin1String("NoReply")) {
        qCDebug(lcUiMain) << "NoReply, type" << httpType;
        return;
    }
    const auto found = qmap_unsuccessHttp.constFind(httpNum);
    if (found == qmap_unsuccessHttp.constEnd()) {
        // The request was forgotten with its session: its answer must not
        // touch the state of whoever is signed in now.
        qCDebug(lcUiMain) << "answer of a forgotten request ignored, type" << httpType << "number" << httpNum;
        return;
    }
    // A copy and not a reference into the map: the entry is erased in several branches below while
    // the request's fields are still needed, for instance by EndRequestFlow.
    const HttpInfo request = found.value();
    const ZelTls::Failure refused = MyHttpThread::RefusalOf(str);
    if (str == MyHttpThread::UnreachableText() || refused != ZelTls::Failure::None) {
        // No answer from the service at all, or a connection refused for its
        // security: no reader is asked (it would only find a body that is
        // not JSON); the user is told which of the two it was.
        qCDebug(lcUiMain) << "无法连接服务器, type" << httpType << "number" << httpNum << "refused" << int(refused);
        const bool secure = refused != ZelTls::Failure::None;
        const QString notice = secure ? ZelTls::userText(refused) : UnreachableNotice();
        // Captures the local notice by reference, so it may only be called within this block and
        // never be handed to a timer or a connection.
        auto tell = [this, secure, &notice] {
            if (secure)
                ShowSecurityNotice(notice);
            else
                ShowInfoBox(notice, QStringLiteral("提示"));
        };
        // Only a security refusal is shown here. For an unreachable service the notice travels on
        // as the error text, by which HandleRefreshReply recognises the case and shows a single
        // box.
        if (IsRefresh(httpType)) {
            if (secure)
                tell();
            HandleRefreshReply(httpNum, httpType, Reply_OtherFailure, notice);
            return;
        }
        // The check after a token refresh was not asked for by the user, so it stays quiet when
        // the service is unreachable; a security refusal is shown all the same.
        if (IsVersionCheck(httpType)) {
            if (httpType != HT_ClientInfo_AfterRefresh || secure)
                tell();
            if (httpType != HT_ClientInfo_UpdateLink && httpType != HT_ClientInfo_Test) {
                qmap_unsuccessHttp.remove(httpNum);
                m_map_RequestGeneration.remove(httpNum);
            }
            return;
        }
        qmap_unsuccessHttp.remove(httpNum);
        m_map_RequestGeneration.remove(httpNum);
        // EndRequestFlow has to stay on the left of the "or", because it also resets the flow's
        // state and must run for a security refusal too. Its text serves only as a yes or no here;
        // the box shows the more exact notice from above.
        if (!EndRequestFlow(request).isEmpty() || secure)
            tell();
        return;
    }
    MyDatabase* db = MyDatabase::instance();
    QString errorText;
    // The starting value counts as failure, so a type whose reader sets nothing cannot slip into
    // the success branch.
    int result = Reply_OtherFailure;
    bool hasReader = true;

    // The readers put what they parse into the store and return a Reply_ code. The branches after
    // the switch act on that code, so a new request type needs a reader here and, where something
    // has to follow, a success step below.
    switch (static_cast<int>(httpType)) {
    case HT_RefreshToken_Start:
    case HT_RefreshToken_Expired:
    case HT_RefreshToken_Sync:
        result = db->ParseRefreshTokenReply(str, errorText);
        break;
    case HT_CloudTree_Search:
    case HT_BackupTree_Search:
        result = db->ParseSearchFileNumber(str, errorText, httpType);
        break;
    case HT_CloudTree_Next:
        result = db->ParseFolderListing(str, errorText, 0);
        break;
    case HT_BackupTree_Next:
        result = db->ParseFolderListing(str, errorText, 1);
        break;
    case HT_Tree_Release:
        result = db->ParseDeleteContentFileReply(str, errorText);
        break;
    case HT_Version_List:
        result = db->ParseFileVersionList(str, errorText, request);
        break;
    case HT_Version_Delete:
    case HT_Version_Switch:
        result = db->ParseStatusReply(str, errorText);
        break;
    case HT_Version_Download:
        // Read with its success step below.
        break;
    // Version checks have status numbers of their own (200, 4042) instead of Reply_ codes. They
    // are finished here and never reach the token branches below.
    case HT_ClientInfo_Start:
    case HT_ClientInfo_UpdateLink:
    case HT_ClientInfo_Test:
    case HT_ClientInfo_Setting:
    case HT_ClientInfo_AfterRefresh: {
        ClientVersion_Info info;
        const int status = db->ParseClientVersionReply(str, errorText, info);
        HandleVersionReply(httpType, str, status, info);
        if (httpType != HT_ClientInfo_UpdateLink && httpType != HT_ClientInfo_Test) {
            qmap_unsuccessHttp.remove(httpNum);
            m_map_RequestGeneration.remove(httpNum);
        }
        return;
    }
    case HT_TempToken:
        // Read with its success step below.
        break;
    default:
        hasReader = false;
        break;
    }

    QString downloadUrl;
    QString webUrl;
    QString tempToken;
    if (httpType == HT_Version_Download)
        result = db->ParseBackVersionDownloadUrl(str, errorText, downloadUrl);
    else if (httpType == HT_TempToken)
        result = db->ParseTempTokenReply(str, errorText, webUrl, tempToken);

    // Has to come before the general branches: an "expired" answer to a refresh means that the
    // session is over, while the branch below would answer it with yet another refresh.
    if (hasReader && IsRefresh(httpType)) {
        HandleRefreshReply(httpNum, httpType, result, errorText);
        return;
    }

    if (hasReader && result == Reply_Success) {
        switch (static_cast<int>(httpType)) {
        case HT_CloudTree_Search:
        case HT_BackupTree_Search:
        case HT_CloudTree_Next:
        case HT_BackupTree_Next:
        case HT_Tree_Release:
            HandleListingReply(httpType, result);
            break;
        case HT_Version_List:
        case HT_Version_Delete:
        case HT_Version_Switch:
            HandleHistoryReply(request, str, result);
            break;
        case HT_Version_Download: {
            // The counter is shared with the updater download, so task numbers stay distinct
            // within the window. This one is not put into m_set_UpdaterTasks, which is why
            // slot_DownNormalFile_State ignores its reports.
            ++m_nOldVersionTaskNum;
            FileDown_Info task;
            task.m_strURL = downloadUrl;
            // The answer supplies only the address. Target folder and file name are the ones the
            // user chose, kept with the pending request since
            // slot_DownBackVersion_FromFileHistory.
            task.m_strDirPath = request.m_strDirPath;
            task.m_strFileName = request.m_strFileName;
            task.m_bMoveIntoPlace = false;
            task.m_nType = 3;
            task.m_nTaskNum = m_nOldVersionTaskNum;
            emit sig_DownBackVersion_FileThread(task);
            break;
        }
        case HT_TempToken: {
            // The page carries the temporary token in its query: under an
            // https service a plain page is not opened (the refusal is
            // logged without the query) and the user is told.
            ZelTls::Failure plain = ZelTls::Failure::None;
            const QUrl page = ZelTls::webUrl(webUrl + QStringLiteral("login_terminal?token=") + tempToken,
                                             ZelSettings::current(ZelKeys::ApiBaseUrl), &plain);
            if (plain != ZelTls::Failure::None)
                ShowSecurityNotice(ZelTls::userText(plain));
            else if (IsWebUrl(page))
                DesktopOpener::openUrl(page);
            else
                qCDebug(lcUiMain) << "web_url is not a web address; nothing opened";
            break;
        }
        default:
            break;
        }
        // Removed by number and not through an iterator, since the steps above may have sent
        // follow-up requests and so changed the map.
        qmap_unsuccessHttp.remove(httpNum);
        m_map_RequestGeneration.remove(httpNum);
        return;
    }

    if (hasReader && result == Reply_TokenExpired) {
        emit sig_Log_From_myWindow(QStringLiteral(" token 过期 2022.4.6 "));
        auto it = qmap_unsuccessHttp.find(httpNum);
        // The count is tested before marking: a request already sent as often as allowed would
        // only be dropped by ResendOne after a refresh made for nothing.
        if (it->m_nSendCount >= ResendLimit()) {
            // Refused with fresh tokens as often as it may be sent: given up
            // without yet another refresh.
            qCDebug(lcUiMain) << "有http发送超过" << it->m_nSendCount << "次, 不再发送:" << httpType << SecretMask::maskBody(it->m_strURL);
            qmap_unsuccessHttp.erase(it);
            m_map_RequestGeneration.remove(httpNum);
            const QString notice = EndRequestFlow(request);
            if (!notice.isEmpty())
                ShowInfoBox(notice, QStringLiteral("提示"));
            return;
        }
        // The mark is what ties the request to the refresh: on success ResendUnsuccessHttp sends
        // marked entries again, on failure HandleRefreshReply ends their flows.
        it->m_bResend = true;
        // Example: sent at generation 1, a refresh then succeeds and makes it 2, and now the late
        // "expired" answer arrives; 1 < 2, so it is simply sent again. Sent at generation 2 it
        // would need a refresh. A missing record counts as current and leads to a refresh as well.
        if (m_map_RequestGeneration.value(httpNum, m_nTokenGeneration) < m_nTokenGeneration) {
            // Sent with a token that has been replaced since: send it again
            // with the current one, no new refresh needed.
            ResendOne(httpNum);
        } else {
            // Several requests may get here while one refresh is running; RefreshToken then sends
            // nothing new, and all of them wait for that one answer.
            RefreshToken(HT_RefreshToken_Expired);
        }
        return;
    }

    // These two codes do not end the chain: HandleListingReply schedules another read while its
    // budget lasts. The code then runs on into the log lines on purpose.
    if (hasReader && (result == Reply_Listing4017 || result == Reply_Listing203)
        && (httpType == HT_CloudTree_Next || httpType == HT_BackupTree_Next))
        HandleListingReply(httpType, result);

    // The body may carry tokens (a temporary token, a refreshed pair).
    qCDebug(lcUiMain) << "11.17 http Unknown Error: " << SecretMask::maskBody(str);
    qCDebug(lcUiMain) << "11.17 http Unknown Error: " << SecretMask::maskBody(errorText);
}

// ---- token refresh -------------------------------------------------------------

void myWindow::RefreshToken(int kind)
{
    // Also a range test: the three refresh types must stay next to each other, with Start first
    // and Sync last.
    if (kind < HT_RefreshToken_Start || kind > HT_RefreshToken_Sync)
        return;
    if (m_nRefreshHttpNum != 0) {
        // One refresh at a time: whoever asks meanwhile waits for its answer.
        m_set_RefreshKinds.insert(kind);
        return;
    }
    MyDatabase* db = MyDatabase::instance();
    const QString access = db->GetXToken();
    const QString refresh = db->GetRefreshToken();
    // An empty token is only logged. The request still goes out, and its answer decides what
    // happens to the session.
    if (refresh.isEmpty())
        qCDebug(lcUiMain) << "Refreshtoken 10.18 出现错误";

    HttpInfo info = MakeHttpInfo(1, static_cast<HttpType>(kind),
                                 QStringLiteral("/api/v2/user/refresh/token?clientid=") + Client_Id());
    QJsonObject body;
    body.insert(QStringLiteral("refresh_token"), refresh);
    info.m_strBody = JsonText(body);
    info.m_mapHeaders.insert(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
    // The current access token goes along in the header even though it may have expired; the
    // refresh token is in the body.
    info.m_mapHeaders.insert(QStringLiteral("X-auth-token"), access);
    // Number, kinds and gate are all set before SendHttp, so the answer finds the refresh
    // registered as the one in flight.
    m_nRefreshHttpNum = info.m_nHttpNum;
    m_set_RefreshKinds = {kind};
    // The session's gate: engines that find the token expired join this flight.
    db->Session()->beginTokenRefresh();
    SendHttp(info);

    // A refresh in a running session is also used to look for a new version, quietly and a little
    // later. Start is left out, because that refresh follows directly on the version check that
    // let the sign-in begin.
    if (kind == HT_RefreshToken_Expired || kind == HT_RefreshToken_Sync)
        QTimer::singleShot(100, this, [this] { CheckClientVersion(HT_ClientInfo_AfterRefresh); });
}

// Three outcomes: success sends the marked requests again, "expired" ends the session, and any
// other failure ends only the flows that were waiting. The set of kinds decides who is told.
void myWindow::HandleRefreshReply(int httpNum, HttpType type, int result, const QString& errorText)
{
    QSet<int> kinds;
    // Only the answer to the refresh in flight may take over the waiting kinds and close the gate.
    // An older one leaves both alone and speaks just for its own type, which is added below.
    if (httpNum == m_nRefreshHttpNum) {
        kinds = m_set_RefreshKinds;
        m_nRefreshHttpNum = 0;
        m_set_RefreshKinds.clear();
        // The new tokens are stored by the reply reader before this runs.
        MyDatabase::instance()->Session()->finishTokenRefresh(result == Reply_Success);
    }
    kinds.insert(type);

    if (result == Reply_Success) {
        // Raised before anything is sent again, so that the repeated requests are recorded with
        // the new generation. Raised afterwards, their next "expired" answer would look outdated,
        // and they would be sent again without the refresh they need.
        ++m_nTokenGeneration;
        qmap_unsuccessHttp.remove(httpNum);
        m_map_RequestGeneration.remove(httpNum);
        if (kinds.contains(HT_RefreshToken_Start))
            AutoLoginAfterRefresh();
        if (kinds.contains(HT_RefreshToken_Sync)) {
            emit sig_mySyncThread(SyncCmd_TokenRefreshed);
            SendGroupEnginesWord(QStringLiteral("Refresh_Token_True"));
        }
        // Last of all, after the sign-in step and the word to the engines; it picks up the
        // requests marked by ListenBackHttp while the token was expired.
        ResendUnsuccessHttp();
        return;
    }

    if (result == Reply_TokenExpired) {
        qCDebug(lcUiMain) << "Backhttp   refreshToken 过期 : " << errorText;
        m_bAutoLoginPending = false;
        if (kinds.contains(HT_RefreshToken_Sync)) {
            emit sig_mySyncThread(SyncCmd_TokenRefreshFailed);
            SendGroupEnginesWord(QStringLiteral("Refresh_Token_False"));
        }
        // The session cannot go on without tokens: it ends whatever sync
        // runs (a sign-out from the menu would refuse during a first sync),
        // none of its requests is sent again, and the user signs in anew.
        // One notice says so.
        QString notice;
        if (kinds.contains(HT_RefreshToken_Expired))
            notice = QStringLiteral("myWindow - MyW , RefreshToken 失败");
        else if (kinds.contains(HT_RefreshToken_Sync))
            notice = QStringLiteral("myWindow - FSync , RefreshToken 失败 ");
        // A finished web login or the panel on page 1 counts as a running session. The distinction
        // matters because ForceSignOut ends everything that runs, while at start-up there are only
        // tokens and requests to forget.
        const bool sessionRunning = m_bWebLoginDone || m_pStackedWidget->currentIndex() == 1;
        if (sessionRunning) {
            // Still empty when only the Start kind had asked; a running session must not end
            // without a word.
            if (notice.isEmpty())
                notice = QStringLiteral("登录已失效，请重新登录");
            ForceSignOut(notice);
        } else {
            // The automatic sign-in at start-up: no session had begun.
            ForgetSessionRequests();
            if (!notice.isEmpty())
                ShowInfoBox(notice, QStringLiteral("提示"));
        }
        return;
    }

    // Any other failure (no answer, not JSON, another status). Nothing waits
    // for this refresh any more: the automatic sign-in gives way to the
    // sign-in button, the engine hears that no new token comes, and the
    // requests marked for it end their flows.
    qCDebug(lcUiMain) << "11.17 http Unknown Error: refresh" << type << "result" << result;
    qCDebug(lcUiMain) << "11.17 http Unknown Error: " << SecretMask::maskBody(errorText);
    qmap_unsuccessHttp.remove(httpNum);
    m_map_RequestGeneration.remove(httpNum);
    if (m_nRefreshHttpNum != 0)
        return; // an earlier refresh's answer: the one in flight decides
    m_bAutoLoginPending = false;
    if (kinds.contains(HT_RefreshToken_Sync)) {
        emit sig_mySyncThread(SyncCmd_TokenRefreshFailed);
        SendGroupEnginesWord(QStringLiteral("Refresh_Token_False"));
    }
    // The marked requests are all taken out of the map first and their flows ended afterwards, so
    // the map is already settled when the notices are shown.
    QList<HttpInfo> waiting;
    for (auto it = qmap_unsuccessHttp.begin(); it != qmap_unsuccessHttp.end();) {
        if (it->m_bResend) {
            waiting << it.value();
            m_map_RequestGeneration.remove(it.key());
            it = qmap_unsuccessHttp.erase(it);
        } else {
            ++it;
        }
    }
    // Example: two folder listings and one version download were waiting. That gives three texts,
    // two of them alike, so two boxes appear. If the service was unreachable, the list is replaced
    // by that one notice, even when it was empty, so a failed automatic sign-in is explained too.
    QStringList notices;
    for (const HttpInfo& request : qAsConst(waiting))
        notices << EndRequestFlow(request);
    // Flows that have nothing to tell the user returned an empty text; those are dropped before
    // the boxes are shown.
    notices.removeAll(QString());
    notices.removeDuplicates();
    // The service unreachable: said once, whoever waited.
    if (errorText == UnreachableNotice())
        notices = QStringList{UnreachableNotice()};
    for (const QString& text : qAsConst(notices))
        ShowInfoBox(text, QStringLiteral("提示"));
}

// Other words are ignored. The refresh is of the Expired kind, so the engines are not told about
// its outcome unless a Sync request joins it.
void myWindow::slot_From_ReSelectStorage(QString str)
{
    if (str == QLatin1String("Refresh_Token"))
        RefreshToken(HT_RefreshToken_Expired);
}

// Resumes the stored default account: reads it, makes it current and asks for new tokens. The
// sign-in itself goes on in HandleRefreshReply, which calls AutoLoginAfterRefresh on success.
void myWindow::LoadAccountAndTokens()
{
    // The automatic sign-in needs the store it would save the account in.
    if (m_bStoreUnusable) {
        qCWarning(lcUiMain) << "automatic sign-in not started: the local store cannot be used";
        return;
    }
    MyDatabase* db = MyDatabase::instance();
    AccountInfo account;
    QString folder;
    bool autoStart = false;
    bool syncAll = false;
    if (!db->ReadDefaultAccount(account, folder, autoStart, syncAll))
        return;
    if (account.m_strUserNum.isEmpty())
        return;
    // Account, folder and options are in place before the refresh is sent, so that whatever
    // follows its answer finds them set.
    db->SetCurrentAccount(account);
    db->SetUserFolders(folder);
    db->SetAutoStart(autoStart);
    db->SetSyncAll(syncAll);
    // With the name or the e-mail missing, the account stays loaded but no automatic sign-in is
    // tried.
    if (!account.m_strUserNum.isEmpty() && !account.m_strName.isEmpty() && !account.m_strEmail.isEmpty()) {
        m_bAutoLoginPending = true;
        RefreshToken(HT_RefreshToken_Start);
    }
}

// ---- version check and updater ---------------------------------------------------

void myWindow::CheckClientVersion(HttpType httpType)
{
    SendVersionCheck(httpType, QStringLiteral("/api/v2/client/info"));
}

// Differs from the normal check only in the path. The Test type passed along makes
// HandleVersionReply choose the box kinds 3 to 5.
void myWindow::CheckClientVersion_Test(HttpType httpType)
{
    SendVersionCheck(httpType, QStringLiteral("/api/v2/test/client/info"));
}

void myWindow::SendVersionCheck(HttpType httpType, const QString& path)
{
    HttpInfo info = MakeHttpInfo(1, httpType, path);
    QJsonObject body;
    body.insert(QStringLiteral("client_terminal_type"), m_strTerminalType);
    body.insert(QStringLiteral("client_version"), m_strClientVersion);
    info.m_strBody = JsonText(body);
    info.m_mapHeaders.insert(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
    SendHttp(info);
}

// The start check has two stages: when the reply offers an updater package, the result is parked
// until that download has ended and is handled then. The other checks are judged at once from the
// reply and never fetch the updater.
void myWindow::HandleVersionReply(HttpType type, const QString& reply, int status, const ClientVersion_Info& info)
{
    if (type == HT_ClientInfo_Start) {
        if (reply.isEmpty()) {
            ShowInfoBox(QStringLiteral("网络请求失败，请稍后重试"), QStringLiteral("提示"));
            return;
        }
        QString path;
        QString md5;
        QString url;
        qint64 size = -1;
        if (status == 200 && MyDatabase::instance()->ParseUpdatePackage(info.m_strClientPackage, path, md5, url, size)) {
            if (!IsWebUrl(QUrl(url))) {
                qCDebug(lcUiMain) << "5.11 下载失败: updater address is not a web address";
                // Costs only the updater: StartUpdater will refuse, and "yes" in an update box
                // opens the download page instead. The version result is still handled, so sign-in
                // does not depend on this address.
                m_bUpdaterFilesReady = false;
                HandleClientInfoResult(status, info, reply);
                return;
            }
            ResetUpdaterFolder();
            FileDown_Info task;
            task.m_strURL = url;
            // Folder and name are both cut from UpdaterProgramPath, so the download ends up
            // exactly where StartUpdater looks for the program.
            task.m_strDirPath = QFileInfo(MyDatabase::UpdaterProgramPath()).absolutePath();
            task.m_strFileName = QFileInfo(MyDatabase::UpdaterProgramPath()).fileName();
            task.m_bMoveIntoPlace = true;
            task.m_strTempDir = UpdaterScratchFolder();
            task.m_nType = 2;
            task.m_strMd5 = md5;
            task.m_nFileSize = size;
            task.m_nTaskNum = ++m_nOldVersionTaskNum;
            // Entered before the signal is sent, because slot_DownNormalFile_State ignores task
            // numbers it does not find in this set.
            m_set_UpdaterTasks.insert(task.m_nTaskNum);
            // There is room for one parked result only; slot_DownNormalFile_State takes it up when
            // the download ends, whether it succeeded or not.
            m_nPendingVersionStatus = status;
            m_strPendingVersionReply = reply;
            m_PendingVersionInfo = info;
            // Kept beyond the download, because the file is compared with them twice: when it has
            // arrived and again just before it is started.
            m_strUpdaterMd5 = md5;
            m_nUpdaterSize = size;
            emit sig_DownBackVersion_FileThread(task);
            return;
        }
        HandleClientInfoResult(status, info, reply);
        return;
    }

    const bool test = type == HT_ClientInfo_Test;
    const bool silent = type == HT_ClientInfo_AfterRefresh;
    // A plain text comparison without any order: "2.0" and "2.0.0" differ, and so does an older
    // version offered by the service.
    const bool differs = info.m_strCurrentVersion != m_strClientVersion;
    // The order of the cases matters: 4042 is decided without comparing versions. The first two
    // cases also put the panel on page 2, while an optional update only shows a box. For the test
    // check each box kind is 3 higher: 0, 1, 2 become 3, 4, 5.
    if (status == 4042) {
        SetVersionTipText(info.m_strUpdateMessage);
        m_pStackedWidget->setCurrentIndex(2);
        ShowUpdateBox(info.m_strUpdateMessage, test ? 5 : 2);
    } else if (status == 200 && differs && info.m_bIsUpgrade) {
        SetVersionTipText(info.m_strUpdateMessage);
        m_pStackedWidget->setCurrentIndex(2);
        ShowUpdateBox(info.m_strUpdateMessage, test ? 4 : 1);
    } else if (status == 200 && differs) {
        ShowUpdateBox(info.m_strUpdateMessage, test ? 3 : 0);
    } else if (status == 200) {
        // Being silent drops only the "up to date" and "failed" messages; an update found after a
        // token refresh is still announced.
        if (!silent)
            ShowInfoBox(QStringLiteral("尊敬的用户,您的版本已经是最新版本。"), QStringLiteral("提示"));
    } else if (!silent) {
        ShowInfoBox(QStringLiteral("网络请求失败，请稍后重试"), QStringLiteral("提示"));
    }
}

// The gate before the automatic sign-in: it begins only with status 200 and either the same
// version or an optional update. A required update or 4042 leaves the panel on page 2, and any
// other status only shows the box.
void myWindow::HandleClientInfoResult(int status, const ClientVersion_Info& info, const QString& reply)
{
    auto beginSignIn = [this] {
        qCDebug(lcUiMain) << "12.29 开始登录";
        m_bVersionAccepted = true;
        LoadAccountAndTokens();
    };
    if (status == 4042) {
        SetVersionTipText(info.m_strUpdateMessage);
        m_pStackedWidget->setCurrentIndex(2);
        ShowUpdateBox(info.m_strUpdateMessage, 2);
    } else if (status == 200 && info.m_strCurrentVersion != m_strClientVersion) {
        if (info.m_bIsUpgrade) {
            SetVersionTipText(info.m_strUpdateMessage);
            m_pStackedWidget->setCurrentIndex(2);
            ShowUpdateBox(info.m_strUpdateMessage, 1);
        } else {
            ShowUpdateBox(info.m_strUpdateMessage, 0);
            // The update box is not modal, so the sign-in starts while the question is still open.
            beginSignIn();
        }
    } else if (status == 200) {
        beginSignIn();
    } else {
        ShowInfoBox(QStringLiteral("请检查网络。") + QString::number(status) + QLatin1Char(' ') + reply,
                    QStringLiteral("提示"));
    }
}

void myWindow::slot_DownNormalFile_State(int state, int taskNum)
{
    // Downloads of old file versions report here too; only updater tasks are in the set.
    if (!m_set_UpdaterTasks.contains(taskNum))
        return;
    // The first report settles the task: the number is taken out at once, so a further report for
    // it cannot run the sign-in step again.
    m_set_UpdaterTasks.remove(taskNum);
    RemoveUpdaterFolder();
    const QString program = MyDatabase::UpdaterProgramPath();
    // State 5 alone is not enough; the file in place must also match the digest and size from the
    // version reply.
    if (state == 5 && MyDatabase::CheckUpdaterFile(program, m_strUpdaterMd5, m_nUpdaterSize)) {
        qCDebug(lcUiMain) << "5.11 下载成功:" << state;
        // The updater must stay runnable whatever the file it replaced allowed.
        QFile::setPermissions(program, QFile::permissions(program) | QFileDevice::ExeOwner | QFileDevice::ExeUser
                                           | QFileDevice::ReadOwner | QFileDevice::ReadUser);
    } else {
        qCDebug(lcUiMain) << "5.11 下载失败:" << state;
        m_bUpdaterFilesReady = false;
    }
    // Copied out and the members cleared before the result is handled, so the parked reply is used
    // only once.
    const ClientVersion_Info info = m_PendingVersionInfo;
    const int status = m_nPendingVersionStatus;
    const QString reply = m_strPendingVersionReply;
    m_PendingVersionInfo = ClientVersion_Info();
    m_strPendingVersionReply.clear();
    // Runs after a failed download too: the client then signs in as usual, and only the way to
    // update changes.
    HandleClientInfoResult(status, info, reply);
}

// Kinds 0 and 3 stand for an optional update, 1 and 4 for a required one, 2 and 5 for status 4042;
// the higher number of each pair belongs to the test check. Other values show nothing.
void myWindow::ShowUpdateBox(const QString& text, int kind)
{
    if (kind < 0 || kind > 5)
        return;
    auto* box = new MyMessageBox(this);
    box->setObjectName(QStringLiteral("updateBox"));
    // The box frees itself when it is closed. It is shown without waiting, so the pointer must not
    // be kept and the answer arrives only through the connected slot.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    // The three answer slots recognise "yes" by this very text, so a change here has to be made in
    // them as well.
    box->button(QMessageBox::Yes)->setText(QStringLiteral("是"));
    box->button(QMessageBox::No)->setText(QStringLiteral("否"));
    box->setWindowTitle(tr("提示"));
    box->setText(text);
    box->setIcon(QMessageBox::Question);
    box->setModal(false);
    box->setProperty("updateKind", kind);
    // Has to come before the move, which needs the final size: on a screen 1920 wide, a box of 400
    // is placed at x = 760.
    box->adjustSize();
    box->move((m_nScreenWidth - box->width()) / 2, (m_nScreenHeight - box->height()) / 2);
    switch (kind) {
    case 0:
    case 1:
        connect(box, &QMessageBox::buttonClicked, this, &myWindow::slot_msgBox_IsHasUpdateVersion);
        break;
    case 3:
    case 4:
        connect(box, &QMessageBox::buttonClicked, this, &myWindow::slot_msgBox_IsHasUpdateVersion_Test);
        break;
    // Kinds 2 and 5: "yes" opens the download page and the updater is not tried.
    default:
        connect(box, &QMessageBox::buttonClicked, this, &myWindow::slot_msgBox_Update_NoCurVersion_In_Cloud);
        break;
    }
    box->show();
}

void myWindow::OpenDownloadPage()
{
    DesktopOpener::openUrl(QUrl(Web_Site() + QStringLiteral("/download/windows/sync")));
}

void myWindow::slot_msgBox_IsHasUpdateVersion(QAbstractButton* button)
{
    // Without a button, or with any text other than "yes", the question counts as declined and
    // nothing happens.
    if (!button || button->text() != QStringLiteral("是"))
        return;
    // The client closes only after the updater has really been started; otherwise it keeps running
    // and the browser shows the download page.
    if (StartUpdater(false)) {
        qCDebug(lcUiMain) << "5.6关闭";
        action_CloseProgram();
    } else {
        OpenDownloadPage();
    }
}

void myWindow::slot_msgBox_IsHasUpdateVersion_Test(QAbstractButton* button)
{
    if (!button || button->text() != QStringLiteral("是"))
        return;
    if (StartUpdater(true)) {
        qCDebug(lcUiMain) << "5.6关闭";
        action_CloseProgram();
    } else {
        OpenDownloadPage();
    }
}

void myWindow::slot_msgBox_Update_NoCurVersion_In_Cloud(QAbstractButton* button)
{
    if (button && button->text() == QStringLiteral("是"))
        OpenDownloadPage();
}

// Returns true only when the updater process was started. Every false sends the caller to the
// download page, so no refusal here needs a message of its own.
bool myWindow::StartUpdater(bool test)
{
    // True from the start, and false once the updater's address or its download has failed.
    if (!m_bUpdaterFilesReady)
        return false;
    const QString program = MyDatabase::UpdaterProgramPath();
    if (!QFileInfo(program).isFile())
        return false;
    // An updater this run downloaded must still be the one that was checked.
    if (!m_strUpdaterMd5.isEmpty() && !MyDatabase::CheckUpdaterFile(program, m_strUpdaterMd5, m_nUpdaterSize)) {
        qCDebug(lcUiMain) << "5.12 updater changed since it was checked; not started";
        return false;
    }
    const QStringList arguments{test ? QStringLiteral("test") : Updater_LaunchWord(), QStringLiteral("backup.tar.gz"),
                                QStringLiteral("/home")};
    // Started detached, so the updater outlives the client, which closes right after. Its working
    // directory is its own folder, not the client's.
    if (!QProcess::startDetached(program, arguments, QFileInfo(program).absolutePath())) {
        qCDebug(lcUiMain) << "5.12 updater could not be started";
        return false;
    }
    qCDebug(lcUiMain) << "5.12 open";
    return true;
}

// Leaves an empty folder behind for each download, so that remains of an interrupted one cannot
// mix with the new files.
void myWindow::ResetUpdaterFolder()
{
    const QString folder = UpdaterScratchFolder();
    if (QFileInfo::exists(folder))
        QDir(folder).removeRecursively();
    Make_Dir_Path(folder);
    QFile warning(QStringLiteral("%1/%2").arg(folder, QString::fromUtf8(kWarningFileName)));
    // Opened only to create the file. It stays empty, since its name already carries the message
    // to the user.
    if (!warning.exists() && warning.open(QIODevice::ReadWrite | QIODevice::Truncate))
        warning.close();
}

void myWindow::RemoveUpdaterFolder()
{
    const QString folder = UpdaterScratchFolder();
    if (QFileInfo::exists(folder))
        QDir(folder).removeRecursively();
}

// The link itself is not used. At most one check per second is sent, and the guard is lifted by
// the timer whether or not an answer has come.
void myWindow::Click_UpdateLabel(QString)
{
    if (m_bUpdateLabelBusy) {
        qCDebug(lcUiMain) << "3.7 wait";
        return;
    }
    m_bUpdateLabelBusy = true;
    QTimer::singleShot(1000, this, [this] { m_bUpdateLabelBusy = false; });
    CheckClientVersion(HT_ClientInfo_UpdateLink);
}

void myWindow::slot_From_ZelSetting(QString word)
{
    if (word == QLatin1String("#Update"))
        CheckClientVersion(HT_ClientInfo_Setting);
}

// Starts the test check after five clicks in one corner of the panel, on page 0 or 2. Clicks at 0,
// 1500, 3000, 4500 and 6000 ms are enough, because only the gap to the previous click counts; a
// gap of 2000 ms or more starts again at 1.
void myWindow::slot_TestClientInfo(int x, int y)
{
    // The check against the test service exists only where it is enabled.
    if (!ZelSettings::current(ZelKeys::TestServiceEnabled))
        return;
    const int page = m_pStackedWidget ? m_pStackedWidget->currentIndex() : -1;
    // Clicks elsewhere return before the counter is touched, so they neither count nor break a
    // series. The limits are fixed pixels, not scaled by W() and H().
    if ((page != 0 && page != 2) || x <= 370 || y >= 75)
        return;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (m_nTestClicks > 0 && now - m_nLastTestClickMs < 2000)
        ++m_nTestClicks;
    else
        m_nTestClicks = 1;
    m_nLastTestClickMs = now;
    if (m_nTestClicks < 5)
        return;
    // Reset before the busy test, so a series that meets the guard is used up and five new clicks
    // are needed.
    m_nTestClicks = 0;
    if (m_bTestCheckBusy) {
        qCDebug(lcUiMain) << "3.7 wait";
        return;
    }
    m_bTestCheckBusy = true;
    QTimer::singleShot(1000, this, [this] { m_bTestCheckBusy = false; });
    CheckClientVersion_Test(HT_ClientInfo_Test);
}

// ---- cloud listing chain ---------------------------------------------------------

void myWindow::Http_FetchCloudFolderTree()
{
    // Clears the previous listing and starts a chain that ListenBackHttp drives answer by answer:
    // cloud search, cloud read, backup search, backup read, tree, release. Each step is sent only
    // after the one before it has succeeded.
    MyDatabase::instance()->ResetFolderListing();
    Http_GetCloudFolderContent();
}

void myWindow::Http_GetCloudFolderContent()
{
    // The answer brings a search number and not the content; Http_GetContentFile fetches the
    // content with that number.
    SendHttp(MakeHttpInfo(
        0, HT_CloudTree_Search,
        QStringLiteral("/api/v2/folder/content_new/0?group_number=&disk_type=cloud&category=all&is_zel=true")));
}

void myWindow::Http_GetBackupFolderContent()
{
    SendHttp(MakeHttpInfo(
        0, HT_BackupTree_Search,
        QStringLiteral("/api/v2/folder/content_new/0?group_number=&disk_type=backup&category=all&is_zel=true")));
}

// Takes either type of a pair: the search type leads to the first read, the read type to a
// repeated one. Both use the search number stored for that listing, so a repeat needs no new
// search.
void myWindow::Http_GetContentFile(int kind)
{
    MyDatabase* db = MyDatabase::instance();
    HttpType type;
    QString number;
    if (kind == HT_CloudTree_Search || kind == HT_CloudTree_Next) {
        type = HT_CloudTree_Next;
        number = db->Listing()->SearchNumber(CloudListing::Cloud);
    } else if (kind == HT_BackupTree_Search || kind == HT_BackupTree_Next) {
        type = HT_BackupTree_Next;
        number = db->Listing()->SearchNumber(CloudListing::Backup);
    } else {
        qCDebug(lcUiMain) << "Http_GetContentFile: unknown kind" << kind;
        return;
    }
    SendHttp(MakeHttpInfo(0, type, QStringLiteral("/api/v2/folder/content_file/get?search_file_number=") + number));
}

void myWindow::Http_DeleteContentFile()
{
    MyDatabase* db = MyDatabase::instance();
    // Both numbers are read when this runs, not when it was scheduled, so the listing must not
    // have been reset in between.
    const QString cloud = db->Listing()->SearchNumber(CloudListing::Cloud);
    const QString backup = db->Listing()->SearchNumber(CloudListing::Backup);
    const QString path = QStringLiteral("/api/v2/folder/content_file/delete?search_file_number=");
    SendHttp(MakeHttpInfo(0, HT_Tree_Release, path + cloud));
    SendHttp(MakeHttpInfo(0, HT_Tree_Release, path + backup));
}

void myWindow::HandleListingReply(HttpType type, int result)
{
    MyDatabase* db = MyDatabase::instance();
    const int session = m_nSessionGeneration;
    // A deferred step of a session that has been left does nothing.
    auto later = [this, session](int ms, std::function<void()> step) {
        QTimer::singleShot(ms, this, [this, session, step] {
            if (session == m_nSessionGeneration)
                step();
        });
    };

    if (result == Reply_Listing4017 || result == Reply_Listing203) {
        // Another read is scheduled only while the budget returned is at least 1. At 0 the chain
        // stops here: no tree is built and no window opens.
        const int before = db->Listing()->TakeReadBudget();
        if (before >= 1)
            later(ZelSettings::current(ZelKeys::ListingRereadMs),
                  [this, type] { Http_GetContentFile(type); });
        return;
    }

    switch (static_cast<int>(type)) {
    case HT_CloudTree_Search:
    case HT_BackupTree_Search:
        later(50, [this, type] { Http_GetContentFile(type); });
        return;
    case HT_CloudTree_Next: {
        // True means that this listing had been read before. The repeat is reported and the backup
        // search is not started a second time.
        if (db->Listing()->MarkRead(CloudListing::Cloud))
            ShowInfoBox(QStringLiteral(" 11.1 严重错误，出现重复读 云盘信息 367"), QStringLiteral("提示"));
        else
            Http_GetBackupFolderContent();
        break;
    }
    case HT_BackupTree_Next: {
        if (db->Listing()->MarkRead(CloudListing::Backup))
            ShowInfoBox(QStringLiteral(" 11.1 严重错误，出现重复读 备份信息"), QStringLiteral("提示"));
        break;
    }
    default:
        return; // type 7: the reader has done everything
    }

    // Asked after each of the two listings; while it returns false nothing opens, and the chain
    // goes on with the next answer.
    if (db->BuildFolderTreeIfComplete(QStringLiteral("0"))) {
        if (m_bSelectSyncAfterTree)
            ShowSelectSyncWidget();
        else
            ShowLoginWizard();
        // The service's copies are released only now that the tree is built, because a repeated
        // read would still need the search numbers.
        later(ZelSettings::current(ZelKeys::ListingReleaseMs), [this] { Http_DeleteContentFile(); });
    }
}

// ---- file history ----------------------------------------------------------------

bool myWindow::HistoryUserMatches(const char* what) const
{
    MyDatabase* db = MyDatabase::instance();
    const QString current = db->GetCurrentAccount().m_strUserNum;
    // The user must be the one whose list was last asked for. If another account has signed in
    // since, a history window still open from before can no longer act on files under the new
    // account. The argument `what` is used only for the log.
    if (m_strHistoryUserNum.isEmpty() || m_strHistoryUserNum != current || db->GetXToken().isEmpty()) {
        qCDebug(lcUiMain) << "12.17 用户现在不匹配" << what;
        return false;
    }
    return true;
}

void myWindow::slot_From_FileHistory(QString userNumber, QString groupNum, QString fileId, int mark)
{
    MyDatabase* db = MyDatabase::instance();
    if (userNumber.isEmpty() || userNumber != db->GetCurrentAccount().m_strUserNum || db->GetXToken().isEmpty()) {
        qCDebug(lcUiMain) << "12.17 用户现在不匹配";
        return;
    }
    // Noted before the request goes out; HistoryUserMatches compares the later delete, switch and
    // download with it.
    m_strHistoryUserNum = userNumber;
    HttpInfo info = MakeHttpInfo(1, HT_Version_List, QStringLiteral("/api/v2/file_version_back/get_back_versions"));
    QJsonObject body;
    body.insert(QStringLiteral("group_number"), groupNum);
    body.insert(QStringLiteral("file_id"), fileId);
    info.m_strBody = JsonText(body);
    // These fields are kept with the pending request and handed to ParseFileVersionList, which can
    // thus connect the answer with the file and the list that asked for it.
    info.m_strFileId = fileId;
    info.m_strUserNum = userNumber;
    info.m_strGroupNum = groupNum;
    info.m_nMarkList = mark;
    SendHttp(info);
}

namespace {

// Shared by delete, switch and download. The version goes in as a JSON number, not as text.
QString VersionBody(const QString& groupNumber, const QString& fileId, int version)
{
    QJsonObject body;
    body.insert(QStringLiteral("group_number"), groupNumber);
    body.insert(QStringLiteral("file_id"), fileId);
    body.insert(QStringLiteral("version"), version);
    return JsonText(body);
}

} // namespace

void myWindow::slot_DeleteOldVersion_FromFileHistory(QString fileId, QString groupNumber, int version, int mark)
{
    if (!HistoryUserMatches("delete"))
        return;
    HttpInfo info = MakeHttpInfo(1, HT_Version_Delete, QStringLiteral("/api/v2/file_version_back/delete_back_version"));
    info.m_strBody = VersionBody(groupNumber, fileId, version);
    // The mark is not part of the body. It waits with the pending request, and HandleHistoryReply
    // gives it back to the history window on success.
    info.m_nMarkDelete = mark;
    SendHttp(info);
}

void myWindow::slot_SwitchThisVersion_FromFileHistory(QString fileId, QString groupNumber, int version, int mark)
{
    if (!HistoryUserMatches("switch"))
        return;
    HttpInfo info = MakeHttpInfo(1, HT_Version_Switch, QStringLiteral("/api/v2/file_version_back/opera"));
    info.m_strBody = VersionBody(groupNumber, fileId, version);
    info.m_nMarkSwitch = mark;
    SendHttp(info);
}

void myWindow::slot_DownBackVersion_FromFileHistory(QString fileId, QString groupNumber, int version,
                                                    QString dirPath, QString fileName)
{
    if (!HistoryUserMatches("download"))
        return;
    HttpInfo info =
        MakeHttpInfo(1, HT_Version_Download, QStringLiteral("/api/v2/file_version_back/download_back_version"));
    info.m_strBody = VersionBody(groupNumber, fileId, version);
    // Not sent in the body: the success step in ListenBackHttp needs both to build the download
    // task once the address has arrived.
    info.m_strDirPath = dirPath;
    info.m_strFileName = fileName;
    SendHttp(info);
}

// Called only for successful answers, which is why reply and result are not looked at. The version
// list needs no step here, since its reader has already done the work.
void myWindow::HandleHistoryReply(const HttpInfo& request, const QString&, int)
{
    // The history window is built on first use, so there may be none; the answer is then dropped
    // without a message.
    ZelFileHistoryWidget* history = UiState::instance()->m_FileHistoryWidget;
    if (!history)
        return;
    if (request.m_nHttpType == HT_Version_Delete)
        history->Delete_oldVersion_Success(request.m_nMarkDelete);
    else if (request.m_nHttpType == HT_Version_Switch)
        history->Switch_ThisVersion_Success(request.m_nMarkSwitch);
}
