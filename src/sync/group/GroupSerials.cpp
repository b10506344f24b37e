/*
 * Passes the serial number calls of a group space on to the store behind m_core.Shared(), holding
 * no numbers of its own. Every call except NextClientSn names its user and group. The results come
 * back unchanged, so callers must check the bool or NoClientSn themselves.
 */
#include "sync/group/GroupSerials.h"

bool GroupSerials::Update_SyncGroupsSN_c_snAlready(const QString& user, int group, int value)
{
    return m_core.Shared().Update_SyncGroupsSN_c_snAlready(user, group, value);
}

bool GroupSerials::Update_SyncGroupsSN_c_snNow(const QString& user, int group, int value)
{
    return m_core.Shared().Update_SyncGroupsSN_c_snNow(user, group, value);
}

bool GroupSerials::Update_SyncGroupsSN_s_sn(const QString& user, int group, int value)
{
    return m_core.Shared().Update_SyncGroupsSN_s_sn(user, group, value);
}

// Runs the same update as Update_SyncGroupsSN_s_sn, but also logs a failure here; the caller still
// gets false and must not go on as if the number were reset.
bool GroupSerials::Reset_SyncGroupsSN_s_sn(int value, const QString& user, int group)
{
    if (m_core.Shared().Update_SyncGroupsSN_s_sn(user, group, value))
        return true;
    qCWarning(lcGroupStore) << "警告, 更新SyncGroupsSN出错  90012";
    return false;
}

bool GroupSerials::Load_SyncGroupsSN(const QString& user, int group)
{
    return m_core.Shared().Load_SyncGroupsSN(user, group);
}

int GroupSerials::NextClientSn()
{
    return m_core.Shared().NextClientSn();
}

int GroupSerials::NextClientSnOf(const QString& user, int group)
{
    return m_core.Shared().NextClientSnOf(user, group);
}

SyncSn_Info GroupSerials::Sn(const QString& user, int group) const
{
    return m_core.Shared().Sn(user, group);
}

bool GroupSerials::HasSn(const QString& user, int group) const
{
    return m_core.Shared().HasSn(user, group);
}

void GroupSerials::SetSn_s_sn(const QString& user, int group, int value)
{
    m_core.Shared().SetSn_s_sn(user, group, value);
}

void GroupSerials::SetSn_c_snNow(const QString& user, int group, int value)
{
    m_core.Shared().SetSn_c_snNow(user, group, value);
}
