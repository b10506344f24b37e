/*
 * Keeps the serial numbers of each user and group in SyncGroupsSN and in a cached map, and hands
 * out client change numbers from the cache. Load_SyncGroupsSN fills the cache from the row and
 * raises c_snAlready where file rows, folder rows or the cache are ahead; NextClientSnOf loads on
 * first use, then counts up and writes back. The Update methods touch only the table and the SetSn
 * methods only the cache, so a caller that needs both to agree calls both.
 */
#include "sync/common/SyncSerials.h"

#include "store/BestEffort.h"
#include "store/SyncStoreRules.h"

#include <algorithm>

// A plain UPDATE: it creates no row for a group that has none, and where a group has several rows
// it changes them all. The cached value stays as it was.
bool SyncSerials::Update_SyncGroupsSN_c_snAlready(const QString& user, int group, int value)
{
    return m_core.Write("警告, 更新SyncGroupsSN c_snAlready 出错",
                 QStringLiteral("UPDATE SyncGroupsSN SET c_snAlready = ? WHERE user_number = ? AND group_number = ?"),
                 { value, user, group });
}

bool SyncSerials::Update_SyncGroupsSN_c_snNow(const QString& user, int group, int value)
{
    return m_core.Write("警告, 更新SyncGroupsSN c_snNow 出错",
                 QStringLiteral("UPDATE SyncGroupsSN SET c_snNow = ? WHERE user_number = ? AND group_number = ?"),
                 { value, user, group });
}

bool SyncSerials::Update_SyncGroupsSN_s_sn(const QString& user, int group, int value)
{
    return m_core.Write("警告, 更新SyncGroupsSN s_sn 出错",
                 QStringLiteral("UPDATE SyncGroupsSN SET s_sn = ? WHERE user_number = ? AND group_number = ?"),
                 { value, user, group });
}

// The value comes first here, unlike in the Update methods. Only the table is changed; the cached
// s_sn needs SetSn_s_sn.
bool SyncSerials::Reset_SyncGroupsSN_s_sn(int value, const QString& user, int group)
{
    if (Update_SyncGroupsSN_s_sn(user, group, value))
        return true;
    qCWarning(m_core.Log) << "警告, 更新SyncGroupsSN出错  90012";
    return false;
}

// Combines three sources for c_snAlready. With 12 stored, 15 as the highest c_sn in the rows and
// 17 cached, the value rises to 15, which is written to the table, and then to 17 in the cache, so
// the next number is 18. s_sn and c_snNow are taken from the row and replace what was cached.
bool SyncSerials::Load_SyncGroupsSN(const QString& user, int group)
{
    SyncSn_Info sn;
    {
        const SyncStoreCore::DatabaseHold hold(m_core);
        QList<QVariantList> rows;
        const SyncStoreCore::ReadResult r = m_core.Read(QStringLiteral("SELECT s_sn, c_snNow, c_snAlready FROM SyncGroupsSN "
                                                 "WHERE user_number = ? AND group_number = ? ORDER BY id"),
                                  { user, group }, rows);
        if (r == SyncStoreCore::ReadFailed) {
            qCWarning(m_core.Log) << "错误 7.29    读取 SyncGroupsSN 失败";
            return false;
        }
        if (r == SyncStoreCore::ReadMany)
            qCDebug(m_core.Log) << "错误 7.29    group_number 超过两条";
        if (r == SyncStoreCore::ReadNone) {
            // The values are 0, 0, 0 even when the row cannot be added; the
            // highest recorded change number below still applies.
            bestEffort(m_core.Write("错误 7.29",
                             QStringLiteral("INSERT INTO SyncGroupsSN (user_number, group_number, s_sn, c_snNow, "
                                            "c_snAlready) VALUES (?, ?, 0, 0, 0)"),
                             { user, group }));
        } else {
            // Rows come ordered by id, so where a group has more than one, the newest id supplies
            // the values.
            const QVariantList& last = rows.constLast();
            sn.s_sn = last.value(0).toInt();
            sn.c_snNow = last.value(1).toInt();
            sn.c_snAlready = last.value(2).toInt();
        }
        // A number handed out before a failed write of c_snAlready already
        // stands in a row: never hand it out again.
        int highest = 0;
        // COALESCE turns the NULL that MAX gives for a group without rows into 0, so an empty
        // table does not raise the number.
        for (const char* table : { "TSyncFiles", "TSyncFolders" }) {
            int value = 0;
            int count = 0;
            if (m_core.Runner().QuerySqlInt(QStringLiteral("SELECT COALESCE(MAX(c_sn), 0) FROM %1 "
                                                    "WHERE user_number = ? AND group_number = ?")
                                         .arg(QLatin1String(table)),
                                     value, count, { user, group }))
                highest = std::max(highest, value);
        }
        if (highest > sn.c_snAlready) {
            qCDebug(m_core.Log) << "7.29 c_snAlready 低于记录中的 c_sn, 改为:" << highest;
            sn.c_snAlready = highest;
            // The cached number rules this run; a later load takes the
            // highest recorded c_sn again.
            bestEffort(Update_SyncGroupsSN_c_snAlready(user, group, highest));
        }
    }
    const QPair<QString, int> key(user, group);
    // A number handed out in this run stays handed out.
    auto it = m_map_SyncGroupsSN.constFind(key);
    // Happens when the cache ran ahead of the table, for instance after a write of c_snAlready
    // failed. Taking the lower stored value would hand out numbers again that changes already
    // carry.
    if (it != m_map_SyncGroupsSN.constEnd() && it->c_snAlready > sn.c_snAlready)
        sn.c_snAlready = it->c_snAlready;
    m_map_SyncGroupsSN.insert(key, sn);
    m_set_SnLoaded.insert(key);
    return true;
}

