/*
 * Works out whether the group is in step and sends that state on when it differs from the last one
 * sent. Gather() joins the engine's facts with the report's own cycle mark and the store's rows,
 * UnsettledReason() judges them, and SendSettled() drops repeats. The cycle mark gates everything:
 * until NoteCycleEnded(true) sets it, each Report() comes out as not in step.
 */
#include "sync/group/GroupSettledReport.h"

#include "core/ZelLog.h"
#include "sync/group/GroupSyncStore.h"

// The store and the space are kept by reference, so both must outlive this object.
GroupSettledReport::GroupSettledReport(GroupSyncStore& store, const SyncSpace& space, EngineFacts engineFacts,
                                       Send send)
    : m_store(store), m_space(space), m_engineFacts(std::move(engineFacts)), m_send(std::move(send))
{
}

const char* GroupSettledReport::UnsettledReason(const GroupSettleFacts& f)
{
    if (!f.lastCycleWentThrough)
        return "the last cycle ended early";
    if (f.waitingOnToken)
        return "waiting for a new token";
    if (f.downloadsUnderWay)
        return "downloads under way";
    if (f.queuedDownloads)
        return "downloads queued";
    if (f.changesInIntake)
        return "local changes not recorded yet";
    if (f.changesNotStaged)
        return "local changes taken in since the last staging";
    if (f.changesStaged)
        return "local changes not sent yet";
    return nullptr;
}

bool GroupSettledReport::WaitsOnDownloadsOnly(const GroupSettleFacts& f)
{
    // Asks again with the download facts cleared: if no reason is left, downloads were the only
    // obstacle.
    GroupSettleFacts without = f;
    without.downloadsUnderWay = false;
    without.queuedDownloads = false;
    // Queued files with nothing under way wait for the next resume of the
    // queue: looking again would change nothing.
    return f.downloadsUnderWay && !UnsettledReason(without);
}

GroupSettleFacts GroupSettledReport::Gather() const
{
    GroupSettleFacts f = m_engineFacts ? m_engineFacts() : GroupSettleFacts();
    // The report's own mark replaces whatever the engine's callback put in this field.
    f.lastCycleWentThrough = m_bLastCycleWentThrough;
    // The store need not be asked here, since UnsettledReason() tests this mark first and ignores
    // the fields left unfilled.
    if (!f.lastCycleWentThrough)
        return f;
    const QString& user = m_space.user;
    const int group = m_space.group;
    const SyncSn_Info sn = m_store.serials().Sn(user, group);
    // With c_snAlready 12 and c_snNow 9, changes 10 to 12 still wait for staging.
    f.changesNotStaged = sn.c_snAlready > sn.c_snNow;
    // The store last; a store that cannot be read claims nothing.
    auto any = [&](const char* table) {
        QList<QVariantList> rows;
        const QString sql = QStringLiteral("SELECT EXISTS (SELECT 1 FROM %1 WHERE user_number = ? AND group_number = ?)")
                                .arg(QLatin1String(table));
        // EXISTS yields one row even for an empty table, so no row counts as a failed read and
        // keeps the group out of step.
        if (!m_store.Runner().QueryRows(sql, rows, { user, group }) || rows.isEmpty())
            return true;
        return rows.constFirst().value(0).toInt() != 0;
    };
    f.queuedDownloads = any("TDownFiles");
    f.changesStaged = any("TSync_file_tempForClient_CtoS") || any("TSync_folder_tempForClient_CtoS")
                      || any("TSync_folder_del_tempforclient_CtoS");
    return f;
}

bool GroupSettledReport::Report()
{
    const GroupSettleFacts facts = Gather();
    const char* why = UnsettledReason(facts);
    SendSettled(why == nullptr, why ? why : "");
    return WaitsOnDownloadsOnly(facts);
}

bool GroupSettledReport::NoteCycleEnded(bool wentThrough)
{
    // Must be set before Report(), which reads it through Gather().
    m_bLastCycleWentThrough = wentThrough;
    return Report();
}

void GroupSettledReport::NoteOutOfStep(const char* why)
{
    m_bLastCycleWentThrough = false;
    SendSettled(false, why);
}

void GroupSettledReport::ForgetSession()
{
    m_bLastCycleWentThrough = false;
    // -1 equals neither 0 nor 1, so the next state is sent even if it repeats the last one.
    m_nSettledSent = -1;
}

void GroupSettledReport::SendSettled(bool settled, const char* why)
{
    if (m_nSettledSent == int(settled))
        return;
    // Stored before the callback runs, so a nested report of the same state stops at the check
    // above.
    m_nSettledSent = int(settled);
    qCDebug(lcSyncGroup) << "group in step with the service:" << settled << why;
    if (m_send)
        m_send(settled);
}
