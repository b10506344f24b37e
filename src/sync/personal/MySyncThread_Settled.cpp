// Whether the engine is in step with the service, for the main window's
// "all synced" label: settled once a cycle went through and nothing is left
// to download, retry or send; not settled from the moment a local change is
// taken in, a cycle ends early or a download fails. The window hears of
// changes only.

#include "sync/personal/MySyncThread.h"

#include <QDebug>

bool MySyncThread::IsSyncSettled(const char** why) const
{
    auto no = [why](const char* reason) {
        *why = reason;
        return false;
    };
    if (!m_bLastCycleWentThrough)
        return no("the last cycle ended early");
    if (m_bCycleDownloadFailed || m_pDownloads->RetryPending())
        return no("a download failed");
    if (Channel().IsWaitingForToken())
        return no("waiting for a new token");
    if (DownloadsRunning())
        return no("downloads under way");
    if (Channel().AnyPending([](const Sync_HttpInfo& request) {
            return request.m_nDownRequestKind == 1 || request.m_nDownRequestKind == 2;
        }))
        return no("a download of the cycle under way");
    const QString user = m_space.user;
    const int group = m_space.group;
    const SyncSn_Info sn = m_store.Sn(user, group);
    if (sn.c_snAlready > sn.c_snNow)
        return no("local changes taken in since the last staging");
    // The store last, once everything kept in memory says settled.
    if (m_store.Has_PendingLocalRows(user, group, sn.c_snNow))
        return no("local changes not sent yet");
    *why = "";
    return true;
}

void MySyncThread::ReportSyncSettled()
{
    const char* why = "";
    const bool settled = IsSyncSettled(&why);
    SendSyncSettled(settled, why);
}

void MySyncThread::ReportLocalChangePending()
{
    SendSyncSettled(false, "a local change taken in");
}

void MySyncThread::SendSyncSettled(bool settled, const char* why)
{
    if (m_nSettledSent == int(settled))
        return;
    m_nSettledSent = int(settled);
    qCDebug(lcPersonalSync) << "in step with the service:" << settled << why;
    emit sig_SyncSettled_To_MyWindow(settled);
}
