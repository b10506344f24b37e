#include "sync/personal/ServerListing.h"

#include "core/ReplySizeLimit.h"
#include "core/ZelTls.h"
#include "store/SqlTransaction.h"
#include "sync/common/ListingPage.h"
#include "sync/personal/PersonalSyncStore.h"

#include <QDebug>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

Q_DECLARE_LOGGING_CATEGORY(lcPersonalSync)

namespace {
const char* const kFoldersPath = "/api/v2/group_version_opera/get_version_folders";
const char* const kFilesPath = "/api/v2/group_version_opera/get_version_files";
} // namespace

ServerListing::ServerListing(PersonalSyncStore& store, const EngineContext& context, const SyncSpace& space,
                             PassDriver driver)
    : m_store(store), m_context(context), m_space(space), m_driver(std::move(driver))
{
}

void ServerListing::Start(QNetworkAccessManager* manager, int cycleNumber, int startVersion, int perPage)
{
    m_pManager = manager;
    m_nStartVersion = startVersion;
    m_progress.Begin();
    m_bListingFailed = false;
    HttpGetVersionFolders(cycleNumber, 1, perPage);
    HttpGetVersionFiles(cycleNumber, 1, perPage);
}

void ServerListing::HttpGetVersionFolders(int cycleNumber, int page, int perPage)
{
    SendPage(ListingKind::Folders, cycleNumber, page, perPage);
}

void ServerListing::HttpGetVersionFiles(int cycleNumber, int page, int perPage)
{
    SendPage(ListingKind::Files, cycleNumber, page, perPage);
}

// Posts one listing page with the current token, secured like every request.
void ServerListing::SendPage(ListingKind kind, int cycleNumber, int page, int perPage)
{
    if (!m_pManager)
        return;
    const QString path = QString::fromLatin1(kind == ListingKind::Folders ? kFoldersPath : kFilesPath);
    QNetworkRequest request = ZelTls::request(QUrl(m_context.settings.value(ZelKeys::ApiBaseUrl) + path),
                                              m_context.settings.value(ZelKeys::TlsCaFile));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setRawHeader("X-auth-token", m_context.session ? m_context.session->accessToken().toUtf8() : QByteArray());
    // A listing that stalls ends as an empty reply: the cycle ends.
    request.setTransferTimeout(m_context.settings.value(ZelKeys::SyncRequestTimeoutMs));
    const QString body = ListingRequestBody(m_space.group, m_nStartVersion, page, perPage);
    QNetworkReply* reply = m_pManager->post(request, body.toUtf8());
    // A listing larger than the reply bound fails like any failed request.
    ReplySizeLimit::apply(reply, m_context.settings);
    m_map_ListingReply.insert(reply, ListingReqInfo{ kind, cycleNumber, page, perPage });
    // The reply comes back here; the manager's own signal ends it as well.
    QObject::connect(reply, &QNetworkReply::finished, reply, [this, reply] { Handle_DirFileDiff(reply); });
}

void ServerListing::DropRequests()
{
    const QList<QNetworkReply*> replies = m_map_ListingReply.keys();
    m_map_ListingReply.clear();
    for (QNetworkReply* reply : replies) {
        reply->abort();
        reply->deleteLater();
    }
}

void ServerListing::Fail(const char* why)
{
    m_progress.Fail();
    if (m_driver.failed)
        m_driver.failed(why);
}

bool ServerListing::StagePage(const ListingPage& page)
{
    if (page.m_folders.isEmpty() && page.m_files.isEmpty())
        return true;
    SqlTransaction tx(m_store.Runner());
    bool staged = tx.isActive();
    for (const StoC_FileListRow& row : page.m_files) {
        if (staged)
            staged = m_store.Replace_TSyncfile_tempStoC(row);
    }
    for (const StoC_FolderListRow& row : page.m_folders) {
        if (staged)
            staged = m_store.Replace_TSyncfolder_tempStoC(row);
    }
    return staged && tx.commit();
}

