/*
 * Keeps the signed-in users and the start-up account in two SQL tables and turns rows into
 * AccountInfo fields and back. Reads fetch whole rows through the runner and pick columns by
 * position, so the column order of both tables is part of the contract with the insert statements.
 * Saving goes through accountValues, which encrypts the tokens and codes the flags;
 * ReadDefaultAccount undoes both. Most writes pass through write(), which logs a failure and may
 * also notify the user.
 */
#include "store/AccountStore.h"

#include "core/TokenCipher.h"
#include "core/ZelCodes.h"
#include "core/ZelLog.h"
#include "store/SqlRowValues.h"
#include "store/SqlRunner.h"
#include "store/SqlStatements.h"
#include "store/SqlTransaction.h"

#include <QDebug>

using SqlRowValues::integer;
using SqlRowValues::text;

namespace {

// Title of each notice sent by warnUser, whatever its kind.
const QString kWarn = QStringLiteral("警告");

// Flags of the account tables: 10 true, 11 false.
int dbBool(bool b)
{
    return b ? DbBool_True : DbBool_False;
}

// The columns of an account row after user_number, in table order; the
// tokens are stored encrypted.
QVariantList accountValues(const AccountInfo& account, const QString& folder, bool autoStart, bool syncAll)
{
    // These twelve values must stay in the order username to user_type used by both insert
    // statements, because binding is by position. m_bSyncPersonal is an int in memory, so 1 is
    // stored as 10 and 0 as 11.
    return { account.m_strUserName,
             account.m_strName,
             account.m_strEmail,
             EncryptTokenString(account.m_strXToken),
             EncryptTokenString(account.m_strRefreshToken),
             account.m_strAvatarPath,
             account.m_nUserGroupId,
             folder,
             dbBool(autoStart),
             dbBool(syncAll),
             dbBool(account.m_bSyncPersonal != 0),
             account.m_nUserType };
}

} // namespace

void AccountStore::warnUser(const QString& message, NoticeSink::Kind kind) const
{
    // An empty std::function throws when called, so a store built without a notifier has to skip
    // this.
    if (m_notify)
        m_notify(kWarn, message, kind);
}

// The binds fill the question marks from left to right. An empty failNotice keeps the failure in
// the log only; otherwise the user sees it as an Information notice, the default kind of warnUser.
bool AccountStore::write(const char* failLog, const QString& sql, const QVariantList& binds,
                         const QString& failNotice) const
{
    if (SqlStatements::Write(m_runner, lcStore(), failLog, sql, binds))
        return true;
    if (!failNotice.isEmpty())
        warnUser(failNotice);
    return false;
}

// Only the row count matters; the id that is read is ignored. A failed query also gives false, so
// false does not prove that the account is absent.
bool AccountStore::IsAccountExist(const QString& userNum) const
{
    int value = 0;
    int rows = 0;
    if (!m_runner.QuerySqlInt(QStringLiteral("select id from TZelAccounts where user_number = ?"), value, rows,
                              { userNum }))
        return false;
    return rows > 0;
}

bool AccountStore::IsCloudFolderOfAnyAccount(const QString& path) const
{
    QList<QVariantList> rows;
    if (!m_runner.QueryRows(QStringLiteral("select folder, name from TZelAccounts"), rows))
        return false;
    for (const QVariantList& row : rows) {
        // The cloud folder is not stored but rebuilt from each row, so the suffix must match the
        // name the folder has on disk.
        QString candidate = text(row, 0) + QStringLiteral("/") + text(row, 1) + QStringLiteral("的Zel云盘");
        candidate.replace(QStringLiteral("//"), QStringLiteral("/"));
        if (candidate == path)
            return true;
    }
    return false;
}

bool AccountStore::IsFolderOfAnyAccount(const QString& path) const
{
    // Matches the stored parent folder exactly as written, with no slash clean-up as in
    // IsCloudFolderOfAnyAccount.
    int value = 0;
    int rows = 0;
    if (!m_runner.QuerySqlInt(QStringLiteral("select id from TZelAccounts where folder = ?"), value, rows,
                              { path }))
        return false;
    return rows > 0;
}

