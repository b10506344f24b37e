// Serial numbers of SyncGroupsSN and their in-memory copy.

#include "sync/personal/PersonalSyncStore.h"

#include "store/SyncStoreRules.h"

#include <algorithm>

// Keeps a set of change numbers for each user and group, stored in SyncGroupsSN and copied in
// m_map_SyncGroupsSN. The three updates write one column each and leave the map alone, while
// Lower_SyncGroupsSN_s_sn changes both sides. Load_SyncGroupsSN fills the map and notes the key in
// m_set_SnLoaded; NextClientSnOf loads on first use, counts up in memory and writes the result
// afterwards. The map may therefore run ahead of the table, and a load may raise the cached
// c_snAlready but not lower it.
bool PersonalSyncStore::Update_SyncGroupsSN_c_snAlready(const QString& user, int group, int value)
{
    return write("警告, 更新SyncGroupsSN c_snAlready 出错",
                 QStringLiteral("UPDATE SyncGroupsSN SET c_snAlready = ? WHERE user_number = ? AND group_number = ?"),
                 { value, user, group });
}

bool PersonalSyncStore::Update_SyncGroupsSN_c_snNow(const QString& user, int group, int value)
{
    return write("警告, 更新SyncGroupsSN c_snNow 出错",
                 QStringLiteral("UPDATE SyncGroupsSN SET c_snNow = ? WHERE user_number = ? AND group_number = ?"),
                 { value, user, group });
}

bool PersonalSyncStore::Update_SyncGroupsSN_s_sn(const QString& user, int group, int value)
{
    return write("警告, 更新SyncGroupsSN s_sn 出错",
                 QStringLiteral("UPDATE SyncGroupsSN SET s_sn = ? WHERE user_number = ? AND group_number = ?"),
                 { value, user, group });
}

// Takes the highest c_snAlready from the row, the recorded changes and the map. With 5 in the row,
// 7 as the largest c_sn in TSyncFiles and 6 in TSyncFolders it becomes 7; if the map already holds
// 9, it ends at 9. s_sn and c_snNow come from the row alone and replace the cached ones. False is
// returned only when SyncGroupsSN cannot be read, and then neither map nor set has changed.
bool PersonalSyncStore::Load_SyncGroupsSN(const QString& user, int group)
{
    SyncSn_Info sn;
    {
        SqlRunner::Lock lock;
        QList<QVariantList> rows;
        const ReadResult r = read(QStringLiteral("SELECT s_sn, c_snNow, c_snAlready FROM SyncGroupsSN "
                                                 "WHERE user_number = ? AND group_number = ? ORDER BY id"),
                                  { user, group }, rows);
        if (r == ReadFailed) {
            qCWarning(lcPersonalStore) << "错误 7.29    读取 SyncGroupsSN 失败";
            return false;
        }
        if (r == ReadMany)
            qCDebug(lcPersonalStore) << "错误 7.29    group_number 超过两条";
        if (r == ReadNone) {
            // The values are 0, 0, 0 even when the row cannot be added; the
            // highest recorded change number below still applies.
            bestEffort(write("错误 7.29",
                             QStringLiteral("INSERT INTO SyncGroupsSN (user_number, group_number, s_sn, c_snNow, "
                                            "c_snAlready) VALUES (?, ?, 0, 0, 0)"),
                             { user, group }));
        } else {
            // Rows arrive in id order, so among duplicates the one with the highest id counts.
            const QVariantList& last = rows.constLast();
            sn.s_sn = last.value(0).toInt();
            sn.c_snNow = last.value(1).toInt();
            sn.c_snAlready = last.value(2).toInt();
        }
        // A number handed out before a failed write of c_snAlready already
        // stands in a row: never hand it out again.
        int highest = 0;
        // A table name cannot be bound as a parameter, so it is put in from this fixed list.
        // COALESCE turns the NULL of an empty selection into 0, and a table whose query fails is
        // left out of the maximum.
        for (const char* table : { "TSyncFiles", "TSyncFolders" }) {
            int value = 0;
            int count = 0;
            if (m_runner.QuerySqlInt(QStringLiteral("SELECT COALESCE(MAX(c_sn), 0) FROM %1 "
                                                    "WHERE user_number = ? AND group_number = ?")
                                         .arg(QLatin1String(table)),
                                     value, count, { user, group }))
                highest = std::max(highest, value);
        }
        if (highest > sn.c_snAlready) {
            qCDebug(lcPersonalStore) << "7.29 c_snAlready 低于记录中的 c_sn, 改为:" << highest;
            sn.c_snAlready = highest;
            // The cached number rules this run; a later load takes the
            // highest recorded c_sn again.
            bestEffort(Update_SyncGroupsSN_c_snAlready(user, group, highest));
        }
    }
    const QPair<QString, int> key(user, group);
    // A number handed out in this run stays handed out.
    auto it = m_map_SyncGroupsSN.constFind(key);
    if (it != m_map_SyncGroupsSN.constEnd() && it->c_snAlready > sn.c_snAlready)
        sn.c_snAlready = it->c_snAlready;
    m_map_SyncGroupsSN.insert(key, sn);
    // From here on NextClientSnOf counts from the map without reading again, until RestoreSn drops
    // the key.
    m_set_SnLoaded.insert(key);
    return true;
}

