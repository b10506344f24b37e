#pragma once
// The client-to-server pass of a group cycle, as far as this part owns it:
// its entry (SyncStep3_0), which stages the local changes recorded since the
// previous pass (SyncStaging::CopyChangesToCtoS, the same step as the
// personal space's) and then starts the chain of sub-passes that send them,
// one request at a time: new folders, changed folders, changed files, new
// files, folder deletes. The chain is plugged in as a callback (its first
// sub-pass); its last sub-pass ends the pass through PassEnded(). Without a
// chain the pass ends as soon as the changes are staged.
//
// Owns only the status text of the pass and the two callbacks; the staged
// rows live in the group store.

#include "sync/common/SyncSpace.h"

#include <QString>

#include <functional>

class GroupSyncStore;

class GroupCtoSPass
{
public:
    // Starts the first sub-pass with the space's user and group.
    using ChainStart = std::function<void(const QString& user, int group)>;
    // Told when the pass is over (the cycle may end).
    using PassEnd = std::function<void()>;
    // Told of every status text of the pass.
    using StatusNote = std::function<void(const QString& status)>;

    GroupCtoSPass(GroupSyncStore& store, const SyncSpace& space, PassEnd onEnd, StatusNote onStatus = {});

    void SetChainStart(ChainStart start) { m_chainStart = std::move(start); }
    bool HasChain() const { return bool(m_chainStart); }

    // The pass's entry, once per cycle after the server-to-client passes.
    void SyncStep3_0();
    // Stages the pending local changes; false when nothing could be staged
    // (the window stays for the next pass).
    bool CopyChangesToCtoS();
    // The last sub-pass found nothing more to send.
    void PassEnded();

    static QString EndStatus();

private:
    void Status(const QString& text);

    GroupSyncStore& m_store;
    const SyncSpace& m_space;
    PassEnd m_onEnd;
    StatusNote m_onStatus;
    ChainStart m_chainStart;
};
