#include "sync/common/VersionListing.h"

#include "core/ReplySizeLimit.h"
#include "core/ZelTls.h"
#include "sync/common/ListingPage.h"

#include <QDebug>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

Q_LOGGING_CATEGORY(lcSyncListing, "zel.sync.listing", QtInfoMsg)

namespace {
const char* const kFoldersPath = "/api/v2/group_version_opera/get_version_folders";
const char* const kFilesPath = "/api/v2/group_version_opera/get_version_files";
} // namespace

VersionListing::VersionListing(const EngineContext& context, const SyncSpace& space, PageStager stage,
                               PassDriver driver)
    : m_context(context), m_space(space), m_stage(std::move(stage)), m_driver(std::move(driver))
{
}

VersionListing::~VersionListing() = default;

void VersionListing::Start(QNetworkAccessManager* manager, int cycleNumber, int startVersion, int perPage)
{
    m_pManager = manager;
    m_nStartVersion = startVersion;
    m_progress.Begin();
    m_bListingFailed = false;
    HttpGetVersionFolders(cycleNumber, 1, perPage);
    HttpGetVersionFiles(cycleNumber, 1, perPage);
}

void VersionListing::HttpGetVersionFolders(int cycleNumber, int page, int perPage)
{
    SendPage(Kind::Folders, cycleNumber, page, perPage);
}

void VersionListing::HttpGetVersionFiles(int cycleNumber, int page, int perPage)
{
    SendPage(Kind::Files, cycleNumber, page, perPage);
}

// Posts one listing page with the current token, secured like every request.
void VersionListing::SendPage(Kind kind, int cycleNumber, int page, int perPage)
{
    if (!m_pManager) {
        // No network: the listing cannot complete, so the cycle ends (once).
        if (!m_progress.Failed())
            Fail("no network for the listing");
        return;
    }
    const QString path = QString::fromLatin1(kind == Kind::Folders ? kFoldersPath : kFilesPath);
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
    m_map_ListingReply.insert(reply, PageRequest{ kind, cycleNumber, page, perPage });
    // The reply comes back here, also where the engine does not route the
    // manager's replies; whichever comes first reads it.
    QObject::connect(reply, &QNetworkReply::finished, reply, [this, reply] { Parse_DirFileDiff(reply); });
}

void VersionListing::DropRequests()
{
    const QList<QNetworkReply*> replies = m_map_ListingReply.keys();
    m_map_ListingReply.clear();
    for (QNetworkReply* reply : replies) {
        reply->abort();
        reply->deleteLater();
    }
}

void VersionListing::Fail(const char* why)
{
    m_progress.Fail();
    if (m_driver.failed)
        m_driver.failed(why);
}

void VersionListing::Parse_DirFileDiff(QNetworkReply* reply)
{
    // A reply dropped with its session, or one already read.
    const auto found = m_map_ListingReply.find(reply);
    if (found == m_map_ListingReply.end())
        return;
    const PageRequest info = *found;
    m_map_ListingReply.erase(found);
    const QString body = QString::fromUtf8(reply->readAll());
    qCDebug(lcSyncListing) << "9.15  返回值 66";
    reply->deleteLater();

    // A reply of an earlier cycle (or of a cycle that has ended) is not
    // this cycle's listing: staging it could move the version past
    // operations never applied.
    if (!m_driver.isCurrentCycle || !m_driver.isCurrentCycle(info.cycle)) {
        qCDebug(lcSyncListing) << "listing reply of cycle" << info.cycle << "ignored";
        return;
    }
    if (m_progress.Failed())
        return;

    // A connection refused for its security is no reply at all: the user
    // is told so (not that the reply was not JSON) and the cycle ends.
    if (ZelTls::check(reply, m_context.session) != ZelTls::Failure::None) {
        m_strLastFailure = QStringLiteral("listing connection refused for its security");
        Fail("listing connection refused for its security");
        return;
    }

    const ListingPage page = ParseListingPage(body);
    switch (page.m_status) {
    case ListingPage::NotJson:
        qCDebug(lcSyncListing) << "解析json文件错误！ 111";
        qCDebug(lcSyncListing) << "11.26 差异化json 解析错误 :" << body.left(512);
        if (body.isEmpty())
            qCDebug(lcSyncListing) << "4.1 差异化 可能断网了";
        m_strLastDiffError = QStringLiteral("11.26 差异化json 解析错误 :") + body.left(512);
        m_strLastFailure = m_strLastDiffError;
        Fail("listing reply is not JSON");
        return;
    case ListingPage::TokenExpired:
        qCDebug(lcSyncListing) << "9.24    --- 过期   ---";
        if (m_driver.tokenExpired)
            m_driver.tokenExpired();
        Fail("token expired");
        return;
    case ListingPage::Failure:
        qCDebug(lcSyncListing) << "返回值出错 ，" << page.m_strWhy;
        m_strLastFailure = QStringLiteral("返回值出错 ，") + page.m_strWhy;
        Fail("listing reply reports a failure");
        return;
    case ListingPage::Success:
        break;
    }
    qCDebug(lcSyncListing) << "成功获得 http_DirFileDiff 返回消息 8.2";

    const bool staged = (page.m_folders.isEmpty() && page.m_files.isEmpty()) || (m_stage && m_stage(page));
    if (!staged) {
        // Nothing of this page is kept and the version does not move: the
        // next cycle lists the same operations again.
        qCWarning(lcSyncListing) << "listing page could not be staged; the cycle ends";
        m_bListingFailed = true;
        m_strLastFailure = QStringLiteral("listing page not staged");
        Fail("staging failed");
        return;
    }
    for (int i = 0; i < page.m_nSkipped; ++i)
        qCDebug(lcSyncListing) << "提示8.2";

    const ListingProgress::Step step = m_progress.PageStaged(info.page, page.m_nCount, info.perPage, page.m_nSeries);
    if (info.page == 1 && m_nStartVersion > m_progress.Series()) {
        qCDebug(lcSyncListing) << "提示8.2  ";
        qCDebug(lcSyncListing) << "数据库的s_sn 比  云盘上的 s_sn 大";
    }
    switch (step) {
    case ListingProgress::Step::NextPage:
        SendPage(info.kind, info.cycle, info.page + 1, info.perPage);
        return;
    case ListingProgress::Step::OneListed:
        return;
    case ListingProgress::Step::Ignored:
        qCDebug(lcSyncListing) << "提示8.2";
        return;
    case ListingProgress::Step::BothListed:
        break;
    }
    m_nNewServerSn = m_progress.Series();
    if (m_driver.listed)
        m_driver.listed();
}
