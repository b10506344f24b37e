/*
 * Works out whether the engine has anything left to do and tells the window when the answer
 * changes. The Note methods record how a cycle went and then run the full check;
 * ReportLocalChangePending skips the check and sends false directly. Both ways end in
 * SendSyncSettled, which drops repeats.
 */
#include "sync/personal/SyncSettledReport.h"

#include "sync/personal/MySyncThread.h"

#include <QDebug>

SyncSettledReport::SyncSettledReport(PersonalSyncStore& store, const SyncSpace& space, MySyncThread& engine)
    : m_store(store), m_space(space), m_engine(engine)
{
}

// The first reason found wins, and why is written on both outcomes, so it must not be null.
bool SyncSettledReport::IsSyncSettled(const char** why) const
{
    auto no = [why](const char* reason) {
        *why = reason;
        return false;
    };
    if (!m_bLastCycleWentThrough)
        return no("the last cycle ended early");
    if (m_bCycleDownloadFailed || m_engine.Parts().Downloads().RetryPending())
        return no("a download failed");
    if (m_engine.Parts().Channel().IsWaitingForToken())
        return no("waiting for a new token");
    if (m_engine.IsDownloading())
        return no("downloads under way");
    // Requests of other kinds may be pending on the channel without holding the answer back.
    if (m_engine.Parts().Channel().AnyPending([](const Sync_HttpInfo& request) {
            return request.m_nDownRequestKind == 1 || request.m_nDownRequestKind == 2;
        }))
        return no("a download of the cycle under way");
    const QString user = m_space.user;
    const int group = m_space.group;
    const SyncSn_Info sn = m_store.serials().Sn(user, group);
    // With c_snAlready 7 and c_snNow 5, changes have been numbered that no staging has covered
    // yet.
    if (sn.c_snAlready > sn.c_snNow)
        return no("local changes taken in since the last staging");
    // The store last, once everything kept in memory says settled.
    if (m_store.fullSync().Has_PendingLocalRows(user, group, sn.c_snNow))
        return no("local changes not sent yet");
    *why = "";
    return true;
}

void SyncSettledReport::ReportSyncSettled()
{
    const char* why = "";
    const bool settled = IsSyncSettled(&why);
    SendSyncSettled(settled, why);
}

void SyncSettledReport::ReportLocalChangePending()
{
    SendSyncSettled(false, "a local change taken in");
}

void SyncSettledReport::NoteCycleEnded(bool wentThrough)
{
    m_bLastCycleWentThrough = wentThrough;
    ReportSyncSettled();
}

// The flag stays up until NoteCycleStarted, so later checks in the same cycle also answer not
// settled.
void SyncSettledReport::NoteCycleDownloadFailed()
{
    m_bCycleDownloadFailed = true;
    ReportSyncSettled();
}

void SyncSettledReport::ForgetSession()
{
    m_bLastCycleWentThrough = false;
    // Back to -1, which equals neither 0 nor 1, so the next report goes out whatever its value.
    m_nSettledSent = -1;
}

void SyncSettledReport::SendSyncSettled(bool settled, const char* why)
{
    if (m_nSettledSent == int(settled))
        return;
    m_nSettledSent = int(settled);
    qCDebug(lcPersonalSync) << "in step with the service:" << settled << why;
    emit m_engine.sig_SyncSettled_To_MyWindow(settled);
}
