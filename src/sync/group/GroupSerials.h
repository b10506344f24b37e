#pragma once
// The serial numbers of a group space (SyncGroupsSN) and the engine's copy
// of them, from which every recorded local change takes its client change
// number. The statements and the rules are the personal store's: a number
// is never handed out twice, also across a restart or a failed write.

#include "core/SyncSn_Info.h"
#include "sync/group/GroupStoreCore.h"

class GroupSerials
{
public:
    // What NextClientSnOf answers when no number can be handed out.
    static constexpr int NoClientSn = PersonalSyncStore::NoClientSn;

    explicit GroupSerials(GroupStoreCore& core) : m_core(core) {}

    [[nodiscard]] bool Update_SyncGroupsSN_c_snAlready(const QString& user, int group, int value);
    [[nodiscard]] bool Update_SyncGroupsSN_c_snNow(const QString& user, int group, int value);
    [[nodiscard]] bool Update_SyncGroupsSN_s_sn(const QString& user, int group, int value);
    // s_sn = value (0 after a re-selection: the next cycle lists everything).
    [[nodiscard]] bool Reset_SyncGroupsSN_s_sn(int value, const QString& user, int group);
    // Reads the row into the engine's copy, creating it (0, 0, 0) when
    // missing; c_snAlready is never below a change number already recorded.
    [[nodiscard]] bool Load_SyncGroupsSN(const QString& user, int group);
    // The next client change number of the own user and group.
    int NextClientSn();
    // The next client change number of that user and group (loaded first
    // when needed); NoClientSn when the row cannot be read.
    int NextClientSnOf(const QString& user, int group);
    // The engine's copy (zeros when not loaded).
    SyncSn_Info Sn(const QString& user, int group) const;
    [[nodiscard]] bool HasSn(const QString& user, int group) const;
    void SetSn_s_sn(const QString& user, int group, int value);
    void SetSn_c_snNow(const QString& user, int group, int value);

private:
    GroupStoreCore& m_core;
};
