/*
 * Runs the sending half of a cycle: SyncStep3_0 stages, then hands control to the plugged-in chain
 * and returns. PassEnded closes the pass, called by SyncStep3_0 when no chain is set and otherwise
 * left to the chain's end.
 */
#include "sync/group/GroupCtoSPass.h"

#include "core/ZelLog.h"
#include "sync/group/GroupSyncStore.h"

GroupCtoSPass::GroupCtoSPass(GroupSyncStore& store, const SyncSpace& space, PassEnd onEnd, StatusNote onStatus)
    : m_store(store), m_space(space), m_onEnd(std::move(onEnd)), m_onStatus(std::move(onStatus))
{
}

QString GroupCtoSPass::EndStatus()
{
    return QStringLiteral("  同步 一次同步结束，可以进行下一次循环  。        SyncEnd915  ");
}

void GroupCtoSPass::Status(const QString& text)
{
    qCDebug(lcSyncGroup).noquote() << text;
    if (m_onStatus)
        m_onStatus(text);
}

void GroupCtoSPass::SyncStep3_0()
{
    Status(QStringLiteral("同步   Step3_0 "));
    // A window that could not be staged stays unstaged (c_snNow kept); the
    // sub-passes still send what earlier passes staged.
    CopyChangesToCtoS();
    // Falling through to PassEnded here would announce the end while the chain may still wait for
    // replies.
    if (m_chainStart) {
        m_chainStart(m_space.user, m_space.group);
        return;
    }
    PassEnded();
}

bool GroupCtoSPass::CopyChangesToCtoS()
{
    if (m_store.staging().CopyChangesToCtoS(m_store.serials(), m_space.user, m_space.group))
        return true;
    qCWarning(lcSyncGroup) << "local changes of the group not staged; the next cycle stages them";
    return false;
}

void GroupCtoSPass::PassEnded()
{
    // Goes out before m_onEnd, so the end text precedes whatever that callback starts.
    Status(EndStatus());
    if (m_onEnd)
        m_onEnd();
}
