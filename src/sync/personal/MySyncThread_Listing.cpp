// The listing pass: at the start of every cycle the engine asks the service
// for the folder and file operations since the operation version it last
// applied, stages every page, and once both listings are complete runs the
// server-to-client passes and then the client-to-server passes.

#include "sync/personal/MySyncThread.h"
#include "core/ReplySizeLimit.h"
#include "sync/personal/ListingPage.h"

#include "core/ZelTls.h"
#include "store/SqlTransaction.h"

#include <QDebug>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace {
// Posts one listing page with the current token, secured like every request.
QNetworkReply* SendListing(QNetworkAccessManager* manager, const EngineContext& context, const QString& path,
                           const QString& body)
{
    QNetworkRequest request = ZelTls::request(QUrl(context.settings.value(ZelKeys::ApiBaseUrl) + path),
                                              context.settings.value(ZelKeys::TlsCaFile));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setRawHeader("X-auth-token", context.session ? context.session->accessToken().toUtf8() : QByteArray());
    // A listing that stalls ends as an empty reply: the cycle ends.
    request.setTransferTimeout(context.settings.value(ZelKeys::SyncRequestTimeoutMs));
    // A listing larger than the reply bound fails like any failed request.
    QNetworkReply* reply = manager->post(request, body.toUtf8());
    ReplySizeLimit::apply(reply, context.settings);
    return reply;
}
} // namespace

void MySyncThread::HttpGetVersionFolders(int cycleNumber, int page, int perPage)
{
    if (!m_pNetManager)
        return;
    QNetworkReply* reply = SendListing(m_pNetManager.get(), m_context,
                                       QStringLiteral("/api/v2/group_version_opera/get_version_folders"),
                                       ListingRequestBody(m_space.group, m_nStartOperationVersion, page, perPage));
    m_map_ListingReply.insert(reply, ListingReqInfo{1, cycleNumber, page, perPage});
}

void MySyncThread::HttpGetVersionFiles(int cycleNumber, int page, int perPage)
{
    if (!m_pNetManager)
        return;
    QNetworkReply* reply = SendListing(m_pNetManager.get(), m_context,
                                       QStringLiteral("/api/v2/group_version_opera/get_version_files"),
                                       ListingRequestBody(m_space.group, m_nStartOperationVersion, page, perPage));
    m_map_ListingReply.insert(reply, ListingReqInfo{0, cycleNumber, page, perPage});
}

void MySyncThread::Handle_DirFileDiff(QNetworkReply* reply)
{
    const QString body = QString::fromUtf8(reply->readAll());
    const ListingReqInfo info = m_map_ListingReply.take(reply);
    qCDebug(lcPersonalSync) << "9.15  返回值 66";
    reply->deleteLater();

    // A reply of an earlier cycle (or of a cycle that has ended) is not
    // this cycle's listing: staging it could move the version past
    // operations never applied.
    if (!m_bCycleRunning || info.m_nCycleNumber != m_nCycleNumber) {
        qCDebug(lcPersonalSync) << "listing reply of cycle" << info.m_nCycleNumber << "ignored in cycle"
                                << m_nCycleNumber;
        return;
    }

    // A connection refused for its security is no reply at all: the user
    // is told so (not that the reply was not JSON) and the cycle ends.
    if (ZelTls::check(reply, m_context.session) != ZelTls::Failure::None) {
        AbortSyncCycle("listing connection refused for its security");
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
        AbortSyncCycle("listing reply is not JSON");
        return;
    case ListingPage::TokenExpired:
        qCDebug(lcPersonalSync) << "9.24    --- 过期   ---";
        Channel().NoteTokenExpired();
        AbortSyncCycle("token expired");
        return;
    case ListingPage::Failure:
        qCDebug(lcPersonalSync) << "返回值出错 ，" << page.m_strWhy;
        AbortSyncCycle("listing reply reports a failure");
        return;
    case ListingPage::Success:
        break;
    }
    qCDebug(lcPersonalSync) << "成功获得 http_DirFileDiff 返回消息 8.2";

    if (!page.m_folders.isEmpty() || !page.m_files.isEmpty()) {
        bool staged = false;
        {
            SqlTransaction tx(m_store.Runner());
            staged = tx.isActive();
            for (const StoC_FileListRow& row : page.m_files) {
                if (staged)
                    staged = m_store.Replace_TSyncfile_tempStoC(row);
            }
            for (const StoC_FolderListRow& row : page.m_folders) {
                if (staged)
                    staged = m_store.Replace_TSyncfolder_tempStoC(row);
            }
            if (staged)
                staged = tx.commit();
        }
        if (!staged) {
            // Nothing of this page is kept and the version does not move:
            // the next cycle lists the same operations again.
            qCWarning(lcPersonalSync) << "listing page could not be staged; the cycle ends";
            m_bListingFailed = true;
            AbortSyncCycle("staging failed");
            return;
        }
    }
    for (int i = 0; i < page.m_nSkipped; ++i)
        qCDebug(lcPersonalSync) << "提示8.2";

    if (info.m_nPage == 1) {
        if (m_nOperationSeries == -1 || page.m_nSeries < m_nOperationSeries)
            m_nOperationSeries = page.m_nSeries;
        if (m_nStartOperationVersion > m_nOperationSeries) {
            qCDebug(lcPersonalSync) << "提示8.2  ";
            qCDebug(lcPersonalSync) << "数据库的s_sn 比  云盘上的 s_sn 大";
        }
    }

    if (page.m_nCount >= info.m_nPerPage) {
        if (info.m_nListKind == 1)
            HttpGetVersionFolders(info.m_nCycleNumber, info.m_nPage + 1, info.m_nPerPage);
        else
            HttpGetVersionFiles(info.m_nCycleNumber, info.m_nPage + 1, info.m_nPerPage);
        return;
    }
    ++m_nListingDone;
    if (m_nListingDone == 1)
        return;
    if (m_nListingDone > 2) {
        qCDebug(lcPersonalSync) << "提示8.2";
        return;
    }
    m_nNewServerSn = m_nOperationSeries;
    m_nStartOperationVersion = m_nOperationSeries;
    m_store.SetSn_s_sn(m_space.user, m_space.group, m_nOperationSeries);
    SyncStepOne();
    SyncStep3_0();
}

void MySyncThread::SyncStepOne()
{
    m_strSyncStatus = QStringLiteral("同步  StepOne   ");
    qCDebug(lcPersonalSync) << m_strSyncStatus;
    SyncStepOne_1_1();
    SyncStepOne_1_2();
    SyncStepOne_2_1();
    SyncStepOne_2_2();
    SyncStepOne_3();
    SyncStepOne_4();
}
