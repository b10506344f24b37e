#pragma once
// The serial numbers of a space (SyncGroupsSN) and the engine's copy of
// them, from which every recorded local change takes its client change
// number. A number is never handed out twice, also across a restart or a
// failed write: the copy counts on from the highest of the stored value, the
// value already handed out in this run and the highest c_sn of the space's
// file and folder rows.

#include "core/SyncSn_Info.h"
#include "sync/common/SyncStoreCore.h"

#include <QMap>
#include <QPair>
#include <QSet>
#include <QString>

#include <optional>

class SyncSerials
{
public:
    // What NextClientSnOf answers when no number can be handed out (the
    // space's row cannot be read). It is never a real change number and no
    // statement of the stores writes it into c_sn.
    static constexpr int NoClientSn = -1000;

    explicit SyncSerials(SyncStoreCore& core) : m_core(core) {}

    [[nodiscard]] bool Update_SyncGroupsSN_c_snAlready(const QString& user, int group, int value);
    [[nodiscard]] bool Update_SyncGroupsSN_c_snNow(const QString& user, int group, int value);
    [[nodiscard]] bool Update_SyncGroupsSN_s_sn(const QString& user, int group, int value);
    // s_sn = value (0 after a re-selection: the next cycle lists everything).
    [[nodiscard]] bool Reset_SyncGroupsSN_s_sn(int value, const QString& user, int group);
    // Reads the row into the serial map, creating it (0, 0, 0) when missing.
    // c_snAlready becomes the highest of the stored value, the value already
    // in memory and the highest c_sn of the group's file and folder rows.
    // False when the row could not be read (the map is left unchanged).
    [[nodiscard]] bool Load_SyncGroupsSN(const QString& user, int group);
    [[nodiscard]] bool Lower_SyncGroupsSN_s_sn(const QString& user, int group, int version);
    // Next client change number of the own user and group.
    [[nodiscard]] int NextClientSn();
    // Next client change number of that user and group; a group not loaded
    // yet is loaded first (its row created when missing). NoClientSn when
    // the row cannot be read: the caller keeps its change, logs, and does not
    // stamp the value.
    [[nodiscard]] int NextClientSnOf(const QString& user, int group);
    // Puts the cached numbers of the group back as they were (after a
    // rollback took back numbers the cache had counted); without a cached
    // entry then, the next use reads them again.
    void RestoreSn(const QString& user, int group, const std::optional<SyncSn_Info>& before);
    [[nodiscard]] bool HasSn(const QString& user, int group) const;
    SyncSn_Info Sn(const QString& user, int group) const; // zeros when absent
    void SetSn_s_sn(const QString& user, int group, int value);
    void SetSn_c_snNow(const QString& user, int group, int value);

private:
    SyncStoreCore& m_core;
    QMap<QPair<QString, int>, SyncSn_Info> m_map_SyncGroupsSN;
    QSet<QPair<QString, int>> m_set_SnLoaded;
};