void ServerListing::Handle_DirFileDiff(QNetworkReply* reply)
{
    // A reply dropped with its session, or one already handled.
    const auto found = m_map_ListingReply.find(reply);
    if (found == m_map_ListingReply.end())
        return;
    const ListingReqInfo info = *found;
    m_map_ListingReply.erase(found);
    const QString body = QString::fromUtf8(reply->readAll());
    qCDebug(lcPersonalSync) << "9.15  返回值 66";
    reply->deleteLater();

    // A reply of an earlier cycle (or of a cycle that has ended) is not
    // this cycle's listing: staging it could move the version past
    // operations never applied.
    if (!m_driver.isCurrentCycle || !m_driver.isCurrentCycle(info.m_nCycleNumber)) {
        qCDebug(lcPersonalSync) << "listing reply of cycle" << info.m_nCycleNumber << "ignored";
        return;
    }
    if (m_progress.Failed())
        return;

    // A connection refused for its security is no reply at all: the user
    // is told so (not that the reply was not JSON) and the cycle ends.
    if (ZelTls::check(reply, m_context.session) != ZelTls::Failure::None) {
        Fail("listing connection refused for its security");
        return;
    }

    const ListingPage page = ParseListingPage(body);
    switch (page.m_status) {
    case ListingPage::NotJson:
        qCDebug(lcPersonalSync) << "解析json文件错误！ 111";
        qCDebug(lcPersonalSync) << "11.26 差异化json 解析错误 :" << body.left(512);
        if (body.isEmpty())
            qCDebug(lcPersonalSync) << "4.1 差异化 可能断网了";
        m_strLastDiffError = QStringLiteral("11.26 差异化json 解析错误 :") + body.left(512);
        Fail("listing reply is not JSON");
        return;
    case ListingPage::TokenExpired:
        qCDebug(lcPersonalSync) << "9.24    --- 过期   ---";
        if (m_driver.tokenExpired)
            m_driver.tokenExpired();
        Fail("token expired");
        return;
    case ListingPage::Failure:
        qCDebug(lcPersonalSync) << "返回值出错 ，" << page.m_strWhy;
        Fail("listing reply reports a failure");
        return;
    case ListingPage::Success:
        break;
    }
    qCDebug(lcPersonalSync) << "成功获得 http_DirFileDiff 返回消息 8.2";

    if (!StagePage(page)) {
        // Nothing of this page is kept and the version does not move: the
        // next cycle lists the same operations again.
        qCWarning(lcPersonalSync) << "listing page could not be staged; the cycle ends";
        m_bListingFailed = true;
        Fail("staging failed");
        return;
    }
    for (int i = 0; i < page.m_nSkipped; ++i)
        qCDebug(lcPersonalSync) << "提示8.2";

    const ListingProgress::Step step = m_progress.PageStaged(info.m_nPage, page.m_nCount, info.m_nPerPage,
                                                             page.m_nSeries);
    if (info.m_nPage == 1 && m_nStartVersion > m_progress.Series()) {
        qCDebug(lcPersonalSync) << "提示8.2  ";
        qCDebug(lcPersonalSync) << "数据库的s_sn 比  云盘上的 s_sn 大";
    }
    switch (step) {
    case ListingProgress::Step::NextPage:
        SendPage(info.m_eListKind, info.m_nCycleNumber, info.m_nPage + 1, info.m_nPerPage);
        return;
    case ListingProgress::Step::OneListed:
        return;
    case ListingProgress::Step::Ignored:
        qCDebug(lcPersonalSync) << "提示8.2";
        return;
    case ListingProgress::Step::BothListed:
        break;
    }
    m_nNewServerSn = m_progress.Series();
    m_store.SetSn_s_sn(m_space.user, m_space.group, m_nNewServerSn);
    if (m_driver.listed)
        m_driver.listed();
}