// LowerServerSn decides from the stored value and the given version whether to write and which
// value holds. The cache is set only after the table part has succeeded, so a false return leaves
// the cached s_sn unchanged.
bool SyncSerials::Lower_SyncGroupsSN_s_sn(const QString& user, int group, int version)
{
    int newValue = 0;
    {
        const SyncStoreCore::DatabaseHold hold(m_core);
        int stored = 0;
        int rows = 0;
        if (!m_core.Runner().QuerySqlInt(QStringLiteral("SELECT s_sn FROM SyncGroupsSN WHERE user_number = ? AND "
                                                 "group_number = ? ORDER BY id"),
                                  stored, rows, { user, group })) {
            qCWarning(m_core.Log) << "标识 9. 8 SyncGroupsSN 454518";
            return false;
        }
        if (rows > 0) {
            if (rows > 1)
                qCDebug(m_core.Log) << "错误 1.12   s_sn 超过两条";
            const ServerSnLowering lowering = LowerServerSn(stored, version);
            if (!lowering.write) {
                qCDebug(m_core.Log).noquote()
                    << QStringLiteral("1.10 不修改 s_sn <= s_sn_content :%1  %2").arg(stored).arg(lowering.value);
            } else {
                qCDebug(m_core.Log).noquote()
                    << QStringLiteral("1.10 修改 s_sn > s_sn_content :%1  %2").arg(stored).arg(lowering.value);
                if (!m_core.Write("错误 7.29",
                           QStringLiteral("UPDATE SyncGroupsSN SET s_sn = ? WHERE user_number = ? AND group_number = ?"),
                           { lowering.value, user, group }))
                    return false;
            }
            // Taken over even when nothing was written, so the cache ends up with the value that
            // was decided on in either case.
            newValue = lowering.value;
        } else {
            qCDebug(m_core.Log) << "1.12 猜想 SyncGroupsSN查不到是不可能的";
            if (!m_core.Write("错误 1.12  插入 SyncGroupsSN 表 失败   ",
                       QStringLiteral("INSERT INTO SyncGroupsSN (user_number, group_number, s_sn, c_snNow, "
                                      "c_snAlready) VALUES (?, ?, 0, 0, 0)"),
                       { user, group }))
                return false;
            newValue = 0;
        }
    }
    // May create a cache entry for a group that was never loaded. That entry is not in
    // m_set_SnLoaded, so NextClientSnOf still loads the group before it counts.
    m_map_SyncGroupsSN[qMakePair(user, group)].s_sn = newValue;
    return true;
}

int SyncSerials::NextClientSn()
{
    return NextClientSnOf(m_core.OwnUser(), m_core.OwnGroup());
}

int SyncSerials::NextClientSnOf(const QString& user, int group)
{
    const QPair<QString, int> key(user, group);
    // Asks the loaded set and not the map, because Lower_SyncGroupsSN_s_sn and the SetSn methods
    // can create an entry whose c_snAlready was never read.
    if (!m_set_SnLoaded.contains(key)) {
        if (!Load_SyncGroupsSN(user, group)) {
            qCWarning(m_core.Log) << "11.19 重大错误" << "SyncGroupsSN 无法载入, 不发放编号";
            return NoClientSn;
        }
    }
    SyncSn_Info& sn = m_map_SyncGroupsSN[key];
    // Counts first and returns the new value: a cached 17 becomes 18, and 18 is handed out. If the
    // write below fails, the next call still gives 19, as the cache has moved on.
    ++sn.c_snAlready;
    qCDebug(m_core.Log) << "11.22  c_snAlready_New :" << sn.c_snAlready << "userNumber : " << user
                             << " group_num : " << group;
    // The cached number rules this run; a later load takes the highest
    // recorded c_sn again, so a number handed out is never handed out twice.
    bestEffort(Update_SyncGroupsSN_c_snAlready(user, group, sn.c_snAlready));
    return sn.c_snAlready;
}

void SyncSerials::RestoreSn(const QString& user, int group, const std::optional<SyncSn_Info>& before)
{
    const QPair<QString, int> key(user, group);
    if (before) {
        m_map_SyncGroupsSN[key] = *before;
        return;
    }
    // Both must go. Without the set entry the next request loads again, and with the map entry
    // left in place that load would keep the higher cached number that the rollback took back.
    m_set_SnLoaded.remove(key);
    m_map_SyncGroupsSN.remove(key);
}

// True for an entry made by a SetSn method too, so it does not prove that the row has been read.
bool SyncSerials::HasSn(const QString& user, int group) const
{
    return m_map_SyncGroupsSN.contains(qMakePair(user, group));
}

SyncSn_Info SyncSerials::Sn(const QString& user, int group) const
{
    return m_map_SyncGroupsSN.value(qMakePair(user, group));
}

// Creates the entry when there is none, with the other numbers at their defaults, and does not
// mark the group as loaded.
void SyncSerials::SetSn_s_sn(const QString& user, int group, int value)
{
    m_map_SyncGroupsSN[qMakePair(user, group)].s_sn = value;
}

void SyncSerials::SetSn_c_snNow(const QString& user, int group, int value)
{
    m_map_SyncGroupsSN[qMakePair(user, group)].c_snNow = value;
}