// Without a row the output arguments keep the caller's values, so they should be initialised
// before the call. Should several rows match, the last one read wins and the result is still true.
bool AccountStore::ReadAccount(const QString& userNum, QString& avatarPath, QString& folder, bool& autoStart,
                               bool& syncAll, int& userType, int& syncPersonal) const
{
    QList<QVariantList> rows;
    // With "select *" the indexes below follow the table: 0 is id, 1 user_number, 7 AvatarPath, 9
    // folder, 10 to 12 the flags and 13 user_type. Adding a column before the end would shift
    // them.
    const bool ok = m_runner.QueryRows(QStringLiteral("select * from TZelAccounts where user_number = ?"), rows,
                                       { userNum });
    for (const QVariantList& row : rows) {
        avatarPath = text(row, 7);
        folder = text(row, 9);
        userType = static_cast<int>(integer(row, 13));
        const qint64 a = integer(row, 10);
        // Any code other than 10 reads as false; one that is neither 10 nor 11 is also logged.
        autoStart = (a == DbBool_True);
        if (a != DbBool_True && a != DbBool_False)
            qCWarning(lcStore) << "10.20 自动打开 出现错误";
        const qint64 s = integer(row, 11);
        syncAll = (s == DbBool_True);
        if (s != DbBool_True && s != DbBool_False)
            qCWarning(lcStore) << "10.20 全同步 出现错误";
        const qint64 p = integer(row, 12);
        // Unlike the two flags above, an invalid code leaves syncPersonal as the caller set it.
        if (p == DbBool_True || p == DbBool_False)
            syncPersonal = (p == DbBool_True) ? 1 : 0;
        else
            qCWarning(lcStore) << "12.16   是否同步 出现错误";
    }
    if (rows.size() > 1)
        qCWarning(lcStore) << "12.16  严重错误  查出用户id数 大于等于 2 ";
    return ok && !rows.isEmpty();
}

// Uses the same column positions as ReadAccount, and fills account only when a row exists.
bool AccountStore::ReadDefaultAccount(AccountInfo& account, QString& folder, bool& autoStart, bool& syncAll) const
{
    QList<QVariantList> rows;
    const bool ok = m_runner.QueryRows(QStringLiteral("select * from TDefaultAccount"), rows);
    for (const QVariantList& row : rows) {
        account.m_strUserNum = text(row, 1);
        account.m_strUserName = text(row, 2);
        account.m_strName = text(row, 3);
        account.m_strEmail = text(row, 4);
        // Reverses the encryption done in accountValues and SaveTokens, so callers get plain
        // tokens in memory.
        account.m_strXToken = DecryptTokenString(text(row, 5));
        account.m_strRefreshToken = DecryptTokenString(text(row, 6));
        account.m_strAvatarPath = text(row, 7);
        account.m_nUserGroupId = static_cast<int>(integer(row, 8));
        folder = text(row, 9);
        autoStart = (integer(row, 10) == DbBool_True);
        syncAll = (integer(row, 11) == DbBool_True);
        const qint64 p = integer(row, 12);
        if (p == DbBool_True || p == DbBool_False)
            account.m_bSyncPersonal = (p == DbBool_True) ? 1 : 0;
        else
            qCWarning(lcStore) << "12.16 重大错误  isSync_Person 数字出错:" << p;
        account.m_nUserType = static_cast<int>(integer(row, 13));
    }
    // The table should hold one row at most. With more, the user is told, yet the last row read is
    // still returned as the account.
    if (rows.size() > 1)
        warnUser(QStringLiteral("默认账号出错"), NoticeSink::Critical);
    return ok && !rows.isEmpty();
}