// LowerServerSn decides from the stored number and version whether the row is written and which
// value holds afterwards; the map takes that value in both cases. A missing row is added with
// zeros and cached as 0. Every failed statement returns before the map is touched, so the cached
// s_sn then stays as it was.
bool PersonalSyncStore::Lower_SyncGroupsSN_s_sn(const QString& user, int group, int version)
{
    int newValue = 0;
    {
        SqlRunner::Lock lock;
        int stored = 0;
        int rows = 0;
        if (!m_runner.QuerySqlInt(QStringLiteral("SELECT s_sn FROM SyncGroupsSN WHERE user_number = ? AND "
                                                 "group_number = ? ORDER BY id"),
                                  stored, rows, { user, group })) {
            qCWarning(lcPersonalStore) << "标识 9. 8 SyncGroupsSN 454518";
            return false;
        }
        if (rows > 0) {
            if (rows > 1)
                qCDebug(lcPersonalStore) << "错误 1.12   s_sn 超过两条";
            const ServerSnLowering lowering = LowerServerSn(stored, version);
            if (!lowering.write) {
                qCDebug(lcPersonalStore).noquote()
                    << QStringLiteral("1.10 不修改 s_sn <= s_sn_content :%1  %2").arg(stored).arg(lowering.value);
            } else {
                qCDebug(lcPersonalStore).noquote()
                    << QStringLiteral("1.10 修改 s_sn > s_sn_content :%1  %2").arg(stored).arg(lowering.value);
                if (!write("错误 7.29",
                           QStringLiteral("UPDATE SyncGroupsSN SET s_sn = ? WHERE user_number = ? AND group_number = ?"),
                           { lowering.value, user, group }))
                    return false;
            }
            newValue = lowering.value;
        } else {
            qCDebug(lcPersonalStore) << "1.12 猜想 SyncGroupsSN查不到是不可能的";
            if (!write("错误 1.12  插入 SyncGroupsSN 表 失败   ",
                       QStringLiteral("INSERT INTO SyncGroupsSN (user_number, group_number, s_sn, c_snNow, "
                                      "c_snAlready) VALUES (?, ?, 0, 0, 0)"),
                       { user, group }))
                return false;
            newValue = 0;
        }
    }
    // This creates an entry if there is none, but does not add the key to m_set_SnLoaded, so
    // NextClientSnOf still loads before it counts.
    m_map_SyncGroupsSN[qMakePair(user, group)].s_sn = newValue;
    return true;
}

int PersonalSyncStore::NextClientSn()
{
    return NextClientSnOf(m_strUser, m_nGroup);
}

// Hands out the number after the last one: with c_snAlready at 7 it returns 8. If the load fails
// it returns NoClientSn, because counting from an entry that was never read could repeat recorded
// numbers.
int PersonalSyncStore::NextClientSnOf(const QString& user, int group)
{
    const QPair<QString, int> key(user, group);
    // The set is asked, not the map, since the setters below can create a map entry whose
    // c_snAlready was never read.
    if (!m_set_SnLoaded.contains(key)) {
        if (!Load_SyncGroupsSN(user, group)) {
            qCWarning(lcPersonalStore) << "11.19 重大错误" << "SyncGroupsSN 无法载入, 不发放编号";
            return NoClientSn;
        }
    }
    SyncSn_Info& sn = m_map_SyncGroupsSN[key];
    ++sn.c_snAlready;
    qCDebug(lcPersonalStore) << "11.22  c_snAlready_New :" << sn.c_snAlready << "userNumber : " << user
                             << " group_num : " << group;
    // The cached number rules this run; a later load takes the highest
    // recorded c_sn again, so a number handed out is never handed out twice.
    bestEffort(Update_SyncGroupsSN_c_snAlready(user, group, sn.c_snAlready));
    return sn.c_snAlready;
}

// Puts the cached entry back to the copy in before. Without a copy the key leaves both set and
// map, so the next number is taken after a fresh load. The table is not written here.
void PersonalSyncStore::RestoreSn(const QString& user, int group, const std::optional<SyncSn_Info>& before)
{
    const QPair<QString, int> key(user, group);
    if (before) {
        m_map_SyncGroupsSN[key] = *before;
        return;
    }
    m_set_SnLoaded.remove(key);
    m_map_SyncGroupsSN.remove(key);
}

bool PersonalSyncStore::HasSn(const QString& user, int group) const
{
    return m_map_SyncGroupsSN.contains(qMakePair(user, group));
}

// A key without an entry yields a default SyncSn_Info; HasSn tells that apart from a stored one.
SyncSn_Info PersonalSyncStore::Sn(const QString& user, int group) const
{
    return m_map_SyncGroupsSN.value(qMakePair(user, group));
}

void PersonalSyncStore::SetSn_s_sn(const QString& user, int group, int value)
{
    m_map_SyncGroupsSN[qMakePair(user, group)].s_sn = value;
}

void PersonalSyncStore::SetSn_c_snNow(const QString& user, int group, int value)
{
    m_map_SyncGroupsSN[qMakePair(user, group)].c_snNow = value;
}