bool AccountStore::SaveAccount(const AccountInfo& account, const QString& folder, bool autoStart,
                               bool syncAll) const
{
    // The subselect looks up the id of the user's present row, so REPLACE overwrites that row
    // instead of adding another. For a new user it yields NULL.
    const QString sql = QStringLiteral(
        "REPLACE INTO TZelAccounts (id, user_number, username, name, email, XToken, refresh_Token, "
        "AvatarPath, userGroupId, folder, autoStart, syncAll, isSync_Personal, user_type) VALUES ("
        "(SELECT id FROM TZelAccounts WHERE user_number = ? ORDER BY id LIMIT 1), "
        "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    // The user number is bound twice, first for the subselect and then for the user_number column.
    // With the twelve values of accountValues that makes 14 binds for 14 question marks.
    const QVariantList binds = QVariantList{ account.m_strUserNum, account.m_strUserNum }
        + accountValues(account, folder, autoStart, syncAll);
    return write("sql wrong 3  critical  插入 TZelAccounts 出错 7.27  ", sql, binds);
}

// Runs the same update as UpdateAccountFolder, but a failure is only logged. The two take their
// arguments in opposite order, and as both are strings the compiler will not catch a swap.
bool AccountStore::SetAccountFolder(const QString& userNum, const QString& folder) const
{
    return write("sql wrong 4   critical   更新出错 ",
                 QStringLiteral("UPDATE TZelAccounts SET folder = ? WHERE user_number = ?"), { folder, userNum });
}

bool AccountStore::UpdateAccountFolder(const QString& folder, const QString& userNum) const
{
    return write("sql wrong 116", QStringLiteral("UPDATE TZelAccounts SET folder = ? WHERE user_number = ?"),
                 { folder, userNum }, QStringLiteral("更新出错  10.28  "));
}

// The user number in the condition means nothing changes when the default account belongs to
// someone else.
bool AccountStore::UpdateDefaultAccountFolder(const QString& folder, const QString& userNum) const
{
    return write("sql wrong 1099", QStringLiteral("UPDATE TDefaultAccount SET folder = ? WHERE user_number = ?"),
                 { folder, userNum }, QStringLiteral("更新出错  10,28  "));
}

bool AccountStore::UpdateAccountAutoStart(const QString& userNum, bool autoStart) const
{
    // The flag goes through dbBool because the readers accept 10 and 11, not 1 and 0.
    return write("sql wrong 5", QStringLiteral("UPDATE TZelAccounts SET autoStart = ? WHERE user_number = ?"),
                 { dbBool(autoStart), userNum });
}

bool AccountStore::UpdateAccountSyncAll(const QString& userNum, bool syncAll) const
{
    return write("sql wrong 7", QStringLiteral("UPDATE TZelAccounts SET syncAll = ? WHERE user_number = ?"),
                 { dbBool(syncAll), userNum }, QStringLiteral("更新出错"));
}

bool AccountStore::UpdateAccountSyncPersonal(bool syncPersonal, const QString& userNum) const
{
    return write("sql wrong 116", QStringLiteral("UPDATE TZelAccounts SET isSync_Personal = ? WHERE user_number = ?"),
                 { dbBool(syncPersonal), userNum }, QStringLiteral("更新出错  10.28  "));
}

// Touches only the start-up copy of the flag; UpdateAccountSyncPersonal changes the one in
// TZelAccounts, so keeping both equal takes two calls.
bool AccountStore::UpdateDefaultAccountSyncPersonal(bool syncPersonal, const QString& userNum) const
{
    return write("sql wrong 116",
                 QStringLiteral("UPDATE TDefaultAccount SET isSync_Personal = ? WHERE user_number = ?"),
                 { dbBool(syncPersonal), userNum }, QStringLiteral("更新出错  10.28  "));
}

bool AccountStore::SaveDefaultAccount(const AccountInfo& account, const QString& folder, bool autoStart,
                                      bool syncAll, bool clearOnly) const
{
    // The delete and the insert are one transaction: when the insert fails
    // the earlier default account is kept instead of leaving none.
    SqlTransaction tx(m_runner);
    // Stops before the delete, since without a transaction a failed insert could not bring the old
    // row back.
    if (!tx.isActive()) {
        qCWarning(lcStore) << "SaveDefaultAccount: the transaction could not begin";
        return false;
    }
    // A failed delete is remembered; the new row still goes in.
    const bool cleared =
        write("sql wrong 11   警告  清空出错1  445656", QStringLiteral("delete from TDefaultAccount"), {});
    // With clearOnly set, account, folder and the flags are ignored and the delete alone is
    // committed.
    if (!clearOnly) {
        const QString sql = QStringLiteral(
            "INSERT INTO TDefaultAccount (user_number, username, name, email, XToken, refresh_Token, AvatarPath, "
            "userGroupId, folder, autoStart, syncAll, isSync_Personal, user_type) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        const QVariantList binds =
            QVariantList{ account.m_strUserNum } + accountValues(account, folder, autoStart, syncAll);
        // Goes to the runner directly, since write() can only show an Information notice and this
        // failure is Critical. Returning here skips the commit.
        if (!m_runner.ExecSql(sql, binds)) {
            warnUser(QStringLiteral("插入DefaultAccount出错3"), NoticeSink::Critical);
            return false;
        }
    }
    if (!tx.commit()) {
        qCWarning(lcStore) << "SaveDefaultAccount: the commit failed, the earlier default account stays";
        return false;
    }
    // False here means that the delete failed although the commit succeeded, so a new row may have
    // been stored even then.
    return cleared;
}

bool AccountStore::SaveTokens(const QString& userNum, const QString& accessToken, const QString& refreshToken) const
{
    // Each token is encrypted once and the same text is bound in both updates.
    const QString x = EncryptTokenString(accessToken);
    const QString r = EncryptTokenString(refreshToken);
    // The second table is updated whatever the first update gave.
    const bool accounts = write("sql wrong 6  警告  更新Token  出错   7.27 ",
                                QStringLiteral("UPDATE TZelAccounts SET XToken = ?, refresh_Token = ? WHERE user_number = ?"),
                                { x, r, userNum });
    const bool defaults = write("sql wrong 8  警告 ,  更新出错  7.27 Token  ",
                                QStringLiteral("UPDATE TDefaultAccount SET XToken = ?, refresh_Token = ? WHERE user_number = ?"),
                                { x, r, userNum });
    // Both results are held in variables first; joining the two write() calls directly with &&
    // would skip the second after a failure of the first.
    return accounts && defaults;
}
